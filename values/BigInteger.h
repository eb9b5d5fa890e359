// BigInteger: a fixed-capacity unsigned arbitrary-precision integer for the
// number <-> text conversions.
//
// Layout: m_words[0 .. m_count-1] hold the value, least significant 32-bit
// word first. m_count is at least 1 and the top word is non-zero unless the
// value is 0 (then m_count == 1 and m_words[0] == 0). Every operation keeps
// that normal form.
//
// The capacity (kMaxWords) is sized for the largest value the converters ever
// build: the exact comparison of an 800-digit decimal against a double's
// rounding midpoint needs about 3900 bits. The converters bound their inputs so
// the capacity is never exceeded; an operation that would exceed it stops the
// process rather than write out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class BigInteger {
public:
    static constexpr int kMaxWords = 160;

    BigInteger() { m_words[0] = 0; }
    explicit BigInteger(uint64_t value) { setUint64(value); }

    void setUint64(uint64_t value);
    // Sets the value to 2^exponent.
    void setPowerOfTwo(int exponent);
    // Sets the value to the integer part of a finite, non-negative double.
    void setDouble(double value);

    bool isZero() const { return m_count == 1 && m_words[0] == 0; }
    int wordCount() const { return m_count; }
    uint32_t word(int index) const { return index < m_count ? m_words[index] : 0; }
    // Number of significant bits (0 for the value 0).
    int bitLength() const;

    void shiftLeft(int bits);
    void shiftRight(int bits);
    // this = this * factor + carry.
    void multiplySmall(uint32_t factor, uint32_t carry = 0);
    void multiplyPowerOfTen(int exponent);
    void multiplyPowerOfFive(int exponent);
    void add(const BigInteger& other);
    // this = this - other; requires this >= other.
    void subtract(const BigInteger& other);
    // this = this / divisor; returns the remainder.
    uint32_t divideSmall(uint32_t divisor);
    // Divides by divisor when the quotient fits 32 bits: returns the quotient
    // and leaves the remainder in this.
    uint32_t divideRemainder(const BigInteger& divisor);

    // Three-way comparisons: negative, 0 or positive.
    static int compare(const BigInteger& a, const BigInteger& b);
    // Compares a + b with c without building the sum.
    static int comparePlus(const BigInteger& a, const BigInteger& b, const BigInteger& c);

    // The value rounded to the nearest double, ties to even (infinity when it
    // exceeds the double range).
    double toDouble() const;
    // The 64 bits starting at bit position `shift` (bits below are dropped).
    uint64_t bitsAt(int shift) const;
    // True when any bit below position `shift` is set.
    bool anyBitBelow(int shift) const;

private:
    void normalize();
    void ensureCapacity(int words) const;

    // Words at and above m_count are unspecified.
    uint32_t m_words[kMaxWords];
    int m_count = 1;
};

} // namespace korvex
