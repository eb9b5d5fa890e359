// ConstantStrings: the strings the runtime interns at start-up and keeps for
// its whole life, returned by identity by the conversions (so converting true
// to a string, or a one-unit code below 128, never allocates).
//
// Layout: the named strings in the order of ConstantStrings.def, then the
// 128 one-unit strings for code units 0..127, then the two-entry boolean table
// (index 0 "false", index 1 "true"). Every field is a String pointer, so the
// owner covers the whole object with one RootRegion.
#pragma once

#include <cstddef>

namespace korvex {

class String;
class StringInternTable;

struct ConstantStrings {
#define KORVEX_CONSTANT_STRING(member, text) String* member = nullptr;
#include "values/ConstantStrings.def"
#undef KORVEX_CONSTANT_STRING

    String* characters[128] = {};
    String* booleans[2] = {};

    // Interns every constant in order.
    void create(StringInternTable& table);
    static constexpr size_t kNamedCount = 0
#define KORVEX_CONSTANT_STRING(member, text) +1
#include "values/ConstantStrings.def"
#undef KORVEX_CONSTANT_STRING
        ;
};

} // namespace korvex
