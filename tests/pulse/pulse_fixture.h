// What the tests of the built module over a real server need: a private
// server per test (scripts/pulse-private, scripts/pipewire-private), a test
// tone played into it, the module loaded as the host loads it, and a clock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/exports.h"

namespace pulse_test {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts a program with the test's environment; its output goes to
// outputFd (or nowhere), its input comes from inputFd (or /dev/null). It gets SIGTERM
// when the test process ends, however that ends (a timeout's SIGKILL), so
// that no player or load loop outlives the test. Only async-signal-safe
// calls between fork and exec: the module's threads may hold locks.
inline pid_t spawn(const std::vector<std::string>& args, int outputFd = -1, int inputFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;  // the child's id, or -1
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    const int in = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY);
    const int out = outputFd >= 0 ? outputFd : open("/dev/null", O_WRONLY);
    const int err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
}

inline int waitExit(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run(const std::vector<std::string>& args) { return waitExit(spawn(args)); }

// Runs a program and answers what it wrote to its standard output.
inline std::optional<std::string> capture(const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec: a daemon the program leaves behind must not hold the
    // pipe open, or the read below would wait for it to end.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = spawn(args, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (waitExit(pid) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A program that runs while its holder lives, its output in a file of its
// own in the test's folder, read back by lines; at the end it gets SIGTERM
// and the file goes.
class RecordedProgram {
public:
    RecordedProgram(const std::string& name, const std::vector<std::string>& args, int inputFd = -1) {
        path_ = std::filesystem::temp_directory_path() /
                ("sondrel-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        const int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return;
        pid_ = spawn(args, out, inputFd);
        close(out);
    }
    ~RecordedProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
        std::filesystem::remove(path_);
    }
    RecordedProgram(const RecordedProgram&) = delete;
    RecordedProgram& operator=(const RecordedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // Everything it wrote so far, one line each.
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // How many of its lines hold `text`.
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
    pid_t pid_ = -1;
};

inline bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The threads of this process. ThreadSanitizer's runtime starts a thread of
// its own at the process's first thread creation and keeps it: one thread
// run and joined before the first count puts it there, so that a count
// before the module's first thread and one after it compare.
inline int threadCount() {
    static const bool runtimeThreadsStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeThreadsStarted;
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The kind of private server the live tests run against, from the
// environment (ctest sets it per test): "pulseaudio" (the default),
// "pipewire-adapter" (a PipeWire sink like a real ALSA one, its monitor
// before the volume) or "pipewire-null-sink" (pactl load-module
// module-null-sink on pipewire-pulse, its monitor after the volume).
inline std::string serverKind() {
    const char* kind = std::getenv("SONDREL_TEST_SERVER");
    return kind && *kind ? kind : "pulseaudio";
}
inline bool onPipeWire() { return serverKind().rfind("pipewire", 0) == 0; }

// Whether this machine has the programs the server kind needs; when not,
// the tests skip, unless SONDREL_REQUIRE_SERVERS=1 (CI) makes it a failure.
inline bool serverInstalled() {
    const char* check = onPipeWire()
                            ? "command -v pipewire && command -v wireplumber && command -v pipewire-pulse && command -v pactl"
                            : "command -v pulseaudio && command -v pactl";
    return waitExit(spawn({"sh", "-c", check})) == 0;
}
inline bool serversRequired() {
    const char* required = std::getenv("SONDREL_REQUIRE_SERVERS");
    return required && std::string(required) == "1";
}
#define SKIP_WITHOUT_SERVER()                                                                       \
    do {                                                                                            \
        if (!::pulse_test::serverInstalled()) {                                                     \
            if (::pulse_test::serversRequired())                                                    \
                FAIL() << ::pulse_test::serverKind() << " is not installed";                        \
            else                                                                                    \
                GTEST_SKIP() << ::pulse_test::serverKind() << " is not installed on this machine"; \
        }                                                                                           \
    } while (0)

// A private server of serverKind() with a 2-channel sink "testsink" as its
// default sink (or none of ours), made the one this process and its
// children find.
class PrivateServer {
public:
    explicit PrivateServer(bool withSink = true) {
        const std::string kind = serverKind();
        std::vector<std::string> args;
        if (onPipeWire()) {
            script_ = SONDREL_SOURCE_DIR "/scripts/pipewire-private";
            args = {script_, "start", "--sink", withSink ? kind.substr(std::string("pipewire-").size()) : "none"};
        } else {
            script_ = SONDREL_SOURCE_DIR "/scripts/pulse-private";
            args = {script_, "start"};
            if (!withSink) args.push_back("--no-sink");
        }
        if (auto dir = capture(args)) dir_ = *dir;
        if (dir_.empty()) return;
        // The script's env lines: "export NAME=VALUE" and "unset NAME...".
        const auto lines = capture({script_, "env", dir_});
        std::string line;
        for (std::size_t at = 0; lines && at < lines->size();) {
            const std::size_t end = std::min(lines->find('\n', at), lines->size());
            line = lines->substr(at, end - at);
            at = end + 1;
            if (line.rfind("export ", 0) == 0) {
                const std::size_t eq = line.find('=');
                setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
            } else if (line.rfind("unset ", 0) == 0) {
                for (std::size_t from = 6; from < line.size();) {
                    const std::size_t space = std::min(line.find(' ', from), line.size());
                    unsetenv(line.substr(from, space - from).c_str());
                    from = space + 1;
                }
            }
        }
    }
    ~PrivateServer() {
        if (stopped_) signalServer(SIGCONT);
        if (!dir_.empty()) run({script_, "stop", dir_});
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool started() const { return !dir_.empty(); }

    // The server its clients talk to (pipewire-pulse on PipeWire); -1 when
    // none is found (the server gone, its folder removed).
    pid_t pid() const {
        const auto text = capture({script_, "pid", dir_});
        const long value = text ? std::atol(text->c_str()) : 0;
        return value > 0 ? static_cast<pid_t>(value) : -1;
    }

    int pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"pactl"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }

    // testsink's state as pactl lists it: RUNNING, IDLE or SUSPENDED.
    std::string sinkState() const {
        const auto sinks = capture({"pactl", "list", "short", "sinks"});
        if (!sinks) return "";
        const std::size_t at = sinks->find("\ttestsink\t");
        if (at == std::string::npos) return "";
        const std::size_t end = std::min(sinks->find('\n', at), sinks->size());
        const std::string line = sinks->substr(at, end - at);
        return line.substr(line.rfind('\t') + 1);
    }

    // How many record streams the server has: in a private server only the
    // module's meter records.
    int recordStreams() const {
        const auto outputs = capture({"pactl", "list", "short", "source-outputs"});
        if (!outputs) return -1;
        if (outputs->empty()) return 0;
        return 1 + static_cast<int>(std::count(outputs->begin(), outputs->end(), '\n'));
    }

    // Takes testsink away, as unplugging a device would.
    int removeSink() const { return run({script_, "remove-sink", dir_}); }

    // Ends the server at once, as a crash would; true once it is gone.
    bool killHard() const {
        const pid_t server = pid();
        if (server <= 0 || ::kill(server, SIGKILL) != 0) return false;
        const auto start = Clock::now();
        while (!processGone(server))
            if (msSince(start) > 2000) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    // A new server at the same address once this one has gone (killHard).
    // PulseAudio only: the PipeWire stack's script has no restart.
    bool restart() const { return !onPipeWire() && run({script_, "restart", dir_}) == 0; }

    // Stops the server without closing its socket: it takes connections
    // and answers nothing.
    bool freeze() {
        stopped_ = signalServer(SIGSTOP);
        return stopped_;
    }
    // Lets a frozen server go on.
    bool thaw() {
        stopped_ = stopped_ && !signalServer(SIGCONT);
        return !stopped_;
    }

private:
    // Only ever the server itself: kill(0, ...) and kill(-1, ...) would
    // reach the test's whole process group, or every process there is.
    bool signalServer(int signal) const {
        const pid_t server = pid();
        return server > 0 && ::kill(server, signal) == 0;
    }

    std::string script_;
    std::string dir_;
    bool stopped_ = false;
};

// The test tone into testsink (or another sink): a 1 kHz sine on the left
// and a 440 Hz sine on the right, at the given amplitudes, for up to a minute.
class Tone {
public:
    Tone(float left, float right, const std::string& sink = "testsink") {
        constexpr int rate = 48000;
        const std::filesystem::path path = std::filesystem::temp_directory_path() /
                ("sondrel-tone-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + ".raw");
        {
            std::ofstream out(path, std::ios::binary);
            std::vector<float> frames;
            frames.reserve(2 * rate);
            for (int i = 0; i < rate; ++i) {
                frames.push_back(left * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / rate)));
                frames.push_back(right * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate)));
            }
            // 1 s holds whole cycles of both tones, so the repeats join smoothly.
            for (int second = 0; second < 60; ++second)
                out.write(reinterpret_cast<const char*>(frames.data()),
                          static_cast<std::streamsize>(frames.size() * sizeof(float)));
        }
        // pacat reads the tone from its standard input, a file whose name
        // is gone at once: nothing is left of it, however the test ends.
        const int tone = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::filesystem::remove(path);
        if (tone < 0) return;
        pid_ = spawn({"pacat", "--device=" + sink, "--rate=48000", "--channels=2", "--format=float32le",
                      "--latency-msec=20"},
                     -1, tone);
        close(tone);
    }
    ~Tone() { stop(); }
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

    bool playing() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        waitExit(pid_);
        pid_ = -1;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
};

// libsondrel.so loaded through the host library, as the host loads it, and
// unloaded again.
class LoadedModule {
public:
    explicit LoadedModule(std::string path = SONDREL_MODULE) : path_(std::move(path)) { load(); }
    // Loads only when load() is called.
    enum Later { kLater };
    explicit LoadedModule(Later, std::string path = SONDREL_MODULE) : path_(std::move(path)) {}
    ~LoadedModule() { unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void load() {
        const auto start = Clock::now();
        module_ = host::Module::open(path_, error_);
        loadMs_ = msSince(start);
        if (!module_) return;
        exports_.emplace(*module_);
        for (auto& instance : instances_) instance = api().dllstartup(0, 0);
    }

    bool loaded() const { return module_ != nullptr; }
    // The platform's handle, or null.
    void* handle() const { return module_ ? module_->handle() : nullptr; }
    const std::string& error() const { return error_; }
    double loadMs() const { return loadMs_; }

    // Unloads; true when the file really left the process.
    bool unload() {
        if (!module_) return true;
        for (auto& instance : instances_) api().dllshutdown(instance);
        exports_.reset();
        module_.reset();
        return !host::Module::isLoaded(path_);
    }

    // Each meter instance has its own fall-off memory; instance i serves
    // meter i, and the last one the other queries.
    std::string channelPeak(int meter, const std::string& channel, const std::string& weighting = "",
                            const std::string& decay = "", const std::string& gain = "") {
        return api().ChannelPeak(instances_[meter], channel.c_str(), weighting.c_str(), decay.c_str(), gain.c_str());
    }
    std::string systemVolume(const std::string& channel = "") {
        return api().SystemVolume(other(), channel.c_str(), "");
    }
    std::string systemMute() { return api().SystemMute(other()); }
    std::string channelCount() { return api().ChannelCount(other()); }
    std::string hardwareFlags() { return api().HardwareFlags(other()); }
    std::string volumeRange() { return api().VolumeRange(other()); }

    static constexpr int kMeters = 4;

private:
    const host::Functions& api() const { return exports_->fn; }
    PluginInstance* other() { return instances_[kMeters]; }

    std::string path_;
    std::string error_;
    std::unique_ptr<host::Module> module_;
    std::optional<host::Exports> exports_;
    double loadMs_ = 0;
    PluginInstance* instances_[kMeters + 1] = {};
};

// The module's copy and its settings file, in a folder under the build
// folder that ends with the test.
class ModuleBesideSettings {
public:
    ModuleBesideSettings() {
        dir_ = std::filesystem::current_path() / ("device-choice-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        module_ = dir_ / "libsondrel.so";
        std::filesystem::copy_file(SONDREL_MODULE, module_, std::filesystem::copy_options::overwrite_existing);
    }
    ~ModuleBesideSettings() { std::filesystem::remove_all(dir_); }
    void write(const std::string& lines) { std::ofstream(dir_ / "Sondrel.ini") << "[Sondrel]\n" << lines; }
    std::string path() const { return module_.string(); }

private:
    std::filesystem::path dir_, module_;
};

inline double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The load loop (SONDREL_LOAD_LOOP) for some cycles under valgrind's
// memcheck, any error or leak failing it; the log is kept only on failure.
struct ValgrindRun {
    int status;
    std::string summary;  // the error and leak lines
    std::string log;
};
inline ValgrindRun loadLoopUnderValgrind(int cycles) {
    const std::string log =
        std::filesystem::temp_directory_path() / ("sondrel-valgrind-" + std::to_string(getpid()) + ".log");
    const int status = run({"valgrind", "--tool=memcheck", "--leak-check=full",
                            "--show-leak-kinds=definite,indirect,possible",
                            "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=99",
                            "--log-file=" + log, SONDREL_LOAD_LOOP, std::to_string(cycles)});
    std::ifstream in(log);
    std::string line, summary;
    while (std::getline(in, line))
        if (line.find("ERROR SUMMARY") != std::string::npos || line.find("definitely lost") != std::string::npos ||
            line.find("indirectly lost") != std::string::npos || line.find("possibly lost") != std::string::npos ||
            line.find("still reachable") != std::string::npos || line.find("All heap blocks") != std::string::npos)
            summary += line + "\n";
    if (status == 0) std::filesystem::remove(log);
    return {status, summary, log};
}

// Tests of an answer, for pollFor.
inline auto near(double value, double tolerance) {
    return [=](const std::string& text) { return std::fabs(number(text) - value) <= tolerance; };
}
inline auto is(const std::string& expected) {
    return [=](const std::string& text) { return text == expected; };
}

// Asks until the answer satisfies the test or the time is up; answers the
// last answer and how long it took.
struct Polled {
    std::string answer;
    double ms;
    bool met;
};
inline Polled pollFor(double limitMs, const std::function<std::string()>& ask,
                      const std::function<bool(const std::string&)>& wanted) {
    const auto start = Clock::now();
    for (;;) {
        std::string answer = ask();
        const double ms = msSince(start);
        if (wanted(answer)) return {answer, ms, true};
        if (ms > limitMs) return {answer, ms, false};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the process is back to the given number of threads. A joined
// thread can stay listed for a moment after the join has returned, while
// the kernel finishes it; a thread left running never goes.
inline bool threadsBackTo(int count) {
    return pollFor(1000, [] { return std::to_string(threadCount()); }, is(std::to_string(count))).met;
}

}  // namespace pulse_test
