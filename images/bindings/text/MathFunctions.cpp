/*
 * Computes roots, trigonometry, logarithms and powers in long double and rounds to double at the
 * end. exp and pow meet in exp2Split: exp rescales its argument to base 2, while pow multiplies
 * out int32 exponents and sends the remaining finite cases through general. Infinite arguments,
 * and a zero base in pow, are answered before those helpers, which would turn them into NaN.
 */
#include "images/bindings/text/MathFunctions.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr long double kLn2 = 0.693147180559945309417232121458176568L;

// 2^(t) for any t, as 2^round(t) times e^((t - round(t)) ln 2).
long double exp2Split(long double t) {
    // Rounding to nearest keeps the fraction within one half: t = 3.25 gives whole 3 and 2^0.25,
    // about 1.189, which ldexp scales by 8 to about 9.51.
    long double whole = std::nearbyintl(t);
    long double fraction = (t - whole) * kLn2;
    // The clamp keeps the cast to int defined; 2^1000000 is already far beyond the range of
    // double.
    return std::ldexp(1.0L + std::expm1l(fraction), static_cast<int>(std::fmaxl(std::fminl(whole, 1e6L), -1e6L)));
}

bool isInt32(double y) {
    // NaN fails both comparisons, and -0 passes as an integer.
    return y >= -2147483648.0 && y <= 2147483647.0 && std::trunc(y) == y;
}

double general(double x, double y) {
    // x must be positive and finite: the logarithm of a negative number is NaN and that of 0 is
    // -Infinity.
    return static_cast<double>(exp2Split(static_cast<long double>(y) * std::log2l(static_cast<long double>(x))));
}

} // namespace

double MathFunctions::abs(double x) { return std::fabs(x); }
double MathFunctions::ceil(double x) { return std::ceil(x); }
double MathFunctions::floor(double x) { return std::floor(x); }
double MathFunctions::sqrt(double x) { return static_cast<double>(std::sqrt(static_cast<long double>(x))); }
double MathFunctions::sin(double x) { return static_cast<double>(std::sin(static_cast<long double>(x))); }
double MathFunctions::cos(double x) { return static_cast<double>(std::cos(static_cast<long double>(x))); }
double MathFunctions::tan(double x) { return static_cast<double>(std::tan(static_cast<long double>(x))); }

double MathFunctions::atan2(double y, double x) {
    return static_cast<double>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}

double MathFunctions::atan(double x) { return atan2(x, 1); }

double MathFunctions::asin(double x) {
    long double lx = x;
    // Beyond [-1, 1] the root is taken of a negative number, and its NaN passes through atan2 to
    // the result.
    return static_cast<double>(std::atan2(lx, std::sqrt(1.0L - lx * lx)));
}

double MathFunctions::acos(double x) {
    long double lx = x;
    return static_cast<double>(std::atan2(std::sqrt(1.0L - lx * lx), lx));
}

double MathFunctions::log(double x) {
    return static_cast<double>(std::log2l(static_cast<long double>(x)) * kLn2);
}

double MathFunctions::exp(double x) {
    if (std::isnan(x)) return kNaN;
    // An infinite argument would reach exp2Split as Infinity - Infinity, which is NaN, so both
    // infinities are answered here.
    if (x == -kInfinity) return 0;
    if (x == kInfinity) return kInfinity;
    constexpr long double kLog2E = 1.442695040888963407359924681001892137L;
    return static_cast<double>(exp2Split(static_cast<long double>(x) * kLog2E));
}

// Halves go towards +Infinity: 2.5 gives 3 and -2.5 gives -2.
double MathFunctions::round(double x) { return std::floor(x + 0.5); }

double MathFunctions::pow(double x, double y) {
    if (std::isnan(y)) return kNaN;
    // Tested before x is looked at, so even NaN to the power 0 is 1.
    if (y == 0) return 1;
    if (isInt32(y)) {
        if (std::isinf(x)) {
            // For x = -Infinity, 1 / x is -0, so an odd y keeps -0 and an even y flips it to +0.
            if (y < 0) return x < 0 ? 1 / x * (std::fmod(y, 2) != 0 ? 1 : -1) : 0;
            return x < 0 && std::fmod(y, 2) == 0 ? kInfinity : x;
        }
        // In 64 bits the exponent -2147483648 can be negated without overflow.
        auto n = static_cast<int64_t>(y);
        bool negative = n < 0;
        uint64_t e = static_cast<uint64_t>(negative ? -n : n);
        long double base = x;
        long double result = 1;
        // Square and multiply: for y = 5 (binary 101) the result takes in x, skips x^2 and takes
        // in x^4. A negative y divides by the same factors.
        while (e) {
            if (e & 1) result = negative ? result / base : result * base;
            e >>= 1;
            if (e) base *= base;
        }
        // A quotient of 0 from a nonzero x is recomputed through logarithms. general needs a
        // positive base, so the sign is put back for odd n.
        if (negative && result == 0 && x != 0 && !std::isnan(x)) return general(std::fabs(x), y) * (x < 0 && (n & 1) ? -1 : 1);
        return static_cast<double>(result);
    }
    int s = y == kInfinity ? 1 : y == -kInfinity ? -1 : 0;
    // Powers of a base below 1 in magnitude shrink, so the sign flips: 0.5 to the power -Infinity
    // gives s = 1 and Infinity.
    if (std::fabs(x) < 1) s = -s;
    if (std::fabs(x) == 1 && std::isinf(y)) return kNaN;
    if (s == 1) return kInfinity;
    if (s == -1) return 0;
    if (std::isnan(x)) return kNaN;
    if (std::isinf(x)) {
        if (y < 0) return 0;
        if (y >= 1) return x;
        return kInfinity;
    }
    if (x < 0) {
        // Integers that get past this test lie outside int32, so parity comes from fmod rather
        // than from a bit test.
        if (std::trunc(y) != y) return kNaN;
        double magnitude = general(-x, y);
        return std::fmod(y, 2) != 0 ? -magnitude : magnitude;
    }
    // A zero base must stop here, since general would take its logarithm.
    if (x == 0) return y >= 0 ? 0 : kInfinity;
    return general(x, y);
}

double MathFunctions::min(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    // The two zeros compare equal, so only the sign bit can tell them apart.
    if (a == 0 && b == 0) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

double MathFunctions::max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    if (a == 0 && b == 0) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// A NaN in b needs no test: the comparison fails and b is returned. A NaN in a must be tested for.
double MathFunctions::fastMin(double a, double b) { return a < b || std::isnan(a) ? a : b; }
double MathFunctions::fastMax(double a, double b) { return a > b || std::isnan(a) ? a : b; }

} // namespace korvex
