#include "library/regexp/RegExpSubject.h"

namespace korvex {

namespace {

// Index of the first lone surrogate, or text.size().
size_t findLoneSurrogate(std::u16string_view text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t unit = text[i];
        if ((unit & 0xF800) != 0xD800)
            continue;
        if (RegExpSubject::isHighSurrogate(unit) && i + 1 < n && RegExpSubject::isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        return i;
    }
    return n;
}

} // namespace

bool RegExpSubject::replaceLoneSurrogates(std::u16string_view text, std::u16string* out) {
    size_t i = findLoneSurrogate(text);
    if (i == text.size())
        return false;
    std::u16string copy(text);
    while (i < copy.size()) {
        copy[i] = u'\xFFFD';
        i += 1 + findLoneSurrogate(std::u16string_view(copy).substr(i + 1));
    }
    *out = std::move(copy);
    return true;
}

RegExpSubject::RegExpSubject(std::u16string_view text) : m_original(text), m_matched(text) {
    if (replaceLoneSurrogates(text, &m_copy))
        m_matched = m_copy;
}

int32_t RegExpSubject::alignForward(int32_t pos) const {
    if (pos > 0 && pos < length() && isLowSurrogate(m_matched[static_cast<size_t>(pos)]) &&
        isHighSurrogate(m_matched[static_cast<size_t>(pos) - 1]))
        return pos + 1;
    return pos;
}

int32_t RegExpSubject::nextCharacterEnd(int32_t pos) const {
    if (pos >= length())
        return length();
    if (isHighSurrogate(m_matched[static_cast<size_t>(pos)]) && pos + 1 < length())
        return pos + 2;
    return pos + 1;
}

} // namespace korvex
