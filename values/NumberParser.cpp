/*
 * Turns text into doubles through two scanners, written as templates so that 8-bit and 16-bit text
 * run the same code. The decimal scanner gathers significant digits, a power of ten and a flag for
 * dropped digits, and leaves the rounding to DecimalConverter. The integer scanner accumulates in
 * a double and starts again with BigInteger once that could lose bits. toNumber tries the decimal
 * scanner and falls back to the integer one; parseFloat uses just the first, parseInt just the
 * second.
 */
#include "values/NumberParser.h"

#include "values/BigInteger.h"
#include "values/DecimalConverter.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Exponents are saturated here; any larger magnitude already means 0 or infinity.
constexpr int64_t kExponentLimit = 1000000000;

template <typename Unit>
bool isSpace(Unit unit) {
    return NumberParser::isWhitespace(static_cast<char16_t>(unit));
}

// Letters of either case continue from 10, so 'f' and 'F' both give 15. Everything else gives 99,
// above the largest radix of 36, so the single test digit >= radix also stops at non-digits.
template <typename Unit>
int digitValue(Unit unit) {
    auto u = static_cast<uint32_t>(unit);
    if (u >= '0' && u <= '9')
        return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'z')
        return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'Z')
        return static_cast<int>(u - 'A' + 10);
    return 99;
}

template <typename Unit>
bool startsWithInfinity(const Unit* p, const Unit* end) {
    static constexpr char kWord[] = "Infinity";
    if (end - p < 8)
        return false;
    for (int i = 0; i < 8; ++i)
        if (static_cast<uint32_t>(p[i]) != static_cast<uint32_t>(kWord[i]))
            return false;
    return true;
}

// The decimal scanner shared by ToNumber (strict: only white space may follow)
// and parseFloat. Returns false when there is no number.
template <typename Unit>
bool scanDecimal(const Unit* p, const Unit* end, bool strict, double* result) {
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    char digits[DecimalConverter::kMaxDigits];
    int count = 0;
    // Nineteen digits always fit, since 10^19 - 1 is below 2^64; a twentieth could overflow.
    uint64_t head = 0; // the value of the first 19 significant digits
    bool sticky = false;
    // Kept apart from count, which stays 0 for "0" and ".0" although both are numbers.
    bool sawDigit = false;
    int64_t exponent = 0; // adjustment of the decimal point
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        sawDigit = true;
        char digit = static_cast<char>(*p);
        if (count == 0 && digit == '0')
            continue; // leading zero
        if (count < DecimalConverter::kMaxDigits) {
            if (count < 19)
                head = head * 10 + static_cast<uint64_t>(digit - '0');
            digits[count++] = digit;
        } else {
            // The buffer is full. A dropped integer digit still makes the number ten times larger,
            // so the exponent grows by one; sticky remembers whether anything nonzero was lost,
            // which can decide a rounding tie.
            sticky |= digit != '0';
            if (exponent < kExponentLimit)
                ++exponent;
        }
    }
    if (p < end && *p == '.') {
        ++p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            sawDigit = true;
            char digit = static_cast<char>(*p);
            // Zeros ahead of the first significant digit only move the point: "0.05" skips one
            // zero and stores the 5, leaving exponent -2.
            if (count == 0 && digit == '0') {
                if (exponent > -kExponentLimit)
                    --exponent;
                continue;
            }
            if (count < DecimalConverter::kMaxDigits) {
                if (count < 19)
                    head = head * 10 + static_cast<uint64_t>(digit - '0');
                digits[count++] = digit;
                if (exponent > -kExponentLimit)
                    --exponent;
            } else {
                sticky |= digit != '0';
            }
        }
    }
    if (!sawDigit) {
        if (!startsWithInfinity(p, end))
            return false;
        // Whatever follows "Infinity" is not examined, in both modes.
        *result = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
            // "1e-" is no number for ToNumber; parseFloat reads the number
            // before the "e".
            if (negativeExponent && p == end && strict)
                return false;
        }
        int64_t given = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // Testing before each step holds given below 10^10, so neither this sum nor the later
            // addition to exponent can overflow.
            if (given < kExponentLimit)
                given = given * 10 + (*p - '0');
        }
        exponent += negativeExponent ? -given : given;
    }
    if (strict) {
        while (p < end && isSpace(*p))
            ++p;
        if (p != end)
            return false;
    }
    // The number is digits, read as one integer, times 10^exponent: "12.5e3" arrives as 125 with
    // exponent 2.
    double value = DecimalConverter::toDouble(digits, count, exponent, sticky, head);
    *result = negative ? -value : value;
    return true;
}

// The exact value of digits in a power-of-two-or-other radix, correctly
// rounded. Used once the double accumulation reaches 2^53, where it would
// start to round at every step.
template <typename Unit>
double exactInteger(const Unit* p, const Unit* end, int radix) {
    BigInteger value;
    bool overflow = false;
    for (; p < end; ++p) {
        int digit = digitValue(*p);
        if (digit >= radix)
            break;
        if (!overflow) {
            value.multiplySmall(static_cast<uint32_t>(radix), static_cast<uint32_t>(digit));
            // Doubles end below 2^1024, so the result is already certain to be infinity; stopping
            // here keeps a very long text from growing the integer further.
            overflow = value.bitLength() > 1100; // far past the double range
        }
    }
    return overflow ? HUGE_VAL : value.toDouble();
}

// The integer scanner: parseInt (not strict) and ToNumber's fallback (strict,
// radix 0).
template <typename Unit>
double scanInteger(const Unit* p, const Unit* end, int radix, bool strict) {
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    bool prefixed = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (prefixed) {
        // Under any other valid radix the prefix is read as ordinary digits: "0x1F" in radix 10
        // gives 0 and stops at the x, while in radix 36 the x is the digit 33.
        if (radix == 0 || radix == 16) {
            p += 2;
            radix = 16;
        } else if (radix < 2 || radix > 36) {
            return kNaN;
        }
    } else if (radix == 0) {
        radix = 10;
    } else if (radix < 2 || radix > 36) {
        return kNaN;
    }
    // Set behind the prefix, so a bare "0x" has no digits and gives NaN.
    const Unit* start = p;
    double value = 0;
    bool exact = true;
    for (; p < end; ++p) {
        int digit = digitValue(*p);
        if (digit >= radix)
            break;
        // Integers below 2^53 are exact in a double. From there on the loop merely looks for the
        // end of the digits, and exactInteger computes the value again from start.
        if (exact) {
            value = value * radix + digit;
            exact = value < 9007199254740992.0;
        }
    }
    if (p == start)
        return kNaN;
    if (strict) {
        const Unit* rest = p;
        while (rest < end && isSpace(*rest))
            ++rest;
        if (rest != end)
            return kNaN;
    }
    if (!exact)
        value = exactInteger(start, p, radix);
    // Negating a zero gives -0.0, so "-0" keeps its sign.
    return negative ? -value : value;
}

template <typename Unit>
double toNumberOf(const Unit* text, size_t length) {
    const Unit* p = text;
    const Unit* end = text + length;
    const Unit* q = p;
    while (q < end && isSpace(*q))
        ++q;
    // Must come before the scanners, which find no number in blank text and would end in NaN.
    if (q == end)
        return 0.0;
    double value;
    // "0x1F" fails here because the strict scan reads the 0 and then meets the x; the integer
    // scanner starts over from p and gives 31. "12ab" fails in both and becomes NaN.
    if (scanDecimal(p, end, true, &value))
        return value;
    return scanInteger(p, end, 0, true);
}

template <typename Unit>
double parseFloatOf(const Unit* text, size_t length) {
    double value;
    if (scanDecimal(text, text + length, false, &value))
        return value;
    return kNaN;
}

} // namespace

bool NumberParser::isWhitespace(char16_t unit) {
    if (unit <= 0x20)
        return unit == 0x20 || (unit >= 0x09 && unit <= 0x0D);
    if (unit < 0x2000)
        return false;
    return unit <= 0x200B || unit == 0x2028 || unit == 0x2029 || unit == 0x205F || unit == 0x3000;
}

double NumberParser::toNumber(const char16_t* text, size_t length) { return toNumberOf(text, length); }

double NumberParser::parseFloat(const char16_t* text, size_t length) { return parseFloatOf(text, length); }

double NumberParser::parseInt(const char16_t* text, size_t length, int radix) {
    return scanInteger(text, text + length, radix, false);
}

double NumberParser::toNumber(std::string_view text) {
    // Plain char may be signed, and widening the byte 0xA0 would then give the unit 0xFFA0 instead
    // of 0x00A0.
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    return toNumberOf(p, text.size());
}

double NumberParser::parseFloat(std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    return parseFloatOf(p, text.size());
}

double NumberParser::parseInt(std::string_view text, int radix) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    return scanInteger(p, p + text.size(), radix, false);
}

} // namespace korvex
