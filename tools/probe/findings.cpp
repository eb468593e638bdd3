/*
 * Gathers what probe's commands report: which settings file is read, which devices exist, how the
 * load goes and why no device is found. findSettings fills a SettingsFinding, settingsLines turns
 * it into text, and its settings feed walkLoad and streamMeterLine. Those two work on the one
 * shared audioEndpoint, opening it, copying what they need and closing it before they return, so
 * they must run one after the other. The device helpers take COM objects from the caller and hand
 * back plain UTF-8 strings, which stay valid after the objects are released. whyNoDevice chains
 * the settings search and the walk into one answer.
 */
#include "tools/probe/findings.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "tools/probe/console.h"
#include "platform/com_ref.h"
#include "endpoint/device_choice.h"
#include "tools/probe/output.h"
#include "platform/com_library.h"
#include "tools/probe/text.h"
#include "text/wide_text.h"

namespace probe {

namespace fs = std::filesystem;

namespace {

// Goes through u8string because a path built from a plain std::string is read in the platform's
// narrow encoding, which on Windows need not be UTF-8 and would garble names beyond ASCII.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The way back from pathOf. path::string() would convert to the narrow encoding on Windows and
// could fail on letters it lacks.
std::string utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Changes A to Z only. The bytes of other UTF-8 letters stay as they are, so two names that differ
// in the case of an accented letter count as different. It needs no locale and keeps the length,
// which the cutting of ".txt" relies on.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string quoted(const std::string& text) { return "\"" + shownPath(text) + "\""; }

// The module's path as the module itself sees it once loaded: full, in the
// platform's own form.
std::string fullPath(const std::string& modulePath) {
    // With an error_code nothing is thrown; if the working folder cannot be found out, the path is
    // used as given. lexically_normal works on the text alone, so "a/./b/../c" becomes "a/c" and
    // links are not followed.
    std::error_code failed;
    fs::path full = fs::absolute(pathOf(modulePath), failed);
    if (failed) return modulePath;
    full.make_preferred();
    return utf8Of(full.lexically_normal());
}

// The files of a folder, by name (UTF-8); none when it cannot be read.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an iterator equal to end, and a failing increment ends
    // the loop; the names collected up to then are kept.
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed))
        names.push_back(utf8Of(it->path().filename()));
    // A directory is listed in no particular order, so sorting keeps the notes in the same order
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Files whose names come close to the settings file's names: another case
// (which counts on a system that tells cases apart), or ".txt" added (which
// Notepad does).
void noteNearMisses(const fs::path& folder, const std::vector<std::string>& wanted, std::vector<std::string>& notes) {
    // The name to rename to: the wanted one of that name in any case, the
    // one of the same case first.
    auto renameTo = [&](const std::string& base) {
        // The exact name is searched in a pass of its own before case is ignored. A file that
        // already has a wanted name is thus answered with that very name, and the case note below
        // stays away. An empty string means that no name fits.
        for (const std::string& want : wanted)
            if (want == base) return want;
        for (const std::string& want : wanted)
            if (lowered(want) == lowered(base)) return want;
        return std::string();
    };
    for (const std::string& name : filesIn(folder)) {
        const std::string shown = quoted(utf8Of(folder / pathOf(name)));
        const std::string sameButCase = renameTo(name);
        // The length test keeps the subtraction from wrapping and leaves a file called just ".txt"
        // alone. With "a.ini" wanted, "A.INI.txt" loses its last four characters, and "A.INI" then
        // finds "a.ini".
        const std::string withoutTxt =
            name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".txt" ? renameTo(name.substr(0, name.size() - 4))
                                                                              : std::string();
        // A case difference wins over the .txt test, so a file gets at most one note.
        if (!sameButCase.empty() && sameButCase != name)
            notes.push_back("found " + shown + ", which is not read: the case of its letters differs from " +
                            sameButCase + ", and on this system the case counts; rename it to " + sameButCase);
        else if (!withoutTxt.empty())
            notes.push_back("found " + shown + ", which is not read: its name ends in .txt (Notepad adds it " +
                            "unless \"Save as type\" is \"All files\"); rename it to " + withoutTxt);
    }
}

// A folder's form for comparing: full, in the platform's form, case as
// given.
std::string folderKey(const fs::path& folder) {
    // Unlike lexically_normal, weakly_canonical follows links in the part of the path that exists,
    // so two routes to one folder give the same key. On failure the folder is compared as it was
    // given.
    std::error_code failed;
    fs::path full = fs::weakly_canonical(folder, failed);
    if (failed) full = folder;
    return utf8Of(full.lexically_normal());
}

}  // namespace

// Finds the settings file as the module would, then explains files that look right but are not
// read. The settings in the result are those of the file that was read, or the defaults if there
// was none.
SettingsFinding findSettings(const std::string& modulePath) {
    SettingsFinding finding;
    finding.modulePath = fullPath(modulePath);
    visitSettingsFiles(
        finding.modulePath.c_str(),
        [](const char* path, void* context) {
            // The lambda captures nothing and reaches the result through the context pointer. The
            // path is recorded before the attempt to read it, so lookedFor also holds the paths
            // that failed, in the order they were tried.
            auto& found = *static_cast<SettingsFinding*>(context);
            found.lookedFor.push_back(path);
            if (!readSettingsFile(path, found.settings)) return false;
            found.read = path;
            return true;
        },
        &finding);

    // The file names go into wanted before the path that was read is passed over, so the list is
    // complete for the comparisons below.
    std::vector<std::string> wanted;
    for (const std::string& path : finding.lookedFor) {
        wanted.push_back(utf8Of(pathOf(path).filename()));
        if (path == finding.read) continue;
        // A path that does not exist is the usual case and gets no note, whether the library
        // reports it as an error or as a status.
        std::error_code failed;
        const fs::file_status status = fs::status(pathOf(path), failed);
        if (failed || !fs::exists(status)) continue;
        // status follows links, so a link to an ordinary file passes as a file, while a link to a
        // folder is reported here.
        if (!fs::is_regular_file(status))
            finding.notes.push_back(quoted(path) + " is there but is no file (a folder, a device, or a link to one): "
                                    "it is not read");
        else
            finding.notes.push_back(quoted(path) + " is there but cannot be read (its permissions?): it is not read");
    }
    // Once a file has been read, near misses explain nothing. With no path looked for, there are
    // no names to compare with either. Notes made by the loop above are still returned.
    if (!finding.read.empty() || finding.lookedFor.empty()) return finding;

    const fs::path moduleFolder = pathOf(finding.modulePath).parent_path();
    noteNearMisses(moduleFolder, wanted, finding.notes);
    // A file beside probe rather than beside the module.
    const std::string program = programPath();
    if (!program.empty()) {
        const fs::path probeFolder = pathOf(program).parent_path();
        // When probe lies in the module's folder, noteNearMisses has already covered its files;
        // without this test they would be reported a second time as lying in the wrong place.
        if (folderKey(probeFolder) != folderKey(moduleFolder)) {
            for (const std::string& name : filesIn(probeFolder)) {
                // Takes a wanted name in any case, with or without ".txt" at the end, since the
                // note is about the folder and not the spelling.
                const bool settingsName = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& want) {
                    return lowered(name) == lowered(want) || lowered(name) == lowered(want) + ".txt";
                });
                if (settingsName)
                    finding.notes.push_back("found " + quoted(utf8Of(probeFolder / pathOf(name))) +
                                            " beside probe, which is not read: the module reads the file in its own "
                                            "folder, " + quoted(utf8Of(moduleFolder)));
            }
        }
    }
    return finding;
}

// The first line is the outcome and the notes follow. runDiagnose puts its label before the first
// line only, so the outcome has to stay in front.
std::vector<std::string> settingsLines(const SettingsFinding& finding) {
    std::vector<std::string> lines;
    if (!finding.read.empty()) {
        lines.push_back("settings file: " + quoted(finding.read));
    } else if (finding.lookedFor.empty()) {
        lines.push_back("no settings file: the module's folder is not known");
    } else {
        std::string looked;
        for (const std::string& path : finding.lookedFor) looked += (looked.empty() ? "" : ", then ") + quoted(path);
        lines.push_back("no settings file (the settings' defaults hold): looked for " + looked);
    }
    for (const std::string& note : finding.notes) lines.push_back(note);
    return lines;
}

// Returns string literals, so callers may keep the pointer. The words are made to stand before
// "device" in a sentence.
const char* flowWord(DeviceFlow flow) { return flow == DeviceFlow::Capture ? "recording" : "playback"; }

namespace {

// Null is taken as an empty string, so a name property without text needs no check by the caller.
std::string utf8(const wchar_t* wide) {
    char text[1024];
    narrowToUtf8(wide ? wide : L"", text, sizeof text);
    return text;
}

// How many letters of part must change, come in or go for part to occur
// in name, letters compared as Device= compares them.
std::size_t distanceWithin(const std::string& name, const std::string& part) {
    wchar_t n[512], p[512];
    widenUtf8(name.c_str(), n, 512);
    widenUtf8(part.c_str(), p, 512);
    const std::size_t nl = std::wcslen(n), pl = std::wcslen(p);
    // Row i, column j holds the fewest changes that turn the first i letters of part into some
    // stretch of name ending at letter j. Only two rows are kept, as each needs just the one
    // before it. For part "Speekers" and name "Speakers" the cost stays 0 through "Spe", rises to
    // 1 where "e" meets "a", and stays 1 to the end.
    std::vector<std::size_t> before(nl + 1, 0), now(nl + 1, 0);  // row 0: part may start anywhere
    for (std::size_t i = 1; i <= pl; ++i) {
        // Column 0 has no letters of name to match, so all i letters of part have to go.
        now[0] = i;
        for (std::size_t j = 1; j <= nl; ++j) {
            const std::size_t change = before[j - 1] + (foldedLetter(p[i - 1]) == foldedLetter(n[j - 1]) ? 0 : 1);
            // The three choices are to keep or change a letter, to drop one of part, and to take
            // in one more of name.
            now[j] = std::min({change, before[j] + 1, now[j - 1] + 1});
        }
        // After the swap, before holds the row just finished, and the old row is overwritten in
        // the next round. That is why the result is read from before.
        std::swap(before, now);
    }
    // The smallest value of the whole last row, since part may end anywhere in name. An empty part
    // leaves row 0 and gives 0.
    return *std::min_element(before.begin(), before.end());
}

std::string namesList(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + quoted(name);
    return out;
}

// Why Device= found nothing: the devices of the flow, the closest names, and
// a device of the other flow that it would match.
std::string whyNoMatch(IMMDeviceEnumerator* enumerator, const ModuleSettings& settings) {
    const EDataFlow flow = settings.flow == DeviceFlow::Capture ? eCapture : eRender;
    const std::string device = settings.device.text;
    std::vector<ListedDevice> devices;
    HRESULT listed = S_OK;
    // The returned bool can be ignored: on failure the list is empty and listed holds the reason.
    listDevices(enumerator, flow, devices, listed);
    const std::string flowName = flowWord(settings.flow);
    std::string why = "Device=" + shownPath(device) + " is no device's ID and is in none of the " +
                      std::to_string(devices.size()) + " " + flowName + " devices' names";
    // The general sentence is replaced for a single device, where "none of the 1" would read
    // badly, and again when there is no device at all.
    if (devices.size() == 1)
        why = "Device=" + shownPath(device) + " is no device's ID and is not in the " + flowName + " device's name";
    if (devices.empty()) why = "Device=" + shownPath(device) + " is no device's ID, and there is no " + flowName + " device";
    // A failed listing also leaves devices empty, so the call's answer is added to tell it from a
    // system without devices. This has to happen before listed is used again for the other flow.
    if (FAILED(listed)) why += " (EnumAudioEndpoints answers " + resultText(listed) + ")";
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const ListedDevice& d : devices) ranked.emplace_back(distanceWithin(d.name, device), d.name);
    // Compares the distance alone and is stable, so equally close names keep the order in which
    // the system lists them.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> closest;
    // A name is close if at most half the setting's length, rounded up, has to change. "Speekers"
    // has 8 bytes, so (8 + 1) / 2 allows 4 changes. At most three names are given.
    for (const auto& [distance, name] : ranked)
        if (closest.size() < 3 && distance <= (device.size() + 1) / 2) closest.push_back(name);
    if (!closest.empty()) {
        why += "; the closest: " + namesList(closest);
    } else if (!devices.empty()) {
        // If nothing comes close, up to five names are listed as they come, and ", ..." shows that
        // there are more.
        std::vector<std::string> names;
        for (std::size_t i = 0; i < devices.size() && i < 5; ++i) names.push_back(devices[i].name);
        why += "; they are: " + namesList(names) + (devices.size() > 5 ? ", ..." : "");
    }
    // The other flow's devices: a name there is a Flow= to change.
    const DeviceFlow other = settings.flow == DeviceFlow::Capture ? DeviceFlow::Render : DeviceFlow::Capture;
    // If this listing fails, others is empty and the hint about Flow= is simply left out.
    std::vector<ListedDevice> others;
    listDevices(enumerator, other == DeviceFlow::Capture ? eCapture : eRender, others, listed);
    // walkLoad sends a setting that is too long elsewhere, so the text here has at most
    // kDeviceSettingRoom - 1 bytes. UTF-8 never widens to more units than it has bytes, so the
    // text and its terminator fit.
    wchar_t part[kDeviceSettingRoom];
    widenUtf8(device.c_str(), part, kDeviceSettingRoom);
    for (const ListedDevice& d : others) {
        wchar_t name[512];
        widenUtf8(d.name.c_str(), name, 512);
        if (nameContains(name, part)) {
            // One matching device is enough for the advice, so the loop ends at the first.
            why += std::string("; ") + quoted(d.name) + " is a " + flowWord(other) + " device: " +
                   (other == DeviceFlow::Capture ? "add the line Flow=Capture" : "take out the line Flow=Capture");
            break;
        }
    }
    return why;
}

// The whole value is compared and not single bits; a state without a word of its own becomes "not
// active".
const char* stateWord(DWORD state) {
    switch (state) {
    case DEVICE_STATE_UNPLUGGED: return "unplugged";
    case 0x2: return "disabled";  // DEVICE_STATE_DISABLED
    case 0x4: return "not present";  // DEVICE_STATE_NOTPRESENT
    default: return "not active";
    }
}

}  // namespace

// GetId hands over a string from the COM task allocator that the caller must free, so it is copied
// first and then freed. Failure gives an empty string, which listDevices never takes for the
// default device's ID.
std::string deviceIdOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id) return "";
    std::string text = utf8(id);
    comLibrary.coTaskMemFree(id);
    return text;
}

// Answers an empty string when the property store or the name cannot be had, so a device without a
// name is still listed by its ID.
std::string friendlyNameOf(IMMDevice* device) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return "";
    // Zeroed, the variant is VT_EMPTY, so clearing it below is also right when GetValue fails and
    // leaves it untouched.
    PROPVARIANT name{};
    std::string text;
    // The type is checked before pwszVal is read, because the value is a union. utf8 makes the
    // copy before propVariantClear frees the string.
    if (SUCCEEDED(store->GetValue(kPkeyDeviceFriendlyName, &name)) && name.vt == VT_LPWSTR) text = utf8(name.pwszVal);
    comLibrary.propVariantClear(&name);
    return text;
}

// Fills devices with the active devices of one flow. The list is emptied first, so a caller that
// gets false never sees entries of an earlier call; result then says which answer stopped it.
bool listDevices(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::vector<ListedDevice>& devices,
                 HRESULT& result) {
    devices.clear();
    std::string defaultId;
    {
        // Having no default device is not an error: defaultId stays empty and no device is marked.
        ComRef<IMMDevice> device;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put())) && device)
            defaultId = deviceIdOf(device.get());
    }
    ComRef<IMMDeviceCollection> collection;
    UINT count = 0;
    result = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put());
    // A success without a collection is turned into a failure, so that the next line does not call
    // through a null pointer.
    if (SUCCEEDED(result) && !collection) result = E_POINTER;
    if (SUCCEEDED(result)) result = collection->GetCount(&count);
    if (FAILED(result)) return false;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        // A device that cannot be fetched, for instance because it has just gone, is left out and
        // the rest are still listed. The list can therefore be shorter than count.
        if (FAILED(collection->Item(i, device.put())) || !device) continue;
        ListedDevice listed{friendlyNameOf(device.get()), deviceIdOf(device.get())};
        // Without the test for empty, a device whose ID cannot be read would equal an unreadable
        // or missing default and be marked wrongly.
        listed.isDefault = !listed.id.empty() && listed.id == defaultId;
        devices.push_back(listed);
    }
    return true;
}

// Gives the name and the number, as in "E_FAIL (0x80004005)". A code missing from the table is
// still told apart as failure or success by its sign.
std::string resultText(HRESULT result) {
    struct Named {
        HRESULT code;
        const char* name;
    };
    static const Named kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_FAIL, "E_FAIL"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {static_cast<HRESULT>(0x80070005u), "E_ACCESSDENIED"},
        {E_NOTFOUND, "E_NOTFOUND"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {static_cast<HRESULT>(0x800401F0u), "CO_E_NOTINITIALIZED"},
        {static_cast<HRESULT>(0x80010106u), "RPC_E_CHANGED_MODE"},
        {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
        {static_cast<HRESULT>(0x800706BAu), "RPC_S_SERVER_UNAVAILABLE"},
        {AUDCLNT_E_DEVICE_INVALIDATED, "AUDCLNT_E_DEVICE_INVALIDATED"},
        {AUDCLNT_E_SERVICE_NOT_RUNNING, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
        {static_cast<HRESULT>(0x88890001u), "AUDCLNT_E_NOT_INITIALIZED"},
        {static_cast<HRESULT>(0x88890006u), "AUDCLNT_E_WRONG_ENDPOINT_TYPE"},
        {static_cast<HRESULT>(0x8889000Au), "AUDCLNT_E_DEVICE_IN_USE"},
        {static_cast<HRESULT>(0x88890008u), "AUDCLNT_E_UNSUPPORTED_FORMAT"},
    };
    char code[16];
    // The cast through DWORD matters where unsigned long has 64 bits: a negative HRESULT would
    // otherwise be widened with its sign and print 16 digits instead of 8.
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(static_cast<DWORD>(result)));
    for (const Named& named : kNames)
        if (named.code == result) return std::string(named.name) + " (" + code + ")";
    return std::string(FAILED(result) ? "failure " : "success ") + code;
}

// Runs the module's own opening code once with its steps recorded, then turns the outcome into
// text. There must be no return between openAudioEndpoint and closeAudioEndpoint, or the shared
// endpoint would stay open for the next caller.
LoadWalk walkLoad(const ModuleSettings& settings) {
    LoadWalk walk;
    openAudioEndpoint(settings, &walk.steps);
    const AudioEndpoint& e = audioEndpoint;
    const std::string flow = flowWord(settings.flow);
    const std::string device = settings.device.text;
    const LoadSteps& steps = walk.steps;
    // Whether a device is held decides between the two halves: the first says why this device was
    // chosen, the second why there is none. Both go by steps.found.
    if (e.endpointDevice) {
        walk.opened = true;
        walk.deviceName = friendlyNameOf(e.endpointDevice.get());
        walk.deviceId = deviceIdOf(e.endpointDevice.get());
        switch (steps.found) {
        case DeviceFound::ById: walk.why = "Device= is its ID"; break;
        case DeviceFound::ByName:
            walk.why = "the first active " + flow + " device whose name contains Device=" + shownPath(device);
            break;
        default: walk.why = "the default " + flow + " device (no Device= in the settings)"; break;
        }
    } else {
        switch (steps.found) {
        // This case comes apart from the default one because whyNoMatch needs the enumerator, and
        // here there is none.
        case DeviceFound::NotLooked:
            walk.why = "the audio system gives no device enumerator (CoCreateInstance answers " +
                       resultText(steps.createEnumerator.result) + ")";
            break;
        case DeviceFound::Default:
            walk.why = "there is no default " + flow + " device; " + noDeviceHint(settings.flow == DeviceFlow::Capture);
            break;
        case DeviceFound::IdNotActive:
            walk.why = "Device=" + shownPath(device) + " is the ID of a device that is " + stateWord(steps.deviceState);
            break;
        case DeviceFound::ListFailed:
            walk.why = "the " + flow + " devices cannot be listed (EnumAudioEndpoints answers " +
                       resultText(steps.findDevice.result) + ")";
            break;
        default:
            // A setting that is too long is answered by its length, without searching the devices
            // for it.
            walk.why = settings.device.tooLong
                           ? "Device= is longer than " + std::to_string(kDeviceSettingRoom - 1) +
                                 " bytes, so it names no device"
                           : whyNoMatch(e.deviceEnumerator.get(), settings);
            break;
        }
    }
    // These are copies, since the walk is read after the endpoint has been closed.
    walk.volumeMinDb = e.volumeMinDb;
    walk.volumeMaxDb = e.volumeMaxDb;
    walk.volumeIncrementDb = e.volumeIncrementDb;
    walk.meteringChannels = e.meteringChannelCount;
    // One buffer serves all the readings below. Each push_back builds its own string, so the next
    // snprintf may overwrite it.
    char number[64];
    if (e.endpointVolume) {
        BOOL muted = 0;
        HRESULT result = e.endpointVolume->GetMute(&muted);
        walk.readings.push_back("GetMute: " + resultText(result) + (SUCCEEDED(result) ? muted ? ", muted" : ", not muted" : ""));
        float level = 0;
        result = e.endpointVolume->GetChannelVolumeLevel(0, &level);
        // Formatted in any case but added only on success; a level of -12.5 gives ", -12.50 dB".
        std::snprintf(number, sizeof number, ", %.2f dB", level);
        walk.readings.push_back("GetChannelVolumeLevel(channel 0): " + resultText(result) +
                                (SUCCEEDED(result) ? number : ""));
    }
    if (e.audioMeter) {
        float peaks[64] = {};
        // Capped at the size of peaks, so a device with more channels cannot make the call write
        // past the array. With 0 channels the call is left out and the line reads S_OK without
        // values.
        const UINT count = std::min<UINT>(e.meteringChannelCount, 64);
        HRESULT result = count ? e.audioMeter->GetChannelsPeakValues(count, peaks) : S_OK;
        std::string values;
        for (UINT c = 0; c < count && SUCCEEDED(result); ++c) {
            // The first value starts with a comma and the others with a space, so 0.5 and 0.25
            // give ", 0.500000 0.250000" after the result.
            std::snprintf(number, sizeof number, "%s%.6f", c ? " " : ", ", peaks[c]);
            values += number;
        }
        walk.readings.push_back("GetChannelsPeakValues: " + resultText(result) + values);
        DWORD mask = 0;
        result = e.audioMeter->QueryHardwareSupport(&mask);
        std::snprintf(number, sizeof number, ", mask %lu", static_cast<unsigned long>(mask));
        walk.readings.push_back("QueryHardwareSupport: " + resultText(result) + (SUCCEEDED(result) ? number : ""));
    }
    // Comes after the last use of e, whose interfaces are given up here. streamMeterLine can then
    // open the endpoint afresh.
    closeAudioEndpoint();
    return walk;
}

// Says what the readings come from when a capture stream may be involved, by really opening one.
// It must not be called while another user holds audioEndpoint, because it opens and closes it.
std::string streamMeterLine(const ModuleSettings& settings) {
    // With these two values no stream is asked for. The empty string tells showLoad to describe
    // the endpoint's own meter, and nothing has been opened yet that would need closing.
    if (settings.meter == MeterChoice::Endpoint && settings.level == LevelKind::Peak) return {};
    openAudioEndpoint(settings);
    const AudioEndpoint& e = audioEndpoint;
    std::string text;
    if (!e.endpointDevice) {
        text = "none: no device";
    } else if (!meterFromStream(e)) {
        text = "the device's own peak meter (Meter=Auto, and the device has one)";
    } else {
        // The stream is really opened, and meter.source() then tells what it reads from; result is
        // needed for the failure text and for the details below.
        const HRESULT result = openStreamMeter(e);
        const CaptureMeter& meter = e.captureMeter;
        // The name is copied here while the meter is still open; the text built from it outlives
        // the closing below.
        char monitor[512];
        narrowToUtf8(meter.monitorName(), monitor, sizeof monitor);
        switch (meter.source()) {
        case MeterSource::loopback: text = "the playback device's loopback stream"; break;
        case MeterSource::monitor: text = "the recording device " + quoted(monitor) + " (no loopback here)"; break;
        case MeterSource::recording: text = "the recording device itself"; break;
        default:
            text = "a capture stream of the device, which cannot be opened: " + resultText(result) +
                   (monitor[0] ? " (the last tried: " + quoted(monitor) + ")" : "");
            break;
        }
        // Channels and the kind of level are added only for a stream that opened, because a failed
        // one has none to report.
        if (SUCCEEDED(result)) {
            text += ", " + std::to_string(meter.channels()) + " channels, ";
            text += settings.level == LevelKind::Rms ? "RMS over " + std::to_string(settings.windowMs) + " ms"
                                                     : "the peak since each channel's last reading";
        }
    }
    // Every path after the opening above ends here, also the one without a device. The stream
    // meters are closed before the endpoint whose device they read.
    closeStreamMeters();
    closeAudioEndpoint();
    return text;
}

// Explains to a user why the module reports no device, by repeating the settings search and the
// load within probe.
NoDevice whyNoDevice(const std::string& modulePath) {
    const SettingsFinding finding = findSettings(modulePath);
    NoDevice none{settingsLines(finding), finding.settings.flow, {}};
    const LoadWalk walk = walkLoad(finding.settings);
    // If the walk does open a device, the settings are not the cause. The text then names that
    // device and points to the time of loading as a possible reason.
    none.why = walk.opened ? "probe opens " + quoted(walk.deviceName) + " now (" + walk.why +
                                 "): it may have come after the module was loaded"
                           : walk.why;
    return none;
}

}  // namespace probe
