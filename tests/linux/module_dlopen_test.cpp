// libsondrel.so loaded through the host library as a host loads it: dlopen,
// dlsym of every name of the list, calls, dlclose; a thousand times in one
// process, after which it holds no more descriptors, threads or heap.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/host/exports.h"
#include "testing/export_facts.h"

#ifndef SONDREL_MODULE_PATH
#error "SONDREL_MODULE_PATH must name the built libsondrel.so"
#endif

namespace {

const std::string kQueryList = listed::queryList();

std::string modulePath() {
    const char* fromEnvironment = std::getenv("SONDREL_MODULE");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : SONDREL_MODULE_PATH;
}

// The channel count every load must find: set by the test's setting (0 with
// no server, the private sink's 2 with one), so that the cycles are known
// to have opened what the setting offers.
const char* expectedChannelCount() {
    const char* c = std::getenv("SONDREL_EXPECT_CHANNEL_COUNT");
    return c && *c ? c : nullptr;
}

bool stillLoaded() { return host::Module::isLoaded(modulePath()); }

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

TEST(ModuleDlopen, ResolvesEveryNameOfTheList) {
    std::string error;
    const auto module = host::Module::open(modulePath(), error);
    ASSERT_NE(module, nullptr) << error;
    const host::Exports exports(*module);
    for (const host::ExportInfo& e : host::kExports) EXPECT_NE(exports.raw(e.id), nullptr) << e.plain;
    // The Windows build's decorated names are no names here.
    EXPECT_EQ(host::Exports(*module, host::Names::decorated).missing().size(), host::kExportCount);
    EXPECT_STREQ(exports.fn.init(), kQueryList.c_str());
    EXPECT_STREQ(exports.fn.getparam("systemvolume"), "channel|untaper[0/1]|");
    EXPECT_STREQ(exports.fn.getinfo(0), "Sondrel plugin for Trellane");
    EXPECT_EQ(exports.fn.dlltype(), 1);
    EXPECT_TRUE(module->unload());
    EXPECT_FALSE(stillLoaded()) << "dlclose left the library mapped";
}

// One host session: load, metadata, an instance with a few queries, unload.
void useOnce(int& failures) {
    std::string error;
    const auto module = host::Module::open(modulePath(), error);
    if (!module) {
        ++failures;
        return;
    }
    const host::Exports exports(*module);
    const host::Functions& api = exports.fn;
    if (!exports.complete()) {
        ++failures;
    } else {
        if (std::strcmp(api.init(), kQueryList.c_str()) != 0) ++failures;
        PluginInstance* instance = api.dllstartup(0, 0);
        if (!instance) ++failures;
        const char* count = api.ChannelCount(instance);
        if (count[0] == '\0') ++failures;
        if (expectedChannelCount() && std::strcmp(count, expectedChannelCount()) != 0) ++failures;
        if (std::strncmp(api.VolumeRange(instance), "min: ", 5) != 0) ++failures;
        api.ChannelPeak(instance, "0", "1", "", "");
        api.SystemVolume(instance, "", "");
        if (api.dllshutdown(instance) != 0) ++failures;
    }
    if (!module->unload()) ++failures;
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
