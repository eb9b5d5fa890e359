// The case mapping of library/string: the Latin-1 rule unit by unit, and
// mappings from the ends and the middle of the Unicode tables (a table out
// of order would make its binary search miss them).
#include "library/string/StringSearch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvex {
namespace {

// Letter pairs in this range differ only in bit 0x20: 0x61 ^ 0x20 is 0x41. The signs 0xF7 and 0xD7
// sit among the letters and are left out, as is 0xDF. The loop ends at 0xFE because 0xFF maps
// outside Latin-1, to 0x0178, which the table test covers.
TEST(StringCaseTest, Latin1UnitsFollowTheXorRule) {
    for (char16_t unit = 0; unit <= 0xFE; ++unit) {
        bool lowerLetter = (unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7);
        bool upperLetter = (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7);
        EXPECT_EQ(StringSearch::toUpper(unit), lowerLetter ? unit ^ 0x20 : unit) << static_cast<int>(unit);
        EXPECT_EQ(StringSearch::toLower(unit), upperLetter ? unit ^ 0x20 : unit) << static_cast<int>(unit);
    }
}

TEST(StringCaseTest, TableMappingsAcrossThePlane) {
    struct Pair {
        char16_t from;
        char16_t to;
    };
    // Not every pair can be reversed. Both 0x03C3 and 0x03C2 go up to 0x03A3, which comes down
    // only to 0x03C3, and 0x0131 and 0x017F land in ASCII.
    const Pair upper[] = {{0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0131, 0x0049}, {0x017F, 0x0053},
                          {0x01C6, 0x01C4}, {0x03C3, 0x03A3}, {0x03C2, 0x03A3}, {0x0451, 0x0401},
                          {0x0561, 0x0531}, {0x1F80, 0x1F88}, {0x2170, 0x2160}, {0x24D0, 0x24B6},
                          {0x2C30, 0x2C00}, {0xA641, 0xA640}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A}};
    for (const Pair& p : upper) EXPECT_EQ(StringSearch::toUpper(p.from), p.to) << std::hex << static_cast<int>(p.from);
    // 0x1E9E goes down to 0x00DF, although 0x00DF itself has no upper form here.
    const Pair lower[] = {{0x0100, 0x0101}, {0x0130, 0x0069}, {0x0178, 0x00FF}, {0x01C4, 0x01C6},
                          {0x03A3, 0x03C3}, {0x0401, 0x0451}, {0x0531, 0x0561}, {0x10A0, 0x2D00},
                          {0x1E9E, 0x00DF}, {0x2160, 0x2170}, {0xA640, 0xA641}, {0xFF21, 0xFF41},
                          {0xFF3A, 0xFF5A}};
    for (const Pair& p : lower) EXPECT_EQ(StringSearch::toLower(p.from), p.to) << std::hex << static_cast<int>(p.from);
}

TEST(StringCaseTest, UnitsWithoutMappingsStay) {
    // Full Unicode upper-casing turns 0x00DF and 0x0149 into two units each, which a mapping from
    // one unit to one unit cannot express. The list also holds both ends of the surrogate range.
    const char16_t fixed[] = {0x00B5, 0x00DF, 0x00F7, 0x00D7, 0x0149, 0x20AC, 0x4E00, 0xD800, 0xDFFF, 0xFFFF, 0x3000};
    for (char16_t unit : fixed) {
        EXPECT_EQ(StringSearch::toUpper(unit), unit) << std::hex << static_cast<int>(unit);
        EXPECT_EQ(StringSearch::toLower(unit), unit) << std::hex << static_cast<int>(unit);
    }
    // Nothing in this text changes, and the result is then its length, 5. The next two find the
    // changing unit at index 2.
    EXPECT_EQ(StringSearch::firstUpperChange(u"ABC\u00df1"), 5u);
    EXPECT_EQ(StringSearch::firstUpperChange(u"AB\u00ffC"), 2u);
    EXPECT_EQ(StringSearch::firstLowerChange(u"ab\u0178"), 2u);
}

TEST(StringSearchTest, PositionsBeyondAnyIntegerAreClamped) {
    const std::u16string_view text = u"abcabc";
    // The start is clamped to 0 and the search finds "c" at 2. The empty pattern below matches at
    // the clamped position itself, the length 6.
    EXPECT_EQ(StringSearch::indexOf(text, u"c", -1e300), 2);
    EXPECT_EQ(StringSearch::indexOf(text, u"", 1e300), 6);
    EXPECT_EQ(StringSearch::lastIndexOf(text, u"a", 1e300), 3);
    // There is an "a" at index 0, yet a negative position finds nothing, so here it is not raised
    // to 0.
    EXPECT_EQ(StringSearch::lastIndexOf(text, u"a", -1e300), -1);
    UnitRange r = StringSearch::substr(6, 2, 1e300);
    EXPECT_EQ(r.start, 2u);
    EXPECT_EQ(r.end, 6u);
    r = StringSearch::slice(6, -1e300, 1e300);
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.end, 6u);
    // Both bounds are multiples of 2 to the 32nd and would become 0 if merely cut to 32 bits.
    // Clamped, they are the length and 0, and they are then swapped so that the start is the
    // smaller.
    r = StringSearch::substring(UINT32_C(0x7FFFFFFF), 4294967296.0, -4294967296.0);
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.end, UINT32_C(0x7FFFFFFF));
}

} // namespace
} // namespace korvex
