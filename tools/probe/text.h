// Showing the module's answers safely: any byte sequence, of any length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tools/host/exports.h"

namespace probe {

using host::Answer;

// The text with backslash, control characters and bytes above 0x7e written
// as escapes (\\, \n, \t, \r, \x1b ...), so that it prints on one line and
// cannot steer a terminal. With a limit, at most that many characters come
// out, the last three being "..." when the text was cut.
std::string escapeText(std::string_view text, std::size_t limit = std::string::npos);

// An answer in double quotes, escaped, with '"' escaped too; (null) for a
// null pointer.
std::string quoteAnswer(const Answer& answer);

// The value when the whole text is one finite decimal number, else nullopt.
std::optional<double> readNumber(std::string_view text);

// "[#####.....]" for a percentage, 0 to 100 across `width` cells; above 100
// the closing bracket turns into '>'.
std::string meterBar(double percent, int width);

}  // namespace probe
