#include <gtest/gtest.h>

#include "testing/floors.h"
#include "tests/module_state.h"

namespace {

struct AgreementCase {
    const char* name;
    unsigned channels;
};

class FloorAgreement : public QueryTest, public ::testing::WithParamInterface<AgreementCase> {};

}  // namespace

// The benchmarks' floors are held to the module's answers, so that a ratio
// compares two ways of writing the same texts.
TEST_P(FloorAgreement, FloorsAnswerWhatTheModuleAnswers) {
    platform.recording = false;
    platform.meter.channelCount = GetParam().channels;
    platform.meter.peaks.assign(GetParam().channels, 0.0f);
    platform.volume.levelsDb.assign(GetParam().channels, 0.0f);
    platform.volume.minDb = -96.0f;
    platform.volume.incrementDb = 0.375f;
    start();
    EXPECT_EQ(floors::agreeingWithTheModule(platform, instance, 21, 20000), "");
}

INSTANTIATE_TEST_SUITE_P(Meters, FloorAgreement,
                         ::testing::Values(AgreementCase{"TwoChannels", 2}, AgreementCase{"EightChannels", 8}),
                         [](const auto& info) { return std::string(info.param.name); });
