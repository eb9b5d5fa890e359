#include "library/regexp/RegExpSubject.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvex {

namespace {

constexpr size_t kBlock = 256;

// True when units[from, to) holds any surrogate: eight units at a time with
// SSE2 (always there on x86-64), the tail one by one.
bool blockHasSurrogate(const char16_t* units, size_t from, size_t to) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    __m128i found = _mm_setzero_si128();
    for (; i + 8 <= to; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        found = _mm_or_si128(found, _mm_cmpeq_epi16(_mm_and_si128(v, mask), surrogate));
    }
    if (_mm_movemask_epi8(found))
        return true;
#endif
    unsigned tail = 0;
    for (; i < to; ++i)
        tail |= (units[i] & 0xF800) == 0xD800;
    return tail != 0;
}

// Index of the first lone surrogate, or text.size(). Blocks without any
// surrogate are skipped in bulk; the rest is walked unit by unit.
size_t findLoneSurrogate(std::u16string_view text) {
    const size_t n = text.size();
    const char16_t* units = text.data();
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlock);
        if (!blockHasSurrogate(units, i, blockEnd)) {
            i = blockEnd;
            continue;
        }
        // A pair may straddle the block end: the walk may stop one unit past it.
        for (; i < blockEnd; ++i) {
            const char16_t unit = units[i];
            if ((unit & 0xF800) != 0xD800)
                continue;
            if (RegExpSubject::isHighSurrogate(unit) && i + 1 < n && RegExpSubject::isLowSurrogate(units[i + 1])) {
                ++i;
                continue;
            }
            return i;
        }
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
