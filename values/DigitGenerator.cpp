#include "values/DigitGenerator.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace korvex {

DigitGenerator::DigitGenerator(double x, Mode mode) : m_shortest(mode == Mode::Shortest) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    uint64_t f;
    int e;
    if (biased == 0) {
        // Subnormals keep their own spacing of 2^-1074; normalising them would
        // shrink the rounding interval and print more digits than needed.
        f = fraction;
        e = -1074;
    } else {
        f = fraction | (uint64_t(1) << 52);
        e = biased - 1075;
    }
    // The gap below is half the gap above only at a power of two that is not
    // the smallest normal (below that the subnormal spacing is the same).
    bool unequalGaps = fraction == 0 && biased > 1;
    m_lowInclusive = m_highInclusive = m_shortest ? (f & 1) == 0 : true;

    if (e >= 0) {
        m_remainder.setUint64(f);
        if (!unequalGaps) {
            m_remainder.shiftLeft(e + 1);
            m_scale.setUint64(2);
            m_marginHigh.setPowerOfTwo(e);
            m_marginLow.setPowerOfTwo(e);
        } else {
            m_remainder.shiftLeft(e + 2);
            m_scale.setUint64(4);
            m_marginHigh.setPowerOfTwo(e + 1);
            m_marginLow.setPowerOfTwo(e);
        }
    } else if (!unequalGaps) {
        m_remainder.setUint64(f << 1);
        m_scale.setPowerOfTwo(1 - e);
        m_marginHigh.setUint64(1);
        m_marginLow.setUint64(1);
    } else {
        m_remainder.setUint64(f << 2);
        m_scale.setPowerOfTwo(2 - e);
        m_marginHigh.setUint64(2);
        m_marginLow.setUint64(1);
    }
    if (!m_shortest) {
        m_marginHigh.setUint64(0);
        m_marginLow.setUint64(0);
    }

    // floor(log2 x) is exact; the estimate is k or k - 1 and the fix-up below
    // settles which.
    int log2x = (63 - std::countl_zero(f)) + e;
    int k = static_cast<int>(std::ceil(log2x * 0.3010299956639812 - 1e-10));
    if (k >= 0) {
        m_scale.multiplyPowerOfTen(k);
    } else {
        m_remainder.multiplyPowerOfTen(-k);
        m_marginHigh.multiplyPowerOfTen(-k);
        m_marginLow.multiplyPowerOfTen(-k);
    }
    int high = BigInteger::comparePlus(m_remainder, m_marginHigh, m_scale);
    if (m_highInclusive ? high >= 0 : high > 0) {
        ++k;
    } else {
        m_remainder.multiplySmall(10);
        m_marginHigh.multiplySmall(10);
        m_marginLow.multiplySmall(10);
    }
    m_exponent = k;
}

int DigitGenerator::nextDigit() {
    if (m_done)
        return 0;
    int digit = static_cast<int>(m_remainder.divideRemainder(m_scale));
    if (!m_shortest) {
        if (m_remainder.isZero())
            m_done = true;
        else
            m_remainder.multiplySmall(10);
        return digit;
    }
    int lowCompare = BigInteger::compare(m_remainder, m_marginLow);
    bool low = m_lowInclusive ? lowCompare <= 0 : lowCompare < 0;
    int highCompare = BigInteger::comparePlus(m_remainder, m_marginHigh, m_scale);
    bool high = m_highInclusive ? highCompare >= 0 : highCompare > 0;
    if (!low && !high) {
        m_remainder.multiplySmall(10);
        m_marginHigh.multiplySmall(10);
        m_marginLow.multiplySmall(10);
        return digit;
    }
    m_done = true;
    if (high && !low)
        return digit + 1;
    if (low && !high)
        return digit;
    // Both neighbours read back as x: take the closer one, ties go up.
    int twice = BigInteger::comparePlus(m_remainder, m_remainder, m_scale);
    return twice < 0 ? digit : digit + 1;
}

int DigitGenerator::shortest(double x, char* out, int* decimalExponent) {
    DigitGenerator generator(x, Mode::Shortest);
    int count = 0;
    while (!generator.done())
        out[count++] = static_cast<char>('0' + generator.nextDigit());
    *decimalExponent = generator.decimalExponent();
    return count;
}

} // namespace korvex
