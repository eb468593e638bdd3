// probe MODULE query NAME [TEXT...]: one call of one query on a fresh
// instance.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <string>

#include "tools/probe/commands.h"
#include "tools/probe/output.h"
#include "tools/probe/console.h"
#include "tools/probe/findings.h"
#include "tools/probe/text.h"

namespace probe {

namespace {

// Folds only A to Z and compares other bytes as they are, independent of the locale. It serves the
// "did you mean" hint, never the choice of the query.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

// This polls ChannelPeak, unweighted, on every
// metered channel of an instance of its own until one reads above 0, or
// until kMeterWaitMs have passed. The instance is kept while the caller's
// query runs, so that the caller's instance gets a slot of its own with a
// fall-off memory still at 0 and answers the live level.
std::unique_ptr<Instance> waitForMeter(const Exports& exports, const ExportInfo& peak) {
    const ExportInfo* channelCount = &host::exportInfo(Export::ChannelCount);
    // Null here, as for a null handle below, means that no polling took place; runQuery goes on
    // without it and does its own checks.
    if (exports.raw(channelCount->id) == nullptr) return nullptr;
    auto instance = std::make_unique<Instance>(exports);
    if (instance->handle() == nullptr) return nullptr;
    const Answer count = callQuery(exports, *channelCount, instance->handle(), {});
    const auto countValue = count ? readNumber(*count) : std::nullopt;
    // With no readable count, or a count below 1, there is no channel to poll, so the caller is
    // not kept waiting.
    if (!countValue || *countValue < 1) return instance;
    // The cap is applied while the count is still a double, so that a huge answer cannot overflow
    // the conversion to int.
    const int channels = static_cast<int>(std::min(*countValue, double{kMaxMeteredChannels}));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kMeterWaitMs);
    for (;;) {
        for (int channel = 0; channel < channels; ++channel) {
            const Answer answer = callQuery(exports, peak, instance->handle(), {std::to_string(channel), "0"});
            const auto value = answer ? readNumber(*answer) : std::nullopt;
            if (value && *value > 0) return instance;
        }
        // The time is checked only after a whole pass, so each channel is asked at least once. The
        // wait can run past the deadline by the last sleep and one pass.
        if (Clock::now() >= deadline) return instance;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Checks the name, the texts and the exports before it starts an instance, so a mistyped command
// never reaches dllstartup. Each failure prints its reason and returns a code of its own kind.
int runQuery(const std::string& modulePath, const std::string& name, const std::vector<std::string>& texts,
             const QueryOptions& options) {
    const auto module = loadModule(modulePath);
    if (!module) return kExitLoadFailed;
    const Exports exports(*module);
    if (!requireExports(exports, {Export::init})) return kExitMissingExport;

    // Only what the module lists is called, as the host does.
    const std::vector<std::string> queries = readQueryList(exports);
    if (queries.empty()) {
        printError("probe: the module answers no query list\n");
        return kExitNoQueryList;
    }
    bool listed = false;
    std::string sameButCase;
    for (const std::string& query : queries) {
        // Only an exact match counts. For "channelpeak" against a listed "ChannelPeak" the name
        // stays unknown, and the listed spelling is kept for the hint.
        if (query == name) listed = true;
        else if (equalIgnoringCase(query, name)) sameButCase = query;
    }
    if (!listed) {
        printError("probe: unknown query %s; the module's queries: %s\n", escapeText(name).c_str(),
                   escapeText(joined(queries)).c_str());
        if (!sameButCase.empty()) printError("probe: did you mean %s?\n", escapeText(sameButCase).c_str());
        return kExitUnknownQuery;
    }
    const ExportInfo* kind = findQuery(name);
    if (kind == nullptr) {
        printError("probe: the module lists %s, but probe does not know how to call it\n",
                   escapeText(name).c_str());
        return kExitUnknownQuery;
    }
    // callQuery must not be given more texts than the query takes, and this is where that is
    // ensured. Fewer are fine, as it fills in empty ones.
    if (texts.size() > static_cast<std::size_t>(kind->textCount)) {
        printError("probe: %s takes %d parameter texts, %lu given; try 'probe --help'\n", kind->plain,
                   kind->textCount, static_cast<unsigned long>(texts.size()));
        return kExitUsage;
    }
    // dllshutdown is required up front because Instance needs it to end what dllstartup began.
    if (!requireExports(exports, {Export::dllstartup, Export::dllshutdown, kind->id})) return kExitMissingExport;

    Answer answer;
    bool noDevice = false;
    {
        // Declared before instance, so it is destroyed after it: the polling instance lives
        // through the whole of the real query.
        const auto meterInstance =
            kind->id == Export::ChannelPeak && options.waitForMeter ? waitForMeter(exports, *kind) : nullptr;
        Instance instance(exports);
        if (instance.handle() == nullptr) {
            printError("probe: dllstartup answered a null handle\n");
            return kExitNullAnswer;
        }
        answer = callQuery(exports, *kind, instance.handle(), texts);
        // Asked after the query, so that these extra calls cannot come between the start of the
        // instance and the answer to be shown, and inside the block, while the handle is still
        // valid.
        noDevice = noPlaybackDevice(exports, instance.handle());
    }
    // A null answer is decided first, so it gives 7 even when there is no device either.
    if (!answer) {
        printError("probe: %s answered a null pointer\n", kind->plain);
        return kExitNullAnswer;
    }
    print("%s\n", escapeText(*answer).c_str());
    if (noDevice) {
        // Standard output may be buffered, so it is flushed to put the answer ahead of the
        // explanation when both streams go to the same place.
        std::fflush(stdout);
        const NoDevice none = whyNoDevice(modulePath);
        for (const std::string& line : none.settings) printError("probe: %s\n", line.c_str());
        printError("probe: the module found no %s device: %s\n", flowWord(none.flow), none.why.c_str());
        return kExitNoDevice;
    }
    return kExitOk;
}

}  // namespace probe
