// Sondrel.dll loaded as the host loads it: LoadLibrary, GetProcAddress of
// every name of the export list, calls through stdcall pointers, the version block through
// the version API, and FreeLibrary.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/module_under_test.h"
#include "testing/export_facts.h"
#include "tests/windows/expected_version_block.h"
#include "tests/windows/stack_probe.h"

namespace {

using namespace sondrel_test;

// The text expected from init(), built once from the listed functions, so every test compares
// against the same string.
const std::string kQueryList = listed::queryList();

// Asks the system which allocation p lies in. A module handle is the base address of its mapping,
// so an equal AllocationBase puts p inside that DLL; an export forwarded to another DLL would
// resolve to an address with a different base.
bool inImage(HMODULE module, const void* p) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(p, &info, sizeof info) == sizeof info && info.AllocationBase == module;
}

// A returned text ends inside the 1024-byte result buffer.
bool isResultText(const char* text) { return text != nullptr && memchr(text, '\0', 1024) != nullptr; }

TEST(ModuleLoad, LoadsAndUnloads) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded()) << "LoadLibrary " << modulePath() << " failed: " << dll.loadError();
    // GetModuleHandleA takes no reference of its own, so this lookup does not keep the module
    // mapped past the unload below.
    EXPECT_EQ(GetModuleHandleA("Sondrel.dll"), dll.handle());
    EXPECT_TRUE(dll.unload());
    EXPECT_EQ(GetModuleHandleA("Sondrel.dll"), nullptr) << "FreeLibrary left the module mapped";
}

TEST(ModuleLoad, EveryNameResolvesAndBothNamesGiveOneAddress) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    // Holds the addresses of the functions already visited. Comparing each new one with all of
    // them fails the test if two listed functions share one address.
    std::vector<void*> seen;
    for (const host::ExportInfo& f : host::kExports) {
        SCOPED_TRACE(f.plain);
        void* plain = procAddress(dll, f.plain);
        void* decorated = procAddress(dll, f.decorated);
        // Fatal, because two failed lookups would both be null and would pass the equality check
        // that follows.
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain, decorated);
        EXPECT_TRUE(inImage(dll.handle(), plain)) << "resolves outside Sondrel.dll";
        for (void* other : seen) EXPECT_NE(other, plain);
        seen.push_back(plain);
    }
    // Only the listed names: not the names the compiler gives the functions.
    EXPECT_EQ(procAddress(dll, "init@0"), nullptr);
    // The 20 counts five 4-byte stack slots: the instance and the four texts that ChannelPeak
    // takes.
    EXPECT_EQ(procAddress(dll, "ChannelPeak@20"), nullptr);
}

// Two callees with the same body and different conventions. A stdcall function pops its own
// arguments on return, while a cdecl function leaves them to its caller, so only the measured pop
// can tell them apart.
std::uint32_t __stdcall stdcallPair(std::uint32_t a, std::uint32_t b) { return a + b; }
std::uint32_t __cdecl cdeclPair(std::uint32_t a, std::uint32_t b) { return a + b; }

// The probe itself: it tells a callee that pops from one that does not.
TEST(StackProbe, MeasuresTheBytesACalleePops) {
    const std::uint32_t args[] = {40, 2};
    std::uint32_t result = 0;
    // Two arguments of 4 bytes make 8 popped bytes. The result 40 + 2 = 42 shows that the
    // arguments arrived and that the return value came back.
    EXPECT_EQ(sondrel_call_measuring_pop(reinterpret_cast<const void*>(&stdcallPair), args, 2, &result), 8u);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(sondrel_call_measuring_pop(reinterpret_cast<const void*>(&cdeclPair), args, 2, &result), 0u);
    EXPECT_EQ(result, 42u);
}

// Each function, called as a stdcall caller calls it, removes exactly its
// argument bytes from the stack.
TEST(ModuleLoad, EveryFunctionRemovesExactlyItsArgumentBytes) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    std::uint32_t result = 0;
    // A one-element array gives the probe a real address to take when a function has no arguments,
    // since data() of an empty vector may be null.
    const std::uint32_t none[1] = {};

    // Startup has to come first, because every query below needs the instance it returns.
    const void* startup = procAddress(dll, "dllstartup");
    const std::uint32_t startArgs[] = {0x11111111u, 0x22222222u};
    ASSERT_EQ(sondrel_call_measuring_pop(startup, startArgs, 2, &result), 8u);
    ASSERT_NE(result, 0u);
    // Kept apart because each later probe call writes its return value over result.
    const std::uint32_t instance = result;

    // The probe takes raw 32-bit words, so the text addresses are passed as integers, which works
    // where pointers are 32 bits wide. String literals live as long as the program, so the
    // addresses stay valid through all the calls.
    const std::uint32_t empty = reinterpret_cast<std::uintptr_t>("");
    const std::uint32_t name = reinterpret_cast<std::uintptr_t>("ChannelPeak");
    // The metadata calls' arguments; every query takes the instance and its
    // parameter texts. dllstartup and dllshutdown are measured around them.
    struct Call {
        const char* function;
        std::vector<std::uint32_t> args;
    };
    const Call metadata[] = {{"init", {}}, {"getparam", {name}}, {"getinfo", {0}}, {"dlltype", {}}};
    for (const host::ExportInfo& f : host::kExports) {
        // These two run outside the loop: startup supplies the instance, and shutdown ends it once
        // no query needs it any more.
        if (f.id == host::Export::dllstartup || f.id == host::Export::dllshutdown) continue;
        SCOPED_TRACE(f.plain);
        std::vector<std::uint32_t> args;
        if (f.query) {
            // Slot 0 is the instance and the remaining slots are texts. A query with four texts
            // gets 1 + 4 = 5 slots, which is 20 bytes.
            args.assign(1 + f.textCount, empty);
            args[0] = instance;
        } else {
            const Call* call = nullptr;
            for (const Call& c : metadata)
                if (std::strcmp(c.function, f.plain) == 0) call = &c;
            // A function that is neither a query nor in the metadata table stops the test here, so
            // a new export of that kind needs its arguments added to the table.
            ASSERT_NE(call, nullptr) << "no arguments known for this function";
            args = call->args;
        }
        // Compares the prepared arguments with the export list before the call, so a function is
        // not entered with fewer or more slots than the list says it pops.
        ASSERT_EQ(args.size() * 4, f.argumentBytes);
        for (bool decorated : {false, true}) {
            const void* fn = procAddress(dll, decorated ? f.decorated : f.plain);
            EXPECT_EQ(sondrel_call_measuring_pop(fn, args.empty() ? none : args.data(),
                                                 static_cast<std::uint32_t>(args.size()), &result),
                      f.argumentBytes);
            EXPECT_NE(result, 0u);  // a text address, or dlltype's 1
        }
    }

    const std::uint32_t shutdownArgs[] = {instance};
    EXPECT_EQ(sondrel_call_measuring_pop(procAddress(dll, "dllshutdown"), shutdownArgs, 1, &result), 4u);
    EXPECT_EQ(result, 0u);
}

// Many calls through typed pointers: a callee that left its arguments on
// the stack would move the stack pointer and wreck the caller's locals.
TEST(ModuleLoad, ManyMetadataCallsLeaveTheCallersFrameIntact) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    const host::Functions& api = dll.api();
    ASSERT_TRUE(dll.complete());

    // Copies of the ten texts, taken once as the baseline for the comparisons in the loop.
    std::string info[10];
    for (std::uint32_t k = 0; k < 10; ++k) info[k] = api.getinfo(k);
    ASSERT_EQ(info[1], "element");
    ASSERT_EQ(info[9], "");

    // Volatile makes the compiler really store these values and read them again after the loop,
    // instead of folding the comparisons into constants.
    volatile std::uint32_t guardLow = 0x5EED1234u;
    volatile std::uint32_t guardHigh = 0xC0DE5678u;
    // Mismatches are counted and checked once at the end, so a persistent error gives one failure
    // and not thousands.
    int wrong = 0;
    // Both samples are taken in this function at the same call depth, so balanced calls give equal
    // values. If getparam left its one 4-byte argument behind, 20000 rounds would move the pointer
    // by 80000 bytes.
    const std::uintptr_t spBefore = currentStackPointer();
    for (std::uint32_t i = 0; i < 20000; ++i) {
        if (std::strcmp(api.init(), kQueryList.c_str()) != 0) ++wrong;
        // Odd rounds ask in lower case and even rounds in upper case. The expected texts are those
        // MetadataThroughBothNames gets for the mixed-case names, so the lookup must ignore case.
        if (std::strcmp(api.getparam((i & 1) ? "channelpeak" : "SYSTEMVOLUME"),
                        (i & 1) ? "channel|use system vol. level|decay|gain|" : "channel|untaper[0/1]|") != 0)
            ++wrong;
        if (info[i % 10] != api.getinfo(i % 10)) ++wrong;
        if (api.dlltype() != 1) ++wrong;
    }
    const std::uintptr_t spAfter = currentStackPointer();
    EXPECT_EQ(spAfter, spBefore);
    EXPECT_EQ(guardLow, 0x5EED1234u);
    EXPECT_EQ(guardHigh, 0xC0DE5678u);
    EXPECT_EQ(wrong, 0);
}

TEST(ModuleLoad, MetadataThroughBothNames) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    for (bool decorated : {false, true}) {
        SCOPED_TRACE(decorated ? "decorated names" : "plain names");
        // LoadedDll looks functions up by decorated names alone, so a second table is built here
        // to run the same expectations through each set of names.
        const host::Exports exports(dll.module(), decorated ? host::Names::decorated : host::Names::plain);
        ASSERT_TRUE(exports.complete());
        const host::Functions& api = exports.fn;
        EXPECT_STREQ(api.init(), kQueryList.c_str());
        EXPECT_STREQ(api.getparam("ChannelPeak"), "channel|use system vol. level|decay|gain|");
        EXPECT_STREQ(api.getparam("SystemVolume"), "channel|untaper[0/1]|");
        EXPECT_STREQ(api.getparam("ChannelCount"), "");
        EXPECT_STREQ(api.getinfo(0), "Sondrel plugin for Trellane");
        EXPECT_STREQ(api.getinfo(1), "element");
        EXPECT_STREQ(api.getinfo(2), "1.2");
        EXPECT_STREQ(api.getinfo(7), "Outputs peak volume and\n\t\tother audio values");
        EXPECT_STREQ(api.getinfo(8), "");
        // The largest index, which is also -1 when read as signed; it must give an empty text like
        // any other index without an entry.
        EXPECT_STREQ(api.getinfo(0xFFFFFFFFu), "");
        EXPECT_EQ(api.dlltype(), 1);
        // Constant texts: the same address on every call.
        EXPECT_EQ(api.init(), api.init());
    }
}

// Instances started, queried and ended through the exported pointers. What
// the answers say depends on the audio device; their shape does not.
TEST(ModuleLoad, InstancesThroughThePointers) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    const host::Functions& api = dll.api();
    ASSERT_TRUE(dll.complete());

    PluginInstance* a = api.dllstartup(0, 0);
    // A second live instance, started with other arguments, for checking that calls on one leave
    // the other's results alone.
    PluginInstance* b = api.dllstartup(1, -1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    const char* first = api.ChannelCount(a);
    ASSERT_TRUE(isResultText(first));
    // Copied before the next query, so the later comparison uses the text as it was first
    // returned.
    const std::string firstText = first;
    const char* second = api.ChannelCount(a);
    EXPECT_NE(second, first) << "a query must answer in a fresh buffer";
    EXPECT_EQ(std::string(second), firstText) << "the channel count is read once, at load";

    // Calls on b leave a's text as it was.
    const char* fromA = api.VolumeRange(a);
    const std::string kept = fromA;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(kept.rfind("min: ", 0), 0u) << kept;
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(isResultText(api.ChannelPeak(b, "0", "1", "", "")));
        EXPECT_TRUE(isResultText(api.SystemVolume(b, "", "")));
        EXPECT_TRUE(isResultText(api.SystemMute(b)));
        EXPECT_TRUE(isResultText(api.HardwareFlags(b)));
        EXPECT_TRUE(isResultText(api.VolumeRange(b)));
    }
    // fromA is read again through its old pointer after 50 rounds of five queries on b, and must
    // still match the copy taken before them.
    EXPECT_EQ(std::string(fromA), kept);

    EXPECT_EQ(api.dllshutdown(b), 0);
    EXPECT_EQ(api.dllshutdown(a), 0);
    // A null instance must be accepted and answered with 0, the same value as a normal shutdown.
    EXPECT_EQ(api.dllshutdown(nullptr), 0);
    // The metadata calls take no instance, so they must still answer after both have ended.
    EXPECT_STREQ(api.init(), kQueryList.c_str());
}

// The version block as the system's version API reads it.
class VersionApi : public ::testing::Test {
protected:
    // Turns the module path into UTF-16 and reads the file's version block into block_. The ASSERT
    // macros skip the test body when either step fails, so the tests can rely on a filled block.
    void SetUp() override {
        const std::string path = modulePath();  // in the ANSI code page
        // A source length of -1 makes the count include the terminator: a path of 8 characters
        // gives n = 9, and the resize below cuts it back to 8. If the conversion fails, n is 0 and
        // the one-character buffer still holds a terminated string.
        const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
        path_.assign(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, path_.data(), n);
        path_.resize(std::wcslen(path_.c_str()));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "GetFileVersionInfoSize: " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block_.data()));
    }
    // Reads one string of the block's 040904b0 table. The key is two hexadecimal words, language
    // 0409 and code page 04b0, which is 1200 in decimal, the pair StringsAndTranslation expects. A
    // missing string gives a marker text, so the comparison fails with a readable message.
    std::string text(const wchar_t* key) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
            return "<missing>";
        std::string out;
        for (const wchar_t* p = value; *p; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
        return out;
    }

    std::wstring path_;
    // VerQueryValueW returns pointers into this buffer, so it must stay unchanged while they are
    // in use.
    std::vector<unsigned char> block_;
};

TEST_F(VersionApi, FixedFileInfo) {
    using namespace expected_version;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&info), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwFileVersionMS, kVersionMS);
    EXPECT_EQ(info->dwFileVersionLS, kVersionLS);
    EXPECT_EQ(info->dwProductVersionMS, kVersionMS);
    EXPECT_EQ(info->dwProductVersionLS, kVersionLS);
    EXPECT_EQ(info->dwFileFlagsMask, kFlagsMask);
    EXPECT_EQ(info->dwFileFlags, kFlags);
    EXPECT_EQ(info->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(info->dwFileOS, kOS);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(info->dwFileType, kType);
    EXPECT_EQ(info->dwFileSubtype, kSubtype);
    EXPECT_EQ(info->dwFileDateMS, 0u);
    EXPECT_EQ(info->dwFileDateLS, 0u);
}

TEST_F(VersionApi, StringsAndTranslation) {
    using namespace expected_version;
    for (const auto& [key, value] : kStrings) {
        const std::wstring wideKey(key.begin(), key.end());
        EXPECT_EQ(text(wideKey.c_str()), value) << key;
    }

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], kLanguage);
    EXPECT_EQ(translation[1], kCodePage);
}

// The metadata texts that repeat the version block agree with it.
TEST_F(VersionApi, MetadataAgreesWithTheVersionBlock) {
    LoadedDll dll;
    ASSERT_TRUE(dll.loaded());
    EXPECT_EQ(dll.api().getinfo(0), text(L"FileDescription"));
    EXPECT_EQ(text(L"FileVersion").rfind(std::string(dll.api().getinfo(2)) + ".", 0), 0u);
    EXPECT_EQ(dll.api().getinfo(5), text(L"Comments"));
}

}  // namespace
