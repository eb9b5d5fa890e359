// The interpreter path of RegExpPattern: what every pattern runs on where
// the engine has no JIT or its JIT compile fails. Declining the JIT reaches
// it on any platform; each case must give the same groups through the
// interpreter as through the JIT (when the platform has one), and both must
// be the expected ones.
#include "library/regexp/RegExpPattern.h"
#include "library/regexp/RegExpSubject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace korvex::test {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

struct FallbackCase {
    std::u16string source;
    uint32_t options;
    std::u16string subject;
    int32_t start;
    Pairs expected; // empty: no match; (-1, -1) for a group that took no part
};

Pairs pairsOf(const RegExpMatch& match) {
    Pairs pairs;
    for (int i = 0; i < match.count; ++i)
        pairs.emplace_back(match.start[i], match.end[i]);
    return pairs;
}

constexpr uint32_t kUnicode = RegExpPattern::kUnicode;

TEST(RegExpFallbackTest, DeclinedJitMatchesThroughTheInterpreterWithTheSameGroups) {
    const std::vector<FallbackCase> cases = {
        {u"(\\d+)-(\\d+)", kUnicode, u"tel 12-345", 0, {{4, 10}, {4, 6}, {7, 10}}},
        {u"(a)|(b)", kUnicode, u"xb", 0, {{1, 2}, {-1, -1}, {1, 2}}},
        {u"ABC", kUnicode | RegExpPattern::kCaseless, u"xxabc", 0, {{2, 5}}},
        {u"^b", kUnicode | RegExpPattern::kMultiline, u"a\nb", 0, {{2, 3}}},
        {u"a.c", kUnicode | RegExpPattern::kDotAll, u"a\nc", 0, {{0, 3}}},
        {u"a.c", kUnicode, u"a\nc", 0, {}},
        {u"a b # words\n c", kUnicode | RegExpPattern::kExtended, u"abc", 0, {{0, 3}}},
        {u"a", kUnicode, u"aXa", 1, {{2, 3}}},
        {u"z", kUnicode, u"abc", 0, {}},
        {u"(a+)b\\1", kUnicode, u"aaabaa", 0, {{1, 6}, {1, 3}}},
        {u"\\x{1F600}", kUnicode, u"x\U0001F600", 0, {{1, 3}}},
        {u"\\u0041", kUnicode, u"zA", 0, {{1, 2}}},
        {u"\\j", kUnicode, u"j", 0, {{0, 1}}},
        {u"(?<=\\$)\\d+", kUnicode, u"cost $42", 0, {{6, 8}}},
        {u"(?<year>\\d{4})", kUnicode, u"in 2024", 0, {{3, 7}, {3, 7}}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
        RegExpSubject subject(c.subject);
        RegExpPattern interpreted(c.source, c.options, RegExpPattern::JitUse::Declined);
        ASSERT_TRUE(interpreted.isValid());
        EXPECT_FALSE(interpreted.usesJit());
        RegExpMatch viaInterpreter;
        EXPECT_EQ(interpreted.match(subject, c.start, &viaInterpreter), !c.expected.empty());
        EXPECT_EQ(pairsOf(viaInterpreter), c.expected);

        RegExpPattern compiled(c.source, c.options);
        RegExpMatch viaJit;
        compiled.match(subject, c.start, &viaJit);
        EXPECT_EQ(pairsOf(viaJit), c.expected);
        EXPECT_EQ(compiled.captureCount(), interpreted.captureCount());
    }
}

TEST(RegExpFallbackTest, NamedGroupsAreFoundWithoutTheJit) {
    RegExpPattern p(u"(?<y>\\d{4})-(?<m>\\d\\d)", kUnicode, RegExpPattern::JitUse::Declined);
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.groupNumber(u"y"), 1);
    EXPECT_EQ(p.groupNumber(u"m"), 2);
    RegExpSubject subject(u"on 2024-05");
    RegExpMatch match;
    ASSERT_TRUE(p.match(subject, 0, &match));
    EXPECT_EQ(match.group(subject.original(), p.groupNumber(u"m")), u"05");
}

TEST(RegExpFallbackTest, TheInterpreterRunsUnderTheSameLimits) {
    // Pathological backtracking ends as a failed match after bounded work.
    std::u16string text(30, u'a');
    text += u'!';
    RegExpSubject subject(text);
    RegExpMatch match;
    for (std::u16string_view source : {u"^(a+)+$", u"(a|aa)+$", u"^(a*)*b"}) {
        const auto started = std::chrono::steady_clock::now();
        RegExpPattern p(source, kUnicode, RegExpPattern::JitUse::Declined);
        EXPECT_FALSE(p.match(subject, 0, &match));
        EXPECT_EQ(match.count, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // The limit grows with the subject: a match after work at six million
    // positions is still found.
    std::u16string longText(6'000'000, u'a');
    longText += u"ab";
    RegExpSubject longSubject(longText);
    RegExpPattern p(u"(?:a|b)b", kUnicode, RegExpPattern::JitUse::Declined);
    ASSERT_TRUE(p.match(longSubject, 0, &match));
    EXPECT_EQ(match.index(), 6'000'000);
}

} // namespace
} // namespace korvex::test
