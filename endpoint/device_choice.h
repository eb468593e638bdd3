// The test of a device's friendly name against the settings' Device= text.
#pragma once

// Whether part occurs in name, letters compared without case (ASCII, Latin-1,
// Greek and Cyrillic capitals fold to their small letters; nothing depends on
// the locale). An empty part occurs in every name.
bool nameContains(const wchar_t* name, const wchar_t* part);

// A letter as nameContains compares it: capitals of ASCII, Latin-1, Greek and
// Cyrillic folded to their small letters.
wchar_t foldedLetter(wchar_t c);
