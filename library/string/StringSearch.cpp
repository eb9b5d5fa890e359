/*
 * Turns script positions held as doubles into code unit offsets and maps letter case one unit at a
 * time. Positions pass through toInteger and then a clamp, so NaN, infinities and fractions are
 * gone before a value becomes an integer index. The range functions work from the length alone and
 * never see the text. Case mapping uses arithmetic up to 0xFE and a binary search in the included
 * tables above that.
 */
#include "library/string/StringSearch.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

struct CasePair {
    char16_t from;
    char16_t to;
};

constexpr CasePair kUpperCaseTable[] = {
#include "library/string/UpperCaseTable.inc"
};

constexpr CasePair kLowerCaseTable[] = {
#include "library/string/LowerCaseTable.inc"
};

// The binary search needs each table sorted by ascending `from`; an entry out of order could be
// missed, and its unit would come back unchanged.
template <size_t N>
char16_t lookup(const CasePair (&table)[N], char16_t unit) {
    const CasePair* end = table + N;
    const CasePair* found =
        std::lower_bound(table, end, unit, [](const CasePair& pair, char16_t u) { return pair.from < u; });
    return found != end && found->from == unit ? found->to : unit;
}

// Clamps a position (already an integer or infinite) into [0, length].
uint32_t clampPosition(double x, uint32_t length) {
    // Written as a negated test so that NaN also gives 0. Both range checks must precede the cast,
    // which is undefined for a double outside uint32_t.
    if (!(x > 0)) return 0;
    if (x >= length) return length;
    return static_cast<uint32_t>(x);
}

// A slice bound: negative counts from the end.
uint32_t sliceBound(double x, uint32_t length) {
    if (x < 0) x += length;
    return clampPosition(x, length);
}

} // namespace

double StringSearch::toInteger(double x) {
    if (std::isnan(x)) return 0;
    return std::trunc(x);
}

int32_t StringSearch::indexOf(std::u16string_view text, std::u16string_view needle, double from) {
    uint32_t start = clampPosition(toInteger(from), static_cast<uint32_t>(text.size()));
    // An empty needle matches at the clamped start, so searching "abc" from 10 gives 3.
    if (needle.empty()) return static_cast<int32_t>(start);
    size_t found = text.find(needle, start);
    return found == std::u16string_view::npos ? -1 : static_cast<int32_t>(found);
}

int32_t StringSearch::lastIndexOf(std::u16string_view text, std::u16string_view needle, double from) {
    double length = static_cast<double>(text.size());
    double start = std::isnan(from) ? length : std::trunc(from);
    // A needle longer than the text makes the last term negative, which the next test turns into
    // -1 before the cast to size_t.
    start = std::min({start, length, length - static_cast<double>(needle.size())});
    if (start < 0) return -1;
    size_t found = text.rfind(needle, static_cast<size_t>(start));
    return found == std::u16string_view::npos ? -1 : static_cast<int32_t>(found);
}

UnitRange StringSearch::substring(uint32_t length, double start, double end) {
    uint32_t a = clampPosition(toInteger(start), length);
    uint32_t b = clampPosition(toInteger(end), length);
    // Reversed bounds are swapped here, while slice and substr collapse them to an empty range: 7
    // and 2 give [2, 7).
    if (a > b) std::swap(a, b);
    return {a, b};
}

UnitRange StringSearch::slice(uint32_t length, double start, double end) {
    uint32_t a = sliceBound(toInteger(start), length);
    uint32_t b = sliceBound(toInteger(end), length);
    return {a, std::max(a, b)};
}

UnitRange StringSearch::substr(uint32_t length, double start, double count) {
    uint32_t a = sliceBound(toInteger(start), length);
    double n = toInteger(count);
    // end = a + n, read like a slice bound: a negative sum counts from the
    // end of the string.
    uint32_t b = sliceBound(static_cast<double>(a) + n, length);
    return {a, std::max(a, b)};
}

int32_t StringSearch::compare(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    }
    if (a.size() == b.size()) return 0;
    return a.size() > b.size() ? 1 : -1;
}

char16_t StringSearch::toUpper(char16_t unit) {
    if (unit <= 0xFE) {
        // 0xF7 is excluded because flipping bit 0x20 would turn the division sign into the
        // multiplication sign. 0xFF goes to the table, since its capital U+0178 is not 0x20 away.
        if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7))
            return static_cast<char16_t>(unit ^ 0x20);
        return unit;
    }
    return lookup(kUpperCaseTable, unit);
}

char16_t StringSearch::toLower(char16_t unit) {
    if (unit <= 0xFE) {
        if ((unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7))
            return static_cast<char16_t>(unit ^ 0x20);
        return unit;
    }
    return lookup(kLowerCaseTable, unit);
}

size_t StringSearch::firstUpperChange(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (toUpper(text[i]) != text[i]) return i;
    }
    return text.size();
}

size_t StringSearch::firstLowerChange(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (toLower(text[i]) != text[i]) return i;
    }
    return text.size();
}

} // namespace korvex
