// The module's load and unload under Wine: a thousand LoadLibrary/FreeLibrary
// cycles in one process without growth of handles or private memory, an
// unload that ends the COM use its load began, and a process that ends with
// the module still loaded.
//
// Some tests run in a child process, this same program started with one of
// the --cycles or --exit-* arguments: the cycles, so that each count starts
// in a fresh process, and the ends of a process with the module loaded.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/windows/module_under_test.h"

#ifndef SONDREL_BASELINE_PATH
#error "SONDREL_BASELINE_PATH must name the runtime baseline DLL"
#endif

namespace {

using namespace sondrel_test;

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 10;
constexpr long kHandleGrowthLimit = 16;
constexpr long kPrivateGrowthLimit = 4l << 20;

// ---- Measuring -------------------------------------------------------------

struct Usage {
    unsigned long handles = 0;      // as GetProcessHandleCount gives it
    unsigned long openHandles = 0;  // handle values that name an open handle
    unsigned long privateBytes = 0;
};

// Counts the handle values in use, for systems whose handle count is not
// kept (Wine 8 answers 0). Handle values are multiples of 4 and handed out
// lowest first, so the low range holds them all.
unsigned long countOpenHandles() {
    unsigned long open = 0;
    DWORD flags = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    return open;
}

Usage currentUsage() {
    Usage u;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) u.handles = handles;
    u.openHandles = countOpenHandles();
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        // PrivateUsage where the system fills it; the commit charge in
        // PagefileUsage is the same figure where it does not (Wine 8).
        u.privateBytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    }
    return u;
}

struct CycleFigures {
    Usage start, before, after;
    int failures = -1;  // -1: the cycles did not report
    long handleGrowth() const { return static_cast<long>(after.openHandles) - static_cast<long>(before.openHandles); }
    long privateGrowth() const {
        return static_cast<long>(after.privateBytes) - static_cast<long>(before.privateBytes);
    }
};

void show(const char* what, const CycleFigures& f) {
    std::printf("%s, %d cycles after %d warm-up cycles:\n", what, kCycles, kWarmUpCycles);
    std::printf("  GetProcessHandleCount %lu -> %lu (%lu at start)\n", f.before.handles, f.after.handles,
                f.start.handles);
    std::printf("  open handles          %lu -> %lu (%+ld; %lu at start)\n", f.before.openHandles,
                f.after.openHandles, f.handleGrowth(), f.start.openHandles);
    std::printf("  private bytes         %lu -> %lu (%+ld; %lu at start)\n", f.before.privateBytes,
                f.after.privateBytes, f.privateGrowth(), f.start.privateBytes);
    std::fflush(stdout);
}

// ---- One host session of each DLL ---------------------------------------

// Load, start an instance, a few queries, end it, unload.
void moduleOnce(int& failures) {
    LoadedDll dll;
    if (!dll.loaded() || !dll.complete()) {
        ++failures;
        return;
    }
    const host::Functions& api = dll.api();
    PluginInstance* instance = api.dllstartup(0, 0);
    if (!instance) ++failures;
    if (std::strncmp(api.VolumeRange(instance), "min: ", 5) != 0) ++failures;
    if (api.ChannelCount(instance)[0] == '\0') ++failures;
    api.SystemMute(instance);
    api.ChannelPeak(instance, "0", "1", "", "");
    if (api.dllshutdown(instance) != 0) ++failures;
    if (!dll.unload()) ++failures;
    if (GetModuleHandleA("Sondrel.dll") != nullptr) ++failures;
}

// A DLL with none of the module's logic and its static runtimes: load, one
// call, unload.
void baselineOnce(int& failures) {
    HMODULE module = LoadLibraryA(windowsPathOf(SONDREL_BASELINE_PATH).c_str());
    if (!module) {
        ++failures;
        return;
    }
    using Work = int (*)(const char*);
    auto work = reinterpret_cast<Work>(reinterpret_cast<void*>(GetProcAddress(module, "baselineWork")));
    if (!work || work("0.5     ") != '0') ++failures;
    if (!FreeLibrary(module)) ++failures;
}

CycleFigures runCycles(void (*session)(int&)) {
    CycleFigures f;
    f.failures = 0;
    f.start = currentUsage();
    // The first loads bring in COM and the audio stack, which stay.
    for (int i = 0; i < kWarmUpCycles; ++i) session(f.failures);
    f.before = currentUsage();
    for (int i = 0; i < kCycles; ++i) session(f.failures);
    f.after = currentUsage();
    return f;
}

// ---- Child processes ------------------------------------------------------

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs this program with the given arguments and answers its exit code;
// 0xFFFFFFFD when it had to be ended after the time allowed.
DWORD runSelf(const std::string& arguments, DWORD timeoutMs = 120000) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + widen(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFFu;
    DWORD code = 0xFFFFFFFEu;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 0xFFFFFFFDu);
        WaitForSingleObject(process.hProcess, 10000);
        code = 0xFFFFFFFDu;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::string temporaryFile() {
    char folder[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "snd", 0, file);
    return file;
}

// The cycles of one DLL in a fresh child process, which writes its figures
// to a file: "failures start before after", each usage as three numbers.
CycleFigures cyclesInChild(const char* which) {
    const std::string report = temporaryFile();
    CycleFigures f;
    const DWORD code = runSelf(std::string("--cycles ") + which + " \"" + report + "\"", 600000);
    EXPECT_EQ(code, 0u) << which << " cycles: exit code 0x" << std::hex << code
                        << " (3: the runtime aborted, 0xC0000005: access violation, 0xFFFFFFFD: hung)";
    if (std::FILE* in = std::fopen(report.c_str(), "r")) {
        Usage* u[] = {&f.start, &f.before, &f.after};
        int failures = -1;
        if (std::fscanf(in, "%d", &failures) == 1) {
            bool complete = true;
            for (Usage* x : u)
                complete = complete && std::fscanf(in, "%lu %lu %lu", &x->handles, &x->openHandles, &x->privateBytes) == 3;
            if (complete) f.failures = failures;
        }
        std::fclose(in);
    }
    DeleteFileA(report.c_str());
    return f;
}

int childCycles(const std::string& which, const char* report) {
    const CycleFigures f = runCycles(which == "module" ? moduleOnce : baselineOnce);
    show(which == "module" ? "Sondrel.dll" : "runtime baseline DLL", f);
    std::FILE* out = std::fopen(report, "w");
    if (!out) return 6;
    std::fprintf(out, "%d", f.failures);
    for (const Usage* u : {&f.start, &f.before, &f.after})
        std::fprintf(out, " %lu %lu %lu", u->handles, u->openHandles, u->privateBytes);
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
}

void useAndKeepLoaded() {
    // Loaded for good: the module is never unloaded.
    std::string error;
    const host::Module* module = host::Module::open(modulePath(), error).release();
    if (!module) std::exit(3);
    const host::Exports exports(*module);
    if (!exports.complete()) std::exit(4);
    const host::Functions& api = exports.fn;
    PluginInstance* instance = api.dllstartup(0, 0);
    api.ChannelCount(instance);
    api.VolumeRange(instance);
    api.SystemVolume(instance, "", "");
    api.SystemMute(instance);
    api.HardwareFlags(instance);
    api.ChannelPeak(instance, "0", "1", "", "");
    api.dllstartup(0, 0);  // a second instance, never ended either
}

DWORD WINAPI useOnThread(void*) {
    useAndKeepLoaded();
    return 0;
}

// Each way of ending a process with the module loaded and instances alive
// answers with its own exit code if nothing crashed on the way out.
struct ExitMode {
    const char* argument;
    DWORD exitCode;
};
constexpr ExitMode kExitModes[] = {
    {"--exit-by-return", 42},          // main returns: the runtime's exit, then ExitProcess
    {"--exit-by-exitprocess", 43},     // ExitProcess straight away
    {"--exit-after-thread-load", 44},  // loaded and used on a thread that has ended since
};

int childExit(const std::string& mode) {
    if (mode == "--exit-by-return") {
        useAndKeepLoaded();
        return 42;
    }
    if (mode == "--exit-by-exitprocess") {
        useAndKeepLoaded();
        ExitProcess(43);
    }
    if (mode == "--exit-after-thread-load") {
        HANDLE thread = CreateThread(nullptr, 0, useOnThread, nullptr, 0, nullptr);
        if (!thread) return 5;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return 44;
    }
    return 2;
}

// ---- Tests -----------------------------------------------------------------

// The module's cycles, run once in a child and read by both tests below.
const CycleFigures& moduleCycles() {
    static const CycleFigures figures = cyclesInChild("module");
    return figures;
}

// The growth that is the module's own: its figures less those of a DLL
// linked with the same static runtimes and none of its logic (the runtime's
// cost per load of an image). A COM reference
// the release sequence failed to give up, or memory the module kept past
// its unload, shows here.
TEST(ModuleLifetime, ThousandLoadAndUnloadCyclesLeakNothingOfTheModulesOwn) {
    const CycleFigures baseline = cyclesInChild("baseline");
    const CycleFigures& module = moduleCycles();
    ASSERT_EQ(baseline.failures, 0);
    ASSERT_EQ(module.failures, 0);
    RecordProperty("module_handle_growth", std::to_string(module.handleGrowth()));
    RecordProperty("module_private_growth", std::to_string(module.privateGrowth()));
    RecordProperty("baseline_handle_growth", std::to_string(baseline.handleGrowth()));
    RecordProperty("baseline_private_growth", std::to_string(baseline.privateGrowth()));

    ASSERT_GT(module.before.openHandles, 0u) << "no open handle found";
    ASSERT_GT(module.before.privateBytes, 0u) << "GetProcessMemoryInfo gave no private usage";
    EXPECT_LE(module.handleGrowth() - baseline.handleGrowth(), kHandleGrowthLimit);
    EXPECT_LE(module.privateGrowth() - baseline.privateGrowth(), kPrivateGrowthLimit);
}

// The whole growth, the runtime's share included. The module links no C++
// exception support, so a load of the image leaves no thread handle, TLS
// index or exception pool behind either; with it, the TLS indexes ran out
// after about 1,080 loads and the runtime ended the process.
TEST(ModuleLifetime, ThousandLoadAndUnloadCyclesLeakNothingAtAll) {
    const CycleFigures& module = moduleCycles();
    ASSERT_EQ(module.failures, 0);
    EXPECT_LE(module.handleGrowth(), kHandleGrowthLimit);
    EXPECT_LE(module.privateGrowth(), kPrivateGrowthLimit);
}

// The load initialises COM on the loading thread and the unload ends that
// use again, so the thread's own CoInitialize tells whether the release
// sequence ran: S_FALSE while the module holds COM, S_OK once it let go.
TEST(ModuleLifetime, UnloadEndsTheComUseOfTheLoad) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LoadedDll dll;
        ASSERT_TRUE(dll.loaded());
        const HRESULT whileLoaded = CoInitialize(nullptr);
        if (SUCCEEDED(whileLoaded)) CoUninitialize();
        EXPECT_EQ(whileLoaded, S_FALSE) << "the load did not initialise COM on this thread";
        ASSERT_TRUE(dll.unload());

        const HRESULT afterUnload = CoInitialize(nullptr);
        if (SUCCEEDED(afterUnload)) CoUninitialize();
        EXPECT_EQ(afterUnload, S_OK) << "the unload left COM initialised";
    }
}

// A host that uses COM itself on the loading thread keeps it after the
// module has come and gone.
TEST(ModuleLifetime, UnloadLeavesTheHostsOwnComUse) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        LoadedDll dll;
        ASSERT_TRUE(dll.loaded());
        ASSERT_TRUE(dll.unload());
    }
    const HRESULT stillThere = CoInitialize(nullptr);
    if (SUCCEEDED(stillThere)) CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(stillThere, S_FALSE);
}

TEST(ModuleLifetime, ProcessEndsCleanlyWithTheModuleLoaded) {
    for (const ExitMode& mode : kExitModes) {
        const DWORD code = runSelf(mode.argument);
        EXPECT_EQ(code, mode.exitCode) << mode.argument << ": exit code 0x" << std::hex << code
                                       << " (0xFFFFFFFD: hung at exit, 0xC0000005: access violation)";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--cycles") == 0) return childCycles(argv[2], argv[3]);
    if (argc == 2 && std::strncmp(argv[1], "--exit-", 7) == 0) return childExit(argv[1]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
