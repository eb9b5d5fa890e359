/*
 * Turns doubles and 64-bit integers into ASCII by splitting the work into digit production and
 * layout. The layouts start from a digit string and an exponent k, meaning 0.d1d2... * 10^k, and k
 * decides where the point goes or whether an exponent is written. Shortest digits come from a fast
 * attempt with a big-integer fallback, while fixed-count digits are drawn one by one from an exact
 * generator. Signs are stripped before digits are generated, because the generators take positive
 * finite input. Helpers return the bytes written, so a caller continues at out plus that length.
 */
#include "values/NumberFormatter.h"

#include "values/BigInteger.h"
#include "values/DigitGenerator.h"
#include "values/FastShortest.h"

#include <cmath>
#include <cstring>

namespace korvex {

namespace {

constexpr char kDigitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

size_t copyText(char* out, const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
}

// Only the plus sign is handled here, since formatInteger already writes the minus of a negative
// exponent. With plusForZero, an exponent of 0 gives "e+0".
size_t writeExponent(char* out, int exponent, bool plusForZero) {
    size_t length = 0;
    out[length++] = 'e';
    if (exponent > 0 || (exponent == 0 && plusForZero))
        out[length++] = '+';
    length += NumberFormatter::formatInteger(exponent, 10, out + length);
    return length;
}

size_t writeNonFinite(double x, char* out) {
    // NaN has to be tested first: it fails x > 0 and would otherwise print as "-Infinity".
    if (std::isnan(x))
        return copyText(out, "NaN");
    return copyText(out, x > 0 ? "Infinity" : "-Infinity");
}

// Draws `count` digits from an exact generator plus one rounding digit and
// rounds half up in magnitude. Returns the digit count (count, or count + 1
// when the rounding carried into a new leading digit, which is then "1" and
// is followed by zeros).
int roundedDigits(DigitGenerator& generator, int count, char* digits) {
    for (int i = 0; i < count; ++i)
        digits[i] = static_cast<char>('0' + generator.nextDigit());
    // One digit is enough to decide, because the exact expansion has no error: 1.005 is stored
    // slightly below its decimal text, so two places see a 4 here and give "1.00".
    if (generator.nextDigit() < 5)
        return count;
    int i = count - 1;
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i >= 0) {
        digits[i]++;
        return count;
    }
    // Reached when every kept digit was 9, so 999 becomes 1000, and also when count is 0, where
    // the loops do nothing and the result is the single digit "1". That is how 0.5 to zero places
    // becomes "1".
    digits[0] = '1';
    for (int j = 1; j <= count; ++j)
        digits[j] = '0';
    return count + 1;
}

size_t formatFixed(double x, int fractionDigits, char* out) {
    // The integer round(x * 10^p) is written, then the point is inserted p
    // units from the right with leading zeros as needed.
    char digits[NumberFormatter::kModeCapacity];
    int count = 0;
    if (x != 0) {
        DigitGenerator generator(x, DigitGenerator::Mode::Exact);
        // x has k digits before the point (negative k means zeros after it), so k + p digits reach
        // the last written place. For 12.345 with p = 1, k is 2 and three digits, 123, are drawn.
        int wanted = generator.decimalExponent() + fractionDigits;
        if (wanted >= 0) {
            count = roundedDigits(generator, wanted, digits);
        }
        // wanted < 0: every written position lies above the first digit of x,
        // and the rounding position is zero too, so the result is 0.
    }
    // Drop leading zeros of an integer that rounded to 0.
    int start = 0;
    while (start < count && digits[start] == '0')
        ++start;
    int significant = count - start;
    size_t length = 0;
    // Derived from the digit count after rounding rather than from k, so a carry needs no special
    // case: 9.96 to one place yields "100", leaving two integer digits and "10.0".
    int integerDigits = significant - fractionDigits;
    if (integerDigits <= 0) {
        out[length++] = '0';
    } else {
        std::memcpy(out + length, digits + start, static_cast<size_t>(integerDigits));
        length += static_cast<size_t>(integerDigits);
    }
    if (fractionDigits > 0) {
        out[length++] = '.';
        // A negative integerDigits is the number of zeros between the point and the first digit.
        // For 0.05 to two places the digits are "5", integerDigits is -1, and one zero gives
        // "0.05".
        for (int i = integerDigits; i < 0; ++i)
            out[length++] = '0';
        int from = integerDigits < 0 ? 0 : integerDigits;
        std::memcpy(out + length, digits + start + from, static_cast<size_t>(significant - from));
        length += static_cast<size_t>(significant - from);
    }
    return length;
}

size_t formatPrecision(double x, int precision, char* out) {
    char digits[32];
    // Zero has no leading digit to generate, so k = 1 puts its first "0" before the point, as in
    // "0.00" for precision 3.
    int k = 1;
    if (x == 0) {
        std::memset(digits, '0', static_cast<size_t>(precision));
    } else {
        DigitGenerator generator(x, DigitGenerator::Mode::Exact);
        k = generator.decimalExponent();
        if (roundedDigits(generator, precision, digits) > precision)
            ++k; // 99.5 to two digits is 1.0e+2: renormalised to one leading digit
    }
    size_t length = 0;
    if (k <= 0) {
        out[length++] = '0';
        out[length++] = '.';
        for (int i = 0; i < -k; ++i)
            out[length++] = '0';
        std::memcpy(out + length, digits, static_cast<size_t>(precision));
        return length + static_cast<size_t>(precision);
    }
    // The integer part has more digits than were requested, so plain form would need filler
    // digits: 123456 to two digits becomes "1.2e+5". After a carry the extra trailing zero in
    // `digits` is ignored, as only `precision` digits are read.
    if (k > precision) {
        out[length++] = digits[0];
        if (precision > 1) {
            out[length++] = '.';
            std::memcpy(out + length, digits + 1, static_cast<size_t>(precision - 1));
            length += static_cast<size_t>(precision - 1);
        }
        return length + writeExponent(out + length, k - 1, true);
    }
    std::memcpy(out, digits, static_cast<size_t>(k));
    length = static_cast<size_t>(k);
    if (precision > k) {
        out[length++] = '.';
        std::memcpy(out + length, digits + k, static_cast<size_t>(precision - k));
        length += static_cast<size_t>(precision - k);
    }
    return length;
}

size_t formatExponential(double x, int fractionDigits, char* out) {
    // The digits are taken as generated, without a rounding digit: a value
    // whose digits go on past the requested count is cut.
    char digits[32];
    // With k = 1 a zero gets exponent k - 1 = 0 and prints as "0e+0" when no fraction digits are
    // asked for.
    int k = 1;
    int count = fractionDigits + 1;
    if (x == 0) {
        std::memset(digits, '0', static_cast<size_t>(count));
    } else {
        DigitGenerator generator(x, DigitGenerator::Mode::Exact);
        k = generator.decimalExponent();
        for (int i = 0; i < count; ++i)
            digits[i] = static_cast<char>('0' + generator.nextDigit());
    }
    size_t length = 0;
    out[length++] = digits[0];
    if (fractionDigits > 0) {
        out[length++] = '.';
        std::memcpy(out + length, digits + 1, static_cast<size_t>(fractionDigits));
        length += static_cast<size_t>(fractionDigits);
    }
    // k counts from a point before the first digit, but the text has it after that digit, hence k
    // - 1: 1500 has k = 4 and exponent +3.
    return length + writeExponent(out + length, k - 1, true);
}

} // namespace

int NumberFormatter::shortestDigits(double x, char* digits, int* decimalExponent) {
    int count;
    if (FastShortest::tryDigits(x, digits, &count, decimalExponent))
        return count;
    // A failed fast attempt may have left digits in the buffer; this call rewrites them from the
    // start and sets the exponent itself.
    return DigitGenerator::shortest(x, digits, decimalExponent);
}

size_t NumberFormatter::formatShortest(double x, char* out) {
    if (!std::isfinite(x))
        return writeNonFinite(x, out);
    // The range test must come before the cast, since converting an out-of-range double to int32_t
    // is undefined. This shortcut also keeps zero away from shortestDigits, which needs a positive
    // value.
    if (x >= -2147483647.0 && x <= 2147483647.0) {
        int32_t asInt = static_cast<int32_t>(x);
        if (static_cast<double>(asInt) == x)
            return formatInteger(asInt, 10, out); // also covers -0, which prints "0"
    }
    size_t length = 0;
    if (x < 0) {
        out[length++] = '-';
        x = -x;
    }
    char digits[20];
    int k;
    int n = shortestDigits(x, digits, &k);
    // Plain form up to 21 integer digits: 1e20 has k = 21 and is padded with zeros, while 1e21 has
    // k = 22 and prints as "1e+21".
    if (k >= 1 && k <= 21) {
        if (n <= k) {
            std::memcpy(out + length, digits, static_cast<size_t>(n));
            length += static_cast<size_t>(n);
            for (int i = n; i < k; ++i)
                out[length++] = '0';
        } else {
            std::memcpy(out + length, digits, static_cast<size_t>(k));
            length += static_cast<size_t>(k);
            out[length++] = '.';
            std::memcpy(out + length, digits + k, static_cast<size_t>(n - k));
            length += static_cast<size_t>(n - k);
        }
        return length;
    }
    // Small values stay plain down to 0.000001, where k = -5 gives five zeros after the point;
    // 1e-7 has k = -6 and takes the exponent form.
    if (k <= 0 && k >= -5) {
        out[length++] = '0';
        out[length++] = '.';
        for (int i = 0; i < -k; ++i)
            out[length++] = '0';
        std::memcpy(out + length, digits, static_cast<size_t>(n));
        return length + static_cast<size_t>(n);
    }
    out[length++] = digits[0];
    if (n > 1) {
        out[length++] = '.';
        std::memcpy(out + length, digits + 1, static_cast<size_t>(n - 1));
        length += static_cast<size_t>(n - 1);
    }
    return length + writeExponent(out + length, k - 1, false);
}

bool NumberFormatter::formatWithMode(double x, int count, Mode mode, char* out, size_t* length) {
    int lowest = mode == Mode::Precision ? 1 : 0;
    int highest = mode == Mode::Precision ? 21 : 20;
    // Checked before NaN and the infinities, so a bad count is rejected for them too, with `out`
    // and `*length` untouched.
    if (count < lowest || count > highest)
        return false;
    if (!std::isfinite(x)) {
        *length = writeNonFinite(x, out);
        return true;
    }
    size_t used = 0;
    // -0 has no sign in these forms; other negatives print as "-" and the
    // form of their magnitude (so -0.001 to two places is "-0.00").
    if (x < 0) {
        out[used++] = '-';
        x = -x;
    }
    switch (mode) {
    case Mode::Fixed:
        used += formatFixed(x, count, out + used);
        break;
    case Mode::Precision:
        used += formatPrecision(x, count, out + used);
        break;
    case Mode::Exponential:
        used += formatExponential(x, count, out + used);
        break;
    }
    *length = used;
    return true;
}

size_t NumberFormatter::formatRadix(double x, int radix, char* out) {
    double magnitude = std::fabs(x);
    // The digit loops below emit nothing for an integral part of 0, so "0" is written here,
    // without a sign even for -0.5.
    if (magnitude < 1) {
        out[0] = '0';
        return 1;
    }
    char reversed[kRadixCapacity];
    size_t count = 0;
    double integral = std::floor(magnitude);
    // The bound is 2^64, exactly representable as a double, so the strict comparison keeps the
    // cast in range. Larger values are divided as big integers, with each remainder giving the
    // next digit from the right.
    if (integral < 18446744073709551616.0) {
        uint64_t value = static_cast<uint64_t>(integral);
        while (value != 0) {
            reversed[count++] = kDigitChars[value % static_cast<uint64_t>(radix)];
            value /= static_cast<uint64_t>(radix);
        }
    } else {
        BigInteger value;
        value.setDouble(integral);
        while (!value.isZero())
            reversed[count++] = kDigitChars[value.divideSmall(static_cast<uint32_t>(radix))];
    }
    size_t length = 0;
    if (x < 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = reversed[--count];
    return length;
}

bool NumberFormatter::formatWithRadix(double x, int radix, char* out, size_t* length) {
    if (radix < 2 || radix > 36)
        return false;
    *length = radix == 10 || !std::isfinite(x) ? formatShortest(x, out) : formatRadix(x, radix, out);
    return true;
}

size_t NumberFormatter::formatInteger(int64_t value, int radix, char* out) {
    char reversed[kIntegerCapacity];
    size_t count = 0;
    // Work on the unsigned magnitude so the most negative value prints too.
    uint64_t magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (radix == 10 && magnitude <= 0xFFFFFFFFu) {
        // The common case (int and uint values in decimal): two digits at a
        // time, written from the end, with 32-bit divisions by constants.
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536"
                                         "37383940414243444546474849505152535455565758596061626364656667686970717273"
                                         "7475767778798081828384858687888990919293949596979899";
        auto small = static_cast<uint32_t>(magnitude);
        size_t digits = 1;
        // Testing digits < 10 first ends the loop before a wrapped bound is used: after 1000000000
        // the next multiplication overflows 32 bits.
        for (uint32_t bound = 10; digits < 10 && small >= bound; bound *= 10)
            ++digits;
        size_t length = digits + (value < 0 ? 1 : 0);
        char* p = out + length;
        // 12345 has five digits: 45 goes to the last two places, then 23, and the remaining 1 is
        // written alone. What is left after the loop is below 100, so one or two digits finish it.
        while (small >= 100) {
            uint32_t pair = small % 100;
            small /= 100;
            p -= 2;
            p[0] = kPairs[pair * 2];
            p[1] = kPairs[pair * 2 + 1];
        }
        if (small >= 10) {
            p -= 2;
            p[0] = kPairs[small * 2];
            p[1] = kPairs[small * 2 + 1];
        } else {
            *--p = static_cast<char>('0' + small);
        }
        if (value < 0)
            out[0] = '-';
        return length;
    }
    // The body runs at least once so that 0 in a radix other than 10 still yields a digit.
    do {
        reversed[count++] = kDigitChars[magnitude % static_cast<uint64_t>(radix)];
        magnitude /= static_cast<uint64_t>(radix);
    } while (magnitude != 0);
    size_t length = 0;
    if (value < 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = reversed[--count];
    return length;
}

} // namespace korvex
