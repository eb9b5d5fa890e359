/*
 * Fills the constant fields through the intern table, expanding the definition list once per named
 * string.
 */
#include "values/ConstantStrings.h"

#include "values/String.h"
#include "values/StringInternTable.h"

#include <cstring>

namespace korvex {

void ConstantStrings::create(StringInternTable& table) {
#define KORVEX_CONSTANT_STRING(member, text) member = table.internLatin1(text, std::strlen(text));
#include "values/ConstantStrings.def"
#undef KORVEX_CONSTANT_STRING
    for (int unit = 0; unit < 128; ++unit) {
        char16_t text = static_cast<char16_t>(unit);
        characters[unit] = table.intern(&text, 1);
    }
    // Aliases of named fields, so these must follow the list above.
    booleans[0] = falseText;
    booleans[1] = trueText;
}

} // namespace korvex
