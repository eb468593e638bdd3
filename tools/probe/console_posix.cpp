// Terminal and signals on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace probe {

namespace {

volatile sig_atomic_t gInterrupted = 0;

void onSignal(int) { gInterrupted = 1; }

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

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away shows as a failed write, which ends the watch.
    signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return gInterrupted != 0; }

void cleanupFinished() {}

}  // namespace probe
