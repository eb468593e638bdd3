// The twelve functions the host calls.
#pragma once

#include <cstdint>

#include "plugin/callconv.h"

struct PluginInstance;

SONDREL_EXPORT const char* SONDREL_CALL init();
SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name);
SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index);
SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype();

SONDREL_EXPORT PluginInstance* SONDREL_CALL dllstartup(std::int32_t first, std::int32_t second);
SONDREL_EXPORT std::int32_t SONDREL_CALL dllshutdown(PluginInstance* instance);

SONDREL_EXPORT const char* SONDREL_CALL ChannelPeak(PluginInstance* instance, const char* channel,
                                                    const char* weighting, const char* decay,
                                                    const char* gain);
SONDREL_EXPORT const char* SONDREL_CALL SystemVolume(PluginInstance* instance, const char* channel,
                                                     const char* untaper);
SONDREL_EXPORT const char* SONDREL_CALL SystemMute(PluginInstance* instance);
SONDREL_EXPORT const char* SONDREL_CALL ChannelCount(PluginInstance* instance);
SONDREL_EXPORT const char* SONDREL_CALL HardwareFlags(PluginInstance* instance);
SONDREL_EXPORT const char* SONDREL_CALL VolumeRange(PluginInstance* instance);
