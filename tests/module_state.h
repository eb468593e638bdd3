// Test fixtures: a freshly loaded module over the platform double.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "endpoint/audio_endpoint.h"
#include "endpoint/default_device_follower.h"
#include "platform/helper_thread.h"
#include "testing/fake_platform.h"
#include "module/module_lifetime.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "plugin/query_exports.h"

// Puts the process-wide state back to how a fresh load of the module finds it.
inline void resetModuleState() {
    resetQueries();
    prepareQueries();
    clearInstanceTable();
}

// The platform double installed; load() runs the load sequence, and the
// unload sequence runs at the end with every reference checked. A catch-up
// of following runs on the query's own thread, before its answer, so that a
// test sees the calls in order (the double is not made for threads).
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetModuleState();
        platform.install();
        follow_detail::startCatchUp = [](void (*work)()) {
            work();
            return true;
        };
        follow_detail::awaitCatchUp = [] {};
    }
    void TearDown() override {
        if (loaded_) unloadModule();
        EXPECT_TRUE(platform.balanced()) << "references held: " << platform.referencesHeld();
        follow_detail::startCatchUp = startHelperThread;
        follow_detail::awaitCatchUp = stopHelperThread;
    }
    void load() {
        loadModule();
        loaded_ = true;
    }
    void unload() {
        unloadModule();
        loaded_ = false;
    }

    FakePlatform platform;

private:
    bool loaded_ = false;
};

// The platform double set up by the test first, then start() loads the
// module and starts one instance.
class QueryTest : public PlatformTest {
protected:
    void start() {
        load();
        instance = dllstartup(0, 0);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        dllshutdown(instance);
        PlatformTest::TearDown();
    }

    PluginInstance* instance = nullptr;
};

// A loaded module over the double's defaults, with one instance in slot 0.
class InstanceTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        start();
    }
};

// The platform double with two metered channels at 0.5 and 0.25, and
// levels of -6 and -3 dB; the test loads the module.
class TwoChannelTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform.meter.channelCount = 2;
        platform.meter.peaks = {0.5f, 0.25f};
        platform.volume.levelsDb = {-6.0f, -3.0f};
    }
};
