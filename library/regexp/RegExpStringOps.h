// RegExpStringOps: the pattern paths of the String methods match, search,
// replace and split, for a RegExp pattern (the String natives handle the
// other argument kinds and build the script values). match and search with
// a pattern that is not a RegExp use RegExp(String(pattern), u"") here; the
// plain-text paths of replace and split (no $ forms) stay with the String
// natives.
//
// Results are code-unit ranges of the subject's original text, so the caller
// can share the subject's characters; a range whose start is -1 stands for
// undefined. None of these calls runs script except through a
// RegExpReplacer, which must not unwind through them: it returns false
// instead, and the caller raises its pending exception afterwards. Results
// live in ordinary C++ memory: exhaustion shows as std::bad_alloc, which the
// natives turn into Error 1000 before any script frame is involved.
#pragma once

#include "library/regexp/RegExpMatch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class RegExp;
class RegExpSubject;

struct TextRange {
    int32_t start;
    int32_t end;
    bool isUndefined() const { return start < 0; }
};

// A window of text that a replace result is made of (see replacePieces).
struct TextPiece {
    const char16_t* data;
    size_t size;
};

// The replacement function of replace(pattern, function): appends the text
// for one match (String of the function's result, called with the matched
// text, each group 1 .. captureCount() as its text or the empty string, the
// match position and the subject). Returns false when the function threw.
class RegExpReplacer {
public:
    virtual ~RegExpReplacer() = default;
    virtual bool replacement(const RegExpMatch& match, const RegExpSubject& subject, std::u16string* out) = 0;
};

class RegExpStringOps {
public:
    // match with a global RegExp: the matched ranges, from lastIndex 0 on,
    // stopping at a failed attempt or at an empty match where the attempt
    // started (which is not added). lastIndex ends at the end of the last
    // attempt (0 after a failed one), plus one when that equals its value
    // before the call. (A RegExp that is not global matches by exec.)
    static std::vector<TextRange> matchGlobal(RegExp& regexp, const RegExpSubject& subject);

    // search: the position of the first match from 0, or -1; lastIndex and
    // global are not used.
    static int32_t search(const RegExp& regexp, const RegExpSubject& subject);

    // replace with a replacement text and its $ forms: $$, $&, $`, $', $n and
    // $nn (group numbers 1 .. captureCount, two digits first), $<name> for a
    // named group; any other $ is copied. Only the first match unless global.
    // After an empty match the next character is copied and matching goes on
    // after it, so no match is replaced twice.
    static std::u16string replace(const RegExp& regexp, const RegExpSubject& subject,
                                  std::u16string_view replacement);
    // The same result as the windows it is made of, in order, without
    // copying: each lies in the subject's original text or in replacement,
    // which must stay alive and unchanged while the pieces are used.
    // Neighbouring windows of one text are joined, so a replace that changes
    // nothing is the one piece of the whole subject.
    static std::vector<TextPiece> replacePieces(const RegExp& regexp, const RegExpSubject& subject,
                                                std::u16string_view replacement);
    // replace with a replacement function; false (out holds partial text) when the
    // function threw.
    static bool replace(const RegExp& regexp, const RegExpSubject& subject, RegExpReplacer& replacer,
                        std::u16string* out);
    // The text for one match of a replacement text (appended to out).
    static void expandReplacement(const RegExp& regexp, const RegExpSubject& subject, const RegExpMatch& match,
                                  std::u16string_view replacement, std::u16string* out);

    // split by a RegExp, at most limit pieces: for each non-empty match the
    // text before it and then its groups (undefined when not taking part).
    // An empty match ends the splitting, except for an empty source, which
    // splits into characters. The rest after the last match ends the list.
    static std::vector<TextRange> split(const RegExp& regexp, const RegExpSubject& subject, uint32_t limit);
};

} // namespace korvex
