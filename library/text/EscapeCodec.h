// EscapeCodec: the global functions escape and unescape over UTF-16 text.
//
// escape keeps the escape-safe ASCII set (letters, digits and @ * _ + - . /),
// writes every other unit below 256 as "%XX" and every unit from 256 up as
// "%uXXXX" (upper-case hex). unescape reverses both forms (hex read in either
// case, the four-digit form only after a lower-case u) and copies every "%"
// that does not start a complete escape. Neither can fail; surrogates are
// ordinary code units here and pass through unpaired.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

class EscapeCodec {
public:
    static bool isEscapeSafe(char16_t unit);

    static std::u16string escape(std::u16string_view text);
    static std::u16string unescape(std::u16string_view text);
};

} // namespace korvex
