/*
 * Fills 701 entries on the first call of table(), from one exact integer that is multiplied by ten
 * each turn and serves both k and -k. Positive powers are cut to their top 64 bits, negative ones
 * come from a long division, and inexact results are rounded in one shared place.
 */
#include "values/PowerOfTenTable.h"

#include "values/BigInteger.h"

#include <bit>

namespace korvex {

namespace {

__extension__ typedef unsigned __int128 UInt128;

// Rounds a value given as its top 64 bits, the next bit and a sticky flag.
CachedPower roundToEntry(uint64_t top, bool roundBit, bool sticky, int32_t exponent) {
    // An exact half rounds to the even significand.
    if (roundBit && (sticky || (top & 1) != 0)) {
        ++top;
        // Only a significand of all ones gets here: 2^64 is stored as 2^63 with the exponent one
        // higher.
        if (top == 0) { // carried out of 64 bits
            top = uint64_t(1) << 63;
            ++exponent;
        }
    }
    return CachedPower{top, exponent};
}

CachedPower positivePower(const BigInteger& power) {
    int bits = power.bitLength();
    // No rounding is needed: 1000 has 10 bits and becomes 1000 << 54 with exponent -54.
    if (bits <= 64) {
        uint64_t value = power.bitsAt(0);
        int shift = 64 - bits;
        return CachedPower{value << shift, -shift};
    }
    int shift = bits - 64;
    uint64_t top = power.bitsAt(shift);
    bool roundBit = ((power.bitsAt(shift - 1) & 1) != 0);
    bool sticky = power.anyBitBelow(shift - 1);
    return roundToEntry(top, roundBit, sticky, shift);
}

// 10^-n from the exact quotient 2^(L + 96) / 10^n, L the bit length of 10^n.
CachedPower negativePower(const BigInteger& power) {
    int bits = power.bitLength();
    BigInteger remainder;
    remainder.setPowerOfTwo(bits);
    UInt128 quotient = 0;
    // Since 10^n lies between 2^(bits - 1) and 2^bits, the first step yields 1. Each later step
    // yields 32 more bits, which fit because the remainder stays below the divisor.
    for (int step = 0; step < 4; ++step) {
        if (step > 0)
            remainder.shiftLeft(32);
        quotient = (quotient << 32) | remainder.divideRemainder(power);
    }
    bool sticky = !remainder.isZero();
    // quotient = floor(2^(bits + 96) / 10^n), between 2^96 and 2^97.
    int quotientBits = 128 - std::countl_zero(static_cast<uint64_t>(quotient >> 64));
    // The quotient has 97 bits, so shift is 33; for 10^-1, bits is 4 and the final exponent is 33
    // - 100 = -67.
    int shift = quotientBits - 64;
    uint64_t top = static_cast<uint64_t>(quotient >> shift);
    bool roundBit = ((quotient >> (shift - 1)) & 1) != 0;
    UInt128 lowMask = (UInt128(1) << (shift - 1)) - 1;
    sticky = sticky || (quotient & lowMask) != 0;
    return roundToEntry(top, roundBit, sticky, shift - (bits + 96));
}

} // namespace

const CachedPower* PowerOfTenTable::table() {
    static const CachedPower* entries = [] {
        static CachedPower built[kMaxExponent - kMinExponent + 1];
        BigInteger power(1);
        for (int k = 0; k <= kMaxExponent; ++k) {
            built[k - kMinExponent] = positivePower(power);
            if (k > 0)
                built[-k - kMinExponent] = negativePower(power);
            power.multiplySmall(10);
        }
        return built;
    }();
    return entries;
}

} // namespace korvex
