// DigitGenerator: decimal digits of a positive finite double on big integers
// (the free-format algorithm of Steele and White as refined by Burger and
// Dybvig).
//
// The generator keeps x = R / S * 10^k, scaled so that each step yields one
// digit d = floor(R / S). In the shortest mode M+ and M- are the distances to
// the rounding boundaries of x (halfway to the neighbouring doubles), and
// generation stops as soon as the digits written so far read back as x; the
// result is the shortest such digit string, and of those the closest to x
// (ties go up). In the exact mode the boundaries are zero: the digits are the
// exact decimal expansion of x, and generation stops when it is exhausted, so
// the fixed-count layouts can round at any position without error.
//
// The decimal exponent k is fixed before the first digit: x = 0.d1 d2 ... * 10^k.
#pragma once

#include "values/BigInteger.h"

namespace korvex {

class DigitGenerator {
public:
    enum class Mode { Shortest, Exact };

    DigitGenerator(double x, Mode mode);

    int decimalExponent() const { return m_exponent; }
    bool done() const { return m_done; }
    // The next digit (0 to 9); once done, every further digit is 0.
    int nextDigit();

    // Convenience for the shortest mode: writes all digits as ASCII to `out`
    // (at least 17 bytes) and returns their count.
    static int shortest(double x, char* out, int* decimalExponent);

private:
    BigInteger m_remainder;  // R
    BigInteger m_scale;      // S
    BigInteger m_marginHigh; // M+
    BigInteger m_marginLow;  // M-
    int m_exponent = 0;      // k
    bool m_lowInclusive = true;
    bool m_highInclusive = true;
    bool m_shortest = true;
    bool m_done = false;
};

} // namespace korvex
