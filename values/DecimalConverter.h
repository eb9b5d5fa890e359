// DecimalConverter: a decimal significand and exponent to the nearest double.
//
// The value is digits * 10^exponent, where `digits` are ASCII decimal digits
// without leading zeros. Texts longer than kMaxDigits significant digits are
// cut to that many by the scanner, which reports whether any dropped digit
// was non-zero (`sticky`); that is enough to round correctly, because a
// halfway point between two doubles never has more than 767 significant
// digits.
//
// The result is always the correctly rounded double (ties to even): a fast
// path is used only when its error bound proves the rounding, otherwise the
// candidate is settled by exact big-integer comparison with the halfway points
// next to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class DecimalConverter {
public:
    static constexpr int kMaxDigits = 800;

    // `count` in 0..kMaxDigits; a count of 0 gives +0. The exponent may be
    // anything (callers saturate huge exponents; the result is then 0 or
    // infinity).
    static double toDouble(const char* digits, int count, int64_t exponent, bool sticky);
    // The same when the caller has already accumulated the value of the first
    // min(count, 19) digits.
    static double toDouble(const char* digits, int count, int64_t exponent, bool sticky, uint64_t head);
};

} // namespace korvex
