// XmlName: isXMLName, the test for an XML 1.0 name without a colon.
//
// A name starts with a letter or "_" and goes on with letters, digits, ".",
// "-", "_", combining characters and extenders. Letter (BaseChar plus
// Ideographic), Digit, CombiningChar and Extender are the character classes
// of XML 1.0 (second edition), Appendix B, kept as sorted tables of inclusive
// code-unit ranges. Code units are tested one by one, so a surrogate unit is
// never a name character (the classes lie in the basic multilingual plane).
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

class XmlName {
public:
    struct Range {
        char16_t first;
        char16_t last;
    };

    // The empty text is not a name. Callers map undefined and null to false
    // before converting the value to a string.
    static bool isXMLName(std::u16string_view text);

    static bool isLetter(char16_t unit);
    static bool isDigit(char16_t unit);
    static bool isCombiningChar(char16_t unit);
    static bool isExtender(char16_t unit);
    static bool isNameStart(char16_t unit);
    static bool isNameChar(char16_t unit);

    static const Range kBaseChar[];
    static const Range kIdeographic[];
    static const Range kCombiningChar[];
    static const Range kDigit[];
    static const Range kExtender[];
    static const size_t kBaseCharCount;
    static const size_t kIdeographicCount;
    static const size_t kCombiningCharCount;
    static const size_t kDigitCount;
    static const size_t kExtenderCount;
};

} // namespace korvex
