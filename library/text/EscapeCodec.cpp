#include "library/text/EscapeCodec.h"

#include "library/text/HexDigit.h"

namespace korvex {

bool EscapeCodec::isEscapeSafe(char16_t unit)
{
    if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
        return true;
    }
    switch (unit) {
    case u'@':
    case u'*':
    case u'_':
    case u'+':
    case u'-':
    case u'.':
    case u'/':
        return true;
    default:
        return false;
    }
}

std::u16string EscapeCodec::escape(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        if (isEscapeSafe(unit)) {
            out.push_back(unit);
        } else if (unit < 256) {
            out.push_back(u'%');
            out.push_back(HexDigit::kUpper[unit >> 4]);
            out.push_back(HexDigit::kUpper[unit & 15]);
        } else {
            out.push_back(u'%');
            out.push_back(u'u');
            out.push_back(HexDigit::kUpper[unit >> 12]);
            out.push_back(HexDigit::kUpper[(unit >> 8) & 15]);
            out.push_back(HexDigit::kUpper[(unit >> 4) & 15]);
            out.push_back(HexDigit::kUpper[unit & 15]);
        }
    }
    return out;
}

namespace {

// The value of `count` hex digits at text[at..], or -1 when any is missing or
// not a digit.
int readHex(std::u16string_view text, size_t at, size_t count)
{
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
        out.push_back(unit);
        ++k;
    }
    return out;
}

} // namespace korvex
