// Fuzz target: the regular-expression front end and the String pattern
// operations. The input is a flags byte, a pattern length, a split limit,
// the pattern and a subject (UTF-16 pairs or bytes, by the flags byte). Any pattern compiles
// or never matches; every reported group lies inside the subject and no
// match starts inside a surrogate pair; search agrees with a non-global
// exec; global matches come in order without overlap; replacing every match
// by "$&" gives the subject back; split gives at most `limit` pieces, all
// inside the subject.
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpStringOps.h"
#include "library/regexp/RegExpSubject.h"
#include "tests/fuzz/FuzzSupport.h"

#include <optional>
#include <string>

using namespace korvex;

namespace {

void checkRange(int32_t start, int32_t end, const RegExpSubject& subject, const char* what) {
    FUZZ_CHECK(start >= 0 && start <= end && end <= subject.length(), what, "range outside the subject");
}

bool insidePair(const RegExpSubject& subject, int32_t position) {
    std::u16string_view text = subject.original();
    return position > 0 && position < subject.length() && RegExpSubject::isHighSurrogate(text[position - 1]) &&
           RegExpSubject::isLowSurrogate(text[position]);
}

void checkMatch(const RegExpMatch& match, const RegExp& regexp, const RegExpSubject& subject) {
    FUZZ_CHECK(match.count >= 1 && match.count <= RegExpMatch::kMaxPairs, "match pair count");
    FUZZ_CHECK(match.count <= regexp.pattern().captureCount() + 1, "no more pairs than groups");
    FUZZ_CHECK(match.participated(0), "the whole match takes part");
    FUZZ_CHECK(!insidePair(subject, match.index()), "a match does not start inside a surrogate pair");
    for (int group = 0; group < match.count; ++group)
        if (match.participated(group))
            checkRange(match.start[group], match.end[group], subject, "group");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzReader in(data, size);
    uint8_t mode = in.byte();
    size_t patternLength = in.byte() % 64;
    uint32_t limit = in.byte();
    std::u16string pattern, text;
    if (mode & 1) {
        pattern = fuzz::unitsOf(in.bytes(2 * patternLength));
        text = fuzz::unitsOf(in.bytes(512));
    } else {
        pattern = fuzz::widen(in.bytes(patternLength));
        text = fuzz::widen(in.bytes(256));
    }
    std::u16string flags;
    const char16_t letters[] = u"gimsx";
    for (int i = 0; i < 5; ++i)
        if (mode & (2 << i))
            flags += letters[i];
    std::u16string localFlags = flags;
    if (!localFlags.empty() && localFlags[0] == u'g')
        localFlags.erase(0, 1);

    RegExp regexp(pattern, std::u16string_view(flags));
    RegExp local(pattern, std::u16string_view(localFlags));
    FUZZ_CHECK(regexp.global() == ((mode & 2) != 0), "flag g");
    RegExpSubject subject(text);

    RegExpMatch match;
    bool found = local.exec(subject, &match);
    if (found)
        checkMatch(match, local, subject);
    int32_t position = RegExpStringOps::search(regexp, subject);
    FUZZ_CHECK(position == (found ? match.index() : -1), "search agrees with exec");

    if (regexp.global()) {
        int32_t last = 0;
        for (const TextRange& range : RegExpStringOps::matchGlobal(regexp, subject)) {
            checkRange(range.start, range.end, subject, "global match");
            FUZZ_CHECK(range.start >= last, "global matches in order without overlap");
            last = range.end;
        }
        regexp.setLastIndex(0);
        for (int i = 0; i < 8 && regexp.exec(subject, &match); ++i)
            checkMatch(match, regexp, subject);
    }

    std::u16string same = RegExpStringOps::replace(regexp, subject, u"$&");
    if (same != text)
        fuzz::fail("replacing every match by itself keeps the subject",
                   fuzz::narrowForMessage(pattern) + " on " + fuzz::narrowForMessage(text) + " gave " +
                       fuzz::narrowForMessage(same));
    (void)RegExpStringOps::replace(regexp, subject, u"[$`|$'|$1|$<n>|$$|$99]");

    std::vector<TextRange> pieces = RegExpStringOps::split(local, subject, limit);
    FUZZ_CHECK(pieces.size() <= limit, "split gives at most limit pieces");
    for (const TextRange& piece : pieces)
        if (!piece.isUndefined())
            checkRange(piece.start, piece.end, subject, "split piece");
    (void)regexp.toString();
    return 0;
}
