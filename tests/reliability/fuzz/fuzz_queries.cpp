// Every query, dllstartup and dllshutdown with arbitrary parameter texts and
// arbitrary platform values from the double (peaks, levels, mute, masks,
// volume ranges, channel counts, failure codes at load and per call), with
// no memory left now and then. Each answer must be NUL-terminated
// within the 1024-byte buffer and match the plain C-library reference.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "testing/listed_queries.h"
#include "testing/reference_queries.h"
#include "endpoint/audio_endpoint.h"
#include "testing/fake_platform.h"
#include "tests/reliability/fuzz/oracle.h"
#include "module/module_lifetime.h"
#include "plugin/allocation.h"
#include "plugin/exports.h"
#include "plugin/instance.h"
#include "queries/channel_peak.h"

namespace {

// The module's allocation seam: fails the next allocation when armed.
bool failNext = false;
// Blocks handed out and not yet given back. Each input starts it at 0, and it must be 0 again once
// the last instance has been shut down.
long blocksHeld = 0;
const Allocator fuzzAllocator = {
    [](std::size_t bytes) -> void* {
        // The flag clears itself when it fires, so it fails one allocation only and also tells the
        // caller whether one was asked for: armed before a call and clear after it means the call
        // came here.
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        void* block = std::malloc(bytes);
        if (block) ++blocksHeld;
        return block;
    },
    [](void* block) {
        // Freeing null is allowed, as with std::free, and must not lower the count, since a failed
        // allocation never raised it.
        if (!block) return;
        --blocksHeld;
        std::free(block);
    },
};

// libFuzzer takes the abort for a crash and keeps the input that led to it. As this never returns,
// the code after a check may rely on what was checked, such as a non-null instance.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

HRESULT pickResult(FuzzedDataProvider& in) {
    // Five of the nine entries are S_OK, so that a load often gets past its early calls and
    // reaches the later ones. S_FALSE is a success to FAILED() although it differs from S_OK.
    static const HRESULT kResults[] = {S_OK, S_OK, S_OK, S_OK, S_OK, S_FALSE, E_FAIL, E_INVALIDARG, E_NOTFOUND};
    return in.PickValueInArray(kResults);
}

float pickFloat(FuzzedDataProvider& in) {
    static const float kValues[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.25f, 0.8f, 0.2f, -6.0f, -20.0f, 6.0f, -96.0f,
                                    -65.25f, 0.03125f, -10.3f, 1e-5f, 1234567.0f,
                                    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};
    // Half the picks are edge values that random bits would rarely hit; the others are any 32-bit
    // pattern, which includes denormals and NaNs of every payload.
    if (in.ConsumeBool()) return in.PickValueInArray(kValues);
    const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string pickText(FuzzedDataProvider& in) {
    static const char* const kTexts[] = {"",    "0",   "1",    "-1",   "2",   "8",       "9",      " 1",
                                         "1abc", "abc", "0.05", "0.5",  "2",   "-0.1",    "2.5D1",  "1e",
                                         "1e-2", ".5",  "inf",  "nan",  "0x10", "1e39",   "-1e30",  "99999999999",
                                         "1,5",  "+",   "-",    "\t-3", "1.5e1", "4294967295", "-2147483649"};
    if (in.ConsumeBool()) return in.PickValueInArray(kTexts);
    // The string may hold a NUL. It is handed on through c_str(), so the query and the oracle both
    // read it up to the first one.
    return in.ConsumeRandomLengthString(48);
}

bool sameAnswer(const char* ours, const char* expected) {
    if (std::strcmp(ours, expected) == 0) return true;
    // A NaN's sign is written by the C library and left out by the module.
    return std::strstr(ours, "nan") && std::strstr(expected, "nan");
}

// An instance of the module and its counterpart in the reference, started and ended together so
// that both sides see the same history. lastText is the address of the previous answer, null
// before the first query; it is compared as a pointer and not read.
struct Pair {
    PluginInstance* ours;
    reference::Instance* theirs;
    const char* lastText;
};

// Answers -1 when the reference instance sits in no slot; the caller then skips the slot check.
int slotOfReference(const reference::Instance* r) {
    for (int i = 0; i < reference::kSlots; ++i)
        if (reference::instanceTable[i] == r) return i;
    return -1;
}

// The pointer is checked first: fail does not return, so memchr scans the 1024 bytes only when
// text is the start of the instance's own buffer.
void checkText(const Pair& p, const char* text, const char* query) {
    if (text != p.ours->resultText) fail(std::string(query) + ": the answer is not the instance's buffer");
    if (!std::memchr(text, '\0', kResultTextSize)) fail(std::string(query) + ": no NUL within 1024 bytes");
}

void expectSame(const char* query, const std::string& args, const char* ours, const char* expected) {
    if (!sameAnswer(ours, expected))
        fail(std::string(query) + "(" + args + ") answered \"" + ours + "\", the reference \"" + expected + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FakePlatform platform;
    platform.recording = false;
    platform.install();
    // Swapped in before the first instance starts and taken out after the last one ends, so that
    // each block is freed by the pair that obtained it and blocksHeld can balance.
    allocator = fuzzAllocator;
    failNext = false;
    blocksHeld = 0;

    // What the load finds.
    platform.coInitializeResult = pickResult(in);
    platform.createResult = pickResult(in);
    platform.enumerator.defaultResult = pickResult(in);
    platform.device.volumeResult = pickResult(in);
    platform.device.meterResult = pickResult(in);
    platform.meter.countResult = pickResult(in);
    platform.volume.rangeResult = pickResult(in);
    // Half the inputs stay at 0 to 10 channels, around the limit of 8 that the ChannelPeak case
    // below tests for; the rest may go up to 40, far past it.
    platform.meter.channelCount = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 10)
                                                   : in.ConsumeIntegralInRange<UINT>(0, 40);
    platform.meter.peaks.assign(platform.meter.channelCount, 0.0f);
    platform.volume.minDb = pickFloat(in);
    platform.volume.maxDb = pickFloat(in);
    platform.volume.incrementDb = pickFloat(in);

    // These tables are process-wide and libFuzzer runs many inputs in one process, so what the
    // last input left must be cleared, or the module and the freshly reset reference would start
    // apart.
    for (float& p : channelPeaks) p = 0.0f;
    for (float& p : lastShownPeak) p = 0.0f;
    reference::reset();
    loadModule();

    std::vector<Pair> live;
    // The end of the input must stop the loop: an exhausted provider answers the lowest value of a
    // range, so every further step would be op 0, one more start.
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 15);
        // Of the 16 values, 0 and 1 start an instance, 2 ends one, 3 changes the platform and 4 to
        // 15 run a query. With none live any value starts one, since the pick below needs an
        // entry: size() - 1 would wrap at 0.
        if (op <= 1 || live.empty()) {
            if (live.size() >= 20) continue;
            const bool failing = in.ConsumeIntegralInRange(0, 7) == 0;
            failNext = failing;
            PluginInstance* ours = dllstartup(in.ConsumeIntegral<std::int32_t>(), 0);
            if (failing) {
                if (ours) fail("dllstartup answered an instance although its allocation failed");
                if (std::strcmp(ChannelPeak(nullptr, "", "", "", ""), "Error") != 0) fail("a null handle did not answer Error");
                failNext = false;
                // The reference is not told of the failed start, because it must leave no trace. A
                // slot still taken by it would show up in the table comparison after the next
                // successful start.
                continue;
            }
            if (!ours) fail("dllstartup answered null");
            reference::Instance* theirs = reference::startup();
            live.push_back({ours, theirs, nullptr});
            // The two sides hold different pointers, so only which slots are taken is compared. If
            // the module filled slot 3 and the reference slot 2, both slots would differ.
            for (int i = 0; i < reference::kSlots; ++i)
                if ((instanceTable[i] == nullptr) != (reference::instanceTable[i] == nullptr))
                    fail("the instance tables differ");
            continue;
        }
        const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, live.size() - 1);
        Pair& p = live[which];
        if (op == 2) {
            if (dllshutdown(p.ours) != 0) fail("dllshutdown did not answer 0");
            reference::shutdown(p.theirs);
            // p refers into live, so the erase comes after its last use: it moves the later pairs
            // down, and p would then name another pair or none.
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
            continue;
        }
        if (op == 3) {  // what the platform answers from now on
            for (float& peak : platform.meter.peaks) peak = pickFloat(in);
            // The number of levels varies apart from the channel count, so a channel can lie past
            // the end; the SystemVolume case counts that as a failed read.
            platform.volume.levelsDb.resize(in.ConsumeIntegralInRange<std::size_t>(0, 10));
            for (float& level : platform.volume.levelsDb) level = pickFloat(in);
            // Half the time any BOOL value, not just 0 and 1, since any non-zero value means true.
            platform.volume.mute = in.ConsumeBool() ? in.ConsumeIntegral<BOOL>() : 0;
            platform.volume.muteResult = pickResult(in);
            platform.volume.levelResult = pickResult(in);
            platform.meter.peaksResult = pickResult(in);
            platform.meter.hardwareResult = pickResult(in);
            platform.meter.hardwareMask = in.ConsumeIntegral<DWORD>();
            continue;
        }

        // A query; now and then with no memory left, which it must not need.
        const bool failing = in.ConsumeIntegralInRange(0, 15) == 0;
        // Any query of the export list; those the reference knows are compared
        // with it, any other is checked for a well-formed answer.
        const listed::ListedQuery& picked =
            listed::kQueries[in.ConsumeIntegralInRange<std::size_t>(0, std::size(listed::kQueries) - 1)];
        const std::string_view name = picked.name;
        // A listed query outside these six gets -1: expected then stays null, and only the form
        // and the address of its answer are checked.
        const int query = name == "ChannelPeak" ? 0 : name == "SystemVolume" ? 1 : name == "SystemMute" ? 2
                        : name == "ChannelCount" ? 3 : name == "HardwareFlags" ? 4 : name == "VolumeRange" ? 5 : -1;
        const char* text = nullptr;
        const char* expected = nullptr;
        const char* errorText = picked.errorText;
        std::string args;
        // The module answers a level, mute or meter read that fails with its
        // error text; the reference shows the starting value. Both pass.
        bool readFailed = false;
        // The strings built below use operator new and not the module's allocator, so only the
        // module can use up the armed failure.
        failNext = failing;
        if (query == 0) {
            const std::string channel = pickText(in), weighting = pickText(in), decay = pickText(in),
                              gain = pickText(in);
            args = "'" + channel + "', '" + weighting + "', '" + decay + "', '" + gain + "'";
            text = ChannelPeak(p.ours, channel.c_str(), weighting.c_str(), decay.c_str(), gain.c_str());
            {
                // The texts are read by the oracle and not by the module's reader, so a misread
                // parameter shows as a different answer. Empty texts give channel 0, weighting 0,
                // decay 0.05 and gain 1.
                const std::int32_t c = oracle::readInt(channel.c_str(), 0);
                const UINT count = audioEndpoint.meteringChannelCount;
                // The casts turn a negative channel into a huge one: -1 becomes 4294967295, fails
                // the range test and is no failed read, so its answer must match the reference.
                // With 10 channels, channel 9 passes the first bound but not the second.
                readFailed = FAILED(platform.meter.peaksResult) && count != 0 && static_cast<UINT>(c) < count &&
                             static_cast<UINT>(c) < 8;
                expected = reference::channelPeakFrom(p.theirs, c, oracle::readInt(weighting.c_str(), 0),
                                                      oracle::readReal(decay.c_str(), 0.05f),
                                                      oracle::readReal(gain.c_str(), 1.0f));
            }
        } else if (query == 1) {
            const std::string channel = pickText(in), untaper = pickText(in);
            args = "'" + channel + "', '" + untaper + "'";
            text = SystemVolume(p.ours, channel.c_str(), untaper.c_str());
            {
                const std::int32_t c = oracle::readInt(channel.c_str(), 0);
                // Without a volume interface nothing is read, so the error text is not excused
                // here and the answer must match the reference.
                readFailed = audioEndpoint.endpointVolume &&
                             (FAILED(platform.volume.levelResult) ||
                              static_cast<UINT>(c) >= platform.volume.levelsDb.size());
                expected = reference::systemVolumeFrom(p.theirs, c, oracle::readReal(untaper.c_str(), 1.0f));
            }
        } else if (query == 2) {
            text = SystemMute(p.ours);
            readFailed = audioEndpoint.endpointVolume && FAILED(platform.volume.muteResult);
            expected = reference::SystemMute(p.theirs);
        } else if (query == 3) {
            text = ChannelCount(p.ours);
            expected = reference::ChannelCount(p.theirs);
        } else if (query == 4) {
            text = HardwareFlags(p.ours);
            expected = reference::HardwareFlags(p.theirs);
        } else if (query == 5) {
            text = VolumeRange(p.ours);
            expected = reference::VolumeRange(p.theirs);
        } else {
            std::string texts[8];
            const char* pointers[8];
            // Each pointer is taken from the stored string and not from the temporary, so it stays
            // valid through the call.
            for (int i = 0; i < 8; ++i) pointers[i] = (texts[i] = pickText(in)).c_str();
            text = picked.call(p.ours, pointers);
        }
        if (failing && !failNext) fail("a query asked for memory");
        failNext = false;
        checkText(p, text, "query");
        if (text == p.lastText) fail("an answer lies where the previous one does");
        // A failed read only adds the error text as a second accepted answer; anything else must
        // still match the reference.
        if (expected && !(readFailed && std::strcmp(text, errorText) == 0)) expectSame("query", args, text, expected);
        p.lastText = text;

        // The tables the module and the reference keep agree (the reference
        // follows the module after a failed meter read).
        if (query == 0 && readFailed) {
            std::memcpy(reference::lastShownPeak, lastShownPeak, sizeof lastShownPeak);
            std::memcpy(reference::channelPeaks, channelPeaks, sizeof reference::channelPeaks);
        }
        // This runs after every query, so one that changes the tables when the reference does not
        // is caught too. Bytes are compared, so 0.0 and -0.0 count as different.
        if (std::memcmp(reference::lastShownPeak, lastShownPeak, sizeof lastShownPeak) != 0)
            fail("the fall-off memories differ after ChannelPeak(" + args + ")");
        if (std::memcmp(reference::channelPeaks, channelPeaks, sizeof reference::channelPeaks) != 0)
            fail("the peak tables differ after ChannelPeak(" + args + ")");
        const int slot = slotOfReference(p.theirs);
        if (slot >= 0 && instanceTable[slot] != p.ours) fail("the instance holds another slot");
    }

    for (const Pair& p : live) {
        dllshutdown(p.ours);
        reference::shutdown(p.theirs);
    }
    // The endpoint is closed before the balance check at the end, which needs the interfaces held
    // since the load to be released.
    closeAudioEndpoint();
    allocator = systemAllocator;
    if (blocksHeld != 0) fail("blocks still held after every instance ended: " + std::to_string(blocksHeld));
    if (!platform.balanced()) fail("interface references not balanced after the unload");
    return 0;
}
