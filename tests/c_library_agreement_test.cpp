// The locale-free conversions give exactly what glibc's printf and strtod
// give in the "C" locale, over many random values. glibc rounds exactly, so
// this runs natively only.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "plugin/instance.h"
#include "text/number_text.h"
#include "text/param_text.h"

namespace {

std::string ours(double v, char format) {
    char buffer[kResultTextSize];
    if (format == 'g')
        *appendGeneral(buffer, v) = '\0';
    else
        writeFixed(buffer, v, format == '1' ? 1 : 6);
    return buffer;
}

std::string theirs(double v, char format) {
    char buffer[kResultTextSize];
    std::snprintf(buffer, sizeof buffer, format == 'g' ? "%g" : (format == '1' ? "%.1f" : "%f"), v);
    return buffer;
}

// Doubles of every magnitude, float-derived values like the queries write,
// and values near rounding ties.
double randomDouble(std::mt19937_64& random, int kind) {
    switch (kind) {
    case 0: {
        double v;
        do v = std::bit_cast<double>(random()); while (!std::isfinite(v));
        return v;
    }
    case 1: {
        float f;
        do f = std::bit_cast<float>(static_cast<std::uint32_t>(random())); while (!std::isfinite(f));
        return static_cast<double>(f) * (random() % 2 ? 100.0 : 1.0);
    }
    default: {
        // k / 2^n: exact binary fractions, many of them ties at 1 or 6 decimals.
        const auto k = static_cast<std::int64_t>(random() % 2000000) - 1000000;
        return std::ldexp(static_cast<double>(k), -static_cast<int>(random() % 24));
    }
    }
}

}  // namespace

TEST(CLibraryAgreement, FormattingMatchesPrintf) {
    std::mt19937_64 random(20261221);
    for (int i = 0; i < 200000; ++i) {
        const double v = randomDouble(random, i % 3);
        for (char format : {'6', '1', 'g'}) ASSERT_EQ(ours(v, format), theirs(v, format)) << format << " of " << v;
    }
}

// Where the double-arithmetic path of "%f" and "%.1f" meets the exact one:
// values next to a decimal tie, and values whose significant bits or
// magnitude sit at the limits of that path.
TEST(CLibraryAgreement, FixedMatchesPrintfAtTheFastPathLimits) {
    std::mt19937_64 random(1222);
    for (int i = 0; i < 200000; ++i) {
        const bool six = i % 2 == 0;
        const double scale = six ? 1e6 : 1e1;
        double v;
        if (i % 4 < 2) {
            // The float and the double nearest a tie n + 1/2 at the last decimal, and their neighbours.
            const double tie = (static_cast<double>(random() % 2000000000) + 0.5) / scale;
            const double near[] = {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300),
                                   static_cast<double>(static_cast<float>(tie)),
                                   static_cast<double>(std::nextafter(static_cast<float>(tie), 0.0f)) * 100.0};
            v = near[random() % 5];
        } else {
            // 30 to 53 significant bits at magnitudes around 2^53 / 10^decimals.
            const int bits = 30 + static_cast<int>(random() % 24);
            const std::uint64_t odd = (random() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)) | 1u;
            const int top = static_cast<int>(std::log2(0x1p53 / scale)) - 3 + static_cast<int>(random() % 7);
            v = std::ldexp(static_cast<double>(odd), top - bits + 1);
        }
        const char format = six ? '6' : '1';
        ASSERT_EQ(ours(v, format), theirs(v, format)) << format << " of " << v;
        ASSERT_EQ(ours(-v, format), theirs(-v, format)) << format << " of " << -v;
    }
}

TEST(CLibraryAgreement, RealReaderMatchesStrtod) {
    std::mt19937_64 random(42);
    const char alphabet[] = "0123456789";
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        if (random() % 2) text += '-';
        const int digits = 1 + static_cast<int>(random() % (i % 10 == 0 ? 60 : 20));
        const int point = static_cast<int>(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += alphabet[random() % 10];
        }
        if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 100) - 50);
        const float expected = static_cast<float>(std::strtod(text.c_str(), nullptr));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(readRealParam(text.c_str(), 9.0f)),
                  std::bit_cast<std::uint32_t>(expected))
            << text;
    }
    // Float rounding ties (the midpoint of two neighbouring floats, a double)
    // and the doubles either side of them, written out in full: one double
    // too far either way rounds to the other float.
    for (int i = 0; i < 20000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x7F000000u));
        const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
        const double tie = (static_cast<double>(f) + static_cast<double>(next)) / 2;
        for (double v : {std::nextafter(tie, 0.0), tie, std::nextafter(tie, 1e300)}) {
            char text[1100];
            std::snprintf(text, sizeof text, "%.750e", v);
            const float expected = static_cast<float>(std::strtod(text, nullptr));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(readRealParam(text, 9.0f)), std::bit_cast<std::uint32_t>(expected))
                << text;
        }
    }
}
