// The terminal and interruption side of `probe watch`: the POSIX and the
// Windows ways of asking whether output is a terminal and how large it is,
// of drawing with ANSI escape codes, of catching Ctrl-C and of stepping aside
// for Ctrl-Z.
#pragma once

#include <string>
#include <vector>

namespace probe {

// Whether standard output is a terminal that takes ANSI escape codes. On
// Windows this also switches the console to process them and to report size
// changes; restoreTerminal() undoes that.
bool startTerminalOutput();
void restoreTerminal();

// Writes to the terminal in one piece, so that no escape sequence is split;
// false when the output is gone.
bool writeTerminal(const std::string& text);

// Puts the cursor at the top left of the visible screen, blanking the screen
// first with `clear`; false when the output is gone. Windows places it
// through the console, whose escape-code support varies (Wine's, on a Unix
// terminal, takes no cursor moves).
bool homeCursor(bool clear);

// The visible size of the terminal in character cells; 80 x 24 when the
// platform does not say.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
TerminalSize terminalSize();

// True once after each event that calls for a full redraw: a size change
// (SIGWINCH; the console's buffer-size events or a new window size on
// Windows) or a continue after a stop (SIGCONT).
bool takeRedrawRequest();

// Ctrl-Z: true once after each request to stop. The caller restores the
// terminal, calls stopUntilContinued() and takes the terminal again. Windows
// consoles have no such request.
bool takeStopRequest();
void stopUntilContinued();

// False while the process runs in the background of a job-control shell,
// where it should not draw.
bool drawsInForeground();

// Catches Ctrl-C (and, where the platform has them, termination requests,
// Ctrl-Z, continues and size changes) so that the watch can end its
// instances and unload the module first.
void catchInterrupts();
bool interrupted();

// The exit code for the request that ended the run: 0 for Ctrl-C, 128 plus
// the signal's number for a termination request or a hang-up (a closed
// console window counts as a hang-up).
int interruptExitCode();

// Tells a handler that waits for the clean-up (a closing Windows console)
// that it is done.
void cleanupFinished();

// The command line's arguments in UTF-8: on Windows read from the wide
// command line (the C library's give the ANSI code page, which loses every
// letter beyond it), elsewhere argv as it is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Why a module may find no default playback (or, with capture, recording)
// device on this platform, for the user.
const char* noDeviceHint(bool capture);

// The full path of probe's own program file (UTF-8), or empty.
std::string programPath();

}  // namespace probe
