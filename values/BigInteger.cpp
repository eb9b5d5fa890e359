/*
 * Implements exact unsigned arithmetic on 32-bit words held in a fixed array. A value is set from
 * an integer, a power of two or a double, scaled by multiplications and shifts, then compared,
 * divided or rounded back to a double. Loops carry into 64-bit intermediates, and operations that
 * can lengthen the number check capacity before writing the extra words. Results that may have
 * leading zero words pass through normalize, because compare, bitLength and isZero trust m_count.
 */
#include "values/BigInteger.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex {

void BigInteger::ensureCapacity(int words) const {
    if (words > kMaxWords) {
        // The converters bound their inputs so this never happens; stopping is
        // the only safe answer if it ever does.
        std::fputs("korvex: internal error: big integer capacity exceeded\n", stderr);
        std::abort();
    }
}

void BigInteger::normalize() {
    while (m_count > 1 && m_words[m_count - 1] == 0)
        --m_count;
}

void BigInteger::setUint64(uint64_t value) {
    m_words[0] = static_cast<uint32_t>(value);
    m_words[1] = static_cast<uint32_t>(value >> 32);
    m_count = m_words[1] != 0 ? 2 : 1;
}

// The exponent must not be negative. For 70, three words are cleared and bit 6 of word 2 is set.
void BigInteger::setPowerOfTwo(int exponent) {
    int words = exponent / 32 + 1;
    ensureCapacity(words);
    std::memset(m_words, 0, sizeof(uint32_t) * static_cast<size_t>(words));
    m_words[words - 1] = 1u << (exponent % 32);
    m_count = words;
}

void BigInteger::setDouble(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0) {
        setUint64(0); // subnormals have no integer part
        return;
    }
    uint64_t mantissa = fraction | (uint64_t(1) << 52);
    // 1075 is the exponent bias 1023 plus the 52 fraction bits, so the value is mantissa *
    // 2^exponent. For 1.0 the exponent is -52, and 2^52 >> 52 gives 1.
    int exponent = biased - 1075;
    if (exponent >= 0) {
        setUint64(mantissa);
        // A shift of 64 or more on a uint64_t is undefined, hence the separate zero case below.
        shiftLeft(exponent);
    } else if (exponent > -64) {
        setUint64(mantissa >> -exponent);
    } else {
        setUint64(0);
    }
}

int BigInteger::bitLength() const {
    if (isZero())
        return 0;
    return (m_count - 1) * 32 + (32 - std::countl_zero(m_words[m_count - 1]));
}

void BigInteger::shiftLeft(int bits) {
    if (isZero() || bits == 0)
        return;
    int wordShift = bits / 32;
    int bitShift = bits % 32;
    int newCount = m_count + wordShift + (bitShift != 0 ? 1 : 0);
    ensureCapacity(newCount);
    if (bitShift == 0) {
        // Moving from the top word down keeps a word from being overwritten before it has been
        // read.
        for (int i = m_count - 1; i >= 0; --i)
            m_words[i + wordShift] = m_words[i];
    } else {
        // This word lies above m_count and may hold leftovers, and the loop ORs into it. Shifting
        // 0x80000001 left by 1 puts 1 here and 2 in the word below.
        m_words[m_count + wordShift] = 0;
        for (int i = m_count - 1; i >= 0; --i) {
            m_words[i + wordShift + 1] |= m_words[i] >> (32 - bitShift);
            m_words[i + wordShift] = m_words[i] << bitShift;
        }
    }
    for (int i = 0; i < wordShift; ++i)
        m_words[i] = 0;
    m_count = newCount;
    normalize();
}

void BigInteger::shiftRight(int bits) {
    int wordShift = bits / 32;
    int bitShift = bits % 32;
    if (wordShift >= m_count) {
        setUint64(0);
        return;
    }
    int newCount = m_count - wordShift;
    for (int i = 0; i < newCount; ++i) {
        uint32_t low = m_words[i + wordShift] >> bitShift;
        uint32_t high = 0;
        // The next word is used only below m_count, as anything above is unspecified. Skipping
        // bitShift 0 avoids an undefined shift by 32.
        if (bitShift != 0 && i + wordShift + 1 < m_count)
            high = m_words[i + wordShift + 1] << (32 - bitShift);
        m_words[i] = low | high;
    }
    m_count = newCount;
    normalize();
}

// The accumulator can't overflow: (2^32-1)^2 plus a carry of 2^32-1 is still below 2^64. Appending
// a decimal digit is multiplySmall(10, digit): 12 with digit 7 becomes 127.
void BigInteger::multiplySmall(uint32_t factor, uint32_t carry) {
    uint64_t acc = carry;
    for (int i = 0; i < m_count; ++i) {
        acc += static_cast<uint64_t>(m_words[i]) * factor;
        m_words[i] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
    if (acc != 0) {
        ensureCapacity(m_count + 1);
        m_words[m_count++] = static_cast<uint32_t>(acc);
    }
    normalize();
}

// An exponent of 30 takes two steps of 5^13 and one of 5^4 = 625.
void BigInteger::multiplyPowerOfFive(int exponent) {
    // 5^13 is the largest power of five that fits 32 bits.
    while (exponent >= 13) {
        multiplySmall(1220703125u);
        exponent -= 13;
    }
    static constexpr uint32_t kSmall[13] = {1,      5,       25,       125,       625,       3125,     15625,
                                            78125,  390625,  1953125,  9765625,   48828125,  244140625};
    if (exponent > 0)
        multiplySmall(kSmall[exponent]);
}

void BigInteger::multiplyPowerOfTen(int exponent) {
    if (exponent <= 0)
        return;
    // Uses 10^n = 5^n * 2^n, leaving the power of two to a single shift.
    multiplyPowerOfFive(exponent);
    shiftLeft(exponent);
}

void BigInteger::add(const BigInteger& other) {
    int count = m_count > other.m_count ? m_count : other.m_count;
    // Room for a carry word is demanded even if no carry occurs, so operands must stay below
    // kMaxWords words.
    ensureCapacity(count + 1);
    uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
        carry += static_cast<uint64_t>(word(i)) + other.word(i);
        m_words[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // m_count changes only after the loop, because word(i) relies on the old count to read 0 past
    // the end.
    m_count = count;
    if (carry != 0)
        m_words[m_count++] = static_cast<uint32_t>(carry);
}

void BigInteger::subtract(const BigInteger& other) {
    int64_t borrow = 0;
    for (int i = 0; i < m_count; ++i) {
        // For 2^32 - 1 the low word gives -1, stored as 0xFFFFFFFF with a borrow; the high word
        // becomes 0 and normalize drops it.
        int64_t diff = static_cast<int64_t>(m_words[i]) - other.word(i) + borrow;
        m_words[i] = static_cast<uint32_t>(diff);
        borrow = diff < 0 ? -1 : 0;
    }
    normalize();
}

uint32_t BigInteger::divideSmall(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = m_count - 1; i >= 0; --i) {
        // The remainder is below the divisor, so each partial quotient fits 32 bits. The divisor
        // must not be 0.
        uint64_t current = (remainder << 32) | m_words[i];
        m_words[i] = static_cast<uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    normalize();
    return static_cast<uint32_t>(remainder);
}

uint64_t BigInteger::bitsAt(int shift) const {
    int wordIndex = shift / 32;
    int bitShift = shift % 32;
    uint64_t w0 = word(wordIndex), w1 = word(wordIndex + 1), w2 = word(wordIndex + 2);
    // An aligned position needs only two words; the general formula would shift w2 by 64, which is
    // undefined.
    if (bitShift == 0)
        return w0 | (w1 << 32);
    return (w0 >> bitShift) | (w1 << (32 - bitShift)) | (w2 << (64 - bitShift));
}

bool BigInteger::anyBitBelow(int shift) const {
    int wordIndex = shift / 32;
    for (int i = 0; i < wordIndex && i < m_count; ++i)
        if (m_words[i] != 0)
            return true;
    // For shift 35, word 0 has been checked whole and the mask 7 tests the low three bits of word
    // 1.
    int bitShift = shift % 32;
    if (bitShift != 0 && wordIndex < m_count)
        return (m_words[wordIndex] & ((1u << bitShift) - 1)) != 0;
    return false;
}

// The divisor must be non-zero, and the caller must ensure the quotient fits 32 bits.
uint32_t BigInteger::divideRemainder(const BigInteger& divisor) {
    if (compare(*this, divisor) < 0)
        return 0;
    // Estimate the quotient from the leading bits of both numbers taken at the
    // same position; the estimate never exceeds the true quotient, and the
    // loop below corrects the small shortfall.
    int shift = bitLength() - 64;
    if (shift < 0)
        shift = 0;
    uint64_t top = bitsAt(shift);
    uint64_t divisorTop = divisor.bitsAt(shift);
    // With everything inside 64 bits the quotient is exact; otherwise the
    // divisor's leading bits carry at least 32 bits (the quotient fits 32
    // bits), so the estimate is short by at most a few units.
    uint64_t estimate = shift == 0 ? top / divisorTop : top / (divisorTop + 1);
    if (estimate > 0xFFFFFFFFull)
        estimate = 0xFFFFFFFFull;
    uint32_t quotient = static_cast<uint32_t>(estimate);
    if (quotient != 0) {
        // this -= divisor * quotient.
        uint64_t carry = 0;
        int64_t borrow = 0;
        // One pass carries both the high half of the product and the borrow, so no temporary
        // number is needed.
        for (int i = 0; i < m_count; ++i) {
            carry += static_cast<uint64_t>(divisor.word(i)) * quotient;
            int64_t diff = static_cast<int64_t>(m_words[i]) - static_cast<uint32_t>(carry) + borrow;
            carry >>= 32;
            m_words[i] = static_cast<uint32_t>(diff);
            borrow = diff < 0 ? -1 : 0;
        }
        normalize();
    }
    while (compare(*this, divisor) >= 0) {
        subtract(divisor);
        ++quotient;
    }
    return quotient;
}

int BigInteger::compare(const BigInteger& a, const BigInteger& b) {
    // Comparing lengths first is valid only because neither number has leading zero words.
    if (a.m_count != b.m_count)
        return a.m_count < b.m_count ? -1 : 1;
    for (int i = a.m_count - 1; i >= 0; --i) {
        if (a.m_words[i] != b.m_words[i])
            return a.m_words[i] < b.m_words[i] ? -1 : 1;
    }
    return 0;
}

int BigInteger::comparePlus(const BigInteger& a, const BigInteger& b, const BigInteger& c) {
    int count = a.m_count > b.m_count ? a.m_count : b.m_count;
    // A sum of two numbers of at most count words has at most count + 1 words, so a longer c is
    // larger.
    if (count + 1 < c.m_count)
        return -1;
    if (count > c.m_count)
        return 1;
    // (a + b) - c, computed from the low end with a signed borrow.
    int64_t borrow = 0;
    int top = c.m_count > count ? c.m_count : count;
    uint32_t diffWords[kMaxWords + 1];
    for (int i = 0; i < top; ++i) {
        int64_t d = static_cast<int64_t>(a.word(i)) + b.word(i) - c.word(i) + borrow;
        // The borrow can be -1, 0 or 1, since a + b may also carry upwards. With d = -1 the word
        // is 0xFFFFFFFF and the borrow -1.
        borrow = d >> 32; // floor division by 2^32
        diffWords[i] = static_cast<uint32_t>(d);
    }
    // The final borrow decides the sign; only when it is 0 do the stored words tell equal from
    // greater.
    if (borrow < 0)
        return -1;
    if (borrow > 0)
        return 1;
    for (int i = top - 1; i >= 0; --i)
        if (diffWords[i] != 0)
            return 1;
    return 0;
}

double BigInteger::toDouble() const {
    int bits = bitLength();
    if (bits <= 64) {
        uint64_t value = bitsAt(0);
        return static_cast<double>(value); // one correct rounding
    }
    // More than 1024 bits means at least 2^1024, beyond the largest finite double.
    if (bits > 1024)
        return HUGE_VAL;
    int shift = bits - 64;
    uint64_t top = bitsAt(shift);
    // Fold every lower bit into the lowest kept bit (a sticky bit) so the one
    // rounding below sees whether the value lies above a halfway point.
    if (anyBitBelow(shift))
        top |= 1;
    // For 2^64 + 2^11 + 1 the shift drops the final 1, leaving an exact tie that would round down
    // to 2^64; the sticky bit makes it round up to 2^64 + 2^12.
    return std::ldexp(static_cast<double>(top), shift);
}

} // namespace korvex
