// Terminal and signals on POSIX systems.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/probe/console.h"
#include "tools/probe/output.h"

namespace probe {

namespace {

volatile sig_atomic_t gInterrupted = 0;  // the signal's number
volatile sig_atomic_t gRedraw = 0;
volatile sig_atomic_t gStopRequested = 0;

void onInterrupt(int signal) { gInterrupted = signal; }
void onRedraw(int) { gRedraw = 1; }
// The stop itself waits for the main loop, which first gives the terminal
// back: a stop in the middle of a frame would leave it in the watch's state.
void onStop(int) { gStopRequested = 1; }

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

bool startTerminalOutput() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void restoreTerminal() {}

bool writeTerminal(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

bool homeCursor(bool clear) { return writeTerminal(clear ? "\x1b[2J\x1b[H" : "\x1b[H"); }

TerminalSize terminalSize() {
    TerminalSize size;
    struct winsize window {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
        if (window.ws_col > 0) size.columns = window.ws_col;
        if (window.ws_row > 0) size.rows = window.ws_row;
    }
    return size;
}

bool takeRedrawRequest() {
    if (gRedraw == 0) return false;
    gRedraw = 0;
    return true;
}

bool takeStopRequest() {
    if (gStopRequested == 0) return false;
    gStopRequested = 0;
    return true;
}

void stopUntilContinued() {
    // Stopped the way the shell expects of Ctrl-Z, by SIGTSTP itself; the
    // handler comes back once SIGCONT has woken the process.
    handle(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    handle(SIGTSTP, onStop);
    gRedraw = 1;
}

bool drawsInForeground() {
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

void catchInterrupts() {
    handle(SIGINT, onInterrupt);
    handle(SIGTERM, onInterrupt);
    handle(SIGHUP, onInterrupt);
    handle(SIGWINCH, onRedraw);
    handle(SIGCONT, onRedraw);
    // A shell without job control starts its jobs with SIGTSTP ignored;
    // they keep it so.
    struct sigaction current {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) handle(SIGTSTP, onStop);
    // A reader that goes away shows as a failed write, which ends the watch.
    signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return gInterrupted != 0; }

int interruptExitCode() { return gInterrupted == 0 || gInterrupted == SIGINT ? 0 : 128 + gInterrupted; }

void cleanupFinished() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool writeToConsole(Stream, std::string_view) { return false; }

const char* noDeviceHint(bool capture) {
    return capture ? "no audio server answers (PulseAudio, or PipeWire with pipewire-pulse, found through "
                     "PULSE_SERVER or XDG_RUNTIME_DIR), or it has no recording device (a source that is no monitor)"
                   : "no audio server answers (PulseAudio, or PipeWire with pipewire-pulse, found through "
                     "PULSE_SERVER or XDG_RUNTIME_DIR), or it has no output device";
}

std::string programPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path, static_cast<std::size_t>(length))
                                                                        : std::string();
}

}  // namespace probe
