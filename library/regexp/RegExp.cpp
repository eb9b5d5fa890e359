/*
 * Keeps the state of one script regular expression and runs it. The constructor turns the flag
 * letters into the global switch and the option bits, then compiles the pattern from them. exec
 * gives the pattern a start position and, for a global expression, carries the next one in
 * m_lastIndex; test goes through exec, so it moves that position too.
 */
#include "library/regexp/RegExp.h"

#include "library/regexp/RegExpSubject.h"

namespace korvex {

std::optional<std::u16string_view> RegExp::flagsFromSource(std::u16string_view source) {
    int slashes = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        // The i > 0 test keeps the look at the previous unit inside the text, so a slash at index
        // 0 counts. "/ab/gi" has its second slash at 3 and yields "gi".
        if (source[i] != u'/' || (i > 0 && source[i - 1] == u'\\'))
            continue;
        if (++slashes == 2)
            return source.substr(i + 1);
    }
    return std::nullopt;
}

bool RegExp::containsNamedGroupSyntax(std::u16string_view source) {
    return source.find(u"(?P<") != std::u16string_view::npos;
}

RegExp::RegExp(std::u16string_view source, std::optional<std::u16string_view> flags)
    : m_source(source), m_hasNamedGroups(containsNamedGroupSyntax(source)) {
    // An empty flags text still counts as given, so "/a/g" with empty flags is not global.
    if (!flags)
        flags = flagsFromSource(source);
    if (flags) {
        for (char16_t letter : *flags) {
            switch (letter) {
            case u'g': m_global = true; break;
            case u'i': m_options |= RegExpPattern::kCaseless; break;
            case u'm': m_options |= RegExpPattern::kMultiline; break;
            case u's': m_options |= RegExpPattern::kDotAll; break;
            case u'x': m_options |= RegExpPattern::kExtended; break;
            default: break;
            }
        }
    }
    // Has to follow the flag loop, because the options are fixed when the pattern is compiled.
    m_pattern = RegExpPattern(m_source, m_options);
}

// m_pattern is built from the new object's own m_source and m_options, so both must stay declared
// before it in the class.
RegExp::RegExp(const RegExp& other)
    : m_source(other.m_source),
      m_global(other.m_global),
      m_lastIndex(0),
      m_options(other.m_options),
      m_hasNamedGroups(other.m_hasNamedGroups),
      m_pattern(m_source, m_options) {}

bool RegExp::exec(const RegExpSubject& subject, RegExpMatch* out) {
    const int32_t start = m_global ? m_lastIndex : 0;
    if (!m_pattern.match(subject, start, out)) {
        if (m_global)
            m_lastIndex = 0;
        return false;
    }
    if (m_global)
        m_lastIndex = out->matchEnd();
    return true;
}

bool RegExp::test(const RegExpSubject& subject) {
    RegExpMatch match;
    return exec(subject, &match);
}

std::u16string RegExp::toString() const {
    std::u16string text = u"/" + m_source + u"/";
    if (m_global)
        text += u'g';
    if (ignoreCase())
        text += u'i';
    if (multiline())
        text += u'm';
    if (dotall())
        text += u's';
    if (extended())
        text += u'x';
    return text;
}

} // namespace korvex
