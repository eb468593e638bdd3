/*
 * Converts between doubles and decimal digits, using BigNumber where double arithmetic might not
 * be exact. One way, exactDigits writes out a finite value in full, ignoring its sign, and
 * roundDigits shortens the digits in place. The other way, decimalToDouble builds an integer or a
 * quotient and leaves the single rounding to roundToDouble. Both ways round to nearest, ties to
 * even. The digits stand for 0.DIGITS * 10^pointPosition.
 */
#include "plugin/exact_decimal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "plugin/big_number.h"

namespace {

constexpr std::uint32_t kBillion = 1000000000u;

// (q + a fraction, non-zero when sticky) * 2^exponent2 to the nearest double.
double roundToDouble(std::uint64_t q, bool sticky, int exponent2) {
    // q must not be 0, for which the builtin is undefined.
    const int length = 64 - __builtin_clzll(q);
    const int topExponent = length - 1 + exponent2;
    int precision = 53;
    // One bit is lost per power of two below 2^-1022: a top exponent of -1023 leaves 52. With
    // precision 0 the value can still round up to 2^-1074; below that it is under half of 2^-1074
    // and gives zero.
    if (topExponent < -1022) precision = 53 - (-1022 - topExponent);  // subnormal
    if (precision < 0) return 0.0;
    const int drop = length - precision;
    std::uint64_t mantissa = q;
    if (drop > 0) {
        const bool half = ((q >> (drop - 1)) & 1u) != 0;
        const bool rest = sticky || (drop > 1 && (q & ((std::uint64_t{1} << (drop - 1)) - 1)) != 0);
        mantissa = drop < 64 ? q >> drop : 0;
        // Rounding up to 2^53 needs no special case, since that is still an exact double.
        if (half && (rest || (mantissa & 1u))) ++mantissa;
        exponent2 += drop;
    } else if (drop < 0) {
        mantissa = q << -drop;
        exponent2 += drop;
    }
    return std::ldexp(static_cast<double>(mantissa), exponent2);
}

double roundToDouble(const BigNumber& n) {
    const int length = n.bitLength();
    if (length <= 64) return roundToDouble(n.bitsFrom(0), false, 0);
    return roundToDouble(n.bitsFrom(length - 64), n.anyBitBelow(length - 64), length - 64);
}

// 10^22 is the last power of ten that a double holds exactly.
constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

void exactDigits(double value, DecimalDigits& out) {
    out.count = 0;
    out.pointPosition = 0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    // Subnormals share the scale of biased exponent 1 but lack the implicit bit.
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
        // As 2^-k = 5^k / 10^k, 0.375 = 3 * 2^-3 becomes 3 * 5^3 = 375 with decimalExponent -3.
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
        // Only the top group drops leading zeros; in lower groups they are digits of the number.
        int start = 0;
        if (i == chunkCount - 1)
            while (start < 8 && group[start] == '0') ++start;
        std::memcpy(p, group + start, static_cast<std::size_t>(9 - start));
        p += 9 - start;
    }
    out.count = static_cast<int>(p - out.digits);
    // Must come before trailing zeros are cut: 1000 has count 4 and point 4, then count 1.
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
        // Nines that carry become trailing zeros and are cut: 12997 kept to 4 digits gives 13.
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
    const long long magnitude = static_cast<long long>(count) + exponent10;
    // With a non-zero first digit the value lies from 10^(magnitude - 1) up to 10^magnitude, so
    // above 310 it is too large for a double and below -324 it is under half the smallest
    // subnormal. The two bounds also limit the BigNumbers below.
    if (magnitude > 310) return std::numeric_limits<double>::infinity();
    if (magnitude < -324) return 0.0;

    if (count <= 15 && exponent10 >= -22 && exponent10 <= 22) {
        // Both operands exact: one correctly rounded operation.
        std::uint64_t d = 0;
        for (std::size_t i = 0; i < count; ++i) d = d * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        const double exact = static_cast<double>(d);
        return exponent10 >= 0 ? exact * kExactPowersOf10[exponent10] : exact / kExactPowersOf10[-exponent10];
    }

    BigNumber n;
    for (std::size_t i = 0; i < count;) {
        std::uint32_t chunk = 0;
        std::uint32_t scale = 1;
        for (int j = 0; j < 9 && i < count; ++j, ++i) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i] - '0');
            scale *= 10;
        }
        n.multiplyAdd(scale, chunk);
    }
    if (exponent10 >= 0) {
        n.multiplyByPowerOf10(exponent10);
        return roundToDouble(n);
    }

    // n / 10^-exponent10, with 56 or more quotient bits and the remainder
    // kept as a sticky bit.
    BigNumber divisor(1);
    divisor.multiplyByPowerOf10(-exponent10);
    // Either shift leaves n 56 bits longer than divisor, so the quotient has 56 or 57 bits, more
    // than the 53 a double keeps.
    const int scale2 = 56 + divisor.bitLength() - n.bitLength();
    if (scale2 >= 0)
        n.shiftLeft(scale2);
    else
        divisor.shiftLeft(-scale2);
    const int shift = n.bitLength() - divisor.bitLength();
    divisor.shiftLeft(shift);
    std::uint64_t quotient = 0;
    for (int i = shift; i >= 0; --i) {
        quotient <<= 1;
        if (n.compare(divisor) >= 0) {
            n.subtract(divisor);
            quotient |= 1u;
        }
        divisor.shiftRightOne();
    }
    return roundToDouble(quotient, !n.isZero(), -scale2);
}
