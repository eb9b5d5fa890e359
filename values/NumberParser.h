// NumberParser: text to number.
//
//   toNumber     ToNumber of a string: whitespace, then a decimal number (or
//                "Infinity" with an optional sign), then only whitespace; the
//                empty or all-whitespace text is 0; failing that, an integer
//                with radix prefix ("0x1F"); otherwise NaN.
//   parseFloat   a decimal number at the start of the text, any suffix.
//   parseInt     an integer in the given radix (0 means 10, or 16 after a
//                "0x" prefix), any suffix.
//
// Every result is correctly rounded (nearest double, ties to even), so the
// shortest text of any finite double reads back as that double. Texts are
// sequences of UTF-16 code units; the 8-bit overloads read each byte as one
// unit.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

class NumberParser {
public:
    // The white space skipped around numbers: U+0009..U+000D, U+0020,
    // U+2000..U+200B, U+2028, U+2029, U+205F and U+3000.
    static bool isWhitespace(char16_t unit);

    static double toNumber(const char16_t* text, size_t length);
    static double parseFloat(const char16_t* text, size_t length);
    static double parseInt(const char16_t* text, size_t length, int radix);

    static double toNumber(std::string_view text);
    static double parseFloat(std::string_view text);
    static double parseInt(std::string_view text, int radix);
};

} // namespace korvex
