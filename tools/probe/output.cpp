/*
 * Formats printf-style text and sends it to standard output or standard error, offering it to the
 * console writer first and writing plain bytes to the stream when that declines.
 */
#include "tools/probe/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace probe {

namespace {

std::FILE* fileOf(Stream stream) { return stream == Stream::Out ? stdout : stderr; }

void printTo(Stream stream, const char* format, std::va_list args) {
    char small[512];
    // The first vsnprintf uses up args, so a second pass needs this copy, and va_end must close it
    // on every path.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        write(stream, std::string_view(small, static_cast<std::size_t>(length)));
    } else {
        // The extra byte holds the terminator: 600 characters need 601 bytes, and pop_back then
        // removes it.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        write(stream, text);
    }
    va_end(again);
}

}  // namespace

void write(Stream stream, std::string_view text) {
    if (text.empty()) return;
    if (writeToConsole(stream, text)) return;
    std::fwrite(text.data(), 1, text.size(), fileOf(stream));
}

void print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printTo(Stream::Out, format, args);
    va_end(args);
}

void printError(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printTo(Stream::Error, format, args);
    va_end(args);
}

}  // namespace probe
