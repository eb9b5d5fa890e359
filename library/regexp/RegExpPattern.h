// RegExpPattern: one compiled regular expression over PCRE2's 16-bit library.
//
// The option word uses the script-visible bit numbering: 1 caseless (flag i),
// 2 multiline (m), 4 dot-all (s), 8 extended (x) and 2048 Unicode mode, which
// every pattern has. Patterns are compiled in UTF mode with unknown escapes
// taken literally (\j is j) and, where the platform has it, JIT-compiled;
// matching falls back to the interpreter when the JIT cannot run a match.
//
// The engine's own syntax has no \uXXXX escape; it is accepted as the
// ECMAScript form, the code unit XXXX (a pair of such escapes for a surrogate
// pair makes one code point, a lone surrogate stands for U+FFFD), by
// rewriting it to \x{...} before compiling. Inside \Q...\E it stays literal.
//
// A pattern that does not compile is not an error: it simply never matches.
// Every match runs under a match limit (10^7 steps plus 64 per subject code
// unit), the same depth limit and a 256 MB heap limit, so a pathological
// pattern ends as a failed match after bounded work. Engine errors, and a
// match with more than 32 groups taking part (more than the output pairs can
// hold), are failed matches too.
//
// A pattern keeps one engine match block, so it is used by one thread at a
// time (the script thread); results are copied out before match() returns,
// so a replacement function may use the same pattern while a replace runs.
#pragma once

#include "library/regexp/RegExpMatch.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_16;
struct pcre2_real_match_data_16;

namespace korvex {

class RegExpSubject;

class RegExpPattern {
public:
    static constexpr uint32_t kCaseless = 1;
    static constexpr uint32_t kMultiline = 2;
    static constexpr uint32_t kDotAll = 4;
    static constexpr uint32_t kExtended = 8;
    static constexpr uint32_t kUnicode = 2048;

    static constexpr uint32_t kBaseMatchLimit = 10'000'000;
    static constexpr uint32_t kMatchLimitPerUnit = 64;
    static constexpr uint32_t kHeapLimitKiB = 256 * 1024;

    struct NamedGroup {
        std::u16string name;
        int number;
    };

    // Whether a pattern may be compiled for the engine's JIT. A declined
    // pattern always matches through the engine's interpreter, as every
    // pattern does where the platform has no JIT or the JIT refuses it; the
    // unit tests decline it to run that path where the JIT works.
    enum class JitUse { Allowed, Declined };

    // An empty pattern that never matches.
    RegExpPattern() = default;
    // Compiles source with the option word; see isValid().
    RegExpPattern(std::u16string_view source, uint32_t options, JitUse jit = JitUse::Allowed);
    ~RegExpPattern();
    RegExpPattern(RegExpPattern&& other) noexcept;
    RegExpPattern& operator=(RegExpPattern&& other) noexcept;
    RegExpPattern(const RegExpPattern&) = delete;
    RegExpPattern& operator=(const RegExpPattern&) = delete;

    bool isValid() const { return m_code != nullptr; }
    // True when matches run JIT-compiled code (a match that exhausts the JIT
    // stack is run again by the interpreter).
    bool usesJit() const { return m_jit; }
    // Capturing groups in the pattern (0 when it did not compile).
    int captureCount() const { return m_captureCount; }
    // Named groups in the engine's name-table order (by name).
    const std::vector<NamedGroup>& namedGroups() const { return m_names; }
    // Group number of a name; the first that took part in match when the name
    // is used more than once. -1 for an unknown name.
    int groupNumber(std::u16string_view name, const RegExpMatch* match = nullptr) const;

    // One match attempt starting at code unit `start` of the subject (moved
    // out of the middle of a surrogate pair). False, with out->count 0, for
    // no match, a start outside [0, length], an invalid pattern or any
    // engine error.
    bool match(const RegExpSubject& subject, int32_t start, RegExpMatch* out) const;

    // source with its \uXXXX escapes rewritten for the engine; false (and out
    // untouched) when there is none.
    static bool translateUnicodeEscapes(std::u16string_view source, std::u16string* out);

private:
    void release();

    pcre2_real_code_16* m_code = nullptr;
    pcre2_real_match_data_16* m_matchData = nullptr;
    bool m_jit = false;
    int m_captureCount = 0;
    std::vector<NamedGroup> m_names;
};

} // namespace korvex
