// probe MODULE diagnose: a report a user can send. It reads the settings
// file the module reads, walks the module's load sequence with the module's
// own code (linked into probe), prints each step's answer, the device chosen
// and why, the meter and the audio backend, then loads the module as the
// host does and prints what each query answers.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "tools/probe/commands.h"
#include "tools/probe/findings.h"
#include "tools/probe/output.h"
#include "plugin/version.h"
#include "tools/probe/text.h"

#ifndef _WIN32
#include "platform/standin/backend.h"
#endif

namespace probe {

namespace {

// Field width of the label column. The longest label printed here, "following:", has 10
// characters, so two spaces are left before the text; a label of 12 or more would touch its text.
constexpr int kLabelColumns = 12;  // "settings:   "
// Width of the call names in the numbered steps. The longest, "GetDefaultAudioEndpoint(eCapture,
// eConsole)", takes 43 of the 46 columns; a longer one is not cut but pushes its answer out of
// line.
constexpr int kStepColumns = 46;

// An empty label is padded like the others, so further lines of the same topic stand under the
// first one's text. The text goes in as an argument and not as the format, so a percent sign in a
// path or device name prints as it is.
void line(const char* label, const std::string& text) {
    print("%-*s%s\n", kLabelColumns, label, text.c_str());
}

// The audio system the module's Core Audio calls reach: on Linux the
// backend that serves, chosen as the module chooses it, from the same
// environment.
std::string backendLine(DeviceFlow flow) {
#ifdef _WIN32
    (void)flow;
    return "Windows Core Audio (the system's own)";
#else
    // Unset and empty both count as no choice for the wording. The pointer itself is handed on
    // unchanged below, null included, so the choice is made from the same value the report names.
    const char* chosen = std::getenv(kStandinBackendVariable);
    std::string how;
    if (chosen && *chosen) {
        how = std::string(kStandinBackendVariable) + "=" + shownPath(chosen);
    } else {
        // The list of backends ends with a null pointer. With two of them the text becomes "the
        // first of A, B that opens a device".
        for (const StandinBackend* const* b = standinBackends; *b; ++b)
            how += (how.empty() ? "the first of " : ", ") + std::string(standinName(**b));
        how += " that opens a device";
    }
    // The question is asked for the flow in the settings, since the answer depends on it. A null
    // answer is reported as no backend opening a device of that flow.
    const StandinBackend* serving =
        standinServingBackend(standinBackendsNamed(chosen), flow == DeviceFlow::Capture ? eCapture : eRender);
    return "the stand-in for Core Audio, " +
           (serving ? std::string(standinName(*serving)) : "none: no backend opens a " + std::string(flowWord(flow)) +
                                                               " device") +
           " (" + how + ")";
#endif
}

// Only 1 takes the singular, so 0 reads "0 channels".
std::string channelsText(unsigned count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

// Where ChannelPeak's readings come from without Meter= and Level= (with
// them, streamMeterLine says).
std::string meterLine(const LoadWalk& walk) {
    if (!walk.opened) return "none: no device";
    // Whether the step ran is asked before its result, because the result means nothing for a step
    // that was skipped.
    if (!walk.steps.activateMeter.ran || FAILED(walk.steps.activateMeter.result))
        return "none: the device gives no peak meter (IAudioMeterInformation), so ChannelPeak answers "
               "\"Bad channel ID\" and ChannelCount 0 (Meter=Capture reads a capture stream instead)";
    return "the device's own peak meter (IAudioMeterInformation), " + channelsText(walk.meteringChannels);
}

// What a key's value means, where that needs saying.
std::string settingNote(std::string_view name, const ModuleSettings& s) {
    // Compares against the key names that forEachSetting hands out; a key with nothing to add gets
    // an empty string, so its value stands bare in the list.
    if (name == "FollowDefaultDevice") return s.followDefaultDevice ? " (follows the default device)" : "";
    if (name == "Device" && s.device.empty()) return " (the default device)";
    if (name == "Device" && s.device.tooLong) return " (no device has so long a name)";
    if (name == "Flow") return std::string(" (") + flowWord(s.flow) + ")";
    return "";
}

// Each key of the settings list with the value the module takes.
std::string settingsValues(const ModuleSettings& s) {
    std::string text;
    // The generic lambda is compiled once for each value type in the list. The branches have to be
    // "if constexpr": value.tooLong would not compile for a bool or an int, nor std::to_string for
    // a text. What is no bool, int or enum is taken as a text setting with the fields tooLong and
    // text, so a setting of a new type needs a branch of its own.
    forEachSetting(s, [&](std::string_view name, const auto& value, auto kind) {
        using Value = std::decay_t<decltype(value)>;
        text += (text.empty() ? "" : ", ") + std::string(name) + "=";
        if constexpr (std::is_same_v<Value, bool>)
            text += value ? "1" : "0";
        else if constexpr (std::is_same_v<Value, int>)
            text += std::to_string(value);
        else if constexpr (std::is_enum_v<Value>)
            text += std::string(decltype(kind)::word(value));
        else
            text += value.tooLong ? "(too long)" : value.text[0] ? shownPath(value.text) : "(empty)";
        text += settingNote(name, s);
    });
    return text;
}

// Prints one numbered step. Callers build extra before they know whether the step succeeded, so it
// is dropped here on failure; otherwise a failed GetVolumeRange would still show a range. The
// skipped text is used only when the step did not run.
void step(int number, const std::string& call, const LoadStep& result, const std::string& skipped,
          const std::string& extra = "") {
    const std::string text = result.ran ? resultText(result.result) + (SUCCEEDED(result.result) ? extra : "")
                                        : "not run: " + skipped;
    print("  %d %-*s%s\n", number, kStepColumns, call.c_str(), text.c_str());
}

// %g leaves out trailing zeros: -65.25 gives "-65.25 dB" and 0 gives "0 dB". Even the largest
// float stays well within the 32 bytes.
std::string decibels(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g dB", static_cast<double>(value));
    return text;
}

// Prints what walkLoad has already collected. The one part that still touches the audio system is
// streamMeterLine, which opens the endpoint again for itself; that works because walkLoad has
// closed it by then.
void showLoad(const SettingsFinding& settings, const LoadWalk& walk) {
    const LoadSteps& s = walk.steps;
    const std::string flow = flowWord(settings.settings.flow);
    const std::string dataFlow = settings.settings.flow == DeviceFlow::Capture ? "eCapture" : "eRender";
    print("The load, as the module runs it:\n");
    step(1, "CoInitialize", s.coInitialize, "");
    step(2, "CoCreateInstance(MMDeviceEnumerator)", s.createEnumerator, "");
    // The call named in step 3 follows from whether Device= is set, not from which call answered:
    // with a device given, the ID is tried and then the list of names.
    const std::string find = !settings.settings.device.empty()
                                 ? "GetDevice, EnumAudioEndpoints(" + dataFlow + ")"
                                 : "GetDefaultAudioEndpoint(" + dataFlow + ", eConsole)";
    step(3, find, s.findDevice, "no device enumerator");
    step(4, "Activate(IAudioEndpointVolume)", s.activateVolume, "no device");
    step(5, "GetVolumeRange", s.volumeRange, "no volume interface",
         ": " + decibels(walk.volumeMinDb) + " to " + decibels(walk.volumeMaxDb) + ", step " +
             decibels(walk.volumeIncrementDb));
    // If a device was opened and this step was still skipped, the settings ask for a capture
    // stream as the meter; without a device there was nothing to activate.
    step(6, "Activate(IAudioMeterInformation)", s.activateMeter,
         walk.opened ? "the capture stream meters (Meter=Capture or Level=RMS)" : "no device");
    step(7, "GetMeteringChannelCount", s.channelCount, "no meter interface",
         ": " + std::to_string(walk.meteringChannels));
    if (walk.opened)
        line("device:", "\"" + shownPath(walk.deviceName) + "\" (ID " + shownPath(walk.deviceId) + "): " + walk.why);
    else
        line("device:", "none: " + walk.why);
    // An empty answer means that neither Meter= nor Level= asks for a stream, and only then does
    // the endpoint's own meter from the walk describe the readings.
    const std::string stream = streamMeterLine(settings.settings);
    line("meter:", stream.empty() ? meterLine(walk) : stream);
    line("following:", settings.settings.followDefaultDevice
                           ? "on: the module follows the default " + flow + " device (and the device's return)"
                           : "off: the module measures the device it opens at load until it is unloaded");
    bool first = true;
    for (const std::string& reading : walk.readings) {
        line(first ? "readings:" : "", reading);
        first = false;
    }
}

// The module loaded as the host loads it: each query it lists, asked once
// with its default parameters.
int showAnswers(const std::string& modulePath) {
    print("What the queries answer (the module loaded as Trellane loads it, default parameters):\n");
    // Each failure from here on writes a "none" line into the report and returns its own exit
    // code, so both a reader and a script can tell how far the module got.
    const auto module = loadModule(modulePath);
    if (!module) {
        print("  none: the module cannot be loaded (standard error says why)\n");
        return kExitLoadFailed;
    }
    const Exports exports(*module);
    if (!requireExports(exports, {Export::init, Export::dllstartup, Export::dllshutdown})) {
        print("  none: the module lacks an export (standard error says which)\n");
        return kExitMissingExport;
    }
    const std::vector<std::string> queries = readQueryList(exports);
    if (queries.empty()) {
        print("  none: the module answers no query list\n");
        return kExitNoQueryList;
    }
    // Without an exported ChannelPeak there is nothing to wait for. The result is not read again,
    // but it is declared before instance, so whatever it owns outlives the queries below.
    const ExportInfo* peak = &host::exportInfo(Export::ChannelPeak);
    const auto meterInstance = exports.raw(peak->id) ? waitForMeter(exports, *peak) : nullptr;
    Instance instance(exports);
    if (instance.handle() == nullptr) {
        print("  none: dllstartup answered a null handle\n");
        return kExitNullAnswer;
    }
    // A query that probe cannot call gets a remark in place of an answer and the loop goes on; it
    // does not change the exit code. The null test on kind has to come first, as the next test
    // reads kind->id.
    for (const std::string& name : queries) {
        const ExportInfo* kind = findQuery(name);
        std::string answer;
        if (kind == nullptr)
            answer = "(probe does not know how to call it)";
        else if (exports.raw(kind->id) == nullptr)
            answer = "(not exported)";
        else
            answer = quoteAnswer(callQuery(exports, *kind, instance.handle(), {}));
        print("  %-15s%s\n", escapeText(name).c_str(), answer.c_str());
    }
    return kExitOk;
}

}  // namespace

// The exit code comes from showAnswers alone. A missing settings file or device is part of the
// report and not a failure of the command.
int runDiagnose(const std::string& modulePath) {
#ifdef _WIN32
    const char* platform = "Windows";
#else
    const char* platform = "Linux";
#endif
    print("Sondrel diagnosis by probe %s on %s\n", SONDREL_VERSION_TEXT, platform);
    const SettingsFinding settings = findSettings(modulePath);
    line("module:", "\"" + shownPath(settings.modulePath) + "\"");
    bool first = true;
    for (const std::string& text : settingsLines(settings)) {
        line(first ? "settings:" : "", text);
        first = false;
    }
    line("", settingsValues(settings.settings));
    line("backend:", backendLine(settings.settings.flow));
    // Pushes out what stdout holds before the walk starts, so the settings part of the report is
    // not lost if an audio call hangs or ends the process.
    std::fflush(stdout);
    // The walk runs on probe's own linked copy of the module's code and closes its endpoint before
    // the real module is loaded in showAnswers.
    const LoadWalk walk = walkLoad(settings.settings);
    showLoad(settings, walk);
    return showAnswers(modulePath);
}

}  // namespace probe
