// Fuzz target: escape/unescape and the four URI coding functions.
//
// The first byte picks how the rest becomes UTF-16 text (little-endian
// pairs, or one unit per byte). Decoding any text either fails with URIError
// and no text or succeeds with a result no longer than its input; unescape
// never grows a text. Encoding then decoding gives the text back (except
// that the decoders refuse the four-byte form of a code point above
// U+FFFF), and an encode fails exactly when the text holds a lone surrogate.
#include "library/text/EscapeCodec.h"
#include "library/text/UriCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>

using namespace korvex;

namespace {

bool hasSurrogatePair(std::u16string_view text) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            return true;
    return false;
}

bool hasLoneSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (c >= 0xDC00 && c <= 0xDFFF)
            return true;
    }
    return false;
}

void checkDecoded(const UriCodingResult& result, std::u16string_view input, const char* what) {
    if (result.ok()) {
        FUZZ_CHECK(result.text.size() <= input.size(), what, "decoded text longer than its input");
    } else {
        FUZZ_CHECK(result.errorCode == UriCodingResult::kUriError, what, "error code");
        FUZZ_CHECK(result.text.empty(), what, "a failed decode leaves text");
    }
}

void checkRoundTrip(std::u16string_view text, UriFunction encode, UriFunction decode) {
    UriCodingResult encoded = UriCodec::apply(encode, text);
    if (hasLoneSurrogate(text)) {
        FUZZ_CHECK(!encoded.ok() && encoded.text.empty(), "a lone surrogate cannot be encoded",
                    fuzz::narrowForMessage(text));
        return;
    }
    FUZZ_CHECK(encoded.ok(), "a well-formed text encodes", fuzz::narrowForMessage(text));
    for (char16_t c : encoded.text)
        FUZZ_CHECK(c > 0x20 && c < 0x7F, "encoded text is printable ASCII", fuzz::narrowForMessage(encoded.text));
    UriCodingResult decoded = UriCodec::apply(decode, encoded.text);
    // A code point above U+FFFF encodes as four bytes, which the decoders
    // refuse (URIError), so such a text does not come back.
    if (hasSurrogatePair(text)) {
        FUZZ_CHECK(!decoded.ok() && decoded.text.empty(), "a four-byte sequence does not decode",
                    fuzz::narrowForMessage(encoded.text));
        return;
    }
    if (!decoded.ok() || decoded.text != text)
        fuzz::fail("encoded text decodes to the original",
                   fuzz::narrowForMessage(text) + " -> " + fuzz::narrowForMessage(encoded.text) + " -> " +
                       fuzz::narrowForMessage(decoded.text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzReader in(data, size);
    uint8_t mode = in.byte();
    std::string_view rest = in.rest();
    std::u16string text = (mode & 1) ? fuzz::unitsOf(rest) : fuzz::widen(rest);

    std::u16string escaped = EscapeCodec::escape(text);
    std::u16string unescaped = EscapeCodec::unescape(escaped);
    if (unescaped != text)
        fuzz::fail("unescape(escape(s)) == s", fuzz::narrowForMessage(text) + " -> " +
                                                    fuzz::narrowForMessage(escaped) + " -> " +
                                                    fuzz::narrowForMessage(unescaped));
    for (char16_t c : escaped)
        FUZZ_CHECK(c < 0x80 && (EscapeCodec::isEscapeSafe(c) || c == u'%' || (c >= u'0' && c <= u'9') ||
                                 (c >= u'A' && c <= u'F') || c == u'u'),
                    "escaped text holds only safe units and escapes", fuzz::narrowForMessage(escaped));
    FUZZ_CHECK(EscapeCodec::unescape(text).size() <= text.size(), "unescape never grows a text");

    checkDecoded(UriCodec::decodeURI(text), text, "decodeURI");
    checkDecoded(UriCodec::decodeURIComponent(text), text, "decodeURIComponent");
    checkRoundTrip(text, UriFunction::EncodeURIComponent, UriFunction::DecodeURIComponent);
    checkRoundTrip(text, UriFunction::EncodeURI, UriFunction::DecodeURI);
    return 0;
}
