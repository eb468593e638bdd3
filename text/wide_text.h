// UTF-8 and the platform's wide text (UTF-16 where wchar_t has 16 bits,
// UTF-32 otherwise), both ways, into rooms of the caller's.
#pragma once

#include <cstddef>

// Writes utf8 into out (room code units, NUL included) as wide text. A
// malformed byte reads as U+FFFD; text that does not fit is cut at a whole
// character.
void widenUtf8(const char* utf8, wchar_t* out, std::size_t room);

// Writes wide into out (room bytes, NUL included) as UTF-8. An unpaired
// surrogate or a value beyond U+10FFFF reads as U+FFFD; text that does not
// fit is cut at a whole character.
void narrowToUtf8(const wchar_t* wide, char* out, std::size_t room);
