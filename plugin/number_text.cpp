#include "plugin/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "plugin/instance.h"

namespace {

// The words printf uses for values that are not finite; nan without a sign.
char* appendNonFinite(char* out, double value) {
    const char* word = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    const std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    return out + length;
}

}  // namespace

void writeInt(char* buffer, std::int32_t value) {
    *std::to_chars(buffer, buffer + kResultTextSize - 1, value).ptr = '\0';
}

void writeFixed(char* buffer, double value, int decimals) {
    char* end = std::isfinite(value)
                    ? std::to_chars(buffer, buffer + kResultTextSize - 1, value, std::chars_format::fixed, decimals).ptr
                    : appendNonFinite(buffer, value);
    *end = '\0';
}

char* appendGeneral(char* out, char* end, double value) {
    if (!std::isfinite(value)) return appendNonFinite(out, value);
    return std::to_chars(out, end, value, std::chars_format::general, 6).ptr;
}

void writeText(char* buffer, const char* text) {
    const std::size_t length = strnlen(text, kResultTextSize - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}
