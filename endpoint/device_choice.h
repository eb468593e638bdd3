// The device the settings choose: Device= as wide text, and the test of a
// friendly name against it.
#pragma once

#include <cstddef>

// Writes utf8 into out (room code units, NUL included) as wide text: UTF-16
// where wchar_t has 16 bits, UTF-32 otherwise. A malformed byte reads as
// U+FFFD; text that does not fit is cut at a whole character.
void widenUtf8(const char* utf8, wchar_t* out, std::size_t room);

// Whether part occurs in name, letters compared without case (ASCII, Latin-1,
// Greek and Cyrillic capitals fold to their small letters; nothing depends on
// the locale). An empty part occurs in every name.
bool nameContains(const wchar_t* name, const wchar_t* part);
