// The terminal and interruption side of `probe watch`: the POSIX and the
// Windows ways of asking whether output is a terminal, of drawing with ANSI
// escape codes and of catching Ctrl-C.
#pragma once

#include <string>

namespace probe {

// Whether standard output is a terminal that takes ANSI escape codes. On
// Windows this also switches the console to process them; restoreTerminal()
// undoes that.
bool startTerminalOutput();
void restoreTerminal();

// Writes to the terminal in one piece, so that no escape sequence is split;
// false when the output is gone.
bool writeTerminal(const std::string& text);

// Catches Ctrl-C (and, where the platform has them, termination requests)
// so that the watch can end its instances and unload the module first.
void catchInterrupts();
bool interrupted();

// Tells a handler that waits for the clean-up (a closing Windows console)
// that it is done.
void cleanupFinished();

}  // namespace probe
