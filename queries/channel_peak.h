// ChannelPeak's own state: the peak of every metered channel from the latest
// meter read, and what the caller in each slot showed last. Both start from
// 0 at load and again when the endpoint switches to another device.
#pragma once

#include <cstdint>

#include "queries/query.h"

// The channels whose peaks are kept; ChannelPeak answers "Only 8 channels
// supported" (the number from here) for a channel beyond them. A macro, so
// that texts can name it.
#define SONDREL_PEAK_CHANNELS 8
#define SONDREL_TEXT_OF(x) SONDREL_TEXT_OF_(x)
#define SONDREL_TEXT_OF_(x) #x
constexpr std::uint32_t kPeakChannels = SONDREL_PEAK_CHANNELS;

extern float channelPeaks[kPeakChannels];
// Before scaling and weighting.
extern float lastShownPeak[kCallerSlots];

// Both tables back to 0, as a fresh load finds them.
void resetChannelPeak();
// Releases the meter room of a device with more than kPeakChannels channels.
void releaseChannelPeak();
