// UriCodec: encodeURI, encodeURIComponent, decodeURI and decodeURIComponent
// over UTF-16 text.
//
// Encoding copies the unreserved ASCII set (and, for encodeURI, the reserved
// set with the number sign), pairs surrogates into code points and writes the
// UTF-8 bytes of everything else as "%XX". A lone surrogate cannot be encoded.
// Decoding turns "%XX" runs back into one code unit each: one byte for ASCII,
// or a UTF-8 sequence of two or three bytes in shortest form; four-byte
// sequences, overlong forms, stray continuation bytes and truncated escapes
// fail. decodeURI leaves an escape whose character is in the reserved set as
// it was.
//
// A failure produces no partial text: the result carries the error code
// (URIError 1052) and the caller raises it with functionName() as argument.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

enum class UriFunction { EncodeURI, EncodeURIComponent, DecodeURI, DecodeURIComponent };

struct UriCodingResult {
    static constexpr int kUriError = 1052;

    std::u16string text;
    // 0 on success, otherwise kUriError (and text is empty).
    int errorCode = 0;

    bool ok() const { return errorCode == 0; }
};

class UriCodec {
public:
    static bool isUnreserved(char16_t unit);
    // The reserved set including the number sign.
    static bool isReserved(char16_t unit);

    static UriCodingResult encodeURI(std::u16string_view text);
    static UriCodingResult encodeURIComponent(std::u16string_view text);
    static UriCodingResult decodeURI(std::u16string_view text);
    static UriCodingResult decodeURIComponent(std::u16string_view text);
    static UriCodingResult apply(UriFunction function, std::u16string_view text);

    // "encodeURI", "encodeURIComponent", "decodeURI" or "decodeURIComponent":
    // the argument of the URIError.
    static const char16_t* functionName(UriFunction function);

private:
    static UriCodingResult encode(std::u16string_view text, bool keepReserved);
    static UriCodingResult decode(std::u16string_view text, bool keepReserved);
};

} // namespace korvex
