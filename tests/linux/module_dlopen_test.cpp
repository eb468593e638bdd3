// libsondrel.so loaded as a host loads it: dlopen, dlsym of the twelve
// names, calls, dlclose; a thousand times in one process, after which the
// process holds no more descriptors, threads or heap than before.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef SONDREL_MODULE_PATH
#error "SONDREL_MODULE_PATH must name the built libsondrel.so"
#endif

namespace {

struct Instance;
using Init = const char* (*)();
using GetParam = const char* (*)(const char*);
using GetInfo = const char* (*)(std::uint32_t);
using DllType = std::int32_t (*)();
using Startup = Instance* (*)(std::int32_t, std::int32_t);
using Shutdown = std::int32_t (*)(Instance*);
using Peak = const char* (*)(Instance*, const char*, const char*, const char*, const char*);
using Volume = const char* (*)(Instance*, const char*, const char*);
using Query = const char* (*)(Instance*);

const char* const kNames[] = {"init",         "getparam",   "getinfo",      "dlltype",
                              "dllstartup",   "dllshutdown", "ChannelPeak", "SystemVolume",
                              "SystemMute",   "ChannelCount", "HardwareFlags", "VolumeRange"};
const char kQueryList[] = "ChannelPeak|ChannelCount|HardwareFlags|VolumeRange|SystemVolume|SystemMute";

std::string modulePath() {
    const char* fromEnvironment = std::getenv("SONDREL_MODULE");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : SONDREL_MODULE_PATH;
}

template <class F>
F symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dlsym(module, name));
}

// The channel count every load must find: set by the test's setting (0 with
// no server, the private sink's 2 with one), so that the cycles are known
// to have opened what the setting offers.
const char* expectedChannelCount() {
    const char* c = std::getenv("SONDREL_EXPECT_CHANNEL_COUNT");
    return c && *c ? c : nullptr;
}

bool stillLoaded() {
    void* again = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!again) return false;
    dlclose(again);
    return true;
}

int countEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

struct Usage {
    int descriptors, threads;
    long heapInUse;
};

Usage currentUsage() {
    const struct mallinfo2 m = mallinfo2();
    return {countEntries("/proc/self/fd"), countEntries("/proc/self/task"), static_cast<long>(m.uordblks + m.hblkhd)};
}

TEST(ModuleDlopen, ResolvesTheTwelveNames) {
    void* module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char* name : kNames) EXPECT_NE(dlsym(module, name), nullptr) << name;
    // The Windows build's decorated names are no names here.
    EXPECT_EQ(dlsym(module, "_init@0"), nullptr);
    EXPECT_STREQ(symbol<Init>(module, "init")(), kQueryList);
    EXPECT_STREQ(symbol<GetParam>(module, "getparam")("systemvolume"), "channel|untaper[0/1]|");
    EXPECT_STREQ(symbol<GetInfo>(module, "getinfo")(0), "Sondrel plugin for Trellane");
    EXPECT_EQ(symbol<DllType>(module, "dlltype")(), 1);
    EXPECT_EQ(dlclose(module), 0) << dlerror();
    EXPECT_FALSE(stillLoaded()) << "dlclose left the library mapped";
}

// One host session: load, metadata, an instance with a few queries, unload.
void useOnce(int& failures) {
    void* module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        ++failures;
        return;
    }
    auto init = symbol<Init>(module, "init");
    auto startup = symbol<Startup>(module, "dllstartup");
    auto shutdown = symbol<Shutdown>(module, "dllshutdown");
    auto channelCount = symbol<Query>(module, "ChannelCount");
    auto volumeRange = symbol<Query>(module, "VolumeRange");
    auto peak = symbol<Peak>(module, "ChannelPeak");
    auto volume = symbol<Volume>(module, "SystemVolume");
    if (!init || !startup || !shutdown || !channelCount || !volumeRange || !peak || !volume) {
        ++failures;
    } else {
        if (std::strcmp(init(), kQueryList) != 0) ++failures;
        Instance* instance = startup(0, 0);
        if (!instance) ++failures;
        const char* count = channelCount(instance);
        if (count[0] == '\0') ++failures;
        if (expectedChannelCount() && std::strcmp(count, expectedChannelCount()) != 0) ++failures;
        if (std::strncmp(volumeRange(instance), "min: ", 5) != 0) ++failures;
        peak(instance, "0", "1", "", "");
        volume(instance, "", "");
        if (shutdown(instance) != 0) ++failures;
    }
    if (dlclose(module) != 0) ++failures;
    if (stillLoaded()) ++failures;
}

TEST(ModuleDlopen, ThousandLoadAndUnloadCyclesLeaveNothingBehind) {
    int failures = 0;
    for (int i = 0; i < 10; ++i) useOnce(failures);  // one-time costs of the C library and the loader
    const Usage before = currentUsage();
    for (int i = 0; i < 1000; ++i) useOnce(failures);
    const Usage after = currentUsage();
    EXPECT_EQ(failures, 0);
    std::printf("descriptors %d -> %d, threads %d -> %d, heap in use %ld -> %ld (%+ld)\n", before.descriptors,
                after.descriptors, before.threads, after.threads, before.heapInUse, after.heapInUse,
                after.heapInUse - before.heapInUse);
    EXPECT_LE(after.descriptors, before.descriptors + 2);
    EXPECT_EQ(after.threads, before.threads) << "a thread of the module outlived its unload";
    EXPECT_LE(after.heapInUse - before.heapInUse, 4l << 20);
}

}  // namespace
