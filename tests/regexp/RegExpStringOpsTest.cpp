// The pattern paths of match, search, replace and split, as tables of cases,
// and the replacement-function interface.
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpStringOps.h"
#include "library/regexp/RegExpSubject.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Pieces as texts; undefined pieces as "<undefined>".
std::vector<std::u16string> texts(const std::vector<TextRange>& ranges, std::u16string_view subject) {
    std::vector<std::u16string> out;
    // Offsets count UTF-16 units in the same subject the ranges came from. The undefined check
    // comes before the offsets are used, and an empty range still gives an empty string, so the
    // tables can tell the two apart.
    for (const TextRange& r : ranges) {
        if (r.isUndefined())
            out.emplace_back(u"<undefined>");
        else
            out.emplace_back(subject.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.end - r.start)));
    }
    return out;
}

// One subject with lastIndex as set before the call and as expected after it. An empty matches
// list means nothing was found or the pattern did not compile.
struct GlobalMatchCase {
    std::u16string pattern;
    std::u16string subject;
    int32_t lastIndexBefore;
    std::vector<std::u16string> matches;
    int32_t lastIndexAfter;
};

TEST(RegExpStringOpsTest, GlobalMatch) {
    // The second "banana" case starts from lastIndex 4 and still finds the matches at 1, 3 and 5,
    // so the old value does not choose where matching begins. It does affect the value left
    // behind: the final failure leaves 0, which differs from 4 and stays 0. For "12 34" the match
    // ends at 2, the next attempt matches empty right there, and lastIndex stays 2.
    const std::vector<GlobalMatchCase> cases = {
        // A failed last attempt leaves 0, which equals the saved 0: plus one.
        {u"a", u"banana", 0, {u"a", u"a", u"a"}, 1},
        {u"a", u"banana", 4, {u"a", u"a", u"a"}, 0},
        {u"\\d+", u"1 22 333x", 0, {u"1", u"22", u"333"}, 1},
        // An empty match where the attempt started ends the loop unadded.
        {u"x*", u"pqr", 0, {}, 1},
        {u"\\d*", u"12 34", 0, {u"12"}, 2},
        // An empty match after the start is added once.
        {u"(?=b)", u"ab", 0, {u""}, 1},
        {u"z", u"abc", 9, {}, 0},
        {u"[", u"abc", 0, {}, 1},
    };
    for (const GlobalMatchCase& c : cases) {
        SCOPED_TRACE(narrow(c.pattern) + " on " + narrow(c.subject));
        RegExp re(c.pattern, u"g");
        re.setLastIndex(c.lastIndexBefore);
        RegExpSubject subject(c.subject);
        // The call comes before the lastIndex check because matchGlobal writes that value back
        // into re.
        EXPECT_EQ(texts(RegExpStringOps::matchGlobal(re, subject), c.subject), c.matches);
        EXPECT_EQ(re.lastIndex(), c.lastIndexAfter);
    }
}

TEST(RegExpStringOpsTest, Search) {
    RegExp re(u"x", u"g");
    re.setLastIndex(3);
    // The emoji takes two UTF-16 units, so 'a' is at 2 and 'x' at 3. A pattern that does not
    // compile gives -1, the same as no match.
    RegExpSubject subject(u"\U0001F600ax");
    EXPECT_EQ(RegExpStringOps::search(re, subject), 3);
    EXPECT_EQ(re.lastIndex(), 3);
    RegExpSubject none(u"abc");
    EXPECT_EQ(RegExpStringOps::search(re, none), -1);
    EXPECT_EQ(RegExpStringOps::search(RegExp(u"(", std::nullopt), subject), -1);
}

struct ReplaceCase {
    std::u16string pattern;
    std::u16string flags;
    std::u16string subject;
    std::u16string replacement;
    std::u16string expected;
};

// Builds n capture groups of one character each, for two-digit references. With 12 groups "$12" is
// group 12, the letter l; with 11 it falls back to group 1 followed by a literal 2, giving "a2".
std::u16string groups(int n) {
    std::u16string p;
    for (int i = 0; i < n; ++i)
        p += u"(.)";
    return p;
}

TEST(RegExpStringOpsTest, ReplaceWithText) {
    // For "b*" on "abc" the matches are empty at 0, "b" at 1 to 2, empty at 2 and empty at 3,
    // which gives "-a--c-". A reference to a group that exists but took no part inserts nothing,
    // while a number or name the pattern lacks stays in the output as written.
    const std::vector<ReplaceCase> cases = {
        {u"b", u"", u"abcb", u"X", u"aXcb"},
        {u"b", u"g", u"abcb", u"X", u"aXcX"},
        {u"B", u"gi", u"abcb", u"X", u"aXcX"},
        {u"none", u"g", u"abc", u"X", u"abc"},
        {u"b", u"", u"abc", u"[$$]", u"a[$]c"},
        {u"b", u"", u"abc", u"[$&]", u"a[b]c"},
        {u"b", u"", u"abc", u"[$`]", u"a[a]c"},
        {u"b", u"", u"abc", u"[$']", u"a[c]c"},
        {u"(b)", u"", u"abc", u"[$1]", u"a[b]c"},
        {u"(b)", u"", u"abc", u"[$01]", u"a[b]c"},
        {u"(b)", u"", u"abc", u"[$2]", u"a[$2]c"},
        {u"(b)", u"", u"abc", u"[$0]", u"a[$0]c"},
        {u"(b)", u"", u"abc", u"[$", u"a[$c"},
        {u"(b)", u"", u"abc", u"[$x$]", u"a[$x$]c"},
        {groups(12), u"", u"abcdefghijkl", u"$12", u"l"},
        {groups(11), u"", u"abcdefghijk", u"$12", u"a2"},
        {u"(a)|(b)", u"g", u"ab", u"[$1$2]", u"[a][b]"},
        {u"(?P<w>o+)", u"g", u"foo boo", u"<$<w>>", u"f<oo> b<oo>"},
        {u"(?P<w>o+)", u"", u"foo", u"$<zz>", u"f$<zz>"},
        {u"(o)", u"", u"foo", u"$<w>", u"f$<w>o"},
        {u"x*", u"g", u"pqr", u"-", u"-p-q-r-"},
        {u"b*", u"g", u"abc", u"-", u"-a--c-"},
        {u"a*", u"g", u"aaa", u"-", u"--"},
        // An empty match found after the search start is replaced once.
        {u"(?=b)", u"g", u"ab", u"X", u"aXb"},
        // The empty-match advance takes a whole surrogate pair and stops at
        // the end.
        {u"x*", u"g", u"\U0001F600", u"-", u"-\U0001F600-"},
        {u"$", u"g", u"ab", u"!", u"ab!"},
        {u"[", u"g", u"abc", u"X", u"abc"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(narrow(c.pattern) + " " + narrow(c.replacement) + " on " + narrow(c.subject));
        RegExp re(c.pattern, std::u16string_view(c.flags));
        // A nonzero lastIndex shows that replace neither starts from it nor changes it: "b" at
        // position 1 of "abcb" is still replaced.
        re.setLastIndex(2);
        RegExpSubject subject(c.subject);
        EXPECT_EQ(RegExpStringOps::replace(re, subject, c.replacement), c.expected);
        EXPECT_EQ(re.lastIndex(), 2);

        // The same result as windows of the subject and the replacement.
        std::u16string_view text = subject.original();
        std::u16string_view replacement(c.replacement);
        // Compares addresses, not characters, so a piece holding a copy of the right text would
        // fail. The views must therefore cover the very buffers handed to replacePieces.
        auto inside = [](const TextPiece& piece, std::u16string_view whole) {
            return piece.data >= whole.data() && piece.data + piece.size <= whole.data() + whole.size();
        };
        std::u16string joined;
        for (const TextPiece& piece : RegExpStringOps::replacePieces(re, subject, replacement)) {
            EXPECT_GT(piece.size, 0u);
            EXPECT_TRUE(inside(piece, text) || inside(piece, replacement));
            joined.append(piece.data, piece.size);
        }
        EXPECT_EQ(joined, c.expected);
        EXPECT_EQ(re.lastIndex(), 2);
    }
}

TEST(RegExpStringOpsTest, ReplacePiecesJoinNeighbouringWindows) {
    const std::u16string text = u"a-b-c";
    RegExpSubject subject(text);
    // Nothing replaced, or each match by itself: the one window of the subject.
    for (auto [pattern, replacement] : {std::pair{u"x", u"y"}, std::pair{u"-", u"$&"}}) {
        RegExp re(pattern, std::u16string_view(u"g"));
        // With "$&" each "-" comes back as a window of the subject that starts where the previous
        // one ended, so the windows 0 to 1, 1 to 2 and so on merge into 0 to 5.
        std::vector<TextPiece> pieces = RegExpStringOps::replacePieces(re, subject, replacement);
        ASSERT_EQ(pieces.size(), 1u);
        // Holds only when the window points into the storage of text itself, so text has to
        // outlive the subject and the pieces.
        EXPECT_EQ(pieces[0].data, text.data());
        EXPECT_EQ(pieces[0].size, text.size());
    }
    RegExp dash(u"-", std::u16string_view(u"g"));
    // Three windows of the subject alternate with two of the replacement. Neighbours from
    // different buffers cannot merge, so five remain.
    EXPECT_EQ(RegExpStringOps::replacePieces(dash, subject, u"+").size(), 5u);
    RegExpSubject empty(u"");
    EXPECT_TRUE(RegExpStringOps::replacePieces(dash, empty, u"+").empty());
}

// Calls back like the script function would be called: records the
// arguments and inserts "<group1|position>".
class RecordingReplacer : public RegExpReplacer {
public:
    explicit RecordingReplacer(const RegExp& regexp) : m_regexp(regexp) {}
    // Returning false tells replace to stop. The position is written as a single digit, so test
    // subjects must keep their matches below index 10.
    bool replacement(const RegExpMatch& match, const RegExpSubject& subject, std::u16string* out) override {
        // Tested before the count goes up, so calls holds the number of completed calls: with
        // failAt 1 the first call succeeds, the second fails and calls stays 1.
        if (failAt >= 0 && calls == failAt)
            return false;
        ++calls;
        // A group that took no part adds an empty string after its comma, so "(a)|(z)" matching
        // "a" is recorded as "a,a,".
        std::u16string args(match.group(subject.original(), 0));
        for (int g = 1; g <= m_regexp.pattern().captureCount(); ++g)
            args += u"," + std::u16string(match.group(subject.original(), g));
        arguments.push_back(args);
        positions.push_back(match.index());
        // The function may match with the same RegExp meanwhile.
        RegExpSubject other(u"zzzz");
        // The nested match gets its own result object. On "zzzz" it sets group 2 and not group 1,
        // so if it disturbed the outer match, the group 1 text read afterwards would no longer be
        // "a".
        RegExpMatch inner;
        (void)m_regexp.pattern().match(other, 0, &inner);
        *out += u"<" + std::u16string(match.group(subject.original(), 1)) + u"|" +
                static_cast<char16_t>(u'0' + match.index()) + u">";
        return true;
    }
    int calls = 0;
    // Index of the call that fails; a negative value means none does.
    int failAt = -1;
    std::vector<std::u16string> arguments;
    std::vector<int32_t> positions;

private:
    // Held by reference, so the RegExp must outlive the replacer.
    const RegExp& m_regexp;
};

TEST(RegExpStringOpsTest, ReplaceWithFunction) {
    RegExp re(u"(a)|(z)", u"g");
    RegExpSubject subject(u"\U0001F600a-a");
    RecordingReplacer replacer(re);
    std::u16string out;
    ASSERT_TRUE(RegExpStringOps::replace(re, subject, replacer, &out));
    EXPECT_EQ(out, u"\U0001F600<a|2>-<a|4>");
    EXPECT_EQ(replacer.arguments, (std::vector<std::u16string>{u"a,a,", u"a,a,"}));
    EXPECT_EQ(replacer.positions, (std::vector<int32_t>{2, 4}));

    // A function that throws stops the replacement.
    RecordingReplacer failing(re);
    failing.failAt = 1;
    EXPECT_FALSE(RegExpStringOps::replace(re, subject, failing, &out));
    EXPECT_EQ(failing.calls, 1);

    // Without the g flag the replacer runs once and the second "a" stays. This pattern has no
    // group 1, so the text before the bar is empty.
    RegExp once(u"a", std::nullopt);
    RecordingReplacer single(once);
    ASSERT_TRUE(RegExpStringOps::replace(once, subject, single, &out));
    EXPECT_EQ(single.calls, 1);
    EXPECT_EQ(out, u"\U0001F600<|2>-a");
}

// The limit counts the returned pieces, captured groups included: "(,)" on "a,b" with limit 2
// gives "a" and "," and drops "b".
struct SplitCase {
    std::u16string pattern;
    std::u16string subject;
    uint32_t limit;
    std::vector<std::u16string> pieces;
};

TEST(RegExpStringOpsTest, Split) {
    const std::u16string undef = u"<undefined>";
    const uint32_t all = 0xFFFFFFFFu;
    // A separator's groups follow the piece before it, undefined ones too, so "(,)|(;)" adds two
    // entries per separator. The empty source splits between characters and keeps a surrogate pair
    // whole. An empty subject gives one empty piece, limit 0 gives none, and a pattern that does
    // not compile returns the subject unsplit.
    const std::vector<SplitCase> cases = {
        {u",", u",a", all, {u"", u"a"}},
        {u",", u"a,b,", all, {u"a", u"b", u""}},
        {u",", u"a,b,c", 2, {u"a", u"b"}},
        {u",", u"a,b", 0, {}},
        {u",", u"", all, {u""}},
        {u"x*", u"", all, {u""}},
        {u"(,)", u"a,b", all, {u"a", u",", u"b"}},
        {u"(,)", u"a,b", 2, {u"a", u","}},
        {u"(,)|(;)", u"a,b;c", all, {u"a", u",", undef, u"b", undef, u";", u"c"}},
        {u"", u"abc", all, {u"a", u"b", u"c"}},
        {u"", u"a\U0001F600", all, {u"a", u"\U0001F600"}},
        {u"", u"abc", 2, {u"a", u"b"}},
        // An empty match of a non-empty source ends the splitting.
        {u"x*", u"abc", all, {u"abc"}},
        {u"\\s*", u"a b", all, {u"a b"}},
        {u"[", u"a[b", all, {u"a[b"}},
        {u"\u00e9", u"a\u00e9b\U0001F600\u00e9c", all, {u"a", u"b\U0001F600", u"c"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(narrow(c.pattern) + " on " + narrow(c.subject) + " limit " + std::to_string(c.limit));
        RegExp re(c.pattern, u"g");
        RegExpSubject subject(c.subject);
        EXPECT_EQ(texts(RegExpStringOps::split(re, subject, c.limit), c.subject), c.pieces);
    }
}

} // namespace
} // namespace korvex::test
