// CodeUnitOrder: the string order of the default sort, by 16-bit code units.
//
// The first differing unit decides and a proper prefix is smaller; no locale
// rules apply, so "B" sorts before "a" and "\u00E9" after "z".
#pragma once

#include <string_view>

namespace korvex {

class CodeUnitOrder {
public:
    // -1, 0 or 1.
    static int compare(std::u16string_view a, std::u16string_view b);
};

} // namespace korvex
