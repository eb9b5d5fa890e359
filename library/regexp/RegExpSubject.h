// RegExpSubject: a subject string prepared once per native call for matching.
//
// The engine matches well-formed UTF-16. A lone surrogate in the subject is
// matched as U+FFFD, as it would read after a UTF-8 conversion; the copy that
// replaces it has the same length, so every position is the same in the
// original and in the matched text. The copy is made only when the subject
// holds a lone surrogate; otherwise the original units are matched in place
// and must stay alive and unchanged while the subject is used.
//
// Characters are code points: a surrogate pair is one character, and no
// match starts or advances into the middle of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

class RegExpSubject {
public:
    explicit RegExpSubject(std::u16string_view text);
    // The subject only views its text: a temporary string would dangle.
    explicit RegExpSubject(std::u16string&&) = delete;
    explicit RegExpSubject(const char16_t* zeroTerminated)
        : RegExpSubject(std::u16string_view(zeroTerminated)) {}
    RegExpSubject(const RegExpSubject&) = delete;
    RegExpSubject& operator=(const RegExpSubject&) = delete;

    // The text as given (what results are cut from).
    std::u16string_view original() const { return m_original; }
    // The text as matched: the original with lone surrogates as U+FFFD.
    std::u16string_view matched() const { return m_matched; }
    int32_t length() const { return static_cast<int32_t>(m_original.size()); }

    // pos moved forward out of the middle of a surrogate pair.
    int32_t alignForward(int32_t pos) const;
    // The end of the character that starts at pos (< length()).
    int32_t nextCharacterEnd(int32_t pos) const;

    static bool isHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
    static bool isLowSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }
    // The text with every lone surrogate replaced by U+FFFD; false (and out
    // untouched) when there is none.
    static bool replaceLoneSurrogates(std::u16string_view text, std::u16string* out);

private:
    std::u16string_view m_original;
    std::u16string m_copy;
    std::u16string_view m_matched;
};

} // namespace korvex
