// Which backends an enumerator tries: the list's order, or the one that
// SONDREL_BACKEND names; a name no backend has means no audio, said on
// stderr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/com_library.h"
#include "platform/standin/backend.h"

namespace {

TEST(StandinBackendChoice, EachListedBackendCanBeChosenByItsName) {
    // Both calls must answer the standinBackends array itself: the comparison is of pointers, so a
    // copy with the same entries would fail.
    EXPECT_EQ(standinBackendsNamed(nullptr), standinBackends);
    EXPECT_EQ(standinBackendsNamed(""), standinBackends);
    std::set<std::string> names;
    const StandinBackend* last = nullptr;
    for (const StandinBackend* const* backend = everyStandinBackend; *backend; ++backend) {
        last = *backend;
        // insert() answers false in second when the name is already in the set, so a duplicate
        // shows up here, before the lookup by name could find the other backend.
        EXPECT_TRUE(names.insert(last->name).second) << "two backends named " << last->name;
        const StandinBackend* const* chosen = standinBackendsNamed(last->name);
        EXPECT_EQ(chosen[0], last);
        EXPECT_EQ(chosen[1], nullptr) << "only the backend named";
    }
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->name, "none") << "the backend without a device comes last";
    // Those tried in order are the list's in its order, "none" last.
    const StandinBackend* const* every = everyStandinBackend;
    const StandinBackend* const* tried = standinBackends;
    // Two cursors walk the lists, and every only moves forward. With a list of A, B, none and
    // tried as A, none, it stops at A, then skips B to reach none. Were tried none, A, it would
    // pass A on the way to none, run to the closing null in search of A, and fail.
    for (; *tried; ++tried) {
        while (*every && *every != *tried) ++every;
        EXPECT_NE(*every, nullptr) << (*tried)->name << " out of the list's order";
        last = *tried;
    }
    EXPECT_EQ(last, &noneBackend);
}

TEST(StandinBackendChoice, AnUnknownNameMeansNoAudioAndSaysSo) {
    // One letter too many, the wrong case and a trailing space: a name has to match exactly, with
    // no prefix match, case folding or trimming.
    for (const char* name : {"pulsee", "PULSE", "none "}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        const StandinBackend* const* chosen = standinBackendsNamed(name);
        // Ends the capture, which must happen in each pass because gtest allows only one capture
        // of stderr at a time.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(chosen[0], nullptr);
        EXPECT_NE(said.find(std::string("SONDREL_BACKEND=") + name + " names no audio backend"), std::string::npos)
            << said;
        for (const StandinBackend* const* backend = everyStandinBackend; *backend; ++backend)
            EXPECT_NE(said.find((*backend)->name), std::string::npos) << "the known names: " << said;
    }
}

// Through the COM library, as the endpoint creates its enumerator.
HRESULT defaultEndpointWith(const char* backendName) {
    setenv(kStandinBackendVariable, backendName, 1);
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT found = platformComLibrary.coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                                        kIidIMMDeviceEnumerator,
                                                        reinterpret_cast<void**>(&enumerator));
    // Unset before the endpoint is asked for, so the choice has to be made while the enumerator is
    // created, and no later test inherits the variable.
    unsetenv(kStandinBackendVariable);
    if (FAILED(found)) return found;
    IMMDevice* endpoint = nullptr;
    found = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
    if (endpoint) endpoint->Release();
    enumerator->Release();
    return found;
}

TEST(StandinBackendChoice, TheEnvironmentChoosesTheEnumeratorsBackends) {
    EXPECT_EQ(defaultEndpointWith("none"), E_NOTFOUND);
    ::testing::internal::CaptureStderr();
    // The HRESULT is the same as for "none", so only the message on stderr tells a mistyped name
    // from a deliberate choice of no device.
    EXPECT_EQ(defaultEndpointWith("nonesuch"), E_NOTFOUND);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("nonesuch"), std::string::npos);
}

}  // namespace
