#include "values/DecimalConverter.h"

#include "values/BigInteger.h"
#include "values/PowerOfTenTable.h"

#include <bit>
#include <cmath>

namespace korvex {

namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr uint64_t kInfinityBits = 0x7FF0000000000000ull;

struct Estimate {
    double value;
    bool certain; // the error bound proves value is the correctly rounded result
};

// digits * 10^exponent with a 64-bit digits value (non-zero) and an exponent
// inside the cached table, from one 64 x 64-bit product.
Estimate estimate(uint64_t digits, int exponent) {
    int leadingZeros = std::countl_zero(digits);
    uint64_t normalized = digits << leadingZeros;
    const CachedPower& power = PowerOfTenTable::get(exponent);
    UInt128 product = static_cast<UInt128>(normalized) * power.significand;
    uint64_t high = static_cast<uint64_t>(product >> 64);
    uint64_t low = static_cast<uint64_t>(product);
    int binaryExponent = power.binaryExponent + 64 - leadingZeros; // value ~ high * 2^binaryExponent
    // The true product lies within (high - 1/2, high + 3/2) units of high: the
    // table entry is within half a unit, the dropped low half below one.
    uint64_t errorUnits = 2;
    if ((high >> 63) == 0) {
        high = (high << 1) | (low >> 63);
        --binaryExponent;
        errorUnits = 4;
    }
    int lead = binaryExponent + 63; // the value lies in [2^lead, 2^(lead+1))
    if (lead < -1022 || lead > 1023) {
        // Subnormal or overflowing results: a rough value for the exact path.
        return Estimate{std::ldexp(static_cast<double>(high), binaryExponent), false};
    }
    uint64_t dropped = high & 0x7FF;
    uint64_t mantissa = high >> 11;
    bool nearHalf = dropped + errorUnits >= 0x400 && dropped <= 0x400 + errorUnits;
    if (dropped > 0x400)
        ++mantissa;
    if (mantissa == (uint64_t(1) << 53)) {
        mantissa >>= 1;
        ++lead;
    }
    if (lead > 1023)
        return Estimate{HUGE_VAL, false};
    uint64_t bits = (static_cast<uint64_t>(lead + 1023) << 52) | (mantissa & ((uint64_t(1) << 52) - 1));
    return Estimate{std::bit_cast<double>(bits), !nearHalf};
}

// Compares digits * 10^exponent with m * 2^q exactly.
int compareExact(const BigInteger& digits, int64_t exponent, uint64_t m, int q) {
    BigInteger left = digits;
    BigInteger right(m);
    int exponent32 = static_cast<int>(exponent);
    if (exponent32 >= 0)
        left.multiplyPowerOfFive(exponent32);
    else
        right.multiplyPowerOfFive(-exponent32);
    // The twos of 10^exponent and 2^q combine into one shift.
    int shift = q - exponent32;
    if (shift >= 0)
        right.shiftLeft(shift);
    else
        left.shiftLeft(-shift);
    return BigInteger::compare(left, right);
}

// Moves a candidate to the correctly rounded double by comparing the exact
// value with the halfway points on either side of it.
double settle(const BigInteger& digits, int64_t exponent, double candidate) {
    uint64_t bits = std::bit_cast<uint64_t>(candidate);
    if (bits > kInfinityBits)
        bits = kInfinityBits;
    for (int guard = 0; guard < 4096; ++guard) {
        int biased = static_cast<int>(bits >> 52);
        uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
        uint64_t m = biased == 0 ? fraction : fraction | (uint64_t(1) << 52);
        int q = biased == 0 ? -1074 : biased - 1075;
        if (bits < kInfinityBits) {
            int c = compareExact(digits, exponent, 2 * m + 1, q - 1);
            if (c > 0 || (c == 0 && (m & 1) != 0)) {
                ++bits;
                continue;
            }
        }
        if (bits > 0) {
            int c = fraction == 0 && biased > 1 ? compareExact(digits, exponent, 4 * m - 1, q - 2)
                                                : compareExact(digits, exponent, 2 * m - 1, q - 1);
            if (c < 0 || (c == 0 && (m & 1) != 0)) {
                --bits;
                continue;
            }
        }
        break;
    }
    return std::bit_cast<double>(bits);
}

} // namespace

double DecimalConverter::toDouble(const char* digits, int count, int64_t exponent, bool sticky) {
    uint64_t head = 0;
    for (int i = 0; i < count && i < 19; ++i)
        head = head * 10 + static_cast<uint64_t>(digits[i] - '0');
    return toDouble(digits, count, exponent, sticky, head);
}

double DecimalConverter::toDouble(const char* digits, int count, int64_t exponent, bool sticky, uint64_t leading) {
    if (count == 0)
        return 0.0;
    // Magnitude: the value lies in [10^(count + exponent - 1), 10^(count + exponent)).
    int64_t magnitude = count + exponent;
    if (magnitude > 310)
        return HUGE_VAL;
    if (magnitude < -324)
        return 0.0; // below 10^-325, less than half the smallest subnormal

    int head = count < 19 ? count : 19;
    int64_t headExponent = exponent + (count - head);
    bool exactHead = count == head && !sticky;

    if (exactHead) {
        // Both operands exact in a double: one correctly rounded operation.
        if (leading < (uint64_t(1) << 53) && exponent >= -22 && exponent <= 22) {
            double value = static_cast<double>(leading);
            return exponent >= 0 ? value * kExactPowers[exponent] : value / kExactPowers[-exponent];
        }
    }
    Estimate guess = estimate(leading, static_cast<int>(headExponent));
    if (exactHead && guess.certain)
        return guess.value;

    BigInteger exact;
    for (int i = 0; i < count; ++i)
        exact.multiplySmall(10, static_cast<uint32_t>(digits[i] - '0'));
    int64_t exactExponent = exponent;
    if (sticky) {
        // A final 1 stands for the dropped non-zero digits: it lies strictly
        // between the kept digits and the next value of the same length, as
        // the true value does, so no halfway point lies between the two.
        exact.multiplySmall(10, 1);
        --exactExponent;
    }
    return settle(exact, exactExponent, guess.value);
}

} // namespace korvex
