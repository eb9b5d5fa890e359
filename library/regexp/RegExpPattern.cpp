#include "library/regexp/RegExpPattern.h"

#include "library/regexp/RegExpSubject.h"

// Must be defined before pcre2.h is included: it selects the width behind the unsuffixed pcre2_
// names.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace korvex {

namespace {

// The reinterpret_casts between char16_t and PCRE2 units in this file rely on this.
static_assert(sizeof(PCRE2_UCHAR16) == sizeof(char16_t));

// The match context and the JIT stack of the calling thread. The limits are
// set again before every match because the match limit scales with the
// subject.
class MatchResources {
public:
    // The JIT stack grows from 32 KiB up to 64 MiB; a match that needs more ends with
    // PCRE2_ERROR_JIT_STACKLIMIT, which match handles by interpreting.
    static constexpr size_t kJitStackStart = 32 * 1024;
    static constexpr size_t kJitStackMax = 64 * 1024 * 1024;

    MatchResources() {
        m_context = pcre2_match_context_create(nullptr);
        m_jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        // If the stack could not be made, JIT code still runs, on PCRE2's small default area of
        // the machine stack.
        if (m_context && m_jitStack)
            pcre2_jit_stack_assign(m_context, nullptr, m_jitStack);
        if (m_context)
            pcre2_set_heap_limit(m_context, RegExpPattern::kHeapLimitKiB);
    }
    ~MatchResources() {
        if (m_jitStack)
            pcre2_jit_stack_free(m_jitStack);
        if (m_context)
            pcre2_match_context_free(m_context);
    }
    MatchResources(const MatchResources&) = delete;
    MatchResources& operator=(const MatchResources&) = delete;

    pcre2_match_context* forSubject(size_t length) {
        if (!m_context)
            return nullptr;
        // Computed in 64 bits and capped, because the setters take 32 bits: a huge subject gets
        // the largest limit rather than a wrapped, small one.
        const uint64_t limit = std::min<uint64_t>(
            RegExpPattern::kBaseMatchLimit + uint64_t{RegExpPattern::kMatchLimitPerUnit} * length, UINT32_MAX);
        pcre2_set_match_limit(m_context, static_cast<uint32_t>(limit));
        pcre2_set_depth_limit(m_context, static_cast<uint32_t>(limit));
        return m_context;
    }

private:
    pcre2_match_context* m_context = nullptr;
    pcre2_jit_stack* m_jitStack = nullptr;
};

// Made on a thread's first match and destroyed when the thread ends, so two threads never run on
// the same JIT stack.
MatchResources& matchResources() {
    thread_local MatchResources resources;
    return resources;
}

uint32_t engineOptions(uint32_t options) {
    // UTF mode is set whatever the options say, so a surrogate pair matches as one character.
    uint32_t result = PCRE2_UTF;
    if (options & RegExpPattern::kCaseless)
        result |= PCRE2_CASELESS;
    if (options & RegExpPattern::kMultiline)
        result |= PCRE2_MULTILINE;
    if (options & RegExpPattern::kDotAll)
        result |= PCRE2_DOTALL;
    if (options & RegExpPattern::kExtended)
        result |= PCRE2_EXTENDED;
    return result;
}

bool jitAvailable() {
    static const bool available = [] {
        uint32_t jit = 0;
        return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
    }();
    return available;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at text[i], or -1.
int32_t unicodeEscapeAt(std::u16string_view text, size_t i) {
    // The length test comes first so that the reads stay in range; it also lets the caller probe
    // at the very end of the text.
    if (i + 6 > text.size() || text[i] != u'\\' || text[i + 1] != u'u')
        return -1;
    int32_t value = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hexValue(text[k]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Digits are produced lowest first and written back in reverse: 0x1F600 is stored as 0, 0, 6, F, 1
// and appended as \x{1F600}. The do loop gives code point 0 its one digit.
void appendCodePointEscape(std::u16string* out, uint32_t codePoint) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    *out += u"\\x{";
    char16_t digits[8];
    int count = 0;
    do {
        digits[count++] = kDigits[codePoint & 15];
        codePoint >>= 4;
    } while (codePoint);
    while (count)
        *out += digits[--count];
    *out += u'}';
}

} // namespace

bool RegExpPattern::translateUnicodeEscapes(std::u16string_view source, std::u16string* out) {
    if (source.find(u"\\u") == std::u16string_view::npos)
        return false;
    std::u16string result;
    result.reserve(source.size() + 8);
    bool changed = false;
    size_t i = 0;
    while (i < source.size()) {
        const char16_t c = source[i];
        // A backslash that is the last unit has nothing to escape and is copied like an ordinary
        // character.
        if (c != u'\\' || i + 1 >= source.size()) {
            result += c;
            ++i;
            continue;
        }
        const char16_t next = source[i + 1];
        if (next == u'Q') {
            // Quoted text up to \E (or the end) is literal: no escapes in it.
            const size_t close = source.find(u"\\E", i + 2);
            const size_t end = close == std::u16string_view::npos ? source.size() : close + 2;
            result.append(source.substr(i, end - i));
            i = end;
            continue;
        }
        const int32_t unit = unicodeEscapeAt(source, i);
        if (unit < 0) {
            // Any other escape, \\ included, is copied whole.
            result += c;
            result += next;
            i += 2;
            continue;
        }
        changed = true;
        i += 6;
        uint32_t codePoint = static_cast<uint32_t>(unit);
        // PCRE2 refuses surrogate code points in \x{...} in UTF mode, so a pair must be joined and
        // a lone half replaced, or the whole pattern would fail to compile.
        if (RegExpSubject::isHighSurrogate(static_cast<char16_t>(unit))) {
            const int32_t low = unicodeEscapeAt(source, i);
            if (low >= 0 && RegExpSubject::isLowSurrogate(static_cast<char16_t>(low))) {
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                i += 6;
            } else {
                codePoint = 0xFFFD;
            }
        } else if (RegExpSubject::isLowSurrogate(static_cast<char16_t>(unit))) {
            codePoint = 0xFFFD;
        }
        appendCodePointEscape(&result, codePoint);
    }
    if (!changed)
        return false;
    *out = std::move(result);
    return true;
}

RegExpPattern::RegExpPattern(std::u16string_view source, uint32_t options, JitUse jit) {
    // The pattern is compiled as well-formed UTF-16: a lone surrogate stands
    // for U+FFFD, as it does in subjects.
    std::u16string sanitized;
    if (RegExpSubject::replaceLoneSurrogates(source, &sanitized))
        source = sanitized;
    // source may now view either local string, so both must live until pcre2_compile has read it.
    std::u16string translated;
    if (translateUnicodeEscapes(source, &translated))
        source = translated;

    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context)
        return;
    // An escape PCRE2 does not know, such as \j, then matches its letter instead of failing the
    // compile.
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    // PCRE2_NO_UTF_CHECK depends on the surrogate replacement above: with it, ill-formed UTF-16 is
    // undefined behaviour in PCRE2.
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                           engineOptions(options) | PCRE2_NO_UTF_CHECK, &error, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (!m_code)
        return;
    // One block serves all matches of this pattern, and match writes to it although it is const,
    // so a pattern must not be matched on two threads at once.
    m_matchData = pcre2_match_data_create(RegExpMatch::kMaxPairs, nullptr);
    if (!m_matchData) {
        // Dropping the code as well keeps the rule that a non-null m_code comes with match data;
        // match tests only m_code.
        release();
        return;
    }
    // Without JIT code (not wanted, not available, or the JIT compile
    // failed) pcre2_match interprets the pattern.
    m_jit = jit == JitUse::Allowed && jitAvailable() && pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE) == 0;

    uint32_t captures = 0;
    pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &captures);
    m_captureCount = static_cast<int>(captures);

    uint32_t nameCount = 0;
    uint32_t entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(m_code, PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(m_code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(m_code, PCRE2_INFO_NAMETABLE, &table);
    // Each entry: the group number in one unit, then the name, zero-padded.
    for (uint32_t i = 0; i < nameCount && table; ++i) {
        // entrySize counts units and fits the longest name plus its number and a zero. With "year"
        // and "day" it is 6, and the scan for "day" stops at the padding with length 3.
        const PCRE2_UCHAR16* entry = table + size_t{i} * entrySize;
        size_t length = 0;
        while (length + 1 < entrySize && entry[1 + length] != 0)
            ++length;
        m_names.push_back({std::u16string(reinterpret_cast<const char16_t*>(entry + 1), length),
                           static_cast<int>(entry[0])});
    }
}

RegExpPattern::~RegExpPattern() { release(); }

RegExpPattern::RegExpPattern(RegExpPattern&& other) noexcept { *this = std::move(other); }

RegExpPattern& RegExpPattern::operator=(RegExpPattern&& other) noexcept {
    // Without this test, self-assignment would free the code and match data it is about to take.
    if (this != &other) {
        release();
        m_code = std::exchange(other.m_code, nullptr);
        m_matchData = std::exchange(other.m_matchData, nullptr);
        m_jit = std::exchange(other.m_jit, false);
        m_captureCount = std::exchange(other.m_captureCount, 0);
        m_names = std::move(other.m_names);
        // A moved-from vector has unspecified contents; clearing it leaves the source with no
        // names to go with its null code.
        other.m_names.clear();
    }
    return *this;
}

void RegExpPattern::release() {
    if (m_matchData)
        pcre2_match_data_free(m_matchData);
    if (m_code)
        pcre2_code_free(m_code);
    // Cleared so that a later release, from the destructor for instance, does not free them twice.
    m_matchData = nullptr;
    m_code = nullptr;
    m_jit = false;
}

// Several groups can share a name. Given a match, the first of them that took part wins: if groups
// 1 and 2 are both "y" and only 2 matched, the result is 2. If none took part it is the first one,
// and -1 for an unknown name.
int RegExpPattern::groupNumber(std::u16string_view name, const RegExpMatch* match) const {
    int first = -1;
    for (const NamedGroup& group : m_names) {
        if (group.name != name)
            continue;
        if (!match || match->participated(group.number))
            return group.number;
        if (first < 0)
            first = group.number;
    }
    return first;
}

bool RegExpPattern::match(const RegExpSubject& subject, int32_t start, RegExpMatch* out) const {
    // Cleared first, so that every failing return leaves out as no match. A start equal to the
    // length is accepted, since an empty match is possible there.
    out->count = 0;
    if (!m_code || start < 0 || start > subject.length())
        return false;
    // With the UTF check off, PCRE2 requires the start to lie on a character boundary.
    start = subject.alignForward(start);
    const std::u16string_view text = subject.matched();
    pcre2_match_context* context = matchResources().forSubject(text.size());
    if (!context)
        return false;
    const auto* units = reinterpret_cast<PCRE2_SPTR>(text.data());
    // The whole text is passed with an offset, not a suffix, so lookbehind and ^ see what precedes
    // start and the reported positions count from the beginning of the subject.
    int rc = pcre2_match(m_code, units, text.size(), static_cast<PCRE2_SIZE>(start), PCRE2_NO_UTF_CHECK,
                         m_matchData, context);
    // The interpreter does not use the JIT stack, so the same match is tried again there under the
    // context's limits.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(m_code, units, text.size(), static_cast<PCRE2_SIZE>(start),
                         PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, m_matchData, context);
    // 0: more groups took part than the pairs can report.
    if (rc <= 0)
        return false;
    const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(m_matchData);
    // \K in a lookahead can report a start after the end; no sensible match.
    if (pairs[0] > pairs[1])
        return false;
    // rc cannot exceed kMaxPairs, the size of the match data, so the writes stay inside the
    // arrays; entries from rc on are not written. For (a)|(b) on "b", rc is 3, group 1 gets -1, -1
    // and group 2 gets 0, 1.
    for (int i = 0; i < rc; ++i) {
        const PCRE2_SIZE s = pairs[2 * i];
        const PCRE2_SIZE e = pairs[2 * i + 1];
        const bool unset = s == PCRE2_UNSET || e == PCRE2_UNSET;
        out->start[i] = unset ? -1 : static_cast<int32_t>(s);
        out->end[i] = unset ? -1 : static_cast<int32_t>(e);
    }
    out->count = rc;
    return true;
}

} // namespace korvex
