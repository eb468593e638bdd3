// probe MODULE watch: the default playback device, live, through the
// module's queries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "text.h"

namespace probe {

namespace {

using Clock = std::chrono::steady_clock;

// The module's instance table has eight slots, and ChannelPeak keeps its
// fall-off memory per slot: one instance per channel, eight at most.
constexpr int kMaxMeteredChannels = 8;
constexpr int kBarWidth = 40;
constexpr std::size_t kLabelWidth = 14;
constexpr std::size_t kTextLimit = 60;  // keeps each line on one terminal row

std::string label(const std::string& name) {
    std::string out = name;
    out.resize(std::max(out.size() + 1, kLabelWidth), ' ');
    return out;
}

std::string shownText(const Answer& answer) {
    return answer ? escapeText(*answer, kTextLimit) : std::string("(null pointer)");
}

std::string peakLine(int channel, const Answer& answer) {
    std::string line = label("ch " + std::to_string(channel));
    const auto value = answer ? readNumber(*answer) : std::nullopt;
    if (value) line += meterBar(*value, kBarWidth) + "  ";
    return line + shownText(answer);
}

// Sleeps until `until`, waking often enough to notice Ctrl-C; false when
// interrupted.
bool sleepUntil(Clock::time_point until) {
    while (!interrupted()) {
        const auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
    return false;
}

// Cursor hidden while the view is redrawn, shown again at the end however
// the watch ends.
class TerminalView {
public:
    explicit TerminalView(bool terminal) : terminal_(terminal) {
        if (terminal_) writeTerminal("\x1b[?25l");
    }
    ~TerminalView() {
        if (terminal_) {
            writeTerminal("\x1b[?25h");
            restoreTerminal();
        }
    }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // False once standard output no longer takes what is written.
    bool write(const std::string& text) {
        if (terminal_) return writeTerminal(text);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

    bool draw(const std::vector<std::string>& lines, double seconds, long frame) {
        std::string out;
        if (terminal_) {
            if (drawnLines_ > 0) out += "\r\x1b[" + std::to_string(drawnLines_) + "A";
            for (const std::string& line : lines) out += "\x1b[2K" + line + "\n";
            drawnLines_ = lines.size();
        } else {
            char head[64];
            std::snprintf(head, sizeof head, "-- frame %ld at %.3f s\n", frame, seconds);
            out += head;
            for (const std::string& line : lines) out += line + "\n";
        }
        return write(out);
    }

private:
    bool terminal_;
    std::size_t drawnLines_ = 0;
};

int watch(const std::string& modulePath, const WatchOptions& options) {
    const auto module = loadModule(modulePath);
    if (!module) return kExitLoadFailed;
    const Exports exports(*module);
    if (!requireExports(exports, {Export::init, Export::dllstartup, Export::dllshutdown, Export::ChannelPeak,
                                  Export::SystemVolume, Export::SystemMute, Export::ChannelCount,
                                  Export::VolumeRange, Export::HardwareFlags}))
        return kExitMissingExport;
    if (readQueryList(exports).empty()) {
        std::fprintf(stderr, "probe: the module answers no query list\n");
        return kExitNoQueryList;
    }
    const ExportInfo& peak = host::exportInfo(Export::ChannelPeak);
    const ExportInfo& channelCount = host::exportInfo(Export::ChannelCount);
    const ExportInfo* const facts[] = {&host::exportInfo(Export::SystemVolume), &host::exportInfo(Export::SystemMute),
                                       &channelCount, &host::exportInfo(Export::VolumeRange),
                                       &host::exportInfo(Export::HardwareFlags)};
    catchInterrupts();

    // The channel count comes from an instance of its own, ended before the
    // meters start so that theirs take the slots from 0 upward.
    Answer count;
    {
        Instance counter(exports);
        if (counter.handle() == nullptr) {
            std::fprintf(stderr, "probe: dllstartup answered a null handle\n");
            return kExitNullAnswer;
        }
        count = callQuery(exports, channelCount, counter.handle(), {});
    }
    const auto countValue = count ? readNumber(*count) : std::nullopt;
    const int channels = countValue && *countValue >= 1 ? static_cast<int>(std::min(*countValue, 1e6)) : 0;
    const int metered = std::min(channels, kMaxMeteredChannels);

    std::vector<std::unique_ptr<Instance>> meters;
    for (int channel = 0; channel < metered; ++channel) meters.push_back(std::make_unique<Instance>(exports));
    const Instance factsInstance(exports);  // holds no slot when eight meters run; these queries need none
    if (factsInstance.handle() == nullptr ||
        std::any_of(meters.begin(), meters.end(), [](const auto& m) { return m->handle() == nullptr; })) {
        std::fprintf(stderr, "probe: dllstartup answered a null handle\n");
        return kExitNullAnswer;
    }

    const bool terminal = startTerminalOutput();
    TerminalView view(terminal);
    std::string head = "probe watch: " + escapeText(modulePath) + ", every " + std::to_string(options.intervalMs) +
                       " ms, " + (terminal ? "Ctrl-C ends\n" : "plain lines\n");
    if (metered == 0)
        head += "no channel meters: ChannelCount answers " + shownText(count) + "\n";
    else if (channels > metered)
        head += "metering channels 0 to " + std::to_string(metered - 1) + " of the " + std::to_string(channels) +
                " that ChannelCount answers\n";
    if (!view.write(head)) return kExitOk;

    const auto start = Clock::now();
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    const bool timed = options.seconds >= 0;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timed ? options.seconds : 0));
    auto next = start;
    std::vector<std::string> lines;
    for (long frame = 1;; ++frame) {
        lines.clear();
        for (int channel = 0; channel < metered; ++channel)
            lines.push_back(peakLine(channel, callQuery(exports, peak, meters[channel]->handle(),
                                                        {std::to_string(channel)})));
        for (const ExportInfo* query : facts)
            lines.push_back(label(query->plain) + shownText(callQuery(exports, *query, factsInstance.handle(), {})));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!view.draw(lines, elapsed, frame) || interrupted()) break;

        next = std::max(next + interval, Clock::now());
        if (timed && next >= deadline) {
            sleepUntil(deadline);
            break;
        }
        if (!sleepUntil(next)) break;
    }
    return kExitOk;
}

}  // namespace

int runWatch(const std::string& modulePath, const WatchOptions& options) {
    const int code = watch(modulePath, options);  // instances ended, module unloaded
    cleanupFinished();
    return code;
}

}  // namespace probe
