// A process whose locale writes a decimal comma still reads and writes the
// module's texts with a point.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/number_text.h"
#include "text/param_text.h"
#include "plugin/instance.h"

namespace {

// A locale name can be accepted and still use a point, so the separator itself is checked. On
// success the locale stays set, which the test relies on.
bool useDecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German", "de-DE"}) {
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') return true;
    }
    return false;
}

}  // namespace

TEST(Locale, DecimalCommaLocaleChangesNothing) {
    if (!useDecimalCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma on this system";
    EXPECT_EQ(readRealParam("2.5", 0.0f), 2.5f);
    // Reading stops at the comma even in this locale, so "2,5" gives 2.
    EXPECT_EQ(readRealParam("2,5", 0.0f), 2.0f);
    EXPECT_EQ(readIntParam(" 12", 0), 12);
    char buffer[kResultTextSize];
    writeFixed(buffer, 25.059361, 6);
    EXPECT_STREQ(buffer, "25.059361");
    writeFixed(buffer, 50.1187, 1);
    EXPECT_STREQ(buffer, "50.1");
    *appendGeneral(buffer, -65.25) = '\0';
    EXPECT_STREQ(buffer, "-65.25");
    // The locale belongs to the whole process, so tests that run later would otherwise inherit it.
    std::setlocale(LC_ALL, "C");
}
