/*
 * Checks the texts a host can ask for without an instance: the query list, the parameter labels
 * and the info strings. Expected lists come from the export facts in listed, while the edge cases
 * of name matching and the info texts are spelled out here. The last test shows that the answers
 * keep their addresses while an instance comes and goes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/exports.h"
#include "testing/export_facts.h"

TEST(Metadata, QueryListNamesEveryListedQueryInOrderWithoutTrailingSeparator) {
    const std::string list = listed::queryList();
    EXPECT_EQ(init(), list);
    EXPECT_NE(list.back(), '|');
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(list.rfind("ChannelPeak|ChannelCount|HardwareFlags|VolumeRange|SystemVolume|SystemMute", 0), 0u)
        << "the six queries come first, in the host's order";
}

TEST(Metadata, EveryQueryHasItsListedLabelsInAnyCase) {
    // The list also holds functions that are no queries; for those getparam must answer with an
    // empty text.
    for (const listed::Function& f : listed::kFunctions) {
        std::string upper = f.name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        EXPECT_STREQ(getparam(f.name), f.query ? f.labels : "") << f.name;
        EXPECT_STREQ(getparam(upper.c_str()), f.query ? f.labels : "") << upper;
    }
}

struct ParamCase {
    const char* name;
    const char* labels;
};

// Runs one getparam lookup for each name and label pair in the table below.
class GetParamNames : public ::testing::TestWithParam<ParamCase> {};

TEST_P(GetParamNames, FoldsOnlyAsciiLetters) { EXPECT_STREQ(getparam(GetParam().name), GetParam().labels); }

constexpr const char* kPeakLabels = "channel|use system vol. level|decay|gain|";
constexpr const char* kVolumeLabels = "channel|untaper[0/1]|";

// A name must match in full: a blank before or after it, a missing letter, an empty text and null
// all give no labels. 0xC3 is 'C' plus 0x80, so matching on the low seven bits alone would wrongly
// accept it.
INSTANTIATE_TEST_SUITE_P(Names, GetParamNames,
                         ::testing::Values(ParamCase{"ChannelPeak", kPeakLabels}, ParamCase{"channelpeak", kPeakLabels},
                                           ParamCase{"CHANNELPEAK", kPeakLabels},
                                           ParamCase{"SystemVolume", kVolumeLabels},
                                           ParamCase{"sYsTeMvOlUmE", kVolumeLabels}, ParamCase{"ChannelCount", ""},
                                           ParamCase{"SystemMute", ""}, ParamCase{"HardwareFlags", ""},
                                           ParamCase{"", ""}, ParamCase{nullptr, ""}, ParamCase{"ChannelPeak ", ""},
                                           ParamCase{" ChannelPeak", ""}, ParamCase{"ChannelPea", ""},
                                           // Bytes outside A-Z do not fold: '@' is '`' - 0x20.
                                           ParamCase{"ChannelPeak\xc0", ""}, ParamCase{"Ch@nnelPeak", ""},
                                           // A letter with the high bit set is no letter.
                                           ParamCase{"\xc3hannelPeak", ""}, ParamCase{"SystemVolum\xc5", ""},
                                           ParamCase{"Ch[nnelPeak", ""}, ParamCase{"ChannelPea{", ""}));

TEST(Metadata, InfoTexts) {
    EXPECT_STREQ(getinfo(0), "Sondrel plugin for Trellane");
    EXPECT_STREQ(getinfo(1), "element");
    EXPECT_STREQ(getinfo(2), "1.2");
    EXPECT_STREQ(getinfo(3), "6/29/2010");
    EXPECT_STREQ(getinfo(4), "10/20/2011");
    EXPECT_STREQ(getinfo(5), "varnholt.example/sondrel");
    EXPECT_STREQ(getinfo(6), "sondrel@varnholt.example");
    const std::string seven = getinfo(7);
    EXPECT_EQ(seven, "Outputs peak volume and\n\t\tother audio values");
    // 23 characters, a newline, two tabs and 18 characters make 44. The assertion stops the test
    // before the indexing below if the length differs.
    ASSERT_EQ(seven.size(), 44u);
    EXPECT_EQ(seven[23], '\n');
    EXPECT_EQ(seven[24], '\t');
    EXPECT_EQ(seven[25], '\t');
}

// Taken as signed 32-bit numbers, 0x80000000 and 0xFFFFFFFF would be negative and pass a plain
// "less than 8" check. Every index from 8 up must give an empty text.
TEST(Metadata, InfoIndexIsUnsigned) {
    for (std::uint32_t index : {8u, 9u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_STREQ(getinfo(index), "") << index;
}

TEST(Metadata, SameAnswersBeforeDuringAndAfterInstances) {
    const char* list = init();
    const char* labels = getparam("ChannelPeak");
    const char* info = getinfo(0);
    for (int round = 0; round < 3; ++round) {
        // Only the middle round has an instance. The other two pass null to dllshutdown, which
        // does nothing.
        PluginInstance* instance = round == 1 ? dllstartup(0, 0) : nullptr;
        // Both sides are char pointers, so this compares addresses, as do the two checks after it;
        // the comparison with queryList below is the one that looks at the text.
        EXPECT_EQ(init(), list);
        EXPECT_EQ(getparam("channelPEAK"), labels);
        EXPECT_EQ(getinfo(0), info);
        EXPECT_EQ(dlltype(), 1);
        EXPECT_EQ(list, listed::queryList());
        dllshutdown(instance);
    }
}
