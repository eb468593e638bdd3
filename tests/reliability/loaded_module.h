// A module loaded over the platform double, with the process-wide tables as
// a fresh load finds them; the unload at the end checks every reference.
#pragma once

#include "failing_allocator.h"
#include "module_state.h"

// The platform double with two metered channels at 0.5 and 0.25, and
// levels of -6 and -3 dB.
class LoadedModule : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform.meter.channelCount = 2;
        platform.meter.peaks = {0.5f, 0.25f};
        platform.volume.levelsDb = {-6.0f, -3.0f};
    }
};

