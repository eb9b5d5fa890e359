/*
 * Turns the text into tokens with one cursor, m_pos: next() looks at the character there and hands
 * over to text(), tag() or delimited(), which move the cursor past what they consumed. Failing
 * paths leave the cursor on the opening "<", so another call would only meet the same bad markup.
 * tag() clears and refills the shared attribute list, so a caller has to read the attributes of a
 * start tag before asking for a token that may be another tag, end tags included.
 */
#include "library/xml/XmlTokenizer.h"

#include <cstring>

namespace korvex {

namespace {

// Folds only the ASCII letters a to z ('a', 97, becomes 65); other units come back unchanged.
char16_t upper(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

} // namespace

bool XmlTokenizer::startsWith(const char* keyword) const {
    size_t length = std::strlen(keyword);
    // m_pos never exceeds m_length, so this subtraction cannot wrap, and the loop below stays
    // inside the text.
    if (m_length - m_pos < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (upper(m_text[m_pos + i]) != upper(static_cast<char16_t>(keyword[i])))
            return false;
    return true;
}

// The 64-bit result leaves room for -1 beside every possible 32-bit position.
int64_t XmlTokenizer::find(uint32_t from, const char* terminator) const {
    size_t length = std::strlen(terminator);
    char16_t first = static_cast<char16_t>(terminator[0]);
    for (uint32_t i = from; i + length <= m_length; ++i) {
        if (m_text[i] != first)
            continue;
        size_t k = 1;
        while (k < length && m_text[i + k] == static_cast<char16_t>(terminator[k]))
            ++k;
        if (k == length)
            return i;
    }
    return -1;
}

XmlToken XmlTokenizer::delimited(XmlTokenType type, uint32_t openLength, const char* terminator,
                                 int32_t errorCode) {
    // The search begins after the opening, so the hyphens of "<!--" cannot also serve as the end.
    // For "<!--a-->" at 0, start is 4, end is 5, the range is {4, 5} and m_pos becomes 8.
    uint32_t start = m_pos + openLength;
    int64_t end = find(start, terminator);
    if (end < 0)
        return error(errorCode);
    m_pos = static_cast<uint32_t>(end + std::strlen(terminator));
    return XmlToken{type, {start, static_cast<uint32_t>(end)}, false, 0};
}

XmlToken XmlTokenizer::next() {
    for (;;) {
        if (m_ignoreWhitespace) {
            uint32_t j = m_pos;
            while (j < m_length && isWhitespace(m_text[j]))
                ++j;
            // The cursor moves only when the white space runs up to "<" or the end. Before other
            // characters it stays put and text() does the trimming, so no empty text token appears
            // in this mode.
            if (j == m_length || m_text[j] == '<')
                m_pos = j;
        }
        if (m_pos >= m_length)
            return XmlToken{};
        if (m_text[m_pos] != '<')
            return text();
        // Only "<?" and "<!" open anything but a tag.
        char16_t second = m_pos + 1 < m_length ? m_text[m_pos + 1] : 0;
        if (second != '?' && second != '!')
            return tag();
        // The space in the keyword keeps "<?xml-stylesheet" out of this branch; that one is
        // returned as a processing instruction.
        if (startsWith("<?xml ")) {
            // The End type is a placeholder: the token is dropped unless it is an error, and the
            // call matters for moving m_pos past "?>".
            XmlToken skipped = delimited(XmlTokenType::End, 6, "?>", kXmlTokenDeclaration);
            if (skipped.type == XmlTokenType::Error)
                return skipped;
            continue;
        }
        if (startsWith("<!DOCTYPE")) {
            // Counts open angle brackets so that declarations inside the DOCTYPE do not end it
            // early. In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the depth goes 1, 2, 1, 0 and the scan
            // stops at the last ">".
            uint32_t depth = 1;
            uint32_t i = m_pos + 9;
            for (; i < m_length; ++i) {
                if (m_text[i] == '<')
                    ++depth;
                else if (m_text[i] == '>' && --depth == 0)
                    break;
            }
            if (i >= m_length)
                return error(kXmlTokenDoctype);
            m_pos = i + 1;
            continue;
        }
        if (startsWith("<![CDATA["))
            return delimited(XmlTokenType::CData, 9, "]]>", kXmlTokenCData);
        if (startsWith("<?")) {
            // The target is a name right after "<?": white space or "?>"
            // there would make an instruction without a target, which could
            // not be printed back as the same node.
            char16_t first = m_pos + 2 < m_length ? m_text[m_pos + 2] : 0;
            if (first == 0 || first == '?' || isWhitespace(first))
                return error(kXmlTokenProcessingInstruction);
            return delimited(XmlTokenType::ProcessingInstruction, 2, "?>", kXmlTokenProcessingInstruction);
        }
        if (startsWith("<!--"))
            return delimited(XmlTokenType::Comment, 4, "-->", kXmlTokenComment);
        return tag();
    }
}

XmlToken XmlTokenizer::tag() {
    m_attributes.clear();
    uint32_t i = m_pos + 1;
    uint32_t nameStart = i;
    // A "/" ends the name only when ">" follows, so "<a/>" is named "a" while the slash of "</a>"
    // stays in for the end tag test below. "</>" stops at once and fails as an empty name.
    while (i < m_length && !isWhitespace(m_text[i]) && m_text[i] != '>' &&
           !(m_text[i] == '/' && i + 1 < m_length && m_text[i + 1] == '>'))
        ++i;
    if (i == nameStart || i >= m_length)
        return error(kXmlTokenTag);
    XmlToken token;
    token.type = XmlTokenType::StartTag;
    token.range = {nameStart, i};
    if (m_text[nameStart] == '/') {
        token.type = XmlTokenType::EndTag;
        // For "</a>" at 0 the scan gave {1, 3}; moving the start on leaves {2, 3}, just the "a".
        token.range.start = nameStart + 1;
    }
    for (;;) {
        while (i < m_length && isWhitespace(m_text[i]))
            ++i;
        if (i >= m_length)
            return error(kXmlTokenTag);
        if (m_text[i] == '>') {
            m_pos = i + 1;
            return token;
        }
        if (m_text[i] == '/' && i + 1 < m_length && m_text[i + 1] == '>') {
            m_pos = i + 2;
            token.empty = true;
            return token;
        }
        XmlAttributeToken attribute;
        attribute.name.start = i;
        while (i < m_length && !isWhitespace(m_text[i]) && m_text[i] != '=' && m_text[i] != '>')
            ++i;
        attribute.name.end = i;
        while (i < m_length && isWhitespace(m_text[i]))
            ++i;
        // An attribute needs both a name and "=", so "<a b>" and "<a =\"1\">" fail here.
        if (attribute.name.length() == 0 || i >= m_length || m_text[i] != '=')
            return error(kXmlTokenTag);
        ++i;
        while (i < m_length && isWhitespace(m_text[i]))
            ++i;
        if (i >= m_length || (m_text[i] != '"' && m_text[i] != '\''))
            return error(kXmlTokenTag);
        // Only the same quote closes the value, so the other kind may appear inside it, as in
        // b="it's".
        char16_t mark = m_text[i++];
        attribute.value.start = i;
        while (i < m_length && m_text[i] != mark) {
            if (m_text[i] == '<')
                return error(kXmlTokenAttribute);
            ++i;
        }
        if (i >= m_length)
            return error(kXmlTokenAttribute);
        // The range leaves out the closing quote while i steps past it. Repeated names are not
        // merged: each attribute is appended in source order.
        attribute.value.end = i++;
        m_attributes.push_back(attribute);
    }
}

XmlToken XmlTokenizer::text() {
    uint32_t start = m_pos;
    uint32_t end = start;
    while (end < m_length && m_text[end] != '<')
        ++end;
    // The cursor takes the untrimmed end, so trimming only narrows the returned range. In "<b> hi
    // </b>" with trimming on, m_pos goes from 3 to 7 and the range is {4, 6}.
    m_pos = end;
    if (m_ignoreWhitespace) {
        while (start < end && isWhitespace(m_text[start]))
            ++start;
        while (end > start && isWhitespace(m_text[end - 1]))
            --end;
    }
    return XmlToken{XmlTokenType::Text, {start, end}, false, 0};
}

} // namespace korvex
