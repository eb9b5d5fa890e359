// StringSearch: the position arithmetic of the String methods, over code
// units.
//
// Positions arrive as script Numbers already converted with ToInteger (NaN
// is 0, fractions truncated toward zero) or as ints, and may lie anywhere;
// every function clamps them to the string first, in 64-bit or double
// arithmetic, so no position can wrap. A range is [start, end) with
// 0 <= start <= end <= length.
//
// Case mapping maps each code unit on its own: units up to U+00FE by the
// Latin-1 rule (the ASCII letters and the Latin-1 letters except the
// multiplication and division signs; U+00B5 and U+00DF stay), every other
// unit by the simple one-to-one mappings of the Unicode database. No locale
// is consulted.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex {

struct UnitRange {
    uint32_t start;
    uint32_t end;
};

class StringSearch {
public:
    // ToInteger: NaN is 0, otherwise truncated toward zero (infinities stay).
    static double toInteger(double x);

    // indexOf: the first position >= clamp(from) where needle occurs, or -1.
    static int32_t indexOf(std::u16string_view text, std::u16string_view needle, double from);
    // lastIndexOf: the last position <= min(from, length - needle length)
    // where needle occurs, or -1 (also for a negative start). from NaN means
    // the whole string.
    static int32_t lastIndexOf(std::u16string_view text, std::u16string_view needle, double from);

    static UnitRange substring(uint32_t length, double start, double end);
    static UnitRange slice(uint32_t length, double start, double end);
    static UnitRange substr(uint32_t length, double start, double count);

    // localeCompare: the difference of the first differing units, else 1,
    // -1 or 0 by length.
    static int32_t compare(std::u16string_view a, std::u16string_view b);

    static char16_t toUpper(char16_t unit);
    static char16_t toLower(char16_t unit);
    // The index of the first unit the mapping changes, or text.size().
    static size_t firstUpperChange(std::u16string_view text);
    static size_t firstLowerChange(std::u16string_view text);
};

} // namespace korvex
