// probe: loads the Sondrel module the way its host does, and shows what the
// module answers.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tools/probe/commands.h"
#include "tools/probe/console.h"
#include "tools/probe/output.h"
#include "plugin/version.h"
#include "tools/probe/text.h"

namespace {

using probe::print;
using probe::printError;

// Each command's usage, shown by `probe MODULE COMMAND --help`; together
// with the rest, by `probe --help`.
constexpr const char kInfoUsage[] =
    "usage: probe MODULE info\n"
    "  The query list, each query's parameter labels, the eight info texts and\n"
    "  the type number, then every export by its plain name; on Windows also\n"
    "  each decorated name (_name@bytes) and the version block. info reports\n"
    "  every problem it finds and exits with the lowest of their codes.\n";
constexpr const char kQueryUsage[] =
    "usage: probe MODULE query [--no-wait] NAME [TEXT...]\n"
    "  Starts one instance, calls query NAME with the TEXTs as its parameter\n"
    "  texts (the ones not given are empty, which selects their defaults),\n"
    "  prints the answer and ends the instance. Options come before NAME; after\n"
    "  it every argument is a text. A freshly loaded module's meter reads\n"
    "  silence until the audio server delivers its first block (up to about 2 s\n"
    "  on a PulseAudio null sink), so before ChannelPeak probe polls the meter\n"
    "  on an instance of its own until a channel reads above 0, for at most\n"
    "  " SONDREL_TEXT_OF(PROBE_METER_WAIT_MS) " ms; --no-wait asks at once. When the module found no\n"
    "  playback device, the answer is printed, standard error says why, and the\n"
    "  exit code is 8.\n";
constexpr const char kWatchUsage[] =
    "usage: probe MODULE watch [--seconds N] [--interval MS] [--weighted] [--db]\n"
    "  The default playback device, live: the peak of each metered channel (up\n"
    "  to " SONDREL_TEXT_OF(SONDREL_PEAK_CHANNELS) ") with the volume, mute and device facts, redrawn every\n"
    "  MS milliseconds (default " SONDREL_TEXT_OF(PROBE_INTERVAL_MS) ") for N seconds of running time (time\n"
    "  stopped by Ctrl-Z does not count) or until Ctrl-C. On a terminal the view fits its\n"
    "  width and height and follows resizes and Ctrl-Z; plain lines when\n"
    "  standard output is not one.\n"
    "  --weighted  peaks weighted by the system volume and mute, as\n"
    "              ChannelPeak's \"use system vol. level\" gives them\n"
    "  --db        bars and values in dB of full scale (" SONDREL_TEXT_OF(PROBE_DECIBEL_FLOOR) " to 0)\n";
constexpr const char kDevicesUsage[] =
    "usage: probe MODULE devices\n"
    "  The active playback and recording devices, as the module finds them,\n"
    "  each with its name and ID: the settings file's Device= takes the ID, or\n"
    "  a part of the name (any case), and Flow=Capture chooses recording. The\n"
    "  module itself is not loaded. When the device list cannot be read, the\n"
    "  exit code is 9.\n";
constexpr const char kDiagnoseUsage[] =
    "usage: probe MODULE diagnose\n"
    "  A report to paste into a message about a problem: the settings file the\n"
    "  module reads (or where it looked, and files named almost so), the load\n"
    "  sequence step by step as the module runs it, each answer with its\n"
    "  name, the device chosen and why (or why there is none), the meter, the\n"
    "  audio backend, and then what each query answers with its default\n"
    "  parameters, from the module loaded as its host loads it. Exit code 0\n"
    "  when the report is whole, else the code of what stopped it.\n";
constexpr const char kUsageHead[] =
    "usage: probe MODULE COMMAND ...   (COMMAND: info, query, watch, devices or\n"
    "                                   diagnose; below)\n"
    "       probe MODULE COMMAND --help\n"
    "       probe --help | --version\n"
    "\n"
    "Loads MODULE (libsondrel.so, or Sondrel.dll under Windows) as its host does.\n"
    "Answers are shown with control characters escaped (\\n, \\t, \\x1b).\n"
    "\n";
constexpr const char kExitCodes[] =
    "\n"
    "exit codes:\n"
    "  0  done (a watch ended by Ctrl-C included)\n"
    "  1  the module cannot be loaded\n"
    "  2  bad command line\n"
    "  3  the module lacks an export that is needed\n"
    "  4  unknown query name\n"
    "  5  the module answers no query list (init gives null or the empty text)\n"
    "  6  a decorated export name leads to another address than the plain name\n"
    "  7  the module answered a null pointer (a text, or dllstartup's handle)\n"
    "  8  query: the module found no playback device\n"
    "  9  devices: the device list cannot be read\n"
    "  128 + N  a watch ended by signal N (SIGTERM 143, SIGHUP 129; on Windows\n"
    "           a closed console window gives 129)\n";

// Prints the message and gives the exit code, so that a caller can report and leave in a single
// return.
int usageError(const std::string& message) {
    printError("probe: %s; try 'probe --help'\n", message.c_str());
    return probe::kExitUsage;
}

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Uses write, not print, so that a percent sign in a usage text is never read as a format.
int showUsage(const char* usage) {
    probe::write(probe::Stream::Out, usage);
    return probe::kExitOk;
}

// "--name VALUE" or "--name=VALUE" at args[i]; advances i past the value.
bool optionValue(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
                 std::string_view& value) {
    const std::string_view arg = args[i];
    if (arg == name) {
        // A name with no argument after it answers false and leaves i where it was, so parseWatch
        // goes on to its last branch, which says that the option needs a value.
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
    }
    // The "=" must follow the name directly, so a longer word that merely starts with the name
    // does not match. For "--interval=20" the name is 10 characters long and the value starts at
    // 11, giving "20". "--interval=" matches with an empty value, which parseNumber then refuses.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// Takes the text only when the number fills all of it: "50ms" stops after two characters and is
// refused, as are an empty text, leading spaces and a number out of the type's range.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// Answers kExitOk when the options are filled in, -1 when help is asked for, or the usage code
// after printing an error. The arguments are read from left to right and the first bad one or the
// first --help decides. An option given twice keeps its last value.
int parseWatch(const std::vector<std::string_view>& args, probe::WatchOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view value;
        if (optionValue(args, i, "--seconds", value)) {
            // from_chars also reads "nan" and "inf". The two range tests would let nan through,
            // because every comparison with it is false, so isfinite has to be asked as well.
            if (!parseNumber(value, options.seconds) || !std::isfinite(options.seconds) || options.seconds < 0 ||
                options.seconds > 1e7)
                return usageError("--seconds wants a number of seconds, 0 or more");
        } else if (args[i] == "--weighted") {
            options.weighted = true;
        } else if (args[i] == "--db") {
            options.decibels = true;
        } else if (optionValue(args, i, "--interval", value)) {
            if (!parseNumber(value, options.intervalMs) || options.intervalMs < 1 || options.intervalMs > 3600000)
                return usageError("--interval wants whole milliseconds, 1 to 3600000");
        } else if (isHelp(args[i])) {
            return -1;
        } else {
            // Of the two options with values only a bare name at the end of the line gets here; an
            // option with a bad value was refused in its own branch above.
            const std::string message = args[i] == "--seconds" || args[i] == "--interval"
                                            ? std::string(args[i]) + " needs a value"
                                            : "unknown watch option " + probe::escapeText(args[i]);
            return usageError(message);
        }
    }
    return probe::kExitOk;
}

// Takes the arguments with the program's name at index 0, the module at 1 and the command at 2.
// The options that stand alone are tested before the count, since "probe --help" has only two
// arguments. Every path returns an exit code; the commands do their own reporting.
int run(const std::vector<std::string>& argv) {
    const std::size_t argc = argv.size();
    if (argc >= 2 && isHelp(argv[1])) {
        std::string usage = std::string(kUsageHead) + kInfoUsage + kQueryUsage + kWatchUsage + kDevicesUsage +
                            kDiagnoseUsage + kExitCodes;
        return showUsage(usage.c_str());
    }
    if (argc >= 2 && argv[1] == "--version") {
        print("probe %s\n", SONDREL_VERSION_TEXT);
        return probe::kExitOk;
    }
    // A single "-" passes as a module name. A module file whose name starts with a dash has to be
    // given with a path, such as "./-name.so".
    if (argc >= 2 && argv[1].size() > 1 && argv[1][0] == '-')
        return usageError("unknown option " + probe::escapeText(argv[1]));
    if (argc < 3) return usageError("a module and a command are needed");
    const std::string& module = argv[1];
    const std::string_view command = argv[2];
    // The views point into the strings of argv, which main keeps alive until run has returned.
    // Whatever is to outlive this call must be copied.
    const std::vector<std::string_view> rest(argv.begin() + 3, argv.end());

    if (command == "info") {
        // Help counts only as the sole argument; with anything beside it the line below refuses
        // the command.
        if (rest.size() == 1 && isHelp(rest[0])) return showUsage(kInfoUsage);
        if (!rest.empty()) return usageError("info takes nothing more");
        return probe::runInfo(module);
    }
    if (command == "query") {
        probe::QueryOptions options;
        std::size_t first = 0;  // options come before the name; the texts after it are any texts
        // Help and --no-wait are looked for only ahead of the name. After the name even "--help"
        // is a parameter text and goes to the query as it stands.
        if (first < rest.size() && isHelp(rest[first])) return showUsage(kQueryUsage);
        if (first < rest.size() && rest[first] == "--no-wait") {
            options.waitForMeter = false;
            ++first;
        }
        if (first >= rest.size()) return usageError("query needs the name of a query");
        // With "--no-wait ChannelPeak 1 0" first is 1, so the name is ChannelPeak and the texts
        // are "1" and "0". With no texts the range is empty: first is below rest.size() here, so
        // first + 1 is at most the end.
        const std::vector<std::string> texts(rest.begin() + first + 1, rest.end());
        return probe::runQuery(module, std::string(rest[first]), texts, options);
    }
    if (command == "devices") {
        if (rest.size() == 1 && isHelp(rest[0])) return showUsage(kDevicesUsage);
        if (!rest.empty()) return usageError("devices takes nothing more");
        // The module argument is still required by the count check above, but it is not used for
        // this command.
        return probe::runDevices();
    }
    if (command == "diagnose") {
        if (rest.size() == 1 && isHelp(rest[0])) return showUsage(kDiagnoseUsage);
        if (!rest.empty()) return usageError("diagnose takes nothing more");
        return probe::runDiagnose(module);
    }
    if (command == "watch") {
        probe::WatchOptions options;
        const int code = parseWatch(rest, options);
        // The negative code has to be caught before the next test, which would otherwise return it
        // as the exit code.
        if (code < 0) return showUsage(kWatchUsage);
        if (code != probe::kExitOk) return code;
        return probe::runWatch(module, options);
    }
    return usageError("unknown command " + probe::escapeText(command));
}

}  // namespace

namespace probe {

// Answers null after printing the reason, so callers only return kExitLoadFailed and print nothing
// more.
std::unique_ptr<Module> loadModule(const std::string& path) {
    std::string error;
    auto module = Module::open(path, error);
    if (!module) {
        // The platform's reason names the path too, and shows it the same
        // way; Windows leaves its "%1" for the path to the caller.
        const std::string shown = shownPath(path);
        std::string reason = shownPath(error);
        // The search goes on behind the inserted path. A path that itself holds "%1" is therefore
        // not replaced again, and the loop ends.
        for (std::size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at + shown.size()))
            reason.replace(at, 2, shown);
        printError("probe: cannot load module %s: %s\n", shown.c_str(), reason.c_str());
    }
    return module;
}

// Infers a missing device from the module's own answers. A channel count of 1 or more proves a
// device; a lower, unreadable or null count does not disprove one, so SystemMute is asked too, and
// only a null answer or a text starting with "Error" from it means no device. The instance must be
// a live one. When count is given it receives the ChannelCount answer, whichever way the result
// falls.
bool noPlaybackDevice(const Exports& exports, PluginInstance* instance, Answer* count) {
    const ExportInfo& channelCount = host::exportInfo(Export::ChannelCount);
    const ExportInfo& systemMute = host::exportInfo(Export::SystemMute);
    // Without both exports nothing can be inferred, so the answer is false, which callers read as
    // no missing device, and count is left untouched.
    if (exports.raw(channelCount.id) == nullptr || exports.raw(systemMute.id) == nullptr) return false;
    const Answer channels = callQuery(exports, channelCount, instance, {});
    if (count != nullptr) *count = channels;
    const auto value = channels ? readNumber(*channels) : std::nullopt;
    if (value && *value >= 1) return false;
    const Answer mute = callQuery(exports, systemMute, instance, {});
    return !mute || mute->rfind("Error", 0) == 0;
}

// Prints every missing export before answering, so that one run shows them all; the caller chooses
// the exit code.
bool requireExports(const Exports& exports, std::initializer_list<Export> needed) {
    const std::vector<Export> missing = exports.missing(needed);
    for (Export id : missing) printError("probe: the module does not export %s\n", host::exportInfo(id).plain);
    return missing.empty();
}

}  // namespace probe

int main(int argc, char** argv) {
    try {
        // Reading the arguments stands inside the try too, so an exception thrown there is also
        // printed and turned into an exit code instead of ending the process abruptly.
        return run(probe::commandLineArguments(argc, argv));
    } catch (const std::exception& failure) {
        probe::printError("probe: %s\n", failure.what());
        return probe::kExitUsage;
    }
}
