// FastShortest: the shortest round-trip digits of a double with 64-bit
// arithmetic only (Grisu3 by Loitsch), for the common case.
//
// The digits are generated from the upper end of a slightly widened rounding
// interval using a cached power of ten; every step tracks the error of the
// 64-bit approximations, and the attempt is abandoned (returns false) whenever
// the error could change the answer: when the candidate might lie outside the
// true interval, or when another candidate of the same length might be closer
// (this includes every exact tie). When it succeeds the digits are the shortest
// that read back as x and the closest among those, i.e. exactly what the
// big-integer DigitGenerator produces; callers fall back to DigitGenerator
// otherwise (about 0.5 % of doubles).
#pragma once

namespace korvex {

class FastShortest {
public:
    // x positive and finite. On success writes the digits (at most 17) and the
    // decimal exponent k with x = 0.d1 d2 ... * 10^k.
    static bool tryDigits(double x, char* out, int* count, int* decimalExponent);
};

} // namespace korvex
