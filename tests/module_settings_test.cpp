// The setting file read by the target's own means: the system's profile
// functions on Windows, our reader elsewhere; both must agree on every case.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/module_settings.h"

namespace {

struct SettingCase {
    const char* name;
    const char* text;  // null: no file
    bool on;
};

const SettingCase kCases[] = {
    {"NoFile", nullptr, false},
    {"EmptyFile", "", false},
    {"OnWithLf", "[Sondrel]\nFollowDefaultDevice=1\n", true},
    {"OnWithCrLf", "[Sondrel]\r\nFollowDefaultDevice=1\r\n", true},
    {"OnWithoutFinalLineEnd", "[Sondrel]\r\nFollowDefaultDevice=1", true},
    {"OnAmongOtherSectionsAndKeys", "; settings\n[Other]\nFollowDefaultDevice=0\n[Sondrel]\nGain=2\nFollowDefaultDevice=1\n", true},
    {"NamesInAnyCase", "[sondrel]\nfollowdefaultdevice=1\n", true},
    {"BlanksAroundNameAndValue", "[Sondrel]\n  FollowDefaultDevice  =  1  \n", true},
    {"QuotedValue", "[Sondrel]\nFollowDefaultDevice=\"1\"\n", true},
    {"Zero", "[Sondrel]\nFollowDefaultDevice=0\n", false},
    {"Two", "[Sondrel]\nFollowDefaultDevice=2\n", false},
    {"Ten", "[Sondrel]\nFollowDefaultDevice=10\n", false},
    {"NumberWithText", "[Sondrel]\nFollowDefaultDevice=1abc\n", false},
    {"Word", "[Sondrel]\nFollowDefaultDevice=yes\n", false},
    {"EmptyValue", "[Sondrel]\nFollowDefaultDevice=\n", false},
    {"OtherSection", "[Other]\nFollowDefaultDevice=1\n", false},
    {"NoSection", "FollowDefaultDevice=1\n", false},
    {"OtherKey", "[Sondrel]\nFollowDefault=1\n", false},
    {"CommentedOut", "[Sondrel]\n;FollowDefaultDevice=1\n", false},
};

class SettingFile : public ::testing::TestWithParam<SettingCase> {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("sondrel-settings-" + std::string(GetParam().name) + "-" + std::to_string(std::rand()));
        std::filesystem::create_directories(folder);
        path = (folder / "Sondrel.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string path;
};

}  // namespace

TEST_P(SettingFile, TurnsFollowingOnOnlyForTheValueOne) {
    const SettingCase& c = GetParam();
    if (c.text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(c.text, file);
        std::fclose(file);
    }
    EXPECT_EQ(followDefaultDeviceSetIn(path.c_str()), c.on);
}

INSTANTIATE_TEST_SUITE_P(Platform, SettingFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingFileUnreadable, AFolderInPlaceOfTheFileLeavesFollowingOff) {
    const auto folder = std::filesystem::temp_directory_path() / ("sondrel-settings-dir-" + std::to_string(std::rand()));
    std::filesystem::create_directories(folder / "Sondrel.ini");
    EXPECT_FALSE(followDefaultDeviceSetIn((folder / "Sondrel.ini").string().c_str()));
    std::filesystem::remove_all(folder);
}

TEST(SettingFileBeside, NoFileBesideTheTestProgramLeavesFollowingOff) {
    EXPECT_FALSE(followDefaultDeviceConfigured());
}
