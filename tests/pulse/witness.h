// A witness beside the module in the live tests: a client of the server
// connected before a change and throughout, which tells a change that the
// server did not pass on to its clients from one that the module missed.
// On PipeWire 0.3.65 a client that connects while the default sink changes
// can keep every client already connected from hearing of it: none gets an
// event, and each, asked again over its own connection, still names the old
// default, while a new connection names the new one.
#pragma once

#include "tests/pulse/pulse_fixture.h"

namespace pulse_test {

// The witness (pulse_default_witness, SONDREL_WITNESS): what the server
// told the clients it had, beside what the module did. It asks over its one
// connection only, so it makes no new client amid a change.
class Witness {
public:
    Witness() : Witness(requestPipe()) {}
    ~Witness() {
        // Its input ends first; the program then gets SIGTERM with its holder.
        if (requests_ >= 0) close(requests_);
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    bool ready() const { return ready_; }
    // Marks the moment just before a change: heardSince counts from here.
    void mark() { mark_ = witness_.lines().size(); }
    // What it heard of the server since the mark: its "heard default=" lines.
    std::string heardSince() const {
        const std::vector<std::string> all = witness_.lines();
        std::string heard;
        for (std::size_t i = std::min(mark_, all.size()); i < all.size(); ++i)
            if (all[i].find(" heard default=") != std::string::npos) heard += (heard.empty() ? "" : ", ") + all[i];
        return heard.empty() ? "no server event" : heard;
    }
    // The default sink it last read, at its start or after an event.
    std::string heardDefault() const {
        std::string last;
        for (const std::string& line : witness_.lines()) {
            const std::size_t at = line.find(" default=");
            if (line.find(" ready ") != std::string::npos || line.find(" heard ") != std::string::npos)
                if (at != std::string::npos) last = line.substr(at + 9);
        }
        return last;
    }
    // Asks the server again over the same connection: its "asked" line
    // ("default=SINK playing=SINK,..."), or "" without an answer.
    std::string ask() {
        const int before = witness_.count(" asked ");
        if (requests_ < 0 || write(requests_, "\n", 1) != 1) return "";
        if (!pollFor(5000, [&] { return std::to_string(witness_.count(" asked ") > before); }, is("1")).met)
            return "";
        const std::vector<std::string> all = witness_.lines();
        for (auto line = all.rbegin(); line != all.rend(); ++line)
            if (line->find(" asked ") != std::string::npos) return line->substr(line->find(" asked ") + 7);
        return "";
    }

private:
    // The pipe its requests come through (read end, write end), or -1s.
    static std::pair<int, int> requestPipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return {-1, -1};
        return {ends[0], ends[1]};
    }
    explicit Witness(std::pair<int, int> requests)
        : witness_("witness", {SONDREL_WITNESS}, requests.first), requests_(requests.second) {
        if (requests.first >= 0) close(requests.first);
        ready_ = requests_ >= 0 && witness_.started() &&
                 pollFor(5000, [this] { return std::to_string(witness_.count(" ready ")); }, is("1")).met;
    }

    RecordedProgram witness_;
    int requests_ = -1;
    bool ready_ = false;
    std::size_t mark_ = 0;
};

// The value of a field ("default=", "playing=") in a witness's line.
inline std::string field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name);
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size();
    return line.substr(from, std::min(line.find(' ', from), line.size()) - from);
}

// Whether the server kept a new default `sink` from the clients it had:
// the witness heard of no change to it and, asked again, names another,
// while a new connection names it. Answers the evidence, or "" (the
// server told its clients, or has not made the change).
inline std::string untoldDefault(Witness& witness, const std::string& sink) {
    const std::string heard = witness.heardDefault();
    const std::string asked = field(witness.ask(), "default=");
    const std::string fresh = capture({"pactl", "get-default-sink"}).value_or("?");
    // A witness that no longer answers proves nothing.
    if (asked.empty() || heard == sink || asked == sink || fresh != sink) return "";
    return "the server did not tell its clients that " + sink + " is the default sink: a client connected " +
           "throughout last heard " + heard + " (since the change: " + witness.heardSince() + "), asked again " +
           "answers " + asked + ", a new connection answers " + fresh;
}

// A record stream of the sink's monitor made now (parec), for about a
// second: how many frames came and the largest sample among them.
inline std::string monitorPeak(const std::string& sink) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("sondrel-monitor-" + std::to_string(getpid()) + ".raw");
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return "?";
    const pid_t recorder = spawn({"parec", "--device=" + sink + ".monitor", "--format=float32le", "--rate=48000",
                                  "--channels=2", "--latency-msec=20"},
                                 out);
    close(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (recorder > 0) {
        kill(recorder, SIGTERM);
        waitExit(recorder);
    }
    std::ifstream in(path, std::ios::binary);
    float peak = 0, sample;
    std::size_t samples = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
        peak = std::max(peak, std::fabs(sample));
        ++samples;
    }
    std::filesystem::remove(path);
    return std::to_string(samples / 2) + " frames in 1 s, largest sample " + std::to_string(peak);
}

// Tells in the test's output that a check could not hold because of the
// server, with the evidence (scripts/repeat-loaded counts these lines).
inline void sayServerFault(const std::string& evidence) {
    std::printf("server fault: %s\n", evidence.c_str());
    std::fflush(stdout);
}

}  // namespace pulse_test
