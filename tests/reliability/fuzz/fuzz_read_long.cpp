// Both readers against the C library on texts built from the input by the
// number's own form: runs of a million digits and more either side of the
// point, and exponents that cancel them, of any length and beyond 64 bits;
// and exact ties between two doubles with a digit past the 780 kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability/fuzz/exact_text.h"
#include "tests/reliability/fuzz/oracle.h"
#include "text/param_text.h"

namespace {

// Lengths spread over every order of magnitude up to 2^20.
std::size_t runLength(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<std::size_t>(0, std::size_t{1} << in.ConsumeIntegralInRange(0, 20));
}

// Runs of one digit and short stretches of any digits; answers the count.
long long appendDigits(FuzzedDataProvider& in, std::string& text) {
    const std::size_t before = text.size();
    for (int pieces = in.ConsumeIntegralInRange(0, 3); pieces > 0; --pieces) {
        if (in.ConsumeBool()) {
            text.append(runLength(in), static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9)));
        } else {
            for (int n = in.ConsumeIntegralInRange(1, 20); n > 0; --n)
                text += static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9));
        }
    }
    return static_cast<long long>(text.size() - before);
}

std::string build(FuzzedDataProvider& in) {
    std::string text;
    text.append(in.ConsumeIntegralInRange(0, 2), " \t\n"[in.ConsumeIntegralInRange(0, 2)]);
    text += std::string("\0+-", 3)[in.ConsumeIntegralInRange(0, 2)];
    if (text.back() == '\0') text.pop_back();
    const long long integerDigits = appendDigits(in, text);
    long long fractionDigits = 0;
    if (in.ConsumeBool()) {
        text += '.';
        fractionDigits = appendDigits(in, text);
    }
    if (in.ConsumeBool()) {
        text += "eEdDx"[in.ConsumeIntegralInRange(0, 4)];
        const int sign = in.ConsumeIntegralInRange(0, 2);
        if (sign) text += sign == 1 ? '+' : '-';
        text.append(in.ConsumeBool() ? runLength(in) : 0, '0');
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:  // what moves the first digit to about the point
            text += std::to_string(std::llabs((sign == 2 ? integerDigits : fractionDigits) +
                                              in.ConsumeIntegralInRange(-400, 400)));
            break;
        case 1:
            text += std::to_string(in.ConsumeIntegral<std::uint64_t>());
            break;
        case 2:
            appendDigits(in, text);
            break;
        default:
            break;
        }
    }
    text += in.ConsumeRandomLengthString(8);  // whatever follows the number
    return text;
}

// The exact decimal form of odd * 2^exponent, as digits with a point.
std::string exactDecimal(std::uint64_t odd, int exponent) {
    std::vector<std::uint32_t> limbs;  // base 10^9, lowest first
    for (; odd > 0; odd /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(odd % 1000000000));
    auto multiply = [&](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % 1000000000);
            carry = product / 1000000000;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    };
    // odd * 2^-n = odd * 5^n / 10^n.
    for (int i = 0; i < (exponent >= 0 ? exponent : -exponent); ++i) multiply(exponent >= 0 ? 2 : 5);
    std::string digits = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string limb = std::to_string(limbs[i]);
        digits += std::string(9 - limb.size(), '0') + limb;
    }
    const std::size_t fraction = exponent >= 0 ? 0 : static_cast<std::size_t>(-exponent);
    if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
    digits.insert(digits.size() - fraction, ".");
    return digits;
}

// A text on the exact midpoint between two doubles, one of which is the
// midpoint between two floats, then zeros past the 780 significant digits
// a reader keeps, then perhaps one more non-zero digit: the value is then
// above the tie and must round up, to a float that ties-to-even would miss.
// The exponent letter d sends it to the module's own exact reader.
std::string tieText(FuzzedDataProvider& in) {
    const float f = std::ldexp(in.ConsumeFloatingPointInRange<float>(0.5f, 1.0f), in.ConsumeIntegralInRange(-126, 127));
    const double below = static_cast<double>(f);
    const double above = static_cast<double>(std::nextafter(f, INFINITY));
    const double floatTie = in.ConsumeBool() ? below + (above - below) / 2 : below;
    int exponent = 0;
    const double fraction = std::frexp(floatTie, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    std::string text = in.ConsumeBool() ? "-" : "";
    text += exactDecimal(2 * mantissa + 1, exponent - 54);
    std::size_t significant = 0;
    for (char c : text)
        if (c >= '1' && c <= '9') significant = 1;
        else if (significant && c >= '0' && c <= '9') ++significant;
    text.append(780 - std::min<std::size_t>(significant, 780) + in.ConsumeIntegralInRange<std::size_t>(0, 40), '0');
    if (in.ConsumeBool()) text += static_cast<char>('1' + in.ConsumeIntegralInRange(0, 8));
    text += in.PickValueInArray({"d0", "D+0", "d-0", "e0"});
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string built = in.ConsumeIntegralInRange(0, 3) == 0 ? tieText(in) : build(in);
    const ExactText text(built.data(), built.size());
    const float real = readRealParam(text.c_str(), 7.5f);
    const float expectedReal = oracle::readReal(text.c_str(), 7.5f);
    const std::int32_t integer = readIntParam(text.c_str(), 77);
    const std::int32_t expectedInteger = oracle::readInt(text.c_str(), 77);
    if (!oracle::sameReal(real, expectedReal) || integer != expectedInteger) {
        std::fprintf(stderr,
                     "a text of %zu characters starting \"%.80s\": readRealParam %a (C library %a), readIntParam %d "
                     "(C library %d)\n",
                     text.size(), text.c_str(), static_cast<double>(real), static_cast<double>(expectedReal), integer,
                     expectedInteger);
        std::abort();
    }
    return 0;
}
