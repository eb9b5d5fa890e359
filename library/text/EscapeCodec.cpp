/*
 * Converts text to and from the %XX and %uXXXX escape forms, one UTF-16 code unit at a time, so
 * each half of a surrogate pair is escaped separately. Escaping makes two passes that must agree
 * on the width of every unit. Unescaping makes one forward pass and copies malformed sequences
 * through instead of failing.
 */
#include "library/text/EscapeCodec.h"

#include "library/text/HexDigit.h"

namespace korvex {

namespace {

// The escape-safe ASCII set as a table.
struct SafeTable {
    bool safe[128] = {};
    constexpr SafeTable()
    {
        for (int c = 0; c < 128; ++c) {
            safe[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@'
                || c == '*' || c == '_' || c == '+' || c == '-' || c == '.' || c == '/';
        }
    }
};

constexpr SafeTable kSafe;

} // namespace

// The range test must come first, as it keeps the index inside the 128 entries.
bool EscapeCodec::isEscapeSafe(char16_t unit) { return unit < 128 && kSafe.safe[unit]; }

std::u16string EscapeCodec::escape(std::u16string_view text)
{
    // Measure first, then write into the exact size.
    size_t length = 0;
    for (char16_t unit : text) {
        // These widths must match the branches below, which write through a raw pointer with no
        // bounds check: 0xE9 takes 3 units as %E9, 0x20AC takes 6 as %u20AC.
        length += isEscapeSafe(unit) ? 1 : (unit < 256 ? 3 : 6);
    }
    std::u16string out(length, u'\0');
    char16_t* write = out.data();
    for (char16_t unit : text) {
        if (isEscapeSafe(unit)) {
            *write++ = unit;
        } else if (unit < 256) {
            write[0] = u'%';
            write[1] = HexDigit::kUpper[unit >> 4];
            write[2] = HexDigit::kUpper[unit & 15];
            write += 3;
        } else {
            write[0] = u'%';
            write[1] = u'u';
            write[2] = HexDigit::kUpper[unit >> 12];
            write[3] = HexDigit::kUpper[(unit >> 8) & 15];
            write[4] = HexDigit::kUpper[(unit >> 4) & 15];
            write[5] = HexDigit::kUpper[unit & 15];
            write += 6;
        }
    }
    return out;
}

namespace {

// The value of `count` hex digits at text[at..], or -1 when any is missing or
// not a digit.
int readHex(std::u16string_view text, size_t at, size_t count)
{
    // Testing `at` first keeps the unsigned subtraction from wrapping.
    if (at > text.size() || text.size() - at < count) {
        return -1;
    }
    int value = 0;
    for (size_t k = 0; k < count; ++k) {
        int digit = HexDigit::value(text[at + k]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

std::u16string EscapeCodec::unescape(std::u16string_view text)
{
    std::u16string out;
    // Each step consumes at least as many units as it appends, so this capacity is enough.
    out.reserve(text.size());
    size_t k = 0;
    while (k < text.size()) {
        char16_t unit = text[k];
        if (unit == u'%') {
            if (k + 1 < text.size() && text[k + 1] == u'u') {
                int value = readHex(text, k + 2, 4);
                if (value >= 0) {
                    out.push_back(static_cast<char16_t>(value));
                    k += 6;
                    continue;
                }
            }
            int value = readHex(text, k + 1, 2);
            if (value >= 0) {
                out.push_back(static_cast<char16_t>(value));
                k += 3;
                continue;
            }
        }
        // Only the one unit is consumed after a failed escape, so "%%41" yields "%A". Decoded
        // output is not scanned again: "%2541" yields "%41".
        out.push_back(unit);
        ++k;
    }
    return out;
}

} // namespace korvex
