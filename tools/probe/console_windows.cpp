// Console and Ctrl-C on Windows.
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "console.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace probe {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<bool> gFinished{false};
HANDLE gConsole = INVALID_HANDLE_VALUE;
DWORD gOriginalMode = 0;
bool gModeChanged = false;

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
        gInterrupted = true;
        for (int waited = 0; waited < 2000 && !gFinished; waited += 10) Sleep(10);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

bool startTerminalOutput() {
    if (!_isatty(_fileno(stdout))) return false;
    gConsole = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (gConsole == INVALID_HANDLE_VALUE || !GetConsoleMode(gConsole, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // Consoles that cannot process escape codes get plain lines.
    if (!SetConsoleMode(gConsole, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    gOriginalMode = mode;
    gModeChanged = true;
    return true;
}

void restoreTerminal() {
    if (gModeChanged) SetConsoleMode(gConsole, gOriginalMode);
    gModeChanged = false;
}

// The C library would hand a console its text a character at a time, and a
// console that renders each piece on its own (Wine's) breaks the escape
// sequences apart.
bool writeTerminal(const std::string& text) {
    std::fflush(stdout);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
        if (!WriteConsoleA(gConsole, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

void catchInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() { return gInterrupted; }

void cleanupFinished() { gFinished = true; }

}  // namespace probe
