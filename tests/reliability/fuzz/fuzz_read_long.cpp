// Both readers against the C library on texts built from the input by the
// number's own form: runs of a million digits and more either side of the
// point, and exponents that cancel them, of any length and beyond 64 bits.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exact_text.h"
#include "oracle.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string built = build(in);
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
