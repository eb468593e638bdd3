#include "text.h"

#include <charconv>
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
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        return hex;
    }
    return std::string(1, static_cast<char>(c));
}

std::string escape(std::string_view text, std::size_t limit, bool quoteToo) {
    std::string out;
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

}  // namespace

std::string escapeText(std::string_view text, std::size_t limit) { return escape(text, limit, false); }

std::string quoteAnswer(const Answer& answer) {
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
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string meterBar(double percent, int width) {
    double fraction = percent / 100.0;
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int filled = static_cast<int>(std::lround(fraction * width));
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += percent > 100.0 ? '>' : ']';
    return bar;
}

}  // namespace probe
