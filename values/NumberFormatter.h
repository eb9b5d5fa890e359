// NumberFormatter: number to text.
//
//   formatShortest    String(x): the shortest digits that read back as x, laid
//                     out in plain or exponent form by their decimal exponent.
//   formatWithMode    toFixed, toPrecision and toExponential.
//   formatRadix       toString(radix) for radix 2..36: the integer part only,
//                     divided exactly so every digit is right at any magnitude.
//   formatInteger     the integer printer for int and uint values.
//
// All output is ASCII written to a caller-provided buffer of the capacity
// named below; the functions return the number of bytes written and never
// write a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class NumberFormatter {
public:
    // The conversion modes of Number's toFixed, toPrecision and toExponential
    // (the numbers are the ones scripts pass to the native conversion).
    enum class Mode : int { Fixed = 1, Precision = 2, Exponential = 3 };

    // "-1.2345678901234567e-308" is the longest shortest form.
    static constexpr size_t kShortestCapacity = 32;
    // The longest mode result is toPrecision(21) of -5e-324, written out in
    // fixed notation: "-0.", 323 zeros and 21 digits (347 bytes, plus a NUL).
    // toFixed(20) of -1.7976931348623157e308 (309 integer digits, ".", 20
    // digits, "-") is shorter.
    static constexpr size_t kModeCapacity = 348;
    // toString(2) of -1.7976931348623157e308: 1024 digits and "-".
    static constexpr size_t kRadixCapacity = 1032;
    // A 64-bit value in radix 2 with its sign.
    static constexpr size_t kIntegerCapacity = 72;

    static size_t formatShortest(double x, char* out);

    // True when `count` is valid for the mode (toFixed and toExponential
    // 0..20, toPrecision 1..21); false means the caller raises RangeError 1002
    // and nothing was written.
    [[nodiscard]] static bool formatWithMode(double x, int count, Mode mode, char* out, size_t* length);

    // radix in 2..36 and x finite (callers route 10, NaN and the infinities to
    // formatShortest).
    static size_t formatRadix(double x, int radix, char* out);
    // Number's toString(radix): radix 10, NaN and the infinities give the
    // shortest form, 2..36 the radix printer. False for any other radix (the
    // caller raises RangeError 1003); `out` holds kRadixCapacity bytes.
    [[nodiscard]] static bool formatWithRadix(double x, int radix, char* out, size_t* length);

    // radix in 2..36; digits 0-9 then a-z, "-" before negative values.
    static size_t formatInteger(int64_t value, int radix, char* out);

    // The shortest digits of a positive finite x and its decimal exponent k
    // (x = 0.d1 d2 ... * 10^k): the fast path when it can decide, the big
    // integer generator otherwise. Writes at most 17 digits.
    static int shortestDigits(double x, char* digits, int* decimalExponent);
};

} // namespace korvex
