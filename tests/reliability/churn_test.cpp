// A long random run of dllstartup, dllshutdown and queries with up to 20 live
// instances, checked step by step against a small model of the instance
// table, the returned texts and the per-slot fall-off memory.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fall_off_model.h"
#include "queries/channel_peak.h"
#include "tests/module_state.h"

namespace {

// A fixed, portable sequence (the same on every compiler and library).
class Random {
public:
    // The seed fixes the whole sequence, so a failing step number comes up again on the next run.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t below(std::uint32_t n) {
        // The multiplication wraps modulo 2^64 by design. The low bits of such a generator repeat
        // after short cycles, so the result comes from the top 31. `n` must not be 0.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) % n;
    }

private:
    std::uint64_t state_;
};

// `text` points into the module's own buffer and `expected` is a separate copy, so comparing them
// later shows whether the buffer was overwritten.
struct Live {
    PluginInstance* handle;
    const char* text = nullptr;  // the last text returned for it
    std::string expected;        // what that text must still say
};

constexpr int kSteps = 100000;
// Must exceed kInstanceSlots, or no instance would ever be without a slot and the `slotless` check
// at the end would fail.
constexpr std::size_t kMaxLive = 20;
const float kPeaks[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f, 0.05f};
const char* const kDecays[] = {"", "0.1", "0", "0.3"};
// Parallel to kDecays: one index picks the text passed to the module and the number the model
// uses, as "0.3" and 0.3f at index 3.
const float kDecayValues[] = {0.05f, 0.1f, 0.0f, 0.3f};

// `slots` mirrors instanceTable and `memory` mirrors lastShownPeak. Memory belongs to the slot,
// not the instance: neither start nor shutdown clears it, so a new instance falls off from its
// predecessor's last peak.
struct Model {
    PluginInstance* slots[kInstanceSlots] = {};
    float memory[kInstanceSlots] = {};

    // Asked for nullptr, it finds the first free slot; -1 then means the table is full.
    int slotOf(const PluginInstance* instance) const {
        for (std::size_t i = 0; i < kInstanceSlots; ++i)
            if (slots[i] == instance) return static_cast<int>(i);
        return -1;
    }
    // The text of one accepted ChannelPeak call without gain or weighting.
    std::string channelPeak(const PluginInstance* instance, float peak, float decay) {
        // An instance without a slot has no memory, so it shows the raw peak.
        float shown = peak;
        const int slot = slotOf(instance);
        if (slot >= 0) {
            shown = model::fallOff(peak, memory[slot], decay);
            memory[slot] = shown;
        }
        char text[64];
        // Rounding to float before printing decides the last digits: 0.8f * 100.0 is about
        // 80.0000012 and would print 80.000001, but as a float it is 80 and prints 80.000000.
        std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(shown * 100.0)));
        return text;
    }
};

class InstanceChurn : public TwoChannelTest {};

TEST_F(InstanceChurn, RandomStepsAgreeWithTheModel) {
    platform.recording = false;
    load();
    Model model;
    std::vector<Live> live;
    Random random(20111020);
    long starts = 0, ends = 0, queries = 0, slotless = 0;

    for (int step = 0; step < kSteps; ++step) {
        const std::uint32_t pick = random.below(100);
        // At kMaxLive a pick below 22 falls through to the shutdown branch; with nothing live,
        // picks from 22 up only run the checks below.
        if (pick < 22 && live.size() < kMaxLive) {
            PluginInstance* handle = dllstartup(0, 0);
            ASSERT_NE(handle, nullptr);
            for (const Live& l : live) ASSERT_NE(l.handle, handle) << "step " << step;
            const int free = model.slotOf(nullptr);
            // With the table full the instance stays slotless for life: a slot freed later goes to
            // the next start.
            if (free >= 0) model.slots[free] = handle;
            live.push_back(Live{handle, nullptr, {}});
            ++starts;
        } else if (pick < 44 && !live.empty()) {
            const std::size_t which = random.below(static_cast<std::uint32_t>(live.size()));
            const int slot = model.slotOf(live[which].handle);
            if (slot >= 0) model.slots[slot] = nullptr;
            ASSERT_EQ(dllshutdown(live[which].handle), 0);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
            ++ends;
        } else if (!live.empty()) {
            Live& l = live[random.below(static_cast<std::uint32_t>(live.size()))];
            const std::uint32_t kind = random.below(10);
            const char* text;
            std::string expected;
            if (kind < 7) {
                const std::uint32_t channel = random.below(2);
                const std::uint32_t decay = random.below(4);
                const float peak = kPeaks[random.below(7)];
                platform.meter.peaks[channel] = peak;
                text = ChannelPeak(l.handle, channel ? "1" : "0", "", kDecays[decay], "");
                // The channel is not passed on, because both channels of an instance share its
                // slot's one memory.
                expected = model.channelPeak(l.handle, peak, kDecayValues[decay]);
                if (model.slotOf(l.handle) < 0) ++slotless;
            } else if (kind < 8) {
                text = ChannelPeak(l.handle, "2", "", "", "");  // rejected: memory untouched
                expected = "Bad channel ID";
            } else if (kind < 9) {
                text = ChannelCount(l.handle);
                expected = "2";
            } else {
                text = SystemVolume(l.handle, "1", "");
                expected = "70.8";
            }
            ASSERT_EQ(std::string(text), expected) << "step " << step;
            // Compares addresses, not contents: two successive texts of one instance must not
            // share a buffer, even when they read the same.
            ASSERT_NE(text, l.text) << "a renewed buffer, step " << step;
            l.text = text;
            l.expected = expected;
            ++queries;
        }

        for (std::size_t i = 0; i < kInstanceSlots; ++i)
            ASSERT_EQ(instanceTable[i], model.slots[i]) << "slot " << i << ", step " << step;
        // Some other instance's last text is still there, unchanged.
        if (!live.empty()) {
            // May pick the instance just queried; one never queried has no text yet.
            const Live& other = live[random.below(static_cast<std::uint32_t>(live.size()))];
            if (other.text) {
                ASSERT_EQ(std::string(other.text), other.expected) << "step " << step;
            }
        }
        if (step % 64 == 0) {
            // Compares bits, so the module's fall-off must match the model's exactly, without
            // tolerance.
            ASSERT_EQ(std::memcmp(lastShownPeak, model.memory, sizeof model.memory), 0) << "step " << step;
        }
    }
    // The last step, 99999, is no multiple of 64, so the final state needs its own check.
    ASSERT_EQ(std::memcmp(lastShownPeak, model.memory, sizeof model.memory), 0);
    for (const Live& l : live) dllshutdown(l.handle);
    for (PluginInstance* entry : instanceTable) EXPECT_EQ(entry, nullptr);
    // The run went where it matters: full tables, slotless instances, reuse.
    EXPECT_GT(slotless, 100);
    EXPECT_GT(starts, 1000);
    EXPECT_GT(ends, 1000);
    EXPECT_GT(queries, 10000);
}

}  // namespace
