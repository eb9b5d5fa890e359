// RegExp: construction and flags, option mapping, exec and test with
// lastIndex, groups and names, invalid patterns, lone surrogates and the
// limits that end pathological patterns.
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpSubject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using Flags = std::optional<std::u16string_view>;

// One row of the constructor table. With `flags` at nullopt the flags may come from the end of the
// source itself, while a given string, even an empty one, switches that off: "a/b/g" is global
// with nullopt and not global with u"".
struct ConstructCase {
    std::u16string source;
    Flags flags;
    bool global;
    // The letters i, m, s and x add 1, 2, 4 and 8 to the 2048 that every row expects, so "gimsx"
    // gives 2048 | 15. The letter g adds no bit here and shows only in `global`.
    uint32_t options;
    bool named;
    // Expected toString(): the whole source between slashes, then the flags. A source that carried
    // its own flags keeps them, so "a/b/g" prints as "/a/b/g/g".
    std::u16string text;
};

TEST(RegExpTest, ConstructionReadsFlags) {
    // Letters that are not flags are dropped without an error, and the rest print in the order
    // gimsx, so "xq!g" comes back as "gx". An escaped slash does not open a flag part: "a\/b/g"
    // stays without flags. Only the (?P<name> spelling counts as a named group; (?<name> does not.
    const std::vector<ConstructCase> cases = {
        {u"abc", std::nullopt, false, 2048, false, u"/abc/"},
        {u"abc", u"gimsx", true, 2048 | 15, false, u"/abc/gimsx"},
        {u"abc", u"xq!g", true, 2048 | 8, false, u"/abc/gx"},
        {u"a/b/g", std::nullopt, true, 2048, false, u"/a/b/g/g"},
        {u"/ab/im", std::nullopt, false, 2048 | 3, false, u"//ab/im/im"},
        {u"a\\/b/g", std::nullopt, false, 2048, false, u"/a\\/b/g/"},
        {u"a/b/g", u"", false, 2048, false, u"/a/b/g/"},
        {u"(?P<year>\\d+)", std::nullopt, false, 2048, true, u"/(?P<year>\\d+)/"},
        {u"(?<year>\\d+)", std::nullopt, false, 2048, false, u"/(?<year>\\d+)/"},
        {u"", std::nullopt, false, 2048, false, u"//"},
    };
    for (const ConstructCase& c : cases) {
        // Narrowing each unit to char loses nothing here because the expected texts are all ASCII.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        RegExp re(c.source, c.flags);
        EXPECT_EQ(re.source(), c.source);
        EXPECT_EQ(re.global(), c.global);
        EXPECT_EQ(re.options(), c.options);
        EXPECT_EQ(re.hasNamedGroups(), c.named);
        EXPECT_EQ(re.toString(), c.text);
        EXPECT_EQ(re.ignoreCase(), (c.options & 1) != 0);
        EXPECT_EQ(re.multiline(), (c.options & 2) != 0);
        EXPECT_EQ(re.dotall(), (c.options & 4) != 0);
        EXPECT_EQ(re.extended(), (c.options & 8) != 0);
        EXPECT_TRUE(re.pattern().isValid());
    }
}

// lastIndex belongs to one object and is not copied; source, options, the global flag and the
// named-group flag are.
TEST(RegExpTest, CopyKeepsFlagsAndResetsLastIndex) {
    RegExp original(u"(?P<w>o)+", u"gi");
    original.setLastIndex(7);
    RegExp copy(original);
    EXPECT_EQ(copy.source(), original.source());
    EXPECT_TRUE(copy.global());
    EXPECT_EQ(copy.options(), original.options());
    EXPECT_TRUE(copy.hasNamedGroups());
    EXPECT_EQ(copy.lastIndex(), 0);
    RegExpSubject subject(u"fOo");
    RegExpMatch match;
    // The copy is global, so exec starts at its lastIndex. Had the 7 been copied, the start would
    // lie beyond this three-unit subject and the call would fail.
    ASSERT_TRUE(copy.exec(subject, &match));
    EXPECT_EQ(match.index(), 1);
}

// Positions count UTF-16 code units, not characters: a match on one emoji runs from 0 to 2.
struct MatchCase {
    const char* name;
    // Held as a string with a length, so a pattern or subject with a NUL inside is passed on
    // whole.
    std::u16string pattern;
    std::u16string flags;
    std::u16string subject;
    int32_t index; // -1: no match
    // One past the last matched unit; not looked at when index is -1.
    int32_t end;
};

TEST(RegExpTest, OptionsAndSyntax) {
    const std::vector<MatchCase> cases = {
        {"caseless", u"abc", u"i", u"xABC", 1, 4},
        {"case matters", u"abc", u"", u"xABC", -1, 0},
        {"caseless beyond ASCII", u"\u00e9t\u00e9", u"i", u"\u00c9T\u00c9", 0, 3},
        {"multiline", u"^b", u"m", u"a\nb", 2, 3},
        {"single line", u"^b", u"", u"a\nb", -1, 0},
        {"dot-all", u"a.b", u"s", u"a\nb", 0, 3},
        {"dot stops at newline", u"a.b", u"", u"a\nb", -1, 0},
        {"extended", u"a b  # comment\n c", u"x", u"abc", 0, 3},
        {"spaces count", u"a b", u"", u"abc", -1, 0},
        {"unknown escape is literal", u"\\j\\q", u"", u"xjq", 1, 3},
        {"dot is a whole code point", u"^.$", u"", u"\U0001F600", 0, 2},
        {"code point escape", u"\\x{1F600}", u"", u"a\U0001F600", 1, 3},
        {"positions in code units", u"x", u"", u"\u00e9\U0001F600x", 3, 4},
        {"NUL inside the pattern", std::u16string(u"a\0b", 3), u"", std::u16string(u"xa\0b", 4), 1, 4},
        {"dollar before a final newline", u"a$", u"", u"a\n", 0, 1},
        {"unicode escapes", u"\\u0041\\u00e9", u"", u"xA\u00e9", 1, 3},
        {"unicode escapes in a class", u"[\\u0041-\\u0043]+", u"", u"xABCD", 1, 4},
        {"escaped pair is one code point", u"^\\uD83D\\uDE00$", u"", u"\U0001F600", 0, 2},
        {"escaped lone surrogate", u"\\uD800", u"", std::u16string{u'x', u'\xD800'}, 1, 2},
        {"escaped backslash keeps u literal", u"\\\\u0041", u"", u"A\\u0041", 1, 7},
        {"quoted escapes stay literal", u"\\Q\\u0041\\E", u"", u"\\u0041", 0, 6},
        {"short unicode escape is literal", u"\\u12", u"", u"u12", 0, 3},
        {"caseless unicode escape", u"\\u00e9", u"i", u"\u00c9", 0, 1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags are handed over even when empty, so no row has flags read out of its pattern.
        RegExp re(c.pattern, std::u16string_view(c.flags));
        // A failed ASSERT leaves the whole test, so the rows after an invalid pattern would not
        // run.
        ASSERT_TRUE(re.pattern().isValid());
        RegExpSubject subject(c.subject);
        RegExpMatch match;
        const bool found = re.exec(subject, &match);
        EXPECT_EQ(found, c.index >= 0);
        // Positions are compared only when a match was both expected and found; a disagreement has
        // been reported by the check above.
        if (found && c.index >= 0) {
            EXPECT_EQ(match.index(), c.index);
            EXPECT_EQ(match.matchEnd(), c.end);
        }
    }
}

TEST(RegExpTest, ExecAndLastIndex) {
    RegExpSubject subject(u"a1b22c333");
    RegExp plain(u"\\d+", std::nullopt);
    // Without the g flag lastIndex is neither read nor written: the search still starts at 0,
    // finds the "1" at index 1 and leaves the 5 alone.
    plain.setLastIndex(5);
    RegExpMatch match;
    ASSERT_TRUE(plain.exec(subject, &match));
    EXPECT_EQ(match.index(), 1);
    EXPECT_EQ(plain.lastIndex(), 5);

    RegExp global(u"\\d+", u"g");
    std::vector<std::u16string> found;
    // Each success moves lastIndex to the end of the match, here 2, 5 and 9. The fourth call finds
    // nothing, puts it back to 0 and ends the loop; a further call would start over.
    while (global.exec(subject, &match)) {
        found.emplace_back(match.group(subject.original(), 0));
        EXPECT_EQ(global.lastIndex(), match.matchEnd());
    }
    EXPECT_EQ(found, (std::vector<std::u16string>{u"1", u"22", u"333"}));
    EXPECT_EQ(global.lastIndex(), 0);

    // A start beyond the subject, or negative, fails and resets lastIndex.
    for (int32_t start : {10, 1000, -1}) {
        // The subject has nine units, so 10 is the first start that is out of range, while 9 is
        // still allowed.
        global.setLastIndex(start);
        EXPECT_FALSE(global.exec(subject, &match));
        EXPECT_EQ(global.lastIndex(), 0);
    }
    // At the very end an empty match is still possible.
    RegExp empty(u"$", u"g");
    empty.setLastIndex(subject.length());
    ASSERT_TRUE(empty.exec(subject, &match));
    EXPECT_EQ(match.index(), subject.length());
    // The empty match before this must not push lastIndex past the end, or this second search
    // would fail.
    EXPECT_TRUE(empty.test(subject));
}

TEST(RegExpTest, LastIndexInsideASurrogatePairMovesForward) {
    RegExpSubject subject(u"\U0001F600\U0001F600x");
    RegExp re(u".", u"g");
    // Index 1 is the second half of the first emoji, which fills units 0 and 1. The search moves
    // on to the next whole code point at 2 rather than back to 0.
    re.setLastIndex(1);
    RegExpMatch match;
    ASSERT_TRUE(re.exec(subject, &match));
    EXPECT_EQ(match.index(), 2);
    EXPECT_EQ(match.matchEnd(), 4);
    EXPECT_EQ(re.lastIndex(), 4);
}

TEST(RegExpTest, GroupsAndNames) {
    RegExp re(u"(?P<word>[a-z]+)|(?P<num>\\d+)", std::nullopt);
    EXPECT_TRUE(re.hasNamedGroups());
    EXPECT_EQ(re.pattern().captureCount(), 2);
    const auto& names = re.pattern().namedGroups();
    ASSERT_EQ(names.size(), 2u);
    // The engine's name table is sorted by name.
    EXPECT_EQ(names[0].name, u"num");
    // Table order is not group order: "num" sorts first but is the second group in the pattern, so
    // callers must use `number` and not the position in the list.
    EXPECT_EQ(names[0].number, 2);
    EXPECT_EQ(names[1].name, u"word");
    EXPECT_EQ(names[1].number, 1);

    RegExpSubject subject(u"  42");
    RegExpMatch match;
    ASSERT_TRUE(re.exec(subject, &match));
    // Group 1 did not take part: it is reported but unset.
    EXPECT_EQ(match.count, 3);
    EXPECT_FALSE(match.participated(1));
    EXPECT_EQ(match.group(subject.original(), 2), u"42");
    // An unknown name gives -1, which cannot be mistaken for a group since 0 is the whole match.
    EXPECT_EQ(re.pattern().groupNumber(u"num", &match), 2);
    EXPECT_EQ(re.pattern().groupNumber(u"none"), -1);

    // Trailing groups that did not take part are not reported.
    RegExpSubject word(u"ab");
    ASSERT_TRUE(re.exec(word, &match));
    // The count covers group 0 up to the last group that took part, so it is 2 here and was 3
    // above. The match object is reused, which shows that exec replaces the earlier result.
    EXPECT_EQ(match.count, 2);
    EXPECT_FALSE(match.participated(2));
    // Asking for a group past the count is allowed and gives an empty text.
    EXPECT_EQ(match.group(word.original(), 2), u"");
}

TEST(RegExpTest, InvalidPatternsNeverMatch) {
    for (std::u16string_view source : {u"[", u"(", u"a{2,1}", u"(?P<x>a)(?P<x>b)", u"a)"}) {
        // A bad pattern is not reported by the constructor; it has to be asked for through
        // isValid().
        RegExp re(source, u"g");
        EXPECT_FALSE(re.pattern().isValid());
        // Starts away from 0 so that the reset by the failing exec can be seen.
        re.setLastIndex(3);
        RegExpSubject subject(u"anything [ ( a");
        RegExpMatch match;
        EXPECT_FALSE(re.exec(subject, &match));
        EXPECT_EQ(match.count, 0);
        EXPECT_EQ(re.lastIndex(), 0);
        EXPECT_FALSE(re.test(subject));
    }
}

// The whole match takes an output pair of its own, so 33 groups need 34 pairs and 32 groups need
// 33, the most that fit. The pattern itself still compiles; it is exec that reports failure.
TEST(RegExpTest, MoreGroupsThanOutputPairsIsAFailedMatch) {
    std::u16string many;
    for (int i = 0; i < 33; ++i)
        many += u"(a)";
    RegExp re(many, std::nullopt);
    ASSERT_TRUE(re.pattern().isValid());
    const std::u16string text(33, u'a');
    RegExpSubject subject(text);
    RegExpMatch match;
    EXPECT_FALSE(re.exec(subject, &match));
    // 32 groups still fit.
    RegExp fits(many.substr(3), std::nullopt);
    // Cutting three characters removes one "(a)" and leaves 32 groups.
    ASSERT_TRUE(fits.exec(subject, &match));
    EXPECT_EQ(match.count, 33);
}

TEST(RegExpTest, LoneSurrogatesMatchAsReplacementCharacter) {
    const std::u16string text{u'a', u'\xD800', u'b', u'\xDC01'};
    RegExpSubject subject(text);
    EXPECT_EQ(subject.original(), text);
    // Each lone surrogate is replaced by exactly one unit, so a position found in matched() is
    // also valid in original().
    EXPECT_EQ(subject.matched(), (std::u16string{u'a', u'\xFFFD', u'b', u'\xFFFD'}));
    RegExpMatch match;
    RegExp dot(u"a.b", std::nullopt);
    ASSERT_TRUE(dot.exec(subject, &match));
    // Results are cut from the original text.
    EXPECT_EQ(match.group(subject.original(), 0), text.substr(0, 3));
    RegExp replacement(u"\\x{FFFD}$", std::nullopt);
    ASSERT_TRUE(replacement.exec(subject, &match));
    EXPECT_EQ(match.index(), 3);
    // A lone surrogate in the pattern stands for U+FFFD too.
    RegExp lone(std::u16string{u'b', u'\xDC01'}, std::nullopt);
    ASSERT_TRUE(lone.pattern().isValid());
    ASSERT_TRUE(lone.exec(subject, &match));
    // The pattern's lone surrogate and the one at index 3 both become U+FFFD, so "b" and its
    // neighbour match from index 2.
    EXPECT_EQ(match.index(), 2);
}

TEST(RegExpTest, PathologicalPatternsEndAsAFailedMatch) {
    // The final '!' keeps all three patterns from matching, which forces the engine to try the
    // ways of splitting the run of a's. For ^(a+)+$ that is 2^29 splits of 30 letters.
    std::u16string text(30, u'a');
    text += u'!';
    RegExpSubject subject(text);
    RegExpMatch match;
    for (std::u16string_view source : {u"^(a+)+$", u"(a|aa)+$", u"^(a*)*b"}) {
        // The clock starts before construction, so compiling the pattern counts towards the five
        // seconds as well.
        const auto started = std::chrono::steady_clock::now();
        RegExp re(source, std::nullopt);
        EXPECT_FALSE(re.exec(subject, &match));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(RegExpTest, LongSubjectsStillMatchUnderTheLimits) {
    // Work at every one of six million positions before the match at the end
    // must not trip the match limit.
    std::u16string text(6'000'000, u'a');
    text += u"ab";
    RegExpSubject subject(text);
    // At each earlier position the group takes an 'a', finds another 'a' where it needs 'b', and
    // then tries its second branch. The first success is the 'a' of the final "ab", at index
    // 6,000,000.
    RegExp re(u"(?:a|b)b", std::nullopt);
    RegExpMatch match;
    ASSERT_TRUE(re.exec(subject, &match));
    EXPECT_EQ(match.index(), 6'000'000);
}

} // namespace
} // namespace korvex::test
