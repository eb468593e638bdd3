#include "text/exact_decimal.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#include "text/big_number.h"

namespace {

constexpr std::uint32_t kBillion = 1000000000u;

}  // namespace

void exactDigits(double value, DecimalDigits& out) {
    out.count = 0;
    out.pointPosition = 0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent2 = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    if (mantissa == 0) return;
    const int zeros = __builtin_ctzll(mantissa);
    mantissa >>= zeros;
    exponent2 += zeros;

    // value = n * 10^decimalExponent with n an integer.
    BigNumber n(mantissa);
    int decimalExponent = 0;
    if (exponent2 >= 0) {
        n.shiftLeft(exponent2);
    } else {
        n.multiplyByPowerOf5(-exponent2);
        decimalExponent = exponent2;
    }

    // Nine digits at a time, least significant first, then reversed.
    std::uint32_t chunks[100];
    int chunkCount = 0;
    while (!n.isZero()) chunks[chunkCount++] = n.divideSmall(kBillion);
    char* p = out.digits;
    for (int i = chunkCount - 1; i >= 0; --i) {
        char group[9];
        std::uint32_t c = chunks[i];
        for (int j = 8; j >= 0; --j) {
            group[j] = static_cast<char>('0' + c % 10);
            c /= 10;
        }
        int start = 0;
        if (i == chunkCount - 1)
            while (start < 8 && group[start] == '0') ++start;
        std::memcpy(p, group + start, static_cast<std::size_t>(9 - start));
        p += 9 - start;
    }
    out.count = static_cast<int>(p - out.digits);
    out.pointPosition = out.count + decimalExponent;
    while (out.count > 0 && out.digits[out.count - 1] == '0') --out.count;
}

void roundDigits(DecimalDigits& d, int keep) {
    if (keep >= d.count) return;
    if (keep < 0) {
        d.count = 0;
        return;
    }
    const char next = d.digits[keep];
    bool rest = false;
    for (int i = keep + 1; i < d.count && !rest; ++i) rest = d.digits[i] != '0';
    const bool lastOdd = keep > 0 && ((d.digits[keep - 1] - '0') & 1);
    d.count = keep;
    if (next > '5' || (next == '5' && (rest || lastOdd))) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') --i;
        if (i < 0) {
            // 9...9 rounds up to 1 followed by zeros, one place further left.
            d.digits[0] = '1';
            d.count = 1;
            ++d.pointPosition;
            return;
        }
        ++d.digits[i];
        d.count = i + 1;
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
}

double decimalToDouble(const char* digits, std::size_t count, long long exponent10) {
    // The value is 0.DIGITS * 10^magnitude; beyond these bounds it rounds to
    // infinity or to zero whatever the digits.
    const long long magnitude = static_cast<long long>(count) + exponent10;
    if (magnitude > 310) return std::numeric_limits<double>::infinity();
    if (magnitude < -324) return 0.0;

    // fast_float rounds DIGITSe<exponent10> exactly: a fast path for short
    // digit strings, big-number comparison for the rest, no allocation.
    // Past the bounds above, exponent10 has at most four digits and a sign.
    char text[kMaxDecimalDigits + 8];
    std::memcpy(text, digits, count);
    char* p = text + count;
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, exponent10).ptr;
    double value = 0.0;
    fast_float::from_chars(text, p, value);
    return value;
}
