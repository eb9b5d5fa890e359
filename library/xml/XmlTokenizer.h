// XmlTokenizer: splits XML text (UTF-16 code units) into tokens.
//
// Each call of next() yields one token, as ranges of code units into the
// text (nothing is copied or decoded here): start tags with their attribute
// ranges, end tags (the name range without the "/"), text, CDATA, comments
// and processing instructions. The XML declaration and DOCTYPE are skipped.
// Markup keywords match in any letter case. Whitespace is tab, LF, CR and
// space. With ignoreWhitespace, whitespace followed by "<" or the end is
// skipped and text is trimmed at both ends.
//
// Errors are negative codes (XmlTokenError); after one the tokenizer must
// not be used again. Every scan moves forward only, so tokenizing is linear
// in the text length.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

enum class XmlTokenType : uint8_t {
    End,
    StartTag,
    EndTag,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    Error,
};

enum XmlTokenError : int32_t {
    kXmlTokenCData = -2,
    kXmlTokenDeclaration = -3,
    kXmlTokenDoctype = -4,
    kXmlTokenComment = -5,
    kXmlTokenTag = -6,
    kXmlTokenAttribute = -8,
    kXmlTokenProcessingInstruction = -11,
};

struct XmlRange {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t length() const { return end - start; }
};

struct XmlAttributeToken {
    XmlRange name;
    XmlRange value;
};

struct XmlToken {
    XmlTokenType type = XmlTokenType::End;
    // Tag name, text, or the content between the markup delimiters.
    XmlRange range;
    // Start tags closed with "/>".
    bool empty = false;
    int32_t error = 0;
};

class XmlTokenizer {
public:
    XmlTokenizer(const char16_t* text, uint32_t length, bool ignoreWhitespace)
        : m_text(text), m_length(length), m_ignoreWhitespace(ignoreWhitespace) {}

    XmlToken next();
    // The attributes of the last start tag.
    const std::vector<XmlAttributeToken>& attributes() const { return m_attributes; }

    static bool isWhitespace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

private:
    XmlToken error(int32_t code) { return XmlToken{XmlTokenType::Error, {}, false, code}; }
    // The text at m_pos starts with the ASCII keyword (letters folded).
    bool startsWith(const char* keyword) const;
    // Position of the first occurrence of the ASCII terminator at or after
    // from, or -1.
    int64_t find(uint32_t from, const char* terminator) const;
    XmlToken delimited(XmlTokenType type, uint32_t openLength, const char* terminator, int32_t errorCode);
    XmlToken tag();
    XmlToken text();

    const char16_t* m_text;
    uint32_t m_length;
    uint32_t m_pos = 0;
    bool m_ignoreWhitespace;
    std::vector<XmlAttributeToken> m_attributes;
};

} // namespace korvex
