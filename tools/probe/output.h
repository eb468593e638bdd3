// probe's text out. Inside probe every text is UTF-8; a console on Windows
// gets it as wide text (WriteConsoleW), so that every letter shows whatever
// the console's code page, and a file or pipe, on every platform, gets the
// UTF-8 bytes.
#pragma once

#include <string_view>

namespace probe {

enum class Stream { Out, Error };

void write(Stream stream, std::string_view text);
// printf to standard output or standard error, through write().
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Each platform's own: writes the text to the stream when the stream is a
// console that takes wide text, and answers whether it was one.
bool writeToConsole(Stream stream, std::string_view text);

}  // namespace probe
