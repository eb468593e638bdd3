// The module's one setting: Sondrel.ini in the module's own folder, section
// [Sondrel], FollowDefaultDevice=1 turns on following the default playback
// device. No file, an unreadable one or any other value leaves it off.
#pragma once

// Reads Sondrel.ini beside the module file (Sondrel.dll, libsondrel.so).
bool followDefaultDeviceConfigured();

// The same reading of the file at path (UTF-8).
bool followDefaultDeviceSetIn(const char* path);
