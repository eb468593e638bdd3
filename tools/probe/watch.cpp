// probe MODULE watch: the default playback device, live, through the
// module's queries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/probe/commands.h"
#include "tools/probe/output.h"
#include "tools/probe/console.h"
#include "tools/probe/findings.h"
#include "tools/probe/text.h"

namespace probe {

namespace {

using Clock = std::chrono::steady_clock;

// Time spent stopped by Ctrl-Z, which the watch's running time leaves out.
Clock::duration gStopped{};

void stopCounted() {
    const auto stop = Clock::now();
    stopUntilContinued();
    gStopped += Clock::now() - stop;
}

constexpr int kBarWidth = 40;
constexpr int kMinBarWidth = 4;
constexpr std::size_t kLabelWidth = 14;
constexpr std::size_t kTextLimit = 60;  // what plain lines show of a long answer
constexpr std::size_t kPlainColumns = 80;

std::string label(const std::string& name) {
    std::string out = name;
    out.resize(std::max(out.size() + 1, kLabelWidth), ' ');
    return out;
}

std::string shownText(const Answer& answer) {
    return answer ? escapeText(*answer, kTextLimit) : std::string("(null pointer)");
}

// One line of the view: a label and an answer, a bar before it when the
// answer is a number; or, without a label, a note that wraps.
struct ViewLine {
    std::string label;
    std::string text;
    std::optional<double> percent;
};

// The line in at most `columns` cells: the bar narrows first, then goes,
// then the text is cut.
std::string fitLine(const ViewLine& line, std::size_t columns, bool decibels) {
    std::string value = line.text;
    if (line.percent && decibels) value = decibelText(*line.percent).value_or(value);
    std::string out = label(line.label);
    if (line.percent) {
        const std::size_t used = out.size() + 2 + 2 + columnsOf(value);  // brackets and the gap
        const int cells = columns > used ? static_cast<int>(std::min<std::size_t>(columns - used, kBarWidth)) : 0;
        if (cells >= kMinBarWidth)
            out += (decibels ? decibelBar(*line.percent, cells) : meterBar(*line.percent, cells)) + "  ";
    }
    return fitColumns(out + value, columns);
}

// The watch on a terminal: drawn on the terminal's alternate screen from its
// top row, every line fitted to the width and the view to the height, so
// that nothing wraps or scrolls and no frame leaves a copy behind. Ctrl-Z
// and the end give the normal screen back with the cursor shown; the end
// then prints the last frame there once.
class TerminalScreen {
public:
    TerminalScreen() { take(); }
    ~TerminalScreen() {
        if (shown_) giveBack();
        std::string out;
        for (const std::string& line : lastFrame_) out += line + "\n";
        writeTerminal(out);
        restoreTerminal();
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Between frames: gives the terminal back for Ctrl-Z and takes it again
    // after the continue; holds back while the job runs in the background.
    // True when the view needs drawing again now.
    bool followJobControl() {
        bool changed = false;
        if (takeStopRequest()) {
            if (shown_) giveBack();
            stopCounted();
            changed = true;
        }
        if (takeRedrawRequest()) {
            clear_ = true;
            changed = true;
        }
        if (!drawsInForeground()) {
            if (shown_) giveBack();
        } else if (!shown_) {
            take();
            changed = true;
        }
        return changed;
    }

    // The lines fitted to the terminal's size; false once the output is gone.
    bool draw(const std::vector<std::string>& lines) {
        lastFrame_ = lines;
        if (!shown_) return true;
        const TerminalSize size = terminalSize();
        const std::size_t rows = static_cast<std::size_t>(std::max(size.rows, 1));
        std::vector<std::string> shown(lines.begin(), lines.begin() + std::min(lines.size(), rows));
        if (lines.size() > rows) {
            std::string& more = shown.back();
            more = std::to_string(lines.size() - rows + 1);
            more.insert(0, 1, '(');
            more += " more lines below; a taller terminal shows them)";
        }
        // Every row is written in full, padded with spaces, and the cursor
        // moves only by "\r\n" after going home: no console has to know
        // more escape codes than that, and rows that a shorter frame leaves
        // are blanked too.
        const std::size_t columns = columnsFor(size);
        if (!homeCursor(clear_)) return false;
        clear_ = false;
        std::string out;
        for (std::size_t i = 0; i < rows; ++i) {
            // The last column stays free: a line that filled it would wrap,
            // or leave the cursor waiting to, on some terminals.
            const std::string line = i < shown.size() ? fitColumns(shown[i], columns) : std::string();
            out += line;
            out.append(columns - columnsOf(line), ' ');
            if (i + 1 < rows) out += "\r\n";
        }
        return writeTerminal(out);
    }

    static std::size_t columnsFor(const TerminalSize& size) {
        return static_cast<std::size_t>(std::max(size.columns - 1, 1));
    }

private:
    void take() {
        writeTerminal("\x1b[?1049h\x1b[?25l");
        shown_ = true;
        clear_ = true;
    }
    void giveBack() {
        writeTerminal("\x1b[?25h\x1b[?1049l");
        shown_ = false;
    }

    bool shown_ = false;
    bool clear_ = true;
    std::vector<std::string> lastFrame_;
};

// Sleeps until `until`, later by the time stopped meanwhile, waking often
// enough to notice Ctrl-C, Ctrl-Z and size changes, and calls `redraw` at
// once after those; false when interrupted or when the output is gone.
template <class Redraw>
bool sleepUntil(Clock::time_point until, TerminalScreen* screen, Redraw&& redraw) {
    const Clock::duration stoppedBefore = gStopped;
    while (!interrupted()) {
        if (screen != nullptr) {
            if (screen->followJobControl() && !redraw()) return false;
        } else if (takeStopRequest()) {
            stopCounted();  // plain lines: nothing to give back
        }
        const auto now = Clock::now();
        const auto target = until + (gStopped - stoppedBefore);
        if (now >= target) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(target - now, std::chrono::milliseconds(20)));
    }
    return false;
}

// The lines of one frame at the given width: notes wrapped, the headings
// and the others cut.
std::vector<std::string> layout(const std::vector<std::string>& notes, const std::vector<std::string>& headings,
                                const std::vector<ViewLine>& lines, std::size_t columns, bool decibels) {
    std::vector<std::string> out;
    for (const std::string& note : notes)
        for (std::string& piece : wrapColumns(note, columns)) out.push_back(std::move(piece));
    for (const std::string& heading : headings) out.push_back(fitColumns(heading, columns));
    for (const ViewLine& line : lines) out.push_back(fitLine(line, columns, decibels));
    return out;
}

// "...native/libsondrel.so  1.2 s, every 50 ms, Ctrl-C ends": the path
// gives way first, from its beginning.
std::string terminalHead(const std::string& path, double seconds, int intervalMs, std::size_t columns) {
    char status[96];
    std::snprintf(status, sizeof status, "%.1f s, every %d ms, Ctrl-C ends", seconds, intervalMs);
    const std::size_t statusColumns = std::strlen(status);
    constexpr std::size_t kMinPath = 12;
    if (columns >= statusColumns + 2 + kMinPath)
        return fitKeepingEnd(path, columns - statusColumns - 2) + "  " + status;
    return fitColumns(status, columns);
}

int watch(const std::string& modulePath, const WatchOptions& options) {
    const auto module = loadModule(modulePath);
    if (!module) return kExitLoadFailed;
    const Exports exports(*module);
    if (!requireExports(exports, {Export::init, Export::dllstartup, Export::dllshutdown, Export::ChannelPeak,
                                  Export::SystemVolume, Export::SystemMute, Export::ChannelCount,
                                  Export::VolumeRange, Export::HardwareFlags}))
        return kExitMissingExport;
    if (readQueryList(exports).empty()) {
        printError("probe: the module answers no query list\n");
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
    bool noDevice = false;
    {
        Instance counter(exports);
        if (counter.handle() == nullptr) {
            printError("probe: dllstartup answered a null handle\n");
            return kExitNullAnswer;
        }
        noDevice = noPlaybackDevice(exports, counter.handle(), &count);
    }
    const auto countValue = count ? readNumber(*count) : std::nullopt;
    const int channels = countValue && *countValue >= 1 ? static_cast<int>(std::min(*countValue, 1e6)) : 0;
    const int metered = std::min(channels, kMaxMeteredChannels);

    std::vector<std::unique_ptr<Instance>> meters;
    for (int channel = 0; channel < metered; ++channel) meters.push_back(std::make_unique<Instance>(exports));
    const Instance factsInstance(exports);  // holds no slot when eight meters run; these queries need none
    if (factsInstance.handle() == nullptr ||
        std::any_of(meters.begin(), meters.end(), [](const auto& m) { return m->handle() == nullptr; })) {
        printError("probe: dllstartup answered a null handle\n");
        return kExitNullAnswer;
    }

    // Notes on what the view shows, before the lines: explanations, which
    // wrap, and headings for the options, which are cut like the lines.
    std::vector<std::string> notes;
    std::vector<std::string> headings;
    if (noDevice) {
        const NoDevice none = whyNoDevice(modulePath);
        notes.push_back(std::string("no ") + flowWord(none.flow) + " device: ChannelCount answers " + shownText(count) +
                        ", so there is nothing to meter; " + none.why + ".");
        notes.insert(notes.end(), none.settings.begin(), none.settings.end());
    } else if (metered == 0) {
        notes.push_back("no channel meters: ChannelCount answers " + shownText(count) +
                        "; the device has no peak meter");
    } else if (channels > metered) {
        notes.push_back("metering channels 0 to " + std::to_string(metered - 1) + " of the " +
                        std::to_string(channels) + " that ChannelCount answers");
    }
    if (const std::string stream = streamMeterLine(findSettings(modulePath).settings); !stream.empty())
        headings.push_back("meter: " + stream);
    if (options.weighted) headings.push_back("peaks weighted by the system volume and mute");
    if (options.decibels)
        headings.push_back("bars in dB of full scale, " + std::to_string(static_cast<int>(kDecibelFloor)) + " to 0");
    const std::string weighting = options.weighted ? "1" : "0";

    const bool terminal = startTerminalOutput();
    std::optional<TerminalScreen> screen;
    if (terminal) {
        screen.emplace();
    } else {
        std::string head = "probe watch: " + shownPath(modulePath) + ", every " + std::to_string(options.intervalMs) +
                           " ms, plain lines\n";
        for (const std::string& note : notes) head += note + "\n";
        for (const std::string& heading : headings) head += heading + "\n";
        write(Stream::Out, head);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kExitOk;
    }

    const auto start = Clock::now();
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    const bool timed = options.seconds >= 0;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timed ? options.seconds : 0));
    auto next = start;
    std::vector<ViewLine> lines;
    double elapsed = 0;
    // The latest readings at the terminal's current size.
    const auto drawOnScreen = [&] {
        const std::size_t columns = TerminalScreen::columnsFor(terminalSize());
        std::vector<std::string> shown = layout(notes, headings, lines, columns, options.decibels);
        shown.insert(shown.begin(), terminalHead(shownPath(modulePath), elapsed, options.intervalMs, columns));
        return screen->draw(shown);
    };
    for (long frame = 1;; ++frame) {
        lines.clear();
        for (int channel = 0; channel < metered; ++channel) {
            const Answer answer =
                callQuery(exports, peak, meters[channel]->handle(), {std::to_string(channel), weighting});
            lines.push_back({"ch " + std::to_string(channel), shownText(answer),
                             answer ? readNumber(*answer) : std::nullopt});
        }
        for (const ExportInfo* query : facts)
            lines.push_back({query->plain, shownText(callQuery(exports, *query, factsInstance.handle(), {})), {}});
        elapsed = std::chrono::duration<double>(Clock::now() - start - gStopped).count();

        bool written = true;
        if (screen) {
            written = drawOnScreen();
        } else {
            char head[64];
            std::snprintf(head, sizeof head, "-- frame %ld at %.3f s\n", frame, elapsed);
            std::string out = head;
            for (const std::string& line : layout({}, {}, lines, kPlainColumns, options.decibels)) out += line + "\n";
            write(Stream::Out, out);
            written = std::fflush(stdout) == 0 && !std::ferror(stdout);
        }
        if (!written || interrupted()) break;

        next = std::max(next + interval, Clock::now());
        TerminalScreen* const view = screen ? &*screen : nullptr;
        if (timed && next >= deadline + gStopped) {
            sleepUntil(deadline + gStopped, view, drawOnScreen);
            break;
        }
        if (!sleepUntil(next, view, drawOnScreen)) break;
    }
    return kExitOk;
}

}  // namespace

int runWatch(const std::string& modulePath, const WatchOptions& options) {
    const int code = watch(modulePath, options);  // instances ended, module unloaded
    cleanupFinished();
    return code != kExitOk ? code : interruptExitCode();
}

}  // namespace probe
