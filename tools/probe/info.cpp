// probe MODULE info: what the host reads before it starts an instance, a
// check of the export table, and outside Windows the stand-in's backend that
// serves the module here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/probe/commands.h"
#include "tools/probe/findings.h"
#include "tools/probe/output.h"
#include "plugin/metadata.h"
#include "tools/probe/text.h"

#ifndef _WIN32
#include "platform/standin/backend.h"
#endif

namespace probe {

namespace {

// Gathers problems across the steps of info, so that a failing check does not stop the ones after
// it; runInfo returns the code that is left at the end.
class Report {
public:
    // Every problem is reported; the most basic one, the lowest code,
    // decides the exit code.
    void problem(ExitCode code) {
        // kExitOk is 0 and so below every problem code, which is why it needs its own test: by
        // comparison alone it would never be replaced. With a null answer (7) and then a missing
        // export (3) the code goes 0, 7, 3; another 7 after that leaves it at 3.
        if (code_ == kExitOk || code < code_) code_ = code;
    }
    ExitCode code() const { return code_; }

private:
    ExitCode code_ = kExitOk;
};

// Every entry point is looked up before it is called, since calling a missing one would jump to a
// null address. A missing one is passed over silently here, because showExports reports it. The
// getparam part depends on the init part: without a query list it has no names to ask for.
void showMetadata(const Exports& exports, Report& report) {
    std::vector<std::string> queries;
    if (exports.raw(Export::init) != nullptr) {
        const Answer list = copyAnswer(exports.fn.init());
        print("%-10s%s\n", "init", quoteAnswer(list).c_str());
        queries = readQueryList(exports);
        if (queries.empty()) {
            printError("probe: the module answers no query list\n");
            report.problem(kExitNoQueryList);
        }
        // A null answer also reads as an empty query list, so both problems are reported for it
        // and the exit code becomes 5, the lower of 5 and 7.
        if (!list) report.problem(kExitNullAnswer);
    }
    if (exports.raw(Export::getparam) != nullptr) {
        for (const std::string& name : queries) {
            const Answer labels = copyAnswer(exports.fn.getparam(name.c_str()));
            print("%-10s%-15s%s\n", "getparam", escapeText(name).c_str(), quoteAnswer(labels).c_str());
            if (!labels) report.problem(kExitNullAnswer);
        }
    }
    if (exports.raw(Export::getinfo) != nullptr) {
        for (std::uint32_t index = 0; index < kInfoTextCount; ++index) {
            const Answer text = copyAnswer(exports.fn.getinfo(index));
            print("%-10s%-3u%s\n", "getinfo", index, quoteAnswer(text).c_str());
            if (!text) report.problem(kExitNullAnswer);
        }
    }
    if (exports.raw(Export::dlltype) != nullptr)
        print("%-10s%d\n", "dlltype", static_cast<int>(exports.fn.dlltype()));
}

// Checks names and addresses only and calls nothing in the module. The plain names come first, so
// that the second loop can take a missing plain name as already reported.
void showExports(const Module& module, const Exports& exports, Report& report) {
    for (const ExportInfo& name : host::kExports) {
        const bool found = exports.raw(name.id) != nullptr;
        print("%-10s%-15s%s\n", "export", name.plain, found ? "found" : "MISSING");
        if (!found) {
            printError("probe: the module does not export %s\n", name.plain);
            report.problem(kExitMissingExport);
        }
    }
    if (!host::kDecoratedExportNames) return;
    for (const ExportInfo& name : host::kExports) {
        const host::RawFunction decorated = module.find(name.decorated);
        const host::RawFunction plain = exports.raw(name.id);
        if (decorated == nullptr) {
            print("%-10s%-18sMISSING\n", "decorated", name.decorated);
            printError("probe: the module does not export %s\n", name.decorated);
            report.problem(kExitMissingExport);
        } else if (plain == nullptr) {
            // The first loop has reported the missing plain name, so this line only notes it and
            // adds no problem. There is no address to compare the decorated name with.
            print("%-10s%-18sfound, %s missing\n", "decorated", name.decorated, name.plain);
        } else if (decorated == plain) {
            print("%-10s%-18ssame as %s\n", "decorated", name.decorated, name.plain);
        } else {
            print("%-10s%-18sDIFFERS from %s\n", "decorated", name.decorated, name.plain);
            printError("probe: %s leads to another address than %s\n", name.decorated, name.plain);
            // Both names exist but a host would reach different functions through them, so this
            // has a code of its own, apart from a missing export.
            report.problem(kExitDecoratedMismatch);
        }
    }
}

// Reads the block by path, not through the loaded module. It gets no Report: a block that cannot
// be read is shown with its reason and leaves the exit code alone.
void showVersionBlock(const std::string& modulePath) {
    std::string error;
    const auto block = host::readVersionBlock(modulePath, error);
    if (!block) {
        print("%-10snone (%s)\n", "version", escapeText(error).c_str());
        return;
    }
    const auto* f = block->fileVersion;
    const auto* p = block->productVersion;
    print("%-10sfile %u.%u.%u.%u, product %u.%u.%u.%u\n", "version", f[0], f[1], f[2], f[3], p[0], p[1],
          p[2], p[3]);
    print("%-10sflags mask 0x%x, flags 0x%x, os 0x%x, type 0x%x, subtype 0x%x, date %llu\n", "version",
          block->flagsMask, block->flags, block->os, block->type, block->subtype,
          static_cast<unsigned long long>(block->date));
    for (const auto& [language, codePage] : block->translations)
        print("%-10stranslation 0x%04x %u\n", "version", language, codePage);
    for (const auto& table : block->stringTables)
        for (const auto& [key, value] : table.values)
            print("%-10s%s %-17s%s\n", "version", table.name.c_str(), key.c_str(),
                  quoteAnswer(value).c_str());
}

#ifndef _WIN32
// The module chooses its backend as probe's own stand-in does, from the
// same environment: the one SONDREL_BACKEND names, else the first of the
// list to open a playback device.
void showBackend() {
    const StandinBackend* serving =
        standinServingBackend(standinBackendsNamed(std::getenv(kStandinBackendVariable)), eRender);
    print("%-10s%s\n", "backend", serving ? standinName(*serving) : "none (no backend opens a playback device)");
}
#endif

}  // namespace

int runInfo(const std::string& modulePath) {
    Report report;
    {
        // The inner block bounds the module's life: exports holds addresses inside the module and
        // must not be used after it. What follows the block needs only the path. A load failure
        // returns at once, since no later check would mean anything, and loadModule has already
        // said why.
        const auto module = loadModule(modulePath);
        if (!module) return kExitLoadFailed;
        const Exports exports(*module);
        showMetadata(exports, report);
        showExports(*module, exports, report);
    }
    if (host::kHasVersionBlock) showVersionBlock(modulePath);
#ifndef _WIN32
    showBackend();
#endif
    // The settings' meter, where Meter= or Level= chooses another than the
    // device's own.
    if (const std::string stream = streamMeterLine(findSettings(modulePath).settings); !stream.empty())
        print("%-10s%s\n", "meter", stream.c_str());
    return report.code();
}

}  // namespace probe
