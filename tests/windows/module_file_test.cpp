// The built Sondrel.dll as a file: headers, export directory, imports and
// version block, read from its bytes without loading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tests/windows/module_under_test.h"
#include "testing/export_facts.h"
#include "tests/windows/expected_version_block.h"
#include "tests/windows/pe_image.h"

namespace {


// Parses the built module once per test suite and compares the result with the expected exports,
// imports and version constants. The parsed image sits in one static pointer, filled before a
// suite's first test and freed after its last, so image() may be called only in between.
// VersionBlock inherits these hooks and the pointer; its suite therefore parses the file again,
// which works because suites run one after another. The reader test at the end uses no image and
// hands the version parser a block built by hand.
class ModuleFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image_ = new pe::Image(pe::Image::fromFile(sondrel_test::modulePath())); }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    static const pe::Image& image() { return *image_; }

private:
    static inline pe::Image* image_ = nullptr;
};

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(ModuleFile, IsA32BitDll) {
    EXPECT_EQ(image().machine(), 0x14C);                 // IMAGE_FILE_MACHINE_I386
    EXPECT_NE(image().characteristics() & 0x2000, 0);    // IMAGE_FILE_DLL
    EXPECT_EQ(image().optionalMagic(), 0x10B);           // PE32
}

// The same source gives the same bytes: the linker writes no link time.
TEST_F(ModuleFile, CarriesNoLinkTime) {
    EXPECT_EQ(image().timeDateStamp(), 0u);
    EXPECT_EQ(image().exports().timeDateStamp, 0u);
}

TEST_F(ModuleFile, ExportDirectoryNamesTheModuleAndCountsFromOne) {
    const pe::Exports e = image().exports();
    EXPECT_EQ(e.moduleName, "Sondrel.dll");
    EXPECT_EQ(e.ordinalBase, 1u);
    // Every ordinal has a name, so the address table is as long as the names.
    EXPECT_EQ(e.addresses.size(), listed::kDllExportNames);
    EXPECT_EQ(e.names.size(), listed::kDllExportNames);
}

TEST_F(ModuleFile, ExportsExactlyThePlainAndDecoratedNames) {
    std::set<std::string> expected;
    for (const host::ExportInfo& f : host::kExports) {
        expected.insert(f.plain);
        expected.insert(f.decorated);
    }
    // A set hides a name listed twice; the strict ordering checked in the ordinal test rules that
    // out.
    std::set<std::string> actual;
    for (const pe::ExportName& n : image().exports().names) actual.insert(n.name);
    EXPECT_EQ(actual, expected);
}

// Ordinals from 1 follow the byte order of the names ("C" < "_" < "d").
TEST_F(ModuleFile, OrdinalsFollowTheByteOrderOfTheNames) {
    const pe::Exports e = image().exports();
    // GetProcAddress finds names by binary search, so an unsorted table could hide an export.
    // ordinalIndex counts from 0: the first name has index 0 and, with base 1, ordinal 1.
    for (std::size_t i = 0; i < e.names.size(); ++i) {
        EXPECT_EQ(e.names[i].ordinalIndex, i)
            << e.names[i].name << " has ordinal " << e.ordinalBase + e.names[i].ordinalIndex;
        if (i > 0) {
            EXPECT_LT(e.names[i - 1].name, e.names[i].name);  // std::string compares bytes
        }
    }
    // The loop above passes on an empty list, and front() and back() are undefined on one.
    ASSERT_FALSE(e.names.empty());
    EXPECT_EQ(e.names.front().name, "ChannelCount");
    EXPECT_EQ(e.names.back().name, "init");
}

TEST_F(ModuleFile, BothNamesOfAFunctionLeadToTheSameCode) {
    const pe::Exports e = image().exports();
    std::map<std::string, std::uint32_t> at;
    for (const pe::ExportName& n : e.names) at[n.name] = n.address;

    std::set<std::uint32_t> distinct;
    for (const host::ExportInfo& f : host::kExports) {
        SCOPED_TRACE(f.plain);
        const std::string decorated = f.decorated;
        // Without this stop, operator[] would insert address 0 for a missing name, and two missing
        // names would compare equal.
        ASSERT_TRUE(at.count(f.plain) && at.count(decorated));
        EXPECT_EQ(at[f.plain], at[decorated]);
        distinct.insert(at[f.plain]);

        // Code, not a forwarder into another module.
        const std::uint32_t rva = at[f.plain];
        // The PE format marks a forwarder by an address inside the export directory itself, where
        // the target's name is stored as text.
        EXPECT_FALSE(rva >= e.directoryRva && rva < e.directoryRva + e.directorySize);
        const pe::Section* s = image().sectionOf(rva);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->characteristics & 0x20000000u, 0u) << "in section " << s->name;  // IMAGE_SCN_MEM_EXECUTE
    }
    // Functions with identical bodies that the linker folded into one would make this set smaller
    // than the function count.
    EXPECT_EQ(distinct.size(), listed::kFunctionCount) << "two functions share one address";
}

// The DLL stands alone: only DLLs that every Windows (and Wine) carries.
TEST_F(ModuleFile, ImportsOnlyWindowsSystemDlls) {
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
                                          "user32.dll",   "advapi32.dll", "ntdll.dll"};
    std::vector<std::string> dlls = image().importedDlls();
    const std::vector<std::string> delayed = image().delayImportedDlls();
    // Delay-loaded DLLs are listed in a table of their own and are needed just the same, so both
    // lists face one check.
    dlls.insert(dlls.end(), delayed.begin(), delayed.end());
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) {
        // Import names may come in any letter case, while the set above is in lower case.
        const std::string name = lower(dll);
        EXPECT_TRUE(system.count(name)) << dll << " is not a Windows system DLL";
        for (const char* runtime : {"winpthread", "libstdc++", "libgcc"})
            EXPECT_EQ(name.find(runtime), std::string::npos) << dll;
    }
    // It reaches COM itself.
    EXPECT_TRUE(std::any_of(dlls.begin(), dlls.end(), [](const std::string& d) { return lower(d) == "ole32.dll"; }));
}

class VersionBlock : public ModuleFile {
protected:
    static pe::VersionNode root() {
        auto block = image().resource(16, 1);  // RT_VERSION, VS_VERSION_INFO
        if (!block) throw pe::FormatError("no version resource");
        return pe::parseVersionBlock(*block);
    }
};

TEST_F(VersionBlock, FixedPart) {
    using namespace expected_version;
    const pe::VersionNode r = root();
    EXPECT_EQ(pe::narrow(r.key), "VS_VERSION_INFO");
    const pe::FixedFileInfo f = pe::fixedFileInfo(r);
    EXPECT_EQ(f.signature, 0xFEEF04BDu);
    // Each half packs two 16-bit numbers, high word first: 0x00010002 reads as 1.2, and the zero
    // LS half adds .0.0.
    EXPECT_EQ(f.fileVersionMS, kVersionMS);
    EXPECT_EQ(f.fileVersionLS, kVersionLS);
    EXPECT_EQ(f.productVersionMS, kVersionMS);
    EXPECT_EQ(f.productVersionLS, kVersionLS);
    EXPECT_EQ(f.fileFlagsMask, kFlagsMask);
    EXPECT_EQ(f.fileFlags, kFlags);
    EXPECT_EQ(f.fileOS, kOS);
    EXPECT_EQ(f.fileType, kType);
    EXPECT_EQ(f.fileSubtype, kSubtype);
    EXPECT_EQ(f.fileDateMS, 0u);
    EXPECT_EQ(f.fileDateLS, 0u);
}

TEST_F(VersionBlock, OneEnglishUnicodeStringTableWithExactlyTheseStrings) {
    const pe::VersionNode r = root();
    const pe::VersionNode* info = r.child(u"StringFileInfo");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->children.size(), 1u);
    const pe::VersionNode& table = info->children[0];
    // The key is language and code page in hexadecimal: 0409, then 04b0, which is 1200.
    EXPECT_EQ(pe::narrow(table.key), expected_version::kStringTable);
    std::map<std::string, std::string> actual;
    for (const pe::VersionNode& s : table.children) {
        EXPECT_EQ(s.type, 1) << pe::narrow(s.key) << " is not stored as text";
        actual[pe::narrow(s.key)] = pe::narrow(s.text());
    }
    // Comparing whole maps makes an additional string fail as well as a missing or changed one.
    EXPECT_EQ(actual, expected_version::kStrings);
}

TEST_F(VersionBlock, TranslationIsUsEnglishInUnicode) {
    using namespace expected_version;
    const pe::VersionNode r = root();
    const pe::VersionNode* var = r.child(u"VarFileInfo");
    ASSERT_NE(var, nullptr);
    ASSERT_EQ(var->children.size(), 1u);
    const pe::VersionNode& translation = var->children[0];
    EXPECT_EQ(pe::narrow(translation.key), "Translation");
    // Both words are stored low byte first: 0x0409 gives 09 04 and 1200 (0x04B0) gives B0 04. The
    // exact match also excludes a second language pair.
    const std::vector<std::uint8_t> expected = {kLanguage & 0xFF, kLanguage >> 8, kCodePage & 0xFF, kCodePage >> 8};
    EXPECT_EQ(translation.value, expected);
}

// The reader itself: a block with a wrong length is refused, not misread.
TEST(VersionBlockReader, RefusesANodeLongerThanItsBlock) {
    // The first word claims 0x40, or 64, bytes, but the block has 12. The rest is well formed: no
    // value, the key "A" with its terminator, and padding to a multiple of 4.
    std::vector<std::uint8_t> block = {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 'A', 0, 0, 0, 0, 0};
    EXPECT_THROW(pe::parseVersionBlock(block), pe::FormatError);
}

}  // namespace
