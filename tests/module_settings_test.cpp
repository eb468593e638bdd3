// The settings file read by the target's own reader. One table of file bytes
// and the settings they give runs against the Linux reader natively and,
// under Wine, against the Windows reader and against the system's own
// GetPrivateProfileStringW, so that the table is checked against the
// profile functions it imitates.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module_settings.h"

namespace {

using namespace std::string_literals;

// A row pairs the raw bytes of a settings file with the settings they must give. SettingsFile
// writes the bytes to disk and the test compares the reader's answer with `expected`. The two
// flags matter only in the Windows build: one lifts the comparison with the profile functions, the
// other skips the row under a different code page.
struct SettingsCase {
    const char* name;
    std::string bytes;
    // Keys left out of a row's braces keep their defaults, so `{}` says that the file sets
    // nothing. The whole struct is compared, so a key that is read when it should not be fails the
    // row as well.
    ModuleSettings expected;
    // False where the profile functions read the file otherwise (the README
    // lists these).
    bool asProfileFunctions = true;
    // The bytes are read in the system's 8-bit code page: the expected text
    // is Latin-1's, which Windows' Western code page (1252) gives too.
    bool codePage = false;
};

// Found by gtest through argument-dependent lookup when it prints a parameter. Only the name goes
// out, which keeps NULs and the 20000-character line out of the test output.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

constexpr DeviceFlow C = DeviceFlow::Capture;

// Puts the FF FE mark first and then each unit low byte first, whatever the byte order of the
// machine. U+00F6 becomes F6 00; U+1F3A7 is already two units in a u16string, D83C DFA7, and
// becomes 3C D8 A7 DF.
std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Must stand before kCases: both are built at run time, in the order they are written in this
// file, and a row copies this string into its bytes and its expected device.
const std::string kLong600(600, 'v');

// Bytes that hold a NUL need the `s` suffix, since a plain literal would end at the first NUL on
// its way into std::string. Some literals are split after a hex escape because the escape takes
// every hex digit that follows: the F of FollowDefaultDevice would join \xBF. The trailing flags
// are positional, asProfileFunctions before codePage, so a row that sets the second must write out
// the first.
const SettingsCase kCases[] = {
    {"EmptyFile", "", {}},
    {"AllThree", "[Sondrel]\nFollowDefaultDevice=1\nDevice=Speakers\nFlow=Capture\n", {.followDefaultDevice = true, .device = "Speakers", .flow = C}},
    {"CrLf", "[Sondrel]\r\nFollowDefaultDevice=1\r\nDevice=Speakers\r\n", {.followDefaultDevice = true, .device = "Speakers"}},
    {"CrOnlyLineEnds", "[Sondrel]\rFollowDefaultDevice=1\rDevice=abc\r", {.followDefaultDevice = true, .device = "abc"}},
    {"CrInsideALineEndsIt", "[Sondrel]\r\nDevice=a\rb\r\nFollowDefaultDevice=1", {.followDefaultDevice = true, .device = "a"}},
    {"NoFinalLineEnd", "[Sondrel]\r\nFollowDefaultDevice=1", {.followDefaultDevice = true}},
    {"Utf8Mark", "\xEF\xBB\xBF[Sondrel]\r\nDevice=Kopfh\xC3\xB6rer\r\nFollowDefaultDevice=1\r\n", {.followDefaultDevice = true, .device = "Kopfh\xC3\xB6rer"}},
    {"Utf8MarkNotAtTheStart", "[Sondrel]\n\xEF\xBB\xBF" "FollowDefaultDevice=1\n", {}},
    {"Utf16LeWithMark", utf16le(u"[Sondrel]\r\nFollowDefaultDevice=1\r\nDevice=Kopfh\u00F6rer \U0001F3A7\r\n"), {.followDefaultDevice = true, .device = "Kopfh\xC3\xB6rer \xF0\x9F\x8E\xA7"}},
    {"Utf16LeCrOnly", utf16le(u"[Sondrel]\rFlow=Capture\r"), {.flow = C}},
    {"Utf16BeWithMark", "\xFE\xFF\0[\0S\0o\0n\0d\0r\0e\0l\0]\0\n\0F\0l\0o\0w\0=\0C\0a\0p\0t\0u\0r\0e"s, {.flow = C}},
    {"Utf16WithoutMark", "[\0S\0o\0n\0d\0r\0e\0l\0]\0\n\0F\0l\0o\0w\0=\0C\0a\0p\0t\0u\0r\0e\0"s, {}},
    {"Utf8WithoutMark", "[Sondrel]\nDevice=Kopfh\xC3\xB6rer\n", {.device = "Kopfh\xC3\xB6rer"}, false},
    {"AnsiWithoutMark", "[Sondrel]\r\nDevice=Kopfh\xF6rer\r\nFollowDefaultDevice=1\r\n", {.followDefaultDevice = true, .device = "Kopfh\xC3\xB6rer"}, true, true},
    // One byte that is no UTF-8 makes the whole file 8-bit text.
    {"OneByteNotUtf8", "[Sondrel]\nDevice=Kopfh\xC3\xB6rer\n;\xE9t\xE9\n", {.device = "Kopfh\xC3\x83\xC2\xB6rer"}, true, true},
    // A read cut inside a character (at the size limit) is still UTF-8.
    {"Utf8CutAtTheEnd", "[Sondrel]\nDevice=Kopfh\xC3\xB6rer\nX=\xE2\x82", {.device = "Kopfh\xC3\xB6rer"}, false},
    {"OtherSectionsAround", "; settings\n[Other]\nFollowDefaultDevice=1\nFlow=Capture\n[Sondrel]\nGain=2\nDevice=x\n"
                            "[After]\nFollowDefaultDevice=1\n", {.device = "x"}},
    {"KeyOnlyInASecondSondrelSection", "[Sondrel]\nFlow=Capture\n[Other]\n[Sondrel]\nFollowDefaultDevice=1\n", {.flow = C}},
    {"DuplicateKeysFirstCounts", "[Sondrel]\nFollowDefaultDevice=0\nFollowDefaultDevice=1\nDevice=a\nDevice=b\n", {.device = "a"}},
    {"KeyWithoutEqualsHidesALaterOne", "[Sondrel]\nFollowDefaultDevice\nFollowDefaultDevice=1\n", {}},
    {"NamesAndValuesInAnyCase", "[SONDREL]\nfollowdefaultdevice=1\nDEVICE=X\nflow=CAPTURE\n", {.followDefaultDevice = true, .device = "X", .flow = C}},
    {"Blanks", "  [ Sondrel ]  \n  FollowDefaultDevice \t= \v1\f\x1a\n\tDevice\t=\tx y\t\n", {.followDefaultDevice = true, .device = "x y"}},
    {"OtherControlsAreNotBlanks", "[Sondrel]\nFollowDefaultDevice=\x1f" "1\nFlow=\x01" "Capture\n", {}},
    {"Quotes", "[Sondrel]\nFollowDefaultDevice=\"1\"\nDevice=' x '\nFlow= \"Capture\" \n", {.followDefaultDevice = true, .device = " x ", .flow = C}},
    {"UnmatchedQuotesStay", "[Sondrel]\nFollowDefaultDevice=\"1\nDevice=\"x'\n", {.device = "\"x'"}},
    {"OneQuoteAlone", "[Sondrel]\nDevice=\"\n", {.device = "\""}},
    {"OnlyTheOuterQuotes", "[Sondrel]\nDevice=\"\"x\"\"\n", {.device = "\"x\""}},
    {"EqualsInValue", "[Sondrel]\nDevice=a=b\n", {.device = "a=b"}},
    {"CommentsAndHashes", "[Sondrel]\n;FollowDefaultDevice=1\n  ;Flow=Capture\n#Device=x\n", {}},
    {"SemicolonInsideAValue", "[Sondrel]\nDevice=x ; y\nFollowDefaultDevice=1 ;on\n", {.device = "x ; y"}},
    {"TextAfterTheHeader", "[Sondrel] ; ours\nFollowDefaultDevice=1\n", {.followDefaultDevice = true}},
    {"HeaderWithoutClosingBracketIsAKeyLine", "[Sondrel]\n[Other\nFollowDefaultDevice=1\n", {.followDefaultDevice = true}},
    {"HeaderWithoutClosingBracketOpensNothing", "[Sondrel\nFollowDefaultDevice=1\n", {}},
    {"FirstClosingBracketEndsTheName", "[Son]drel]\nFollowDefaultDevice=1\n", {}},
    {"EmptySectionName", "[]\nFollowDefaultDevice=1\n", {}},
    {"NoSection", "FollowDefaultDevice=1\n", {}},
    {"OtherKeys", "[Sondrel]\nFollowDefault=1\nFollow DefaultDevice=1\nDevices=x\n=Capture\n", {}},
    {"ValuesOtherThanTheKnown", "[Sondrel]\nFollowDefaultDevice=yes\nFlow=Both\n", {}},
    {"FollowValues", "[Sondrel]\nFollowDefaultDevice=10\n", {}},
    {"MeterKeys", "[Sondrel]\nMeter=auto\nLevel=rms\nWindow=5000\n",
     {.meter = MeterChoice::Auto, .level = LevelKind::Rms, .windowMs = 5000}},
    {"MeterKeysOtherValues", "[Sondrel]\nMeter=Loopback\nLevel=loud\nWindow=9\n", {}},
    {"EmptyValues", "[Sondrel]\nFollowDefaultDevice=\nDevice=\nFlow=\n", {}},
    {"NulInsideALongLine", "[Sondrel]\r\nDevice=ab\0cd"s + std::string(600, 'x') + "\r\nFollowDefaultDevice=1\r\n", {.followDefaultDevice = true, .device = "ab"}},
    {"NulEndsNamesAndValues", "[Sondrel\0x]\nFollowDefaultDevice\0x=1\0zz\nDevice\0=2\n"s, {.followDefaultDevice = true, .device = "2"}},
    {"NulBeforeTheHeader", "\0[Sondrel]\nFollowDefaultDevice=1\n"s, {}},
    {"ValuePast511Characters", "[Sondrel]\nFollowDefaultDevice=" + std::string(600, ' ') + "1\n", {.followDefaultDevice = true}},
    // A longer Device= is kept as too long, which names no device.
    {"DevicePast511BytesNamesNothing", "[Sondrel]\nDevice=" + kLong600 + "\nFlow=Capture\n", {.device = kLong600, .flow = C}},
    {"Device512BytesNamesNothing", "[Sondrel]\nDevice=" + std::string(512, 'd') + "\n", {.device = std::string(512, 'd')}},
    {"Device511Bytes", "[Sondrel]\nDevice=" + std::string(511, 'd') + "\n", {.device = std::string(511, 'd')}},
    {"SectionHeaderOver511Characters", "[" + std::string(600, 'S') + "]\nFollowDefaultDevice=1\n[Sondrel]\nDevice=x\n", {.device = "x"}},
    {"SondrelHeaderOver511Characters", "[Sondrel" + std::string(600, ' ') + "]\nFollowDefaultDevice=1\n", {.followDefaultDevice = true}},
    {"LongLineBeforeTheKey", "[Sondrel]\nX=" + std::string(20000, 'y') + "\nFollowDefaultDevice=1\n", {.followDefaultDevice = true}},
};

// The process id keeps test programs running side by side apart, and the serial number does so for
// calls within one process, as in sondrel-settings-limit-4711-3. The counter is a plain int, so
// calls must not overlap on several threads.
std::filesystem::path freshFolder(const std::string& name) {
    static int serial = 0;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("sondrel-settings-" + name + "-" + std::to_string(
#ifdef _WIN32
                                                              GetCurrentProcessId()
#else
                                                              getpid()
#endif
                                                                  ) +
                         "-" + std::to_string(++serial));
    // Process ids come round again, so a folder of this name may be left from a run that ended
    // before its cleanup. Removing a path that does not exist is no error.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Binary mode keeps Windows from turning \n into \r\n, which would spoil the rows about line ends,
// and the explicit length carries NULs through. The stream is a temporary, closed at the end of
// the statement, so a reader called next finds the bytes written. A file already there is
// replaced.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every row gets a folder and a file of its own before the test body runs, and the folder is
// removed afterwards even if the body failed or was skipped.
class SettingsFile : public ::testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override {
        folder = freshFolder(GetParam().name);
        path = folder / "Sondrel.ini";
        writeFile(path, GetParam().bytes);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::filesystem::path path;
};

#ifdef _WIN32
// The profile functions' reading of every key, through the same
// interpretation of their values.
ModuleSettings fromProfileFunctions(const std::filesystem::path& path) {
    auto value = [&](std::string_view key) {
        // Static because 70000 wide characters are 140000 bytes, a lot for the stack. Each call
        // overwrites it, so the text is converted into a string of its own before the lambda
        // returns.
        static wchar_t wide[70000];
        // Widens byte by byte, which is right only for key names in ASCII.
        const std::wstring wideKey(key.begin(), key.end());
        // The return value counts the characters copied without the final NUL. With an empty
        // default, a missing key and an empty value look the same here. The path has to be a full
        // one: the profile functions look for a bare file name in the Windows folder.
        const DWORD units =
            GetPrivateProfileStringW(L"Sondrel", wideKey.c_str(), L"", wide, 70000, path.wstring().c_str());
        // One UTF-16 unit takes at most three bytes in UTF-8, so four per unit always suffice. The
        // extra byte keeps the buffer from being empty when there are no units; a size of 0 would
        // make the call report the needed length instead of converting.
        std::string utf8(units * 4 + 1, '\0');
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), utf8.data(),
                                              static_cast<int>(utf8.size()), nullptr, nullptr);
        // The conversion returns 0 when it fails, and it also fails for a length of 0, so an
        // absent or empty value ends as an empty string.
        utf8.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
        return utf8;
    };
    ModuleSettings settings;
    // The same index picks the key's name and tells readSetting which setting to fill, so the two
    // must keep one order.
    for (std::size_t k = 0; k < kSettingCount; ++k) readSetting(settings, k, value(kSettingNames[k]));
    return settings;
}
#endif

}  // namespace

// Stands outside the anonymous namespace because argument-dependent lookup would not see it in
// there, and gtest would fall back to its generic printing. A failed comparison shows each setting
// as name=value, with flags as 1 or 0.
void PrintTo(const ModuleSettings& s, std::ostream* os) {
    forEachSetting(s, [os](std::string_view name, const auto& value, auto kind) {
        using Value = std::decay_t<decltype(value)>;
        *os << name << '=';
        // An enum value has no text of its own; its word comes from the setting's kind, which is
        // passed along for that. Whatever is no bool, int or enum reaches the last branch and must
        // have `text` and `tooLong`, or this does not compile.
        if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, int>)
            *os << value;
        else if constexpr (std::is_enum_v<Value>)
            *os << decltype(kind)::word(value);
        else
            *os << '"' << value.text << '"' << (value.tooLong ? " (too long)" : "");
        *os << "; ";
    });
}

TEST_P(SettingsFile, ReadsAsTheProfileFunctionsDo) {
    const SettingsCase& c = GetParam();
#ifdef _WIN32
    // The skip leaves the test at once, so neither comparison runs for such a row; the other rows
    // hold under any code page.
    if (c.codePage && GetACP() != 1252) GTEST_SKIP() << "the expected text is code page 1252's";
#endif
    // The target's own reader is held to every row, also to those where the profile functions
    // differ.
    EXPECT_EQ(moduleSettingsIn(path.string().c_str()), c.expected);
#ifdef _WIN32
    if (c.asProfileFunctions) {
        // Both comparisons expect the same value, so this note in the failure output tells which
        // of them failed. It lasts to the end of the block.
        SCOPED_TRACE("GetPrivateProfileStringW");
        EXPECT_EQ(fromProfileFunctions(path), c.expected);
    }
#endif
}

// gtest accepts only letters, digits and underscores in these names and wants each to be unique,
// so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind of value, read through a key of that kind; a text that reads as
// nothing gives the key's default.
TEST(SettingKinds, ReadTheirValuesAndFallBackToTheDefault) {
    // One text is read through four kinds of setting, each with a default of its own. The two flag
    // columns part only when the text is neither 0 nor 1: "yes" gives false with the default off
    // and true with it on. As the choice defaults to Capture, Render in that column shows that a
    // word was really read.
    struct Case {
        const char* text;
        bool flag;          // default off
        bool flagOn;        // default on
        DeviceFlow choice;  // default Capture
        int number;         // 20 to 5000, default 300
    };
    constexpr DeviceFlow R = DeviceFlow::Render;
    // Both bounds belong to the range: 20 and 5000 are taken, while 19 and 5001 give the default
    // 300 and are not moved to the nearest bound. Leading zeros are allowed, so 0025 is 25. A
    // sign, a trailing letter or a number too big for an int gives 300.
    const Case cases[] = {
        {"", false, true, C, 300},          {"1", true, true, C, 300},
        {"0", false, false, C, 300},        {"20", false, true, C, 20},
        {"5000", false, true, C, 5000},     {"5001", false, true, C, 300},
        {"19", false, true, C, 300},        {"0025", false, true, C, 25},
        {"-1", false, true, C, 300},        {"+25", false, true, C, 300},
        {"25x", false, true, C, 300},       {"99999999999999999999", false, true, C, 300},
        {"render", false, true, R, 300},    {"CAPTURE", false, true, C, 300},
        {"Renderx", false, true, C, 300},   {"yes", false, true, C, 300},
    };
    using Number = NumberSetting<20, 5000>;
    using Choice = ChoiceSetting<DeviceFlow, kDeviceFlowWords>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FlagSetting::read(c.text, false), c.flag);
        EXPECT_EQ(FlagSetting::read(c.text, true), c.flagOn);
        EXPECT_EQ(Choice::read(c.text, C), c.choice);
        EXPECT_EQ(Number::read(c.text, 300), c.number);
    }
}

// A file's first bytes count, up to the read limit: a key past them is not seen.
TEST(SettingsFileSize, OnlyTheFirstBytesAreRead) {
    const auto folder = freshFolder("limit");
    const std::string head = "[Sondrel]\nFlow=Capture\nX=";
    const std::string tail = "\nFollowDefaultDevice=1\n";
    // The filler makes the file exactly kSettingsReadLimit bytes long: head is 25 bytes and tail
    // 23, so it is the limit less 48. The last key therefore ends within the final bytes that are
    // read. The limit must stay above 48, or the unsigned subtraction wraps round.
    writeFile(folder / "within.ini", head + std::string(kSettingsReadLimit - head.size() - tail.size(), 'y') + tail);
    // Here the filler alone is as long as the limit, so the tail starts 25 bytes past it. Flow, in
    // the head, must still be read: a file that is too long is cut, not refused.
    writeFile(folder / "past.ini", head + std::string(kSettingsReadLimit, 'y') + tail);
    EXPECT_EQ(moduleSettingsIn((folder / "within.ini").string().c_str()), (ModuleSettings{.followDefaultDevice = true, .flow = DeviceFlow::Capture}));
    EXPECT_EQ(moduleSettingsIn((folder / "past.ini").string().c_str()), (ModuleSettings{.flow = DeviceFlow::Capture}));
    std::filesystem::remove_all(folder);
}

// The file named after the module wins over Sondrel.ini; without it (or
// with one that is no regular file) Sondrel.ini is read. The folder's name
// is not ASCII: the module's path is UTF-8 on the way.
TEST(SettingsFileName, TheModulesOwnNameFirstThenSondrelIni) {
#ifdef _WIN32
    const char* module = "SondrelMic.dll";
    const char* own = "SondrelMic.ini";
#else
    // On Linux the lib prefix goes as well as the extension, so libsondrelmic.so looks for
    // sondrelmic.ini.
    const char* module = "libsondrelmic.so";
    const char* own = "sondrelmic.ini";
#endif
    const auto top = freshFolder("names");
    // A path built from a u8 literal is taken as UTF-8 on both systems. The note sign U+266B has
    // no place in code page 1252, so a detour through that code page would lose the folder.
    const auto folder = top / std::filesystem::path(u8"Kopfh\u00F6rer \u266B");
    std::filesystem::create_directory(folder);
    // On Windows path::string() would give the system's narrow encoding, so the UTF-8 bytes are
    // taken from u8string() and copied one by one into a plain string. No module file is ever
    // created; its path serves only to find the folder and the name.
    const std::u8string utf8 = (folder / module).u8string();
    const std::string modulePath(utf8.begin(), utf8.end());
    writeFile(folder / "Sondrel.ini", "[Sondrel]\nDevice=shared\n");
    EXPECT_EQ(moduleSettingsBeside(modulePath.c_str()), (ModuleSettings{.device = "shared"}));
    writeFile(folder / own, "[Sondrel]\nDevice=own\nFlow=Capture\n");
    EXPECT_EQ(moduleSettingsBeside(modulePath.c_str()), (ModuleSettings{.device = "own", .flow = DeviceFlow::Capture}));
    std::filesystem::remove(folder / own);
    // A folder now takes the name of the module's own file, so finding the name is not enough: the
    // reader has to pass over it and go on to Sondrel.ini.
    std::filesystem::create_directory(folder / own);
    EXPECT_EQ(moduleSettingsBeside(modulePath.c_str()), (ModuleSettings{.device = "shared"}));
    std::filesystem::remove_all(top);
    EXPECT_EQ(moduleSettingsBeside(modulePath.c_str()), (ModuleSettings{}));
    EXPECT_EQ(moduleSettingsBeside(module), (ModuleSettings{}));  // no folder
}

// The second argument says whether a leading lib is taken off. It stays when nothing would be
// left: lib.so gives lib, not an empty name.
TEST(SettingsFileStem, ExtensionAndLibTakenOff) {
    EXPECT_EQ(settingsStem("SondrelMic.dll", false), "SondrelMic");
    EXPECT_EQ(settingsStem("libSondrel.dll", false), "libSondrel");
    EXPECT_EQ(settingsStem("libsondrelmic.so", true), "sondrelmic");
    EXPECT_EQ(settingsStem("lib.so", true), "lib");
    EXPECT_EQ(settingsStem("Sondrel", false), "Sondrel");
}

TEST(SettingsFileBeside, NoFileBesideTheTestProgramLeavesEveryDefault) {
    EXPECT_EQ(moduleSettings(), (ModuleSettings{}));
}

#ifndef _WIN32
// Files that are no regular file, or too big, or unreadable, in the place of
// the module's own settings file: each counts as no file, so that Sondrel.ini
// is read instead, at once (the big one is read, its first bytes). The read
// runs on a thread of its own
// so that a reader that blocks fails the test instead of hanging it; a FIFO's
// waiting reader is then let go by opening its other end.
namespace {

// `make` is a plain function pointer, so the lambdas in the table cannot capture anything and get
// all they need from the path. `regular` picks the answer the test expects: this file's settings
// or those of Sondrel.ini.
struct HostileFile {
    const char* name;
    void (*make)(const std::filesystem::path& path);
    bool regular;  // read as a file of its own
};

// Sets a different key from the Device=fallback of Sondrel.ini, so the answer shows which of the
// two files was read.
const char kOn[] = "[Sondrel]\nFollowDefaultDevice=1\n";

// An ASSERT inside one of these lambdas leaves only the lambda; the test body goes on after it.
// /dev/zero never comes to an end, and /proc/self/mem opens but fails to read at its start, where
// no memory is mapped.
const HostileFile kHostileFiles[] = {
    {"Fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
    {"LinkToDevZero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }, false},
    {"LinkToFifo",
     [](const std::filesystem::path& p) {
         // The FIFO lies beside the link in the test's folder, so removing the folder takes both.
         ASSERT_EQ(mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(p.string() + ".fifo", p);
     },
     false},
    {"Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, false},
    {"LinkToFolder", [](const std::filesystem::path& p) { std::filesystem::create_directory_symlink("/", p); }, false},
    // A regular file whose every read fails, for readers that root is too.
    {"LinkToAFileThatCannotBeRead",
     [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); }, false},
    {"DanglingLink", [](const std::filesystem::path& p) { std::filesystem::create_symlink("absent.ini", p); }, false},
    {"LinkLoop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); }, false},
    {"Sparse200MB",
     [](const std::filesystem::path& p) {
         // The text is written first and the file then stretched to 209715200 bytes. What was
         // added reads as zeros, so the key stays at the start, within the part that is read.
         writeFile(p, kOn);
         std::filesystem::resize_file(p, 200u << 20);
     },
     true},
};

class HostileSettingsFile : public ::testing::TestWithParam<HostileFile> {};

}  // namespace

TEST_P(HostileSettingsFile, CountsAsNoFileOrIsReadInPartAtOnce) {
    const HostileFile& h = GetParam();
    const auto folder = freshFolder(h.name);
    const auto path = folder / "sondrelmic.ini";
    h.make(path);
    writeFile(folder / "Sondrel.ini", "[Sondrel]\nDevice=fallback\n");
    std::promise<ModuleSettings> answer;
    std::future<ModuleSettings> result = answer.get_future();
    // The thread uses `answer` and `folder` by reference, so it must be joined before either is
    // destroyed or the folder is removed.
    std::thread reader([&] { answer.set_value(moduleSettingsBeside((folder / "libsondrelmic.so").c_str())); });
    const auto start = std::chrono::steady_clock::now();
    // Bounds the wait only; a reader that is stuck keeps running after it and has to be released
    // before the join.
    const bool answered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!answered) {
        // Opening a FIFO for writing lets a reader waiting in its own open go on, and the close
        // then gives it the end of the file. With O_NONBLOCK the open fails at once if nobody is
        // reading, where it would otherwise block this thread too.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    reader.join();
    // The checks are EXPECTs so that the folder is removed even after a failure.
    EXPECT_TRUE(answered) << "the read waited on the file";
    std::printf("settings read with %s: %.0f us\n", h.name, took);
    // A future gives its value only once, so just one branch may call get(). For the big file the
    // expected device is empty: Sondrel.ini lies beside it, yet its Device=fallback must not be
    // mixed in.
    if (h.regular)
        EXPECT_EQ(result.get(), (ModuleSettings{.followDefaultDevice = true}));
    else
        EXPECT_EQ(result.get(), (ModuleSettings{.device = "fallback"}));
    // remove_all deletes a link itself and does not follow it, which matters here because one of
    // the links points to the root folder.
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFile, ::testing::ValuesIn(kHostileFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares its suite name with the tests above without clashing: those are registered as
// Files/HostileSettingsFile, so gtest does not see two fixture classes in one suite.
TEST(HostileSettingsFile, AnUnreadableFileIsNoFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    const auto folder = freshFolder("unreadable");
    writeFile(folder / "Sondrel.ini", kOn);
    // The mode is taken away only after the text is written. The file can still be deleted
    // afterwards, since that depends on the folder's permissions and not on the file's.
    std::filesystem::permissions(folder / "Sondrel.ini", std::filesystem::perms::none);
    // The path is given directly, with no second file to turn to, so a file that cannot be opened
    // must leave every default.
    EXPECT_EQ(moduleSettingsIn((folder / "Sondrel.ini").c_str()), (ModuleSettings{}));
    std::filesystem::remove_all(folder);
}
#endif
