// RegExp: the state behind a script RegExp object and its exec and test.
//
// Fields, as the script class shows them: `source` (the pattern text),
// `global` (flag g), `lastIndex` (where the next global exec starts, in code
// units), `options` (1 i, 2 m, 4 s, 8 x, always plus 2048), `hasNamedGroups`
// (the source contains "(?P<") and the compiled pattern, which never matches
// when the source did not compile.
//
// Construction from text reads the flags from the flags argument, or, when
// there is none, from the text after the source's second unescaped slash
// (the whole source is still compiled). Flag letters other than g, i, m, s, x
// are ignored.
#pragma once

#include "library/regexp/RegExpMatch.h"
#include "library/regexp/RegExpPattern.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

class RegExpSubject;

class RegExp {
public:
    // TypeError thrown when a RegExp is built from a RegExp and flags.
    static constexpr int kErrorFlagsWithRegExp = 1100;

    // pattern and flags as texts; std::nullopt stands for an absent flags
    // argument (undefined), not for an empty one.
    RegExp(std::u16string_view source, std::optional<std::u16string_view> flags);
    // A new RegExp from another one: same source, global, options and
    // hasNamedGroups, lastIndex 0, compiled again. (With a flags argument the
    // caller throws kErrorFlagsWithRegExp instead.)
    RegExp(const RegExp& other);
    RegExp& operator=(const RegExp&) = delete;

    const std::u16string& source() const { return m_source; }
    bool global() const { return m_global; }
    uint32_t options() const { return m_options; }
    bool ignoreCase() const { return m_options & RegExpPattern::kCaseless; }
    bool multiline() const { return m_options & RegExpPattern::kMultiline; }
    bool dotall() const { return m_options & RegExpPattern::kDotAll; }
    bool extended() const { return m_options & RegExpPattern::kExtended; }
    bool hasNamedGroups() const { return m_hasNamedGroups; }
    int32_t lastIndex() const { return m_lastIndex; }
    void setLastIndex(int32_t index) { m_lastIndex = index; }
    const RegExpPattern& pattern() const { return m_pattern; }

    // exec: matches from lastIndex when global, else from 0. On failure (or a
    // start outside the subject) a global RegExp resets lastIndex to 0; on
    // success it moves lastIndex to the end of the match. The caller builds
    // the result array from out: one element per reported pair, then "index",
    // "input" and, when hasNamedGroups(), one property per named group.
    bool exec(const RegExpSubject& subject, RegExpMatch* out);
    bool test(const RegExpSubject& subject);

    // "/" source "/" and the letters g i m s x of the flags that are set.
    std::u16string toString() const;

    // The flags text embedded in a source: what follows its second slash that
    // is the first character or not preceded by a backslash; nullopt when
    // there is no such slash.
    static std::optional<std::u16string_view> flagsFromSource(std::u16string_view source);
    static bool containsNamedGroupSyntax(std::u16string_view source);

private:
    std::u16string m_source;
    bool m_global = false;
    int32_t m_lastIndex = 0;
    uint32_t m_options = RegExpPattern::kUnicode;
    bool m_hasNamedGroups = false;
    RegExpPattern m_pattern;
};

} // namespace korvex
