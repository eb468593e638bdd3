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

#include "commands.h"
#include "text.h"

namespace {

constexpr const char kUsage[] =
    "usage: probe MODULE info\n"
    "       probe MODULE query [--no-wait] NAME [TEXT...]\n"
    "       probe MODULE watch [--seconds N] [--interval MS] [--weighted] [--db]\n"
    "       probe MODULE devices\n"
    "       probe --help\n"
    "\n"
    "Loads MODULE (libsondrel.so, or Sondrel.dll under Windows) as its host does.\n"
    "  info   the query list, each query's parameter labels, the eight info texts\n"
    "         and the type number, then every export by its plain name; on Windows\n"
    "         also each decorated name (_name@bytes) and the version block\n"
    "  query  starts one instance, calls query NAME with the TEXTs as its parameter\n"
    "         texts (the ones not given are empty, which selects their defaults),\n"
    "         prints the answer and ends the instance. A freshly loaded module's\n"
    "         meter reads silence until the audio server delivers its first block\n"
    "         (up to about 2 s on a PulseAudio null sink), so before ChannelPeak\n"
    "         probe polls the meter on an instance of its own until a channel reads\n"
    "         above 0, for at most 2.5 s; --no-wait asks at once\n"
    "  watch  the default playback device, live: the peak of each metered channel\n"
    "         (up to 8) with the volume, mute and device facts, redrawn every MS\n"
    "         milliseconds (default 50) for N seconds or until Ctrl-C. On a terminal\n"
    "         the view fits its width and height and follows resizes and Ctrl-Z;\n"
    "         plain lines when standard output is not one.\n"
    "         --weighted  peaks weighted by the system volume and mute, as\n"
    "                     ChannelPeak's \"use system vol. level\" gives them\n"
    "         --db        bars and values in dB of full scale (-60 to 0)\n"
    "  devices  the active playback and recording devices, as the module finds\n"
    "         them, each with its name and ID: the settings file's Device= takes\n"
    "         the ID, or a part of the name (any case), and Flow=Capture chooses\n"
    "         recording. The module itself is not loaded\n"
    "Answers are shown with control characters escaped (\\n, \\t, \\x1b).\n"
    "info reports every problem it finds and exits with the lowest of their codes.\n"
    "\n"
    "exit codes:\n"
    "  0  done (a watch ended by Ctrl-C included)\n"
    "  1  bad command line\n"
    "  2  the module cannot be loaded\n"
    "  3  the module lacks an export that is needed\n"
    "  4  unknown query name\n"
    "  5  the module answers no query list (init gives null or the empty text)\n"
    "  6  a decorated export name leads to another address than the plain name\n"
    "  7  the module answered a null pointer (a text, or dllstartup's handle)\n"
    "  8  the device list cannot be read\n";

int usageError(const char* message) {
    std::fprintf(stderr, "probe: %s\n\n%s", message, kUsage);
    return probe::kExitUsage;
}

// "--name VALUE" or "--name=VALUE" at args[i]; advances i past the value.
bool optionValue(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
                 std::string_view& value) {
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

template <class Number>
bool parseNumber(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

int parseWatch(const std::vector<std::string_view>& args, probe::WatchOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view value;
        if (optionValue(args, i, "--seconds", value)) {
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
        } else {
            const std::string message = args[i] == "--seconds" || args[i] == "--interval"
                                            ? std::string(args[i]) + " needs a value"
                                            : "unknown watch option " + probe::escapeText(args[i]);
            return usageError(message.c_str());
        }
    }
    return probe::kExitOk;
}

int run(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return probe::kExitOk;
    }
    if (argc < 3) return usageError("a module and a command are needed");
    const std::string module = argv[1];
    const std::string_view command = argv[2];
    const std::vector<std::string_view> rest(argv + 3, argv + argc);

    if (command == "info") {
        if (!rest.empty()) return usageError("info takes nothing more");
        return probe::runInfo(module);
    }
    if (command == "query") {
        probe::QueryOptions options;
        std::size_t first = 0;  // options come before the name; the texts after it are any texts
        if (first < rest.size() && rest[first] == "--no-wait") {
            options.waitForMeter = false;
            ++first;
        }
        if (first >= rest.size()) return usageError("query needs the name of a query");
        const std::vector<std::string> texts(rest.begin() + first + 1, rest.end());
        return probe::runQuery(module, std::string(rest[first]), texts, options);
    }
    if (command == "devices") {
        if (!rest.empty()) return usageError("devices takes nothing more");
        return probe::runDevices();
    }
    if (command == "watch") {
        probe::WatchOptions options;
        if (const int code = parseWatch(rest, options); code != probe::kExitOk) return code;
        return probe::runWatch(module, options);
    }
    const std::string message = "unknown command " + probe::escapeText(command);
    return usageError(message.c_str());
}

}  // namespace

namespace probe {

std::unique_ptr<Module> loadModule(const std::string& path) {
    std::string error;
    auto module = Module::open(path, error);
    // The platform's reason names the path too, and shows it the same way.
    if (!module)
        std::fprintf(stderr, "probe: cannot load module %s: %s\n", shownPath(path).c_str(), shownPath(error).c_str());
    return module;
}

bool requireExports(const Exports& exports, std::initializer_list<Export> needed) {
    const std::vector<Export> missing = exports.missing(needed);
    for (Export id : missing) std::fprintf(stderr, "probe: the module does not export %s\n", host::exportInfo(id).plain);
    return missing.empty();
}

}  // namespace probe

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "probe: %s\n", failure.what());
        return probe::kExitUsage;
    }
}
