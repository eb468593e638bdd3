// Class and interface identifiers of the device enumerator and the
// interfaces the module asks for, with their published values.
#pragma once

#include "platform/platform.h"  // GUID

extern const GUID kClsidMMDeviceEnumerator;
extern const GUID kIidIMMDeviceEnumerator;
extern const GUID kIidIAudioEndpointVolume;
extern const GUID kIidIAudioMeterInformation;
extern const GUID kIidIUnknown;
extern const GUID kIidIMMNotificationClient;
extern const GUID kIidIAudioClient;
extern const GUID kIidIAudioCaptureClient;
// The sample kinds of WAVE_FORMAT_EXTENSIBLE.
extern const GUID kSubtypePcm;
extern const GUID kSubtypeIeeeFloat;
// The property that holds an endpoint's friendly name.
extern const PROPERTYKEY kPkeyDeviceFriendlyName;
