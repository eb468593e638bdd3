// Numbers that probe's help names too, as macros so that it can; the
// channels it meters are those ChannelPeak answers for.
#pragma once

#include "queries/channel_peak.h"

#define PROBE_METER_WAIT_MS 2500
#define PROBE_INTERVAL_MS 50
#define PROBE_DECIBEL_FLOOR -60
