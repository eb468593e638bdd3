// The published IID of IAudioMeterInformation, C02216F6-8C67-4B5B-9D00-
// D008E73E0064, as the numbers of a GUID: the one place both the Windows
// declaration of the interface and the stand-in's identifier take it from.
#pragma once

#define SONDREL_IID_AUDIO_METER_INFORMATION 0xC02216F6, 0x8C67, 0x4B5B, 0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64
