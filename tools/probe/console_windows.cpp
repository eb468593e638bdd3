// Console, its size and Ctrl-C on Windows.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "tools/probe/console.h"
#include "tools/probe/output.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace probe {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<bool> gHungUp{false};
std::atomic<bool> gFinished{false};
HANDLE gConsole = INVALID_HANDLE_VALUE;
DWORD gOriginalMode = 0;
bool gModeChanged = false;
HANDLE gInput = INVALID_HANDLE_VALUE;
DWORD gOriginalInputMode = 0;
bool gInputModeChanged = false;
TerminalSize gLastSize{0, 0};

// Runs on a thread of its own. When the console window closes the process
// ends as soon as this returns, so it gives the main thread a moment to end
// the instances first.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        gInterrupted = true;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        gHungUp = true;
        gInterrupted = true;
        for (int waited = 0; waited < 2000 && !gFinished; waited += 10) Sleep(10);
        return TRUE;
    default:
        return FALSE;
    }
}

// Writes UTF-8 text to a console as wide text, in pieces the console takes
// whole; false when the console is gone. A byte that is no UTF-8 shows as
// U+FFFD.
bool writeWide(HANDLE console, std::string_view text) {
    std::wstring wide;
    if (!text.empty()) {
        const int size = static_cast<int>(text.size());
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
        if (units <= 0) return false;
        wide.resize(static_cast<std::size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
    }
    const wchar_t* data = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        if (chunk < left && data[chunk - 1] >= 0xD800 && data[chunk - 1] < 0xDC00) --chunk;  // a pair stays whole
        if (!WriteConsoleW(console, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool writeToConsole(Stream stream, std::string_view text) {
    // Asked once: a console stays one, a file or pipe stays none.
    static const HANDLE consoles[2] = {
        [] {
            const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD mode = 0;
            return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
        }(),
        [] {
            const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
            DWORD mode = 0;
            return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
        }(),
    };
    const HANDLE console = consoles[stream == Stream::Out ? 0 : 1];
    if (console == nullptr) return false;
    std::fflush(stream == Stream::Out ? stdout : stderr);
    writeWide(console, text);
    return true;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr || count != argc) {
        // Not the command line the C library read: its own (ANSI) texts.
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    for (int i = 0; i < count; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), bytes, nullptr, nullptr);
        utf8.pop_back();
        arguments.push_back(std::move(utf8));
    }
    LocalFree(wide);
    return arguments;
}

bool startTerminalOutput() {
    if (!_isatty(_fileno(stdout))) return false;
    gConsole = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (gConsole == INVALID_HANDLE_VALUE || !GetConsoleMode(gConsole, &mode)) return false;
    if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        // Consoles that cannot process escape codes get plain lines.
        if (!SetConsoleMode(gConsole, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
        gOriginalMode = mode;
        gModeChanged = true;
    }
    // Size changes arrive as buffer-size events in the console's input.
    gInput = GetStdHandle(STD_INPUT_HANDLE);
    DWORD inputMode = 0;
    if (gInput != INVALID_HANDLE_VALUE && GetConsoleMode(gInput, &inputMode) && !(inputMode & ENABLE_WINDOW_INPUT) &&
        SetConsoleMode(gInput, inputMode | ENABLE_WINDOW_INPUT)) {
        gOriginalInputMode = inputMode;
        gInputModeChanged = true;
    }
    gLastSize = terminalSize();
    return true;
}

void restoreTerminal() {
    if (gModeChanged) SetConsoleMode(gConsole, gOriginalMode);
    if (gInputModeChanged) SetConsoleMode(gInput, gOriginalInputMode);
    gModeChanged = gInputModeChanged = false;
}

bool homeCursor(bool clear) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(gConsole, &info)) return false;
    const COORD topLeft{info.srWindow.Left, info.srWindow.Top};
    if (clear) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * (info.srWindow.Bottom - info.srWindow.Top + 1);
        const COORD rowStart{0, info.srWindow.Top};
        DWORD done = 0;
        FillConsoleOutputCharacterA(gConsole, ' ', cells, rowStart, &done);
        FillConsoleOutputAttribute(gConsole, info.wAttributes, cells, rowStart, &done);
    }
    return SetConsoleCursorPosition(gConsole, topLeft) != 0;
}

TerminalSize terminalSize() {
    TerminalSize size;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (gConsole != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(gConsole, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns > 0) size.columns = columns;
        if (rows > 0) size.rows = rows;
    }
    return size;
}

// Takes the buffer-size events at the head of the console's input, leaving
// key presses behind them where they are; a changed window size counts too,
// since a key press may hold events back.
bool takeRedrawRequest() {
    bool changed = false;
    if (gInput != INVALID_HANDLE_VALUE) {
        INPUT_RECORD record;
        DWORD count = 0;
        while (PeekConsoleInputW(gInput, &record, 1, &count) && count == 1 &&
               record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            ReadConsoleInputW(gInput, &record, 1, &count);
            changed = true;
        }
    }
    const TerminalSize size = terminalSize();
    if (size.columns != gLastSize.columns || size.rows != gLastSize.rows) changed = true;
    gLastSize = size;
    return changed;
}

bool takeStopRequest() { return false; }
void stopUntilContinued() {}
bool drawsInForeground() { return true; }

// The C library would hand a console its text a character at a time, and a
// console that renders each piece on its own (Wine's) breaks the escape
// sequences apart.
bool writeTerminal(const std::string& text) {
    std::fflush(stdout);
    return writeWide(gConsole, text);
}

void catchInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() { return gInterrupted; }

int interruptExitCode() { return gHungUp ? 128 + 1 : 0; }  // 1: SIGHUP's number

void cleanupFinished() { gFinished = true; }

const char* noDeviceHint(bool capture) {
    return capture ? "Windows reports none (no input device enabled, or the audio service is not running)"
                   : "Windows reports none (no output device enabled, or the audio service is not running)";
}

std::string programPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

}  // namespace probe
