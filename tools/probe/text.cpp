/*
 * Turns bytes of unknown origin into text that fits a terminal line, and percentages into bars and
 * decibel labels. Two scans carry the text work: escape rewrites byte by byte through escapeByte,
 * while shownPath and characterStarts step through UTF-8 with utf8Length. The column functions
 * measure, cut and wrap by the offsets characterStarts returns, so they don't split a valid
 * sequence. decibelBar maps its value to a linear percentage and leaves the drawing to meterBar.
 * The functions keep no state between calls.
 */
#include "tools/probe/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <vector>

namespace probe {

namespace {

std::string escapeByte(unsigned char c, bool quoteToo) {
    switch (c) {
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '"':
        if (quoteToo) return "\\\"";
        break;
    default:
        break;
    }
    if (c < 0x20 || c > 0x7e) {
        // Four characters such as \x1b plus the terminating null; an unsigned char never needs
        // more than two hex digits.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        return hex;
    }
    return std::string(1, static_cast<char>(c));
}

std::string escape(std::string_view text, std::size_t limit, bool quoteToo) {
    std::string out;
    // When the next piece would pass the limit, the cut goes back to the last end that leaves room
    // for the dots. With limit 6, a, b, c, newline, d, e has ends 1, 2, 3, 5, 6; only ends up to 3
    // leave room, so the result is "abc..." and the \n escape isn't halved.
    std::vector<std::size_t> pieceEnds;  // where each escape ends, to cut between them
    for (const char c : text) {
        const std::string piece = escapeByte(static_cast<unsigned char>(c), quoteToo);
        if (limit != std::string::npos && out.size() + piece.size() > limit) {
            std::size_t cut = 0;
            for (const std::size_t end : pieceEnds)
                if (end + 3 <= limit) cut = end;
            out.resize(cut);
            return out + "...";
        }
        out += piece;
        pieceEnds.push_back(out.size());
    }
    return out;
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when none
// does (a stray continuation byte, a cut or overlong sequence, a surrogate).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) return 1;
    // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only values past
    // U+10FFFF, so both ranges are refused here.
    if (lead >= 0xc2 && lead <= 0xdf) length = 2, point = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, point = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, point = lead & 0x07;
    else return 0;
    // Must come before the loop, which reads length - 1 bytes past the lead without checking
    // again.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        point = (point << 6) | (byte(i + k) & 0x3f);
    }
    // Indexed by length: a smaller value had a shorter encoding. E0 80 80 decodes to 0, below
    // 0x800, so it is refused as overlong.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    return length;
}

// Where each character of the text begins, and the text's end.
std::vector<std::size_t> characterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const std::size_t length = utf8Length(text, i);
        // An invalid byte counts as one character, which also keeps the loop advancing.
        i += length == 0 ? 1 : length;
    }
    // The extra end entry makes size() - 1 the character count, 0 for empty text, and lets callers
    // use starts[count] as an offset.
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string shownPath(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t length = utf8Length(path, i);
        const auto c = static_cast<unsigned char>(path[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(path[i + 1]) < 0xa0;
        if (length > 1 && !c1) {
            out.append(path.substr(i, length));
            i += length;
        } else if (c1) {
            // Both bytes are escaped, so U+009B comes out as \xc2\x9b.
            out += escapeByte(c, false) + escapeByte(static_cast<unsigned char>(path[i + 1]), false);
            i += 2;
        } else {
            // A letter of an 8-bit code page stays; control bytes do not.
            out += c >= 0xa0 ? std::string(1, path[i]) : c == '\\' ? "\\" : escapeByte(c, false);
            ++i;
        }
    }
    return out;
}

std::size_t columnsOf(std::string_view text) { return characterStarts(text).size() - 1; }

std::string fitColumns(std::string_view text, std::size_t columns) {
    const std::vector<std::size_t> starts = characterStarts(text);
    if (starts.size() - 1 <= columns) return std::string(text);
    if (columns < 3) return std::string(text.substr(0, starts[columns]));
    // Six letters in 5 columns keep starts[2], giving "ab...". Below 3 columns the dots have no
    // room and are left out.
    return std::string(text.substr(0, starts[columns - 3])) + "...";
}

std::string fitKeepingEnd(std::string_view text, std::size_t columns) {
    const std::vector<std::size_t> starts = characterStarts(text);
    const std::size_t count = starts.size() - 1;
    if (count <= columns) return std::string(text);
    if (columns < 3) return std::string(text.substr(starts[count - columns]));
    // With 10 characters and 6 columns the tail begins at starts[7], so three characters follow
    // the dots.
    return "..." + std::string(text.substr(starts[count - (columns - 3)]));
}

std::vector<std::string> wrapColumns(std::string_view text, std::size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // The 1 is the joining space: at 5 columns "ab cd" fits exactly, and a following "ef"
        // would need 8, so it opens a new line.
        if (!line.empty() && columnsOf(line) + 1 + columnsOf(word) > columns) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    // Text that is empty or all spaces still yields one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    for (std::string& piece : lines) piece = fitColumns(piece, columns);
    return lines;
}

std::string escapeText(std::string_view text, std::size_t limit) { return escape(text, limit, false); }

std::string quoteAnswer(const Answer& answer) {
    // Left without quotes, so a null differs from an answer whose text is (null).
    if (!answer) return "(null)";
    std::string quoted(1, '"');
    quoted += escape(*answer, std::string::npos, true);
    quoted += '"';
    return quoted;
}

std::optional<double> readNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars stops at the first character it can't use, so "12x" fails on stop != end. It also
    // accepts "inf" and "nan", which isfinite turns away.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string meterBar(double percent, int width) {
    double fraction = percent / 100.0;
    // Written as a negation so that NaN, which fails every comparison, becomes an empty bar along
    // with negatives.
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    // Rounds to the nearest cell, halves upward: 25 % of 10 cells is 2.5 and fills 3. The clamped
    // fraction keeps filled within 0 to width, provided width isn't negative.
    const int filled = static_cast<int>(std::lround(fraction * width));
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += percent > 100.0 ? '>' : ']';
    return bar;
}

std::optional<std::string> decibelText(double percent) {
    // Refuses NaN as well as negatives; zero is handled next, before the logarithm.
    if (!(percent >= 0)) return std::nullopt;
    if (percent == 0) return std::string("-inf dB");
    char text[32];
    const double db = 20.0 * std::log10(percent / 100.0);
    // 50 % gives "-6.0 dB"; exactly 100 % gives "0.0 dB", without a plus.
    std::snprintf(text, sizeof text, db > 0 ? "%+.1f dB" : "%.1f dB", db);
    return std::string(text);
}

std::string decibelBar(double percent, int width) {
    // The bar's scale: kDecibelFloor at 0 %, 0 dB at 100 %.
    const double db = percent > 0 ? 20.0 * std::log10(percent / 100.0) : kDecibelFloor;
    // Linear between the ends: a level halfway between the floor and 0 dB scales to 50. This
    // relies on kDecibelFloor being negative.
    const double scaled = db <= kDecibelFloor ? 0 : (db - kDecibelFloor) / -kDecibelFloor * 100.0;
    std::string bar = meterBar(std::min(scaled, 100.0), width);
    // The value passed to meterBar is capped at 100, so its own test for '>' can't fire; the
    // unscaled percentage decides here.
    if (percent > 100.0) bar.back() = '>';
    return bar;
}

}  // namespace probe
