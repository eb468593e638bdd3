// Showing the module's answers safely: any byte sequence, of any length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/probe/numbers.h"
#include "tools/host/exports.h"

namespace probe {

using host::Answer;

// The text with backslash, control characters and bytes above 0x7e written
// as escapes (\\, \n, \t, \r, \x1b ...), so that it prints on one line and
// cannot steer a terminal. With a limit, at most that many characters come
// out, the last three being "..." when the text was cut.
std::string escapeText(std::string_view text, std::size_t limit = std::string::npos);

// A file path as the user gave it: its letters unchanged whatever their
// encoding, only control characters (C0, DEL and the C1 range) escaped so
// that the path cannot steer a terminal. Every message shows paths this way.
std::string shownPath(std::string_view path);

// The terminal cells a text takes: one per UTF-8 character, one per byte
// that is not part of one. Texts from escapeText and shownPath hold no
// control characters.
std::size_t columnsOf(std::string_view text);

// At most `columns` cells of the text, cut between characters; a cut text
// ends in "..." (or begins with it, for fitKeepingEnd, which keeps the end of
// a path, its file name).
std::string fitColumns(std::string_view text, std::size_t columns);
std::string fitKeepingEnd(std::string_view text, std::size_t columns);

// The text in lines of at most `columns` cells, broken at spaces; a word
// longer than a line is cut by fitColumns.
std::vector<std::string> wrapColumns(std::string_view text, std::size_t columns);

// An answer in double quotes, escaped, with '"' escaped too; (null) for a
// null pointer.
std::string quoteAnswer(const Answer& answer);

// The value when the whole text is one finite decimal number, else nullopt.
std::optional<double> readNumber(std::string_view text);

// "[#####.....]" for a percentage, 0 to 100 across `width` cells; above 100
// the closing bracket turns into '>'.
std::string meterBar(double percent, int width);

// A percentage of full scale in decibels: "-6.0 dB", "+8.0 dB" above full
// scale, "-inf dB" for 0, nullopt below 0.
std::optional<std::string> decibelText(double percent);

// A bar like meterBar on a decibel scale from kDecibelFloor (empty) to
// 0 dB (full); above full scale the closing bracket turns into '>'.
inline constexpr double kDecibelFloor = PROBE_DECIBEL_FLOOR;
std::string decibelBar(double percent, int width);

}  // namespace probe
