// A non-negative integer of up to kBits bits, for the exact decimal digits of
// a double. Fixed room on the stack: nothing is allocated.
#pragma once

#include <cstdint>

// Holds the value as 32-bit words, least significant first, with size_ counting those in use. Each
// operation works in place and leaves the top used word non-zero, so zero is size_ 0. Scaling up
// by shifts or powers of 5 comes first; repeated divideSmall calls then peel off low digits until
// isZero.
class BigNumber {
public:
    static constexpr int kWords = 136;  // 4352 bits: a 53-bit mantissa times 5^1074 (2547 bits) fits
    static constexpr int kBits = kWords * 32;

    explicit BigNumber(std::uint64_t value) : size_(0) {
        words_[0] = static_cast<std::uint32_t>(value);
        words_[1] = static_cast<std::uint32_t>(value >> 32);
        size_ = words_[1] ? 2 : (words_[0] ? 1 : 0);
    }

    bool isZero() const { return size_ == 0; }

    void multiplyAdd(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (int i = 0; i < size_; ++i) {
            // Cannot overflow: (2^32 - 1)^2 plus a 32-bit carry stays below 2^64.
            const std::uint64_t product = static_cast<std::uint64_t>(words_[i]) * factor + carry;
            words_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        // A zero value has no words, so it becomes the addend here; with all kWords in use the
        // carry is dropped.
        if (carry && size_ < kWords) words_[size_++] = static_cast<std::uint32_t>(carry);
    }

    void multiplyByPowerOf5(long long exponent) {
        // 5^13 is the largest power of 5 below 2^32; an exponent of 1074 takes 82 such steps, then
        // one by 5^8.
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
        // From the top down, since each word is built from words at or below its own index, which
        // must still be unshifted.
        for (int i = newSize - 1; i >= 0; --i) {
            const int src = i - wordShift;
            std::uint32_t high = src >= 0 && src < size_ ? words_[src] : 0;
            std::uint32_t low = src - 1 >= 0 && src - 1 < size_ ? words_[src - 1] : 0;
            // A bitShift of 0 is kept apart because shifting a 32-bit word by 32 is undefined.
            words_[i] = bitShift ? (high << bitShift) | (low >> (32 - bitShift)) : high;
        }
        size_ = newSize;
        trim();
    }

    // Divides by divisor and answers the remainder.
    std::uint32_t divideSmall(std::uint32_t divisor) {
        std::uint64_t remainder = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            // The remainder is below divisor, so each quotient fits one word; divisor must not be
            // 0.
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
