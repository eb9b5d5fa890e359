// Number <-> text: the layout table, the fixed-count modes, the radix and
// integer printers, the scanners, and the round-trip property.
#include "values/DigitGenerator.h"
#include "values/FastShortest.h"
#include "values/NumberFormatter.h"
#include "values/NumberParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>

namespace korvex {
namespace {

std::string shortest(double x) {
    char buffer[NumberFormatter::kShortestCapacity];
    return std::string(buffer, NumberFormatter::formatShortest(x, buffer));
}

std::string withMode(double x, int count, NumberFormatter::Mode mode) {
    char buffer[NumberFormatter::kModeCapacity];
    size_t length = 0;
    if (!NumberFormatter::formatWithMode(x, count, mode, buffer, &length))
        return "RangeError";
    return std::string(buffer, length);
}

std::string radix(double x, int r) {
    char buffer[NumberFormatter::kRadixCapacity];
    return std::string(buffer, NumberFormatter::formatRadix(x, r, buffer));
}

double toNumber16(std::u16string_view text) { return NumberParser::toNumber(text.data(), text.size()); }

bool sameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberFormatter, LongestModeResultFitsItsCapacity) {
    // toPrecision(21) of the smallest subnormal in fixed notation is the
    // longest text any mode writes.
    char buffer[NumberFormatter::kModeCapacity + 16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    size_t length = 0;
    ASSERT_TRUE(NumberFormatter::formatWithMode(-5e-324, 21, NumberFormatter::Mode::Precision, buffer, &length));
    EXPECT_LT(length, NumberFormatter::kModeCapacity);
    EXPECT_EQ(buffer[NumberFormatter::kModeCapacity], '#') << "wrote past the capacity";
    std::string text(buffer, length);
    EXPECT_TRUE(text.ends_with("494065645841246544177") || text.find('e') != std::string::npos) << text;
}

TEST(NumberFormatter, ShortestLayoutTable) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1.2345678901234568e20, "123456789012345680000"},
        {1e21, "1e+21"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-0.0, "0"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {kNaN, "NaN"},
        {-2147483648.0, "-2147483648"},
        {2147483648.0, "2147483648"},
        {-1.5, "-1.5"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {123e-20, "1.23e-18"},
        {1e23, "1e+23"},
        {9007199254740993.0, "9007199254740992"},
        {0.000123, "0.000123"},
        {100, "100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortest(c.x), c.text) << c.text;
}

TEST(NumberFormatter, FixedPrecisionExponentialTable) {
    using Mode = NumberFormatter::Mode;
    struct Case {
        double x;
        int count;
        Mode mode;
        const char* text;
    } cases[] = {
        {1.25, 1, Mode::Exponential, "1.2e+0"}, // digits cut, not rounded
        {1.25, 1, Mode::Fixed, "1.3"},
        {123.456, 2, Mode::Precision, "1.2e+2"},
        {0.00001, 1, Mode::Precision, "0.00001"},
        {1.0, 0, Mode::Precision, "RangeError"},
        {1.0, 21, Mode::Fixed, "RangeError"},
        {1.0, 21, Mode::Exponential, "RangeError"},
        {1.0, 21, Mode::Precision, "1.00000000000000000000"},
        {0.0, 2, Mode::Fixed, "0.00"},
        {-0.0, 2, Mode::Fixed, "0.00"},
        {-1.005, 2, Mode::Fixed, "-1.00"}, // 1.005 is just below 1.005
        {0.5, 0, Mode::Fixed, "1"},
        {2.5, 0, Mode::Fixed, "3"},
        {0.96, 1, Mode::Fixed, "1.0"},
        {9.96, 1, Mode::Fixed, "10.0"},
        {0.0006, 2, Mode::Fixed, "0.00"}, // the rounding position lies in the leading zeros
        {0.006, 2, Mode::Fixed, "0.01"},
        {-0.0001, 2, Mode::Fixed, "-0.00"},
        {1e21, 2, Mode::Fixed, "1000000000000000000000.00"},
        {99.5, 2, Mode::Precision, "1.0e+2"},
        {0.096, 1, Mode::Precision, "0.1"},
        {0.0, 3, Mode::Precision, "0.00"},
        {0.0, 1, Mode::Precision, "0"},
        {123.0, 3, Mode::Precision, "123"},
        {123.0, 5, Mode::Precision, "123.00"},
        {0.0, 2, Mode::Exponential, "0.00e+0"},
        {12345.0, 2, Mode::Exponential, "1.23e+4"},
        {0.00015, 0, Mode::Exponential, "1e-4"},
        {kNaN, 2, Mode::Fixed, "NaN"},
        {-kInf, 2, Mode::Precision, "-Infinity"},
        {0.1, 20, Mode::Fixed, "0.10000000000000000555"},
        // An integer above 2^53 prints as itself, not as its shortest digits padded.
        {34789114284919408.0, 0, Mode::Fixed, "34789114284919408"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withMode(c.x, c.count, c.mode), c.text) << c.x << " " << c.count;
}

TEST(NumberFormatter, FixedOfLargestDoubleIsExact) {
    std::string text = withMode(-1.7976931348623157e308, 20, NumberFormatter::Mode::Fixed);
    ASSERT_EQ(text.size(), 1 + 309 + 1 + 20u);
    EXPECT_EQ(text.substr(0, 18), "-17976931348623157");
    EXPECT_EQ(text.substr(text.size() - 21), ".00000000000000000000");
    // The integer digits are the exact value, 2^1024 - 2^971, which the
    // radix printer computes by exact division.
    EXPECT_EQ(text.substr(1, 309), radix(1.7976931348623157e308, 10));
}

TEST(NumberFormatter, RadixPrinter) {
    EXPECT_EQ(radix(255, 16), "ff");
    EXPECT_EQ(radix(-255.9, 2), "-11111111");
    EXPECT_EQ(radix(0.5, 2), "0");
    EXPECT_EQ(radix(-0.5, 2), "0");
    EXPECT_EQ(radix(35, 36), "z");
    // Above 2^64 every digit comes from exact division: 2^100 in radix 2 is a
    // one and a hundred zeros, and 2^1023 in radix 32 is "8" then 204 zeros.
    EXPECT_EQ(radix(std::ldexp(1.0, 100), 2), "1" + std::string(100, '0'));
    EXPECT_EQ(radix(std::ldexp(1.0, 1023), 32), "8" + std::string(204, '0'));
    std::string largest = radix(1.7976931348623157e308, 2);
    EXPECT_EQ(largest, std::string(53, '1') + std::string(971, '0'));
    // 10^22 is exact, and its radix-10 text must be too.
    EXPECT_EQ(radix(1e22, 10), "1" + std::string(22, '0'));
}

TEST(NumberFormatter, ToStringWithRadix) {
    char buffer[NumberFormatter::kRadixCapacity];
    size_t length = 0;
    auto print = [&](double x, int r) {
        return NumberFormatter::formatWithRadix(x, r, buffer, &length) ? std::string(buffer, length) : "RangeError";
    };
    EXPECT_EQ(print(255, 16), "ff");
    EXPECT_EQ(print(0.5, 10), "0.5");
    EXPECT_EQ(print(kNaN, 2), "NaN");
    EXPECT_EQ(print(-kInf, 16), "-Infinity");
    EXPECT_EQ(print(1, 37), "RangeError");
    EXPECT_EQ(print(1, 1), "RangeError");
}

TEST(NumberFormatter, IntegerPrinter) {
    char buffer[NumberFormatter::kIntegerCapacity];
    auto print = [&](int64_t v, int r) { return std::string(buffer, NumberFormatter::formatInteger(v, r, buffer)); };
    EXPECT_EQ(print(-2147483648LL, 10), "-2147483648");
    EXPECT_EQ(print(4294967295LL, 16), "ffffffff");
    EXPECT_EQ(print(0, 2), "0");
    EXPECT_EQ(print(-35, 36), "-z");
    EXPECT_EQ(print(INT64_MIN, 10), "-9223372036854775808");
    // Decimal text at every digit-count boundary of 32-bit magnitudes, and
    // just past them, against the standard library's text.
    for (int64_t bound = 1; bound <= 10000000000LL; bound *= 10) {
        for (int64_t v : {bound - 1, bound, bound + 1, -(bound - 1), -bound, -(bound + 1)})
            ASSERT_EQ(print(v, 10), std::to_string(v)) << v;
    }
    for (int64_t v : {4294967295LL, 4294967296LL, -4294967295LL, 2147483647LL})
        EXPECT_EQ(print(v, 10), std::to_string(v));
}

TEST(NumberParser, ToNumberTable) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"  12  ", 12},
        {"", 0},
        {" \t\n", 0},
        {"0x10", 16},
        {"0X1f", 31},
        {"-0x10", -16},
        {"1e", 1},
        {"1e+", 1},
        {"1e-", kNaN},
        {"Infinityx", kInf},
        {"-Infinity", -kInf},
        {"+Infinity", kInf},
        {"infinity", kNaN},
        {".", kNaN},
        {".5", 0.5},
        {"5.", 5},
        {"-.5e1", -5},
        {"12abc", kNaN},
        {"0x", kNaN},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0},
        {"1e999999999999999999999", kInf},
        {"0e999999999999", 0},
        {"0.0000000000000000000000000001e28", 1},
        {"4.9406564584124654e-324", 5e-324},
        {"2.4703282292062328e-324", 5e-324}, // just above half the smallest subnormal
        {"2.4703282292062327e-324", 0},      // just below
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", kInf},
        {"9007199254740993", 9007199254740992.0},     // a tie goes to even
        {"9007199254740995", 9007199254740996.0},     // a tie goes to even
        {"9007199254740993.0000000001", 9007199254740994.0},
        {"\xA0" "1", kNaN}, // U+00A0 is not white space here
    };
    for (const Case& c : cases) {
        double got = NumberParser::toNumber(c.text);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << c.text;
        } else {
            EXPECT_TRUE(sameDouble(got, c.value)) << c.text << " gave " << got;
        }
    }
    EXPECT_TRUE(sameDouble(NumberParser::toNumber("-0"), -0.0));
    EXPECT_TRUE(sameDouble(NumberParser::toNumber("-0x0"), -0.0));
}

TEST(NumberParser, WhitespaceSet) {
    const char16_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x2000, 0x2005, 0x200A,
                               0x200B, 0x2028, 0x2029, 0x205F, 0x3000};
    for (char16_t s : spaces) {
        EXPECT_TRUE(NumberParser::isWhitespace(s)) << int(s);
        std::u16string text = std::u16string(1, s) + u"7" + std::u16string(1, s);
        EXPECT_EQ(toNumber16(text), 7) << int(s);
    }
    const char16_t others[] = {0x08, 0x0E, 0x1F, 0x21, 0xA0, 0x1FFF, 0x200C, 0x2027, 0x202F, 0xFEFF, 0x3001};
    for (char16_t s : others)
        EXPECT_FALSE(NumberParser::isWhitespace(s)) << int(s);
}

TEST(NumberParser, ParseIntAndParseFloat) {
    struct Case {
        const char* text;
        int radix;
        double value;
    } cases[] = {
        {"0x1F", 0, 31},
        {"0x1F", 16, 31},
        {"0x1F", 10, 0},
        {"z", 36, 35},
        {"Z", 36, 35},
        {"10", 1, kNaN},
        {"10", 37, kNaN},
        {"0x10", 37, kNaN},
        {"  -42abc", 0, -42},
        {"", 10, kNaN},
        {"-", 10, kNaN},
        {"777", 8, 511},
        {"9", 8, kNaN},
        {"12", 2, 1},
        // Beyond 2^53 the digits are rounded once, exactly (ties to even).
        {"20000000000001", 16, 9007199254740992.0},
        {"20000000000003", 16, 9007199254740996.0},
        {"9007199254740993", 10, 9007199254740992.0},
        {"123456789012345678901234567890", 10, 1.2345678901234568e29},
        {"212", 3, 23},
    };
    for (const Case& c : cases) {
        double got = NumberParser::parseInt(c.text, c.radix);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << c.text << " radix " << c.radix;
        } else {
            EXPECT_TRUE(sameDouble(got, c.value)) << c.text << " radix " << c.radix << " gave " << got;
        }
    }
    EXPECT_TRUE(sameDouble(NumberParser::parseInt("-0", 10), -0.0));
    EXPECT_EQ(NumberParser::parseInt(std::string(400, 'f'), 16), kInf);
    EXPECT_EQ(NumberParser::parseFloat("3.5abc"), 3.5);
    EXPECT_EQ(NumberParser::parseFloat("  -1.5e3x"), -1500);
    EXPECT_EQ(NumberParser::parseFloat("Infinityx"), kInf);
    EXPECT_EQ(NumberParser::parseFloat("1ex"), 1);
    EXPECT_EQ(NumberParser::parseFloat("1e-"), 1);
    EXPECT_EQ(NumberParser::parseFloat("2.5e-x"), 2.5);
    EXPECT_TRUE(std::isnan(NumberParser::parseFloat("x1")));
    EXPECT_TRUE(std::isnan(NumberParser::parseFloat("")));
    EXPECT_EQ(NumberParser::parseFloat("0x10"), 0); // no radix prefix in parseFloat
}

TEST(NumberParser, LongInputsRoundCorrectly) {
    // The halfway point between 1 and the next double, written out in full,
    // is a tie and goes to 1; any non-zero digit after it, however far out,
    // rounds up.
    std::string half = "1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(NumberParser::toNumber(half), 1.0);
    EXPECT_EQ(NumberParser::toNumber(half + std::string(2000, '0') + "1"), std::nextafter(1.0, 2.0));
    EXPECT_EQ(NumberParser::toNumber(half + std::string(2000, '0')), 1.0);
    // 3000 digits of a large integer, and an exponent that brings it back.
    EXPECT_EQ(NumberParser::toNumber("1" + std::string(3000, '0') + "e-3000"), 1.0);
    EXPECT_EQ(NumberParser::toNumber("0." + std::string(3000, '0') + "1e3001"), 1.0);
}

// Random doubles over the whole bit space: the shortest text reads back as the
// same double (through our parser and the C++ library's), the fast digits
// agree with the big-integer generator whenever the fast path answers, and
// the text is never longer than the C++ library's shortest form.
TEST(NumberText, RoundTripProperty) {
    std::mt19937_64 random(20261222);
    int fastAnswers = 0;
    constexpr int kSamples = 200000;
    for (int i = 0; i < kSamples; ++i) {
        uint64_t bits = random();
        if (i % 4 == 1)
            bits &= 0x800FFFFFFFFFFFFFull | (uint64_t(random() % 40) << 52); // subnormals and tiny values
        if (i % 4 == 2)
            bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(1023 + random() % 64) << 52); // near 1 .. 2^64
        double x = std::bit_cast<double>(bits);
        if (!std::isfinite(x))
            continue;
        std::string text = shortest(x);
        double back = NumberParser::toNumber(text);
        ASSERT_TRUE(sameDouble(back, x) || (x == 0 && back == 0)) << text;
        double library = 0;
        std::from_chars(text.data(), text.data() + text.size(), library);
        ASSERT_TRUE(sameDouble(library, x) || x == 0) << text;

        if (x != 0) {
            double magnitude = std::fabs(x);
            char fast[32], exact[32];
            int fastCount, fastExponent, exactExponent;
            int exactCount = DigitGenerator::shortest(magnitude, exact, &exactExponent);
            if (FastShortest::tryDigits(magnitude, fast, &fastCount, &fastExponent)) {
                ++fastAnswers;
                ASSERT_EQ(std::string(fast, fastCount), std::string(exact, exactCount)) << text;
                ASSERT_EQ(fastExponent, exactExponent) << text;
            }
            char reference[64];
            auto result = std::to_chars(reference, reference + sizeof reference, magnitude);
            std::string ref(reference, result.ptr);
            // Strip leading and trailing zeros of the reference digits.
            std::string refMantissa = ref.substr(0, ref.find('e'));
            refMantissa.erase(std::remove(refMantissa.begin(), refMantissa.end(), '.'), refMantissa.end());
            size_t first = refMantissa.find_first_not_of('0');
            size_t last = refMantissa.find_last_not_of('0');
            ASSERT_LE(static_cast<size_t>(exactCount), last - first + 1) << text << " vs " << ref;
        }
    }
    EXPECT_GT(fastAnswers, kSamples / 2);
}

// Every binade's edges, where the gap below a power of two is half the gap
// above it, plus the subnormal range's edges: fast and exact digits agree and
// the text reads back.
TEST(NumberText, BinadeEdgesRoundTrip) {
    for (int biased = 0; biased < 2047; ++biased) {
        for (uint64_t fraction : {uint64_t(0), uint64_t(1), uint64_t(2), (uint64_t(1) << 52) - 1, uint64_t(1) << 51}) {
            double x = std::bit_cast<double>((uint64_t(biased) << 52) | fraction);
            if (x == 0)
                continue;
            std::string text = shortest(x);
            ASSERT_TRUE(sameDouble(NumberParser::toNumber(text), x)) << text;
            char fast[32], exact[32];
            int fastCount, fastExponent, exactExponent;
            int exactCount = DigitGenerator::shortest(x, exact, &exactExponent);
            if (FastShortest::tryDigits(x, fast, &fastCount, &fastExponent)) {
                ASSERT_EQ(std::string(fast, fastCount), std::string(exact, exactCount)) << text;
                ASSERT_EQ(fastExponent, exactExponent) << text;
            }
        }
    }
}

// Random decimal texts of 16 to 25 significant digits with exponents over the
// whole range read back exactly as the C library's correctly rounded reader.
TEST(NumberParser, RandomDecimalTextsMatchLibrary) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        int digits = 16 + static_cast<int>(random() % 10);
        std::string text;
        for (int d = 0; d < digits; ++d)
            text += static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
        text += "e" + std::to_string(static_cast<int>(random() % 660) - 345);
        // glibc's strtod rounds correctly and, unlike from_chars, gives 0 and
        // infinity outside the range.
        double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_TRUE(sameDouble(NumberParser::toNumber(text), expected)) << text;
    }
}

// The exact decimal expansion of a positive double: its significant digits
// (glibc prints exact digits when asked for enough of them) and the
// exponent k with x = 0.d1 d2 ... * 10^k.
std::string exactDigits(double x, int* k) {
    char buffer[1200];
    int length = std::snprintf(buffer, sizeof buffer, "%.780e", x);
    std::string text(buffer, static_cast<size_t>(length));
    size_t e = text.find('e');
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    digits.erase(digits.find_last_not_of('0') + 1);
    *k = std::atoi(text.c_str() + e + 1) + 1;
    return digits;
}

// toFixed, toPrecision and toExponential against the exact expansion: the
// first two round half up in magnitude at the requested position, the third
// cuts. glibc's printf rounds exact ties to even, so toFixed is compared with
// it only where the dropped part is not exactly one half.
TEST(NumberText, FixedCountModesFollowTheExactExpansion) {
    std::mt19937_64 random(99);
    for (int i = 0; i < 20000; ++i) {
        double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53) + 0.0625;
        int scale = static_cast<int>(random() % 40) - 15;
        double x = mantissa * std::pow(10.0, scale);
        if (i % 5 == 0)
            x = std::round(x * 1000) / 1000; // values with short expansions and exact ties
        if (x == 0)
            continue;
        int k;
        std::string digits = exactDigits(x, &k);
        int p = static_cast<int>(random() % 21);

        // toFixed: compare with printf unless the expansion ends exactly in a
        // 5 at the first dropped position.
        int dropped = k + p; // index of the first dropped digit
        bool tie = dropped >= 0 && dropped + 1 == static_cast<int>(digits.size()) && digits[dropped] == '5';
        if (!tie) {
            char expected[400];
            std::snprintf(expected, sizeof expected, "%.*f", p, x);
            ASSERT_EQ(withMode(x, p, NumberFormatter::Mode::Fixed), expected) << x << " " << p;
            ASSERT_EQ(withMode(-x, p, NumberFormatter::Mode::Fixed), std::string("-") + expected);
        } else {
            // The tie rounds up in magnitude; printf went to the even digit,
            // which is down exactly when the last kept digit is even.
            char nearest[400];
            std::snprintf(nearest, sizeof nearest, "%.*f", p, x);
            std::string expected = nearest;
            char lastKept = dropped >= 1 ? digits[static_cast<size_t>(dropped - 1)] : '0';
            if ((lastKept - '0') % 2 == 0) {
                int j = static_cast<int>(expected.size()) - 1;
                for (; j >= 0; --j) {
                    char& c = expected[static_cast<size_t>(j)];
                    if (c == '.')
                        continue;
                    if (c != '9') {
                        ++c;
                        break;
                    }
                    c = '0';
                }
                if (j < 0)
                    expected = "1" + expected;
            }
            ASSERT_EQ(withMode(x, p, NumberFormatter::Mode::Fixed), expected) << x << " " << p;
        }

        // toExponential: the first p + 1 digits, cut.
        std::string cut = (digits + std::string(25, '0')).substr(0, static_cast<size_t>(p) + 1);
        std::string exponent = (k - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(k - 1));
        std::string expectedExponential = cut.substr(0, 1) + (p > 0 ? "." + cut.substr(1) : "") + exponent;
        ASSERT_EQ(withMode(x, p, NumberFormatter::Mode::Exponential), expectedExponential) << x << " " << p;

        // toPrecision: p + 1 significant digits rounded half up.
        int precision = 1 + static_cast<int>(random() % 21);
        std::string padded = digits + std::string(30, '0');
        std::string kept = padded.substr(0, static_cast<size_t>(precision));
        int exponentK = k;
        if (padded[static_cast<size_t>(precision)] >= '5') {
            int j = precision - 1;
            while (j >= 0 && kept[static_cast<size_t>(j)] == '9')
                kept[static_cast<size_t>(j--)] = '0';
            if (j >= 0) {
                kept[static_cast<size_t>(j)]++;
            } else {
                kept = "1" + kept.substr(0, kept.size() - 1);
                ++exponentK;
            }
        }
        std::string expected;
        if (exponentK <= 0)
            expected = "0." + std::string(static_cast<size_t>(-exponentK), '0') + kept;
        else if (exponentK > precision)
            expected = kept.substr(0, 1) + (precision > 1 ? "." + kept.substr(1) : "") + "e+" +
                       std::to_string(exponentK - 1);
        else
            expected = kept.substr(0, static_cast<size_t>(exponentK)) +
                       (precision > exponentK ? "." + kept.substr(static_cast<size_t>(exponentK)) : "");
        ASSERT_EQ(withMode(x, precision, NumberFormatter::Mode::Precision), expected) << x << " " << precision;
    }
}

// Random texts over the characters of decimal numbers: ToNumber accepts
// exactly the decimal grammar (white space, sign, digits with an optional
// point, an optional exponent whose digits may be missing unless a final "-"
// ends the text), and what it accepts reads as the C library reads it.
TEST(NumberParser, RandomTextsFollowTheDecimalGrammar) {
    static const std::regex grammar(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE]([+]?\d*|-\d+|-\s+))?\s*$)");
    const char alphabet[] = "0123456789..ee+- ";
    std::mt19937_64 random(3);
    int accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        size_t length = random() % 12;
        for (size_t j = 0; j < length; ++j)
            text += alphabet[random() % (sizeof alphabet - 1)];
        double got = NumberParser::toNumber(text);
        bool blank = text.find_first_not_of(' ') == std::string::npos;
        if (blank) {
            ASSERT_EQ(got, 0) << '"' << text << '"';
        } else if (std::regex_match(text, grammar)) {
            ++accepted;
            ASSERT_TRUE(sameDouble(got, std::strtod(text.c_str(), nullptr))) << '"' << text << '"';
        } else {
            ASSERT_TRUE(std::isnan(got)) << '"' << text << '"';
        }
    }
    EXPECT_GT(accepted, 1000);
}

// Hand-picked hard cases for the reader: values whose decimal form is close to
// a halfway point between doubles.
TEST(NumberParser, HardHalfwayCases) {
    const char* texts[] = {
        "2.2250738585072011e-308", "2.2250738585072012e-308", "4.9406564584124654e-324",
        "1.00000000000000011102230246251565404236316680908203124", "7.0420557077594588669468784357561207962098443483187940792729600000e+59",
        "9.5e-3", "1.448997445238699", "3.9265E-05", "8.27885E+02", "1e23", "8.41e21", "5.4e-320",
    };
    for (const char* text : texts) {
        double expected = 0;
        std::from_chars(text, text + std::strlen(text), expected);
        EXPECT_TRUE(sameDouble(NumberParser::toNumber(text), expected)) << text;
    }
}

} // namespace
} // namespace korvex
