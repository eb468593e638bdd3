// Following the default device on Wine's real Core Audio, in the audio
// setting the running script prepared (none or server): the registration
// answers, and with no notification arriving every answer stays as it is
// without the setting. The module's own code is linked in for what the DLL
// does not show (the registration, the setting found beside the module),
// and Sondrel.dll is loaded from a folder with a Sondrel.ini.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "tests/windows/module_under_test.h"
#include "platform/module_settings.h"
#include "plugin/exports.h"
#include "plugin/query_exports.h"

namespace {

using namespace sondrel_test;

bool audioCaseSet() { return std::getenv("SONDREL_AUDIO_CASE") != nullptr; }

const char kSetting[] = "[Sondrel]\r\nFollowDefaultDevice=1\r\n";

std::filesystem::path ownFolder() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::filesystem::path(std::string(path, n)).parent_path();
}

using Answers = std::vector<std::string>;

Answers ask(const host::Functions& api, PluginInstance* instance) {
    return {api.ChannelCount(instance), api.VolumeRange(instance), api.ChannelPeak(instance, "0", "", "", ""),
            api.SystemVolume(instance, "", ""), api.SystemMute(instance), api.HardwareFlags(instance)};
}

// The linked-in module code, called as the DLL's exports are.
host::Functions linkedFunctions() {
    host::Functions f;
#define SONDREL_FUNCTION(name, bytes) f.name = &::name;
#include "plugin/export_list.h"
    return f;
}

Answers askDll(const std::string& path, int rounds) {
    LoadedDll dll(path);
    if (!dll.loaded() || !dll.complete()) {
        ADD_FAILURE() << "cannot load " << path << ": " << dll.loadError();
        return {};
    }
    const host::Functions& api = dll.api();
    PluginInstance* instance = api.dllstartup(0, 0);
    const Answers first = ask(api, instance);
    for (int i = 1; i < rounds; ++i) EXPECT_EQ(ask(api, instance), first) << "round " << i;
    api.dllshutdown(instance);
    EXPECT_TRUE(dll.unload());
    return first;
}

}  // namespace

TEST(FollowOnWine, RegisteringAnswersAndWithoutNotificationsNothingChanges) {
    if (!audioCaseSet()) GTEST_SKIP() << "run by the audio scripts";
    prepareQueries();
    openAudioEndpoint();
    const host::Functions linked = linkedFunctions();
    PluginInstance* instance = dllstartup(0, 0);
    const Answers before = ask(linked, instance);

    const std::uint32_t switches = audioEndpoint.deviceSwitches;
    startFollowingDefaultDevice();
    EXPECT_FALSE(followingRegistered()) << "registered before the first query";
    // The first query starts the catch-up that registers and compares; the
    // queries meanwhile answer as before.
    EXPECT_EQ(ask(linked, instance), before);
    for (int i = 0; i < 500 && !followingRegistered(); ++i) {
        Sleep(10);
        EXPECT_EQ(ask(linked, instance), before);
    }
    EXPECT_TRUE(followingRegistered()) << "Wine's enumerator refused the notification client";
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ask(linked, instance), before) << "round " << i;
    EXPECT_EQ(audioEndpoint.deviceSwitches, switches) << "the endpoint was opened again unasked";

    stopFollowingDefaultDevice();
    EXPECT_FALSE(followingRegistered());
    dllshutdown(instance);
    closeAudioEndpoint();
}

TEST(FollowOnWine, TheSettingIsFoundBesideTheModuleByTheProfileFunctions) {
    // The file goes beside this program, which every audio setting runs at
    // the same time: one of them writes it.
    const char* audioCase = std::getenv("SONDREL_AUDIO_CASE");
    if (audioCase && std::string(audioCase) == "server") GTEST_SKIP() << "run in the no-server setting";
    const std::filesystem::path ini = ownFolder() / "Sondrel.ini";
    EXPECT_FALSE(moduleSettings().followDefaultDevice);
    std::ofstream(ini, std::ios::binary) << kSetting;
    EXPECT_TRUE(moduleSettings().followDefaultDevice);
    std::ofstream(ini, std::ios::binary) << "[Sondrel]\r\nFollowDefaultDevice=0\r\n";
    EXPECT_FALSE(moduleSettings().followDefaultDevice);
    std::filesystem::remove(ini);
}

TEST(FollowOnWine, DllBesideTheSettingAnswersAsWithoutIt) {
    if (!audioCaseSet()) GTEST_SKIP() << "run by the audio scripts";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("sondrel-follow-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "Sondrel.dll";
    std::filesystem::copy_file(modulePath(), copy, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "Sondrel.ini", std::ios::binary) << kSetting;

    const Answers fixed = askDll(modulePath(), 1);
    // Loads and unloads register and unregister under the loader lock.
    for (int load = 0; load < 5; ++load) EXPECT_EQ(askDll(copy.string(), 20), fixed) << "load " << load;
    std::printf("answers with and without the setting: %s | %s | %s | %s | %s | %s\n", fixed[0].c_str(),
                fixed[1].c_str(), fixed[2].c_str(), fixed[3].c_str(), fixed[4].c_str(), fixed[5].c_str());
    // A catch-up still under way keeps the module loaded until it ends.
    for (int i = 0; i < 500 && GetModuleHandleW(copy.wstring().c_str()); ++i) Sleep(10);
    EXPECT_EQ(GetModuleHandleW(copy.wstring().c_str()), nullptr) << "the module stayed loaded";
    std::filesystem::remove_all(folder);
}
