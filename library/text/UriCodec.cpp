/*
 * Percent-codes UTF-16 text as UTF-8 bytes and turns it back, with one flag separating the URI
 * form from the component form. The public coding functions end in encode or decode, and both
 * classify ASCII through one table built at compile time. Encoding passes over its input twice,
 * first to validate and count, then to write, while decoding validates as it appends. Either
 * direction stops at the first bad unit or escape, so a caller tests errorCode before using the
 * text.
 */
#include "library/text/UriCodec.h"

#include "library/text/HexDigit.h"

#include <cstdint>

namespace korvex {

namespace {

// The ASCII sets as tables: bit 1 unreserved, bit 2 reserved.
struct UriTable {
    uint8_t bits[128] = {};
    constexpr UriTable()
    {
        for (int c = 0; c < 128; ++c) {
            bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            bool mark = c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_'
                || c == '~';
            bool reserved = c == '#' || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' || c == ';'
                || c == '=' || c == '?' || c == '@';
            // No character is in both sets, so an entry is 0, 1 or 2. The percent sign is in
            // neither, so encode writes it as %25 and decode turns %25 back under either flag.
            bits[c] = static_cast<uint8_t>((letterOrDigit || mark ? 1 : 0) | (reserved ? 2 : 0));
        }
    }
};

constexpr UriTable kUriTable;

} // namespace

// The range test comes first because the table has 128 entries; a larger unit must not reach the
// index.
bool UriCodec::isUnreserved(char16_t unit) { return unit < 128 && (kUriTable.bits[unit] & 1); }

bool UriCodec::isReserved(char16_t unit) { return unit < 128 && (kUriTable.bits[unit] & 2); }

namespace {

UriCodingResult failure()
{
    UriCodingResult result;
    result.errorCode = UriCodingResult::kUriError;
    return result;
}

// The byte of the escape "%XX" at text[at], or -1 when there is none.
int escapedByte(std::u16string_view text, size_t at)
{
    // The size test comes first, so an offset at or past the end gives -1 before text[at] is read.
    if (at + 2 >= text.size() || text[at] != u'%') {
        return -1;
    }
    int high = HexDigit::value(text[at + 1]);
    int low = HexDigit::value(text[at + 2]);
    if (high < 0 || low < 0) {
        return -1;
    }
    return high * 16 + low;
}

} // namespace

UriCodingResult UriCodec::encode(std::u16string_view text, bool keepReserved)
{
    // Measure (and find a lone surrogate) first, then write into the exact
    // size.
    size_t length = 0;
    // Each branch must count exactly what the second loop writes for the same unit, since that
    // loop writes through a raw pointer without a bounds check: 1 for a copied unit, otherwise 3
    // for each UTF-8 byte.
    for (size_t k = 0; k < text.size(); ++k) {
        char16_t unit = text[k];
        if (isUnreserved(unit) || (keepReserved && isReserved(unit))) {
            length += 1;
        } else if (unit < 0x80) {
            length += 3;
        } else if (unit < 0x800) {
            length += 6;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A high surrogate steps over its partner below, so a low one met here has no high one
            // before it.
            return failure();
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (k + 1 >= text.size() || text[k + 1] < 0xDC00 || text[k + 1] > 0xDFFF) {
                return failure();
            }
            length += 12;
            ++k;
        } else {
            length += 9;
        }
    }

    UriCodingResult result;
    result.text.assign(length, u'\0');
    char16_t* write = result.text.data();
    auto byte = [&write](uint32_t value) {
        write[0] = u'%';
        write[1] = HexDigit::kUpper[(value >> 4) & 15];
        write[2] = HexDigit::kUpper[value & 15];
        write += 3;
    };
    for (size_t k = 0; k < text.size(); ++k) {
        char16_t unit = text[k];
        if (isUnreserved(unit) || (keepReserved && isReserved(unit))) {
            *write++ = unit;
            continue;
        }
        uint32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The first loop has already proved that a low surrogate follows. D83D DE00 gives 0x3D
            // * 0x400 + 0x200 + 0x10000 = 0x1F600, written below as %F0%9F%98%80.
            codePoint = (unit - 0xD800u) * 0x400u + (text[k + 1] - 0xDC00u) + 0x10000u;
            ++k;
        }
        if (codePoint < 0x80) {
            byte(codePoint);
        } else if (codePoint < 0x800) {
            byte(0xC0 | (codePoint >> 6));
            byte(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            byte(0xE0 | (codePoint >> 12));
            byte(0x80 | ((codePoint >> 6) & 0x3F));
            byte(0x80 | (codePoint & 0x3F));
        } else {
            byte(0xF0 | (codePoint >> 18));
            byte(0x80 | ((codePoint >> 12) & 0x3F));
            byte(0x80 | ((codePoint >> 6) & 0x3F));
            byte(0x80 | (codePoint & 0x3F));
        }
    }
    return result;
}

UriCodingResult UriCodec::decode(std::u16string_view text, bool keepReserved)
{
    UriCodingResult result;
    std::u16string& out = result.text;
    out.reserve(text.size());
    size_t k = 0;
    while (k < text.size()) {
        if (text[k] != u'%') {
            out.push_back(text[k]);
            ++k;
            continue;
        }
        size_t start = k;
        int lead = escapedByte(text, k);
        if (lead < 0) {
            return failure();
        }
        k += 3;
        if (lead < 0x80) {
            char16_t unit = static_cast<char16_t>(lead);
            if (keepReserved && isReserved(unit)) {
                // Copied from the input instead of rebuilt, so %2f keeps its lower-case digit.
                out.append(text.substr(start, 3));
            } else {
                out.push_back(unit);
            }
            continue;
        }
        // The count of leading one bits is the sequence length; 10xxxxxx is a
        // continuation byte and cannot lead.
        int length = 0;
        while (length < 8 && (lead & (0x80 >> length))) {
            ++length;
        }
        // Lead bytes 0x80 to 0xBF count 1 and those from 0xF8 up count 5 or more; both fail here.
        if (length < 2 || length > 4) {
            return failure();
        }
        // The mask leaves just the payload bits of the lead byte. For E2 82 AC the length is 3,
        // the mask 0x0F and the start value 2; the two rounds below give 0x82 and then 0x20AC.
        uint32_t codePoint = static_cast<uint32_t>(lead) & (0x7Fu >> length);
        for (int n = 1; n < length; ++n) {
            int byte = escapedByte(text, k);
            if (byte < 0 || (byte & 0xC0) != 0x80) {
                return failure();
            }
            codePoint = (codePoint << 6) | static_cast<uint32_t>(byte & 0x3F);
            k += 3;
        }
        // One code unit at most: four-byte sequences do not decode, and a
        // shorter form than the value needs is rejected.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // C1 BF would give 0x7F, below the 0x80 that two bytes must reach, so it fails. With
        // length 4 excluded the value has at most 16 bits and the cast below loses nothing.
        if (length == 4 || codePoint < kSmallest[length]) {
            return failure();
        }
        out.push_back(static_cast<char16_t>(codePoint));
    }
    return result;
}

// With keepReserved true a slash stays a slash; with false it becomes %2F.
UriCodingResult UriCodec::encodeURI(std::u16string_view text) { return encode(text, true); }
UriCodingResult UriCodec::encodeURIComponent(std::u16string_view text) { return encode(text, false); }
UriCodingResult UriCodec::decodeURI(std::u16string_view text) { return decode(text, true); }
UriCodingResult UriCodec::decodeURIComponent(std::u16string_view text) { return decode(text, false); }

UriCodingResult UriCodec::apply(UriFunction function, std::u16string_view text)
{
    switch (function) {
    case UriFunction::EncodeURI:
        return encodeURI(text);
    case UriFunction::EncodeURIComponent:
        return encodeURIComponent(text);
    case UriFunction::DecodeURI:
        return decodeURI(text);
    case UriFunction::DecodeURIComponent:
        return decodeURIComponent(text);
    }
    return failure();
}

const char16_t* UriCodec::functionName(UriFunction function)
{
    switch (function) {
    case UriFunction::EncodeURI:
        return u"encodeURI";
    case UriFunction::EncodeURIComponent:
        return u"encodeURIComponent";
    case UriFunction::DecodeURI:
        return u"decodeURI";
    case UriFunction::DecodeURIComponent:
        return u"decodeURIComponent";
    }
    return u"";
}

} // namespace korvex
