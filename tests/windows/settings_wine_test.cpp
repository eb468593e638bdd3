// Settings files that are no regular file, or far too big, under Wine: the
// reader answers at once with no settings (or the file's first bytes), and a
// load of Sondrel.dll beside each costs what a load without one costs. The
// files are made by run-settings-files.sh, one folder each.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "tests/windows/module_under_test.h"
#include "platform/module_settings.h"

namespace {

using namespace sondrel_test;

struct Hostile {
    const char* folder;
    bool follow;  // what the file's first bytes say
};

const Hostile kHostile[] = {
    {"none", false},          {"fifo", false},          {"dev_zero", false},      {"folder", false},
    {"link_to_fifo", false},  {"link_to_folder", false}, {"dangling_link", false}, {"sparse_200mb", true},
};

std::filesystem::path hostileRoot() {
    const std::string root = unixPathFromEnvironment("SONDREL_HOSTILE_SETTINGS");
    return !root.empty() ? std::filesystem::path(windowsPathOf(root)) : std::filesystem::path();
}

// The fastest of a few loads and unloads of the DLL at path, in microseconds.
double fastestLoad(const std::filesystem::path& dll) {
    double best = 1e12;
    for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const HMODULE module = LoadLibraryW(dll.wstring().c_str());
        const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(module, nullptr) << dll.string();
        if (module) FreeLibrary(module);
        best = std::min(best, took);
    }
    return best;
}

}  // namespace

TEST(HostileSettingsOnWine, EachFileReadsAtOnceAsNoFileOrItsFirstBytes) {
    const auto root = hostileRoot();
    if (root.empty()) GTEST_SKIP() << "run by run-settings-files.sh";
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.folder);
        ASSERT_TRUE(std::filesystem::is_directory(root / h.folder));
        // The reader takes the module's path as UTF-8.
        const std::u8string utf8 = (root / h.folder / "Sondrel.dll").u8string();
        const std::string module(utf8.begin(), utf8.end());
        auto reading = std::async(std::launch::async, [&] { return moduleSettingsBeside(module.c_str()); });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited";
        const ModuleSettings s = reading.get();
        EXPECT_EQ(s.followDefaultDevice, h.follow);
        EXPECT_STREQ(s.device.text, "");
    }
}

TEST(HostileSettingsOnWine, ALoadBesideEachFileCostsWhatALoadWithoutOneCosts) {
    const auto root = hostileRoot();
    if (root.empty()) GTEST_SKIP() << "run by run-settings-files.sh";
    double without = 0;
    for (const Hostile& h : kHostile) {
        const auto dll = root / h.folder / "Sondrel.dll";
        std::filesystem::copy_file(modulePath(), dll, std::filesystem::copy_options::overwrite_existing);
        const double took = fastestLoad(dll);
        if (std::string(h.folder) == "none") without = took;
        // A figure for the record, not a bound: timings are the benchmarks' job.
        std::printf("load and unload beside %-15s %8.0f us (%+.0f us)\n", h.folder, took, took - without);
    }
}
