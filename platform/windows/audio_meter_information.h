// IAudioMeterInformation for MinGW, whose endpointvolume.h only declares the
// name. Written from the public interface documentation: the IID and the four
// methods after IUnknown's three, in their documented order.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "platform/meter_iid.h"

struct IAudioMeterInformation : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* channelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 channelCount, float* peakValues) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;
};
// Through a second macro, so that the IID's numbers are expanded first.
#define SONDREL_UUID_DECL(type, ...) __CRT_UUID_DECL(type, __VA_ARGS__)
SONDREL_UUID_DECL(IAudioMeterInformation, SONDREL_IID_AUDIO_METER_INFORMATION)
