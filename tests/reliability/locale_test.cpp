// With a process locale whose decimal separator is a comma, every query and
// reader gives the texts and values that it gives in the "C" locale.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/module_state.h"
#include "text/param_text.h"

namespace {

// Collects one list of answer texts under "C" and again under a comma locale, then compares the
// two entry by entry. Platforms spell such a locale differently, so the names are tried in order,
// and the test is skipped if none takes. The locale belongs to the whole process, so it has to be
// put back after the test.
const char* const kCommaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German", "de-DE", "deu"};

// Sets a locale with a decimal comma; the name taken, or null.
const char* setCommaLocale() {
    for (const char* name : kCommaLocales) {
        // A name can be accepted and still bring another separator, so the separator itself is
        // checked.
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) return name;
    }
    // A candidate that was set but had no comma is still in force here; the caller must not go on
    // under it.
    std::setlocale(LC_ALL, "C");
    return nullptr;
}

struct Endpoint {
    float minDb, maxDb, incrementDb;
    std::vector<float> peaks;
    std::vector<float> levelsDb;
    BOOL mute;
    DWORD mask;
};

const Endpoint kEndpoints[] = {
    {-65.25f, 0.0f, 0.03125f, {0.5f, 0.123456f}, {-6.0f, 3.5f}, 0, 3},
    {-10.3f, 1.5f, 0.5f, {1.0f, 0.0f}, {-0.5f, -20.0f}, 1, 0},
    {0.00001f, 1234567.0f, 0.0001f, {0.875f, 0.3f}, {0.0f, -96.0f}, 0, 0xFFFFFFFF},
};

// "1,5" must read as 1, where strtod in a comma locale would give 1.5; for "0.5" that strtod would
// stop at the point and give 0.
const char* const kReals[] = {"0.5", "1,5", "2.5", "2,5", " -2.5e-3", "3.25D2", ".5", "1e", "12,34", "1.5e1", "-0,0"};
const char* const kInts[] = {"12", " 12", "1,5", " -3", "2.7"};

class CommaLocale : public TwoChannelTest {
protected:
    void TearDown() override {
        // Reached after a skip or a failed assertion too, and done first so that the base teardown
        // runs under "C".
        std::setlocale(LC_ALL, "C");
        TwoChannelTest::TearDown();
    }

    // Every query over each endpoint, and every reader, as texts.
    std::vector<std::string> answers() {
        // Holds copies, so the texts outlast the instance and the unload that ends each round.
        std::vector<std::string> out;
        for (const Endpoint& e : kEndpoints) {
            resetModuleState();
            platform.volume.minDb = e.minDb;
            platform.volume.maxDb = e.maxDb;
            platform.volume.incrementDb = e.incrementDb;
            platform.meter.peaks = e.peaks;
            platform.meter.hardwareMask = e.mask;
            platform.volume.levelsDb = e.levelsDb;
            platform.volume.mute = e.mute;
            load();
            PluginInstance* instance = dllstartup(0, 0);
            out.push_back(ChannelPeak(instance, "0", "1", "", ""));
            out.push_back(ChannelPeak(instance, "1", "0", "0,5", "2,5"));
            out.push_back(ChannelPeak(instance, "1", "1", "0.5", "1.5e1"));
            out.push_back(ChannelPeak(instance, "0", "0", "", "0.333"));
            for (const char* untaper : {"", "0.5", "2,5", "-1"}) out.push_back(SystemVolume(instance, "0", untaper));
            out.push_back(SystemVolume(instance, "1", "1"));
            out.push_back(SystemMute(instance));
            out.push_back(ChannelCount(instance));
            out.push_back(HardwareFlags(instance));
            out.push_back(VolumeRange(instance));
            dllshutdown(instance);
            unload();
        }
        for (const char* text : kReals) {
            const float value = readRealParam(text, 7.0f);
            // The bits are compared as an integer (0.5 gives 1056964608), because formatting the
            // float here could itself write a comma and would round it.
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            out.push_back(std::string(text) + " -> " + std::to_string(bits));
        }
        for (const char* text : kInts) out.push_back(std::string(text) + " -> " + std::to_string(readIntParam(text, 7)));
        return out;
    }
};

TEST_F(CommaLocale, AnswersAndReadersAreThoseOfTheCLocale) {
    std::setlocale(LC_ALL, "C");
    const std::vector<std::string> inC = answers();
    const char* name = setCommaLocale();
    if (!name) GTEST_SKIP() << "no locale with a decimal comma on this system (tried de_DE.UTF-8, German, ...)";
    RecordProperty("locale", name);
    std::printf("[   INFO   ] decimal-comma locale: %s\n", name);
    // The C library itself now writes and reads commas.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << "locale " << name;

    const std::vector<std::string> inComma = answers();
    ASSERT_EQ(inComma.size(), inC.size());
    // Each endpoint gives 13 answers, so 0 to 38 are queries, 39 to 49 reals and 50 to 54
    // integers; a failure at 17 is the second endpoint's first SystemVolume.
    for (std::size_t i = 0; i < inC.size(); ++i) EXPECT_EQ(inComma[i], inC[i]) << "answer " << i << " in " << name;
    // A comma ends the number in every locale.
    EXPECT_EQ(readRealParam("1,5", 7.0f), 1.0f);
}

}  // namespace
