// A non-negative integer of up to kBits bits, for exact conversions between
// decimal texts and doubles. Fixed room on the stack: nothing is allocated.
#pragma once

#include <cstdint>

// Holds the value as 32-bit words, least significant first, with size_ counting the words in use.
// Zero has size 0 and otherwise the top word in use must not be zero: bitLength and compare rely
// on this, so operations that can clear high words end with trim. Arithmetic works in place, and
// bits beyond kWords words are dropped, so callers must bound their operands beforehand.
class BigNumber {
public:
    static constexpr int kWords = 136;  // 4352 bits: 10^1105 shifted by 64 bits still fits
    static constexpr int kBits = kWords * 32;

    BigNumber() : size_(0) {}
    explicit BigNumber(std::uint64_t value) : size_(0) {
        words_[0] = static_cast<std::uint32_t>(value);
        words_[1] = static_cast<std::uint32_t>(value >> 32);
        // 2^32 gives the words 0 and 1 and size 2; 5 gives size 1.
        size_ = words_[1] ? 2 : (words_[0] ? 1 : 0);
    }

    bool isZero() const { return size_ == 0; }
    int size() const { return size_; }
    std::uint32_t word(int i) const { return i < size_ ? words_[i] : 0; }

    int bitLength() const {
        if (size_ == 0) return 0;
        // For 2^32 this is 32 + (32 - 31) = 33. The builtin is undefined for 0, hence the early
        // return.
        return (size_ - 1) * 32 + (32 - __builtin_clz(words_[size_ - 1]));
    }

    bool bit(int index) const {
        const int w = index / 32;
        return w < size_ && ((words_[w] >> (index % 32)) & 1u);
    }

    // True when any bit below index is set.
    bool anyBitBelow(int index) const {
        const int w = index / 32;
        for (int i = 0; i < w && i < size_; ++i)
            if (words_[i]) return true;
        if (w < size_ && (index % 32) && (words_[w] & ((1u << (index % 32)) - 1))) return true;
        return false;
    }

    // The bits from index upward (at most 64 of them).
    std::uint64_t bitsFrom(int index) const {
        std::uint64_t result = 0;
        for (int i = 63; i >= 0; --i) result = (result << 1) | (bit(index + i) ? 1u : 0u);
        return result;
    }

    // The carry cannot overflow, as (2^32 - 1)^2 + (2^32 - 1) is below 2^64. On zero the loop does
    // nothing and a non-zero addend becomes the first word. A factor of 0 would leave zero words
    // at the top.
    void multiplyAdd(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t product = static_cast<std::uint64_t>(words_[i]) * factor + carry;
            words_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry && size_ < kWords) words_[size_++] = static_cast<std::uint32_t>(carry);
    }

    void multiplyByPowerOf10(long long exponent) {
        // 10^9 is the largest power of ten in 32 bits; an exponent of 20 takes two rounds and then
        // kSmall[2].
        for (; exponent >= 9; exponent -= 9) multiplyAdd(1000000000u, 0);
        static constexpr std::uint32_t kSmall[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        if (exponent > 0) multiplyAdd(kSmall[exponent], 0);
    }

    void multiplyByPowerOf5(long long exponent) {
        for (; exponent >= 13; exponent -= 13) multiplyAdd(1220703125u, 0);  // 5^13
        std::uint32_t rest = 1;
        for (; exponent > 0; --exponent) rest *= 5;
        if (rest != 1) multiplyAdd(rest, 0);
    }

    void shiftLeft(int bits) {
        if (size_ == 0 || bits == 0) return;
        const int wordShift = bits / 32;
        const int bitShift = bits % 32;
        int newSize = size_ + wordShift + 1;
        if (newSize > kWords) newSize = kWords;
        // From the top down, since each word is built from words at or below it that must still be
        // unshifted.
        for (int i = newSize - 1; i >= 0; --i) {
            const int src = i - wordShift;
            std::uint32_t high = src >= 0 && src < size_ ? words_[src] : 0;
            std::uint32_t low = src - 1 >= 0 && src - 1 < size_ ? words_[src - 1] : 0;
            // A 32-bit shift of a word is undefined, so whole-word shifts take high alone.
            words_[i] = bitShift ? (high << bitShift) | (low >> (32 - bitShift)) : high;
        }
        size_ = newSize;
        trim();
    }

    void shiftRightOne() {
        // From the bottom up, so that words_[i + 1] is still unshifted when its lowest bit moves
        // down.
        for (int i = 0; i < size_; ++i) {
            const std::uint32_t next = i + 1 < size_ ? words_[i + 1] : 0;
            words_[i] = (words_[i] >> 1) | (next << 31);
        }
        trim();
    }

    int compare(const BigNumber& other) const {
        if (size_ != other.size_) return size_ < other.size_ ? -1 : 1;
        for (int i = size_ - 1; i >= 0; --i)
            if (words_[i] != other.words_[i]) return words_[i] < other.words_[i] ? -1 : 1;
        return 0;
    }

    // this -= other; other must not be larger.
    void subtract(const BigNumber& other) {
        std::int64_t borrow = 0;
        for (int i = 0; i < size_; ++i) {
            std::int64_t difference = static_cast<std::int64_t>(words_[i]) - other.word(i) - borrow;
            borrow = difference < 0;
            // The cast wraps modulo 2^32: 0 - 1 gives 0xFFFFFFFF and a borrow of 1.
            words_[i] = static_cast<std::uint32_t>(difference);
        }
        trim();
    }

    // Divides by divisor and answers the remainder.
    std::uint32_t divideSmall(std::uint32_t divisor) {
        std::uint64_t remainder = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            // The remainder stays below divisor, so the quotient word fits 32 bits.
            const std::uint64_t current = (remainder << 32) | words_[i];
            words_[i] = static_cast<std::uint32_t>(current / divisor);
            remainder = current % divisor;
        }
        trim();
        return static_cast<std::uint32_t>(remainder);
    }

private:
    void trim() {
        while (size_ > 0 && words_[size_ - 1] == 0) --size_;
    }

    std::uint32_t words_[kWords];  // only the first size_ words hold the value
    int size_;
};
