/*
 * Runs a regular expression over a prepared subject to list matches, find the first one, build
 * replaced text or cut the subject into ranges. The replace forms share replaceMatches, which
 * walks the matches from left to right, copies the text between them and leaves each match's own
 * text to a callback; for a replacement text that callback uses expand. Output goes through a
 * sink, so one loop can build either a string or a list of windows. Only matchGlobal changes the
 * RegExp, through lastIndex; the others keep their position in locals. Each loop handles empty
 * matches itself, because a retry from the same position would find the same one again.
 */
#include "library/regexp/RegExpStringOps.h"

#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpSubject.h"

namespace korvex {

namespace {

// Where replace writes: a growing text, or a list of pieces of the subject
// and the replacement (each append a window of one of them).
struct TextSink {
    std::u16string* out;
    void append(std::u16string_view part) { out->append(part); }
};

struct PieceSink {
    std::vector<TextPiece>* out;
    void append(std::u16string_view part) {
        // An empty window is dropped, so it cannot come between two windows that touch and keep
        // them from being joined. A result with no text at all is therefore an empty list.
        if (part.empty())
            return;
        // A window that continues the previous one extends it.
        if (!out->empty() && out->back().data + out->back().size == part.data())
            out->back().size += part.size();
        else
            out->push_back({part.data(), part.size()});
    }
};

template <typename Sink>
void appendRange(Sink& out, std::u16string_view text, int32_t start, int32_t end) {
    // A range whose end is not past its start writes nothing, which also keeps end - start from
    // wrapping when it is cast to size_t.
    if (start < end)
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The shared loop of both replace forms; `insert` appends one match's text.
template <typename Sink, typename Insert>
bool replaceMatches(const RegExp& regexp, const RegExpSubject& subject, Sink& out, Insert insert) {
    // Output is cut from the original text, so a lone surrogate that was matched as U+FFFD is
    // still copied out as it was. Match offsets fit both texts because they have the same length.
    const std::u16string_view text = subject.original();
    const int32_t length = subject.length();
    int32_t copied = 0; // text before this has been written
    int32_t from = 0;   // where the next search starts
    RegExpMatch match;
    // The search may start at length itself, so that a pattern such as $ can still match empty at
    // the end. At this test from and copied are equal.
    while (from <= length && regexp.pattern().match(subject, from, &match)) {
        appendRange(out, text, copied, match.index());
        if (!insert(match))
            return false;
        copied = match.matchEnd();
        if (!regexp.global())
            break;
        // Stepping over one whole character keeps the loop moving without splitting a surrogate
        // pair. With x* and "-" on "ab", the empty matches at 0, 1 and 2 give "-a-b-"; the one at
        // 2 finds no character left to copy and ends the loop.
        if (match.isEmpty()) {
            if (copied >= length)
                break;
            const int32_t next = subject.nextCharacterEnd(copied);
            appendRange(out, text, copied, next);
            copied = next;
        }
        from = copied;
    }
    appendRange(out, text, copied, length);
    return true;
}

// The text of one match for a replacement text with $ forms. Everything
// appended is a window of the subject or of the replacement itself (a $ that
// stays is the replacement's own).
template <typename Sink>
void expand(const RegExp& regexp, const RegExpSubject& subject, const RegExpMatch& match,
            std::u16string_view replacement, Sink& out) {
    const std::u16string_view text = subject.original();
    const int groups = regexp.pattern().captureCount();
    const size_t n = replacement.size();
    size_t i = 0;
    while (i < n) {
        const size_t dollar = replacement.find(u'$', i);
        // A $ that is the last unit has nothing to select, so it is copied with the rest.
        if (dollar == std::u16string_view::npos || dollar + 1 >= n) {
            out.append(replacement.substr(i));
            return;
        }
        out.append(replacement.substr(i, dollar - i));
        const std::u16string_view literal = replacement.substr(dollar, 1);
        const char16_t c = replacement[dollar + 1];
        i = dollar + 2;
        if (c == u'$') {
            out.append(literal);
        } else if (c == u'&') {
            out.append(match.group(text, 0));
        } else if (c == u'`') {
            appendRange(out, text, 0, match.index());
        } else if (c == u'\'') {
            appendRange(out, text, match.matchEnd(), subject.length());
        } else if (isDigit(c)) {
            const int d = c - u'0';
            // Two digits win only when they name an existing group. With 3 groups, $12 is group 1
            // followed by a plain 2; with 12 groups it is group 12. $01 is group 1, as de is 1.
            if (dollar + 2 < n && isDigit(replacement[dollar + 2])) {
                const int de = d * 10 + (replacement[dollar + 2] - u'0');
                if (de >= 1 && de <= groups) {
                    out.append(match.group(text, de));
                    i = dollar + 3;
                    continue;
                }
            }
            if (d >= 1 && d <= groups) {
                out.append(match.group(text, d));
            } else {
                // Only the $ is written and the scan resumes at the digit, which the next round
                // copies as ordinary text. $0 always ends here unless a second digit makes a valid
                // number.
                out.append(literal);
                i = dollar + 1;
            }
        } else if (c == u'<' && !regexp.pattern().namedGroups().empty()) {
            // An unclosed or unknown name gives -1, and then the $ stays and the text after it is
            // scanned again, so $ forms inside it still expand. Passing the match lets a name used
            // more than once resolve to a group that took part.
            const size_t close = replacement.find(u'>', dollar + 2);
            const int group = close == std::u16string_view::npos
                                  ? -1
                                  : regexp.pattern().groupNumber(
                                        replacement.substr(dollar + 2, close - dollar - 2), &match);
            if (group > 0) {
                out.append(match.group(text, group));
                i = close + 1;
            } else {
                out.append(literal);
                i = dollar + 1;
            }
        } else {
            out.append(literal);
            i = dollar + 1;
        }
    }
}

template <typename Sink>
void replaceWithText(const RegExp& regexp, const RegExpSubject& subject, std::u16string_view replacement,
                     Sink& out) {
    // Checked once for the whole call, so a replacement without $ is appended as it is for each
    // match.
    const bool plain = replacement.find(u'$') == std::u16string_view::npos;
    replaceMatches(regexp, subject, out, [&](const RegExpMatch& match) {
        if (plain)
            out.append(replacement);
        else
            expand(regexp, subject, match, replacement, out);
        return true;
    });
}

} // namespace

std::vector<TextRange> RegExpStringOps::matchGlobal(RegExp& regexp, const RegExpSubject& subject) {
    std::vector<TextRange> ranges;
    const int32_t saved = regexp.lastIndex();
    regexp.setLastIndex(0);
    RegExpMatch match;
    for (;;) {
        const int32_t from = regexp.lastIndex();
        if (!regexp.pattern().match(subject, from, &match)) {
            regexp.setLastIndex(0);
            break;
        }
        regexp.setLastIndex(match.matchEnd());
        // lastIndex is already stored when this test stops the loop. For x* on "xxa", the first
        // attempt adds 0 to 2; the second matches empty at 2, is not added, and leaves lastIndex
        // at 2.
        if (match.matchEnd() <= from)
            break;
        ranges.push_back({match.index(), match.matchEnd()});
    }
    // With a on "aba" and lastIndex 0 before the call, the last attempt fails and resets it to 0,
    // which equals the saved value, so it ends as 1.
    if (regexp.lastIndex() == saved)
        regexp.setLastIndex(saved + 1);
    return ranges;
}

int32_t RegExpStringOps::search(const RegExp& regexp, const RegExpSubject& subject) {
    RegExpMatch match;
    return regexp.pattern().match(subject, 0, &match) ? match.index() : -1;
}

void RegExpStringOps::expandReplacement(const RegExp& regexp, const RegExpSubject& subject,
                                        const RegExpMatch& match, std::u16string_view replacement,
                                        std::u16string* out) {
    TextSink sink{out};
    expand(regexp, subject, match, replacement, sink);
}

std::u16string RegExpStringOps::replace(const RegExp& regexp, const RegExpSubject& subject,
                                        std::u16string_view replacement) {
    std::u16string out;
    // Most replacements keep the text about as long as it was: one
    // allocation instead of a doubling series over a long subject.
    out.reserve(static_cast<size_t>(subject.length()));
    TextSink sink{&out};
    replaceWithText(regexp, subject, replacement, sink);
    return out;
}

std::vector<TextPiece> RegExpStringOps::replacePieces(const RegExp& regexp, const RegExpSubject& subject,
                                                      std::u16string_view replacement) {
    std::vector<TextPiece> pieces;
    PieceSink sink{&pieces};
    replaceWithText(regexp, subject, replacement, sink);
    return pieces;
}

bool RegExpStringOps::replace(const RegExp& regexp, const RegExpSubject& subject, RegExpReplacer& replacer,
                              std::u16string* out) {
    out->clear();
    out->reserve(static_cast<size_t>(subject.length()));
    TextSink sink{out};
    // The sink and the replacer append to the same string. The order is right because
    // replaceMatches writes the text before a match first, so a replacer must only append and
    // leave the earlier contents alone.
    return replaceMatches(regexp, subject, sink, [&](const RegExpMatch& match) {
        return replacer.replacement(match, subject, out);
    });
}

std::vector<TextRange> RegExpStringOps::split(const RegExp& regexp, const RegExpSubject& subject,
                                              uint32_t limit) {
    std::vector<TextRange> pieces;
    if (limit == 0)
        return pieces;
    const int32_t length = subject.length();
    // An empty subject gives one empty piece without trying the pattern, even for an empty source.
    if (length == 0) {
        pieces.push_back({0, 0});
        return pieces;
    }
    const bool emptySource = regexp.source().empty();
    const int groups = regexp.pattern().captureCount();
    auto full = [&] { return pieces.size() >= limit; };
    int32_t pos = 0;
    RegExpMatch match;
    while (pos < length && regexp.pattern().match(subject, pos, &match)) {
        if (match.isEmpty()) {
            if (!emptySource)
                break;
            // An empty source splits into characters; the last one ends the
            // list, with no empty piece after it.
            const int32_t next = subject.nextCharacterEnd(pos);
            pieces.push_back({pos, next});
            pos = next;
            if (full() || pos == length)
                return pieces;
            continue;
        }
        // The limit is checked after each piece, groups included, so it can cut the list between a
        // match's groups.
        pieces.push_back({pos, match.index()});
        if (full())
            return pieces;
        for (int g = 1; g <= groups; ++g) {
            if (match.participated(g))
                pieces.push_back({match.start[g], match.end[g]});
            else
                pieces.push_back({-1, -1});
            if (full())
                return pieces;
        }
        pos = match.matchEnd();
    }
    // There is still room for this piece, since a full list has already returned. A separator at
    // the very end leaves an empty last piece: "a," split by a comma gives 0 to 1 and then 2 to 2.
    pieces.push_back({pos, length});
    return pieces;
}

} // namespace korvex
