// HexDigit: the hexadecimal digits of the text coding functions.
//
// Digits are written in upper case (0-9, A-F) and read in either case. The
// helpers work on UTF-16 code units; anything outside the ASCII digit and
// letter ranges is not a digit.
#pragma once

#include <cstdint>

namespace korvex {

class HexDigit {
public:
    static constexpr char16_t kUpper[] = u"0123456789ABCDEF";

    // The value 0..15 of a hexadecimal digit, or -1.
    static constexpr int value(char16_t unit)
    {
        if (unit >= u'0' && unit <= u'9') {
            return unit - u'0';
        }
        if (unit >= u'A' && unit <= u'F') {
            return unit - u'A' + 10;
        }
        if (unit >= u'a' && unit <= u'f') {
            return unit - u'a' + 10;
        }
        return -1;
    }
};

} // namespace korvex
