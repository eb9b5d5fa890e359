// PowerOfTenTable: 64-bit approximations of the powers of ten 10^-350 .. 10^350
// for the fast paths of the number <-> text conversions.
//
// Entry k holds a significand with its top bit set and a binary exponent such
// that significand * 2^binaryExponent is 10^k rounded to the nearest 64-bit
// significand (error at most half a unit in the last place). The table is
// computed exactly with BigInteger on first use and never changes afterwards.
#pragma once

#include <cstdint>

namespace korvex {

struct CachedPower {
    uint64_t significand;
    int32_t binaryExponent;
};

class PowerOfTenTable {
public:
    static constexpr int kMinExponent = -350;
    static constexpr int kMaxExponent = 350;

    // 10^exponent; exponent must lie in [kMinExponent, kMaxExponent].
    static const CachedPower& get(int exponent) { return table()[exponent - kMinExponent]; }

private:
    static const CachedPower* table();
};

} // namespace korvex
