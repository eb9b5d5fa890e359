// Strings: representations (concatenation, substrings, flattening), UTF-8 in
// and out, comparison, array indices, interning and its cleanup after a
// collection, and TextOutput.
#include "ValuesTestSupport.h"

#include "values/TextOutput.h"
#include "values/Utf8.h"

#include <string>
#include <vector>

namespace korvex::test {
namespace {

using StringTest = ValuesTest;

TEST_F(StringTest, ConcatenationAppendsInPlaceAndKeepsEveryVersion) {
    String* x = str("x");
    EXPECT_EQ(String::concat(gc, runtime.constants().empty, x), x);
    EXPECT_EQ(String::concat(gc, x, runtime.constants().empty), x);
    EXPECT_EQ(text(runtime.concat(nullptr, runtime.characterString(u'a'))), "nulla");

    // Every version of a string built by appends keeps its text, and the
    // appends mostly share one buffer (the versions live on this frame, where
    // the stack scan finds them).
    constexpr int kSteps = 40;
    String* versions[kSteps + 1];
    std::string expected[kSteps + 1];
    versions[0] = str("ab");
    expected[0] = "ab";
    int shared = 0;
    for (int i = 1; i <= kSteps; ++i) {
        std::string piece = std::to_string(i * 7);
        versions[i] = String::concat(gc, versions[i - 1], str(piece));
        expected[i] = expected[i - 1] + piece;
        shared += versions[i]->buffer() == versions[i - 1]->buffer();
        ASSERT_EQ(versions[i]->kind(), StringKind::Plain);
    }
    EXPECT_GT(shared, kSteps * 3 / 4);
    // Extending an older version copies: the units after its end belong to
    // the newer versions. Two extensions of the newest one do not disturb
    // each other either.
    String* fork = String::concat(gc, versions[10], str("FORK"));
    String* newest1 = String::concat(gc, versions[kSteps], str("P"));
    String* newest2 = String::concat(gc, versions[kSteps], str("QQ"));
    String* self = String::concat(gc, versions[kSteps], versions[kSteps]);
    EXPECT_EQ(text(fork), expected[10] + "FORK");
    EXPECT_EQ(text(newest1), expected[kSteps] + "P");
    EXPECT_EQ(text(newest2), expected[kSteps] + "QQ");
    EXPECT_EQ(text(self), expected[kSteps] + expected[kSteps]);
    for (int i = 0; i <= kSteps; ++i)
        ASSERT_EQ(text(versions[i]), expected[i]) << i;
    // A Substring window that ends where its buffer's used units end extends
    // in place too, as a window; its base keeps its text.
    String* base = String::concat(gc, str("0123"), str("4567"));
    String* window = base->substring(gc, 2, 6);
    String* longer = String::concat(gc, window, str("89"));
    EXPECT_EQ(longer->kind(), StringKind::Substring);
    EXPECT_EQ(longer->buffer(), base->buffer());
    EXPECT_EQ(text(longer), "23456789");
    EXPECT_EQ(text(base), "01234567");
    EXPECT_EQ(text(String::concat(gc, base, str("!"))), "01234567!");
    EXPECT_EQ(text(longer), "23456789");
}

TEST_F(StringTest, LongStringsChainFewLinksAndFlattenOnce) {
    // Appending short pieces far past the contiguous limit: the result is a
    // Dependent chain of few links (each link's tail takes many appends).
    std::u16string expected = u"start:";
    String* s = String::fromUtf16(gc, expected.data(), expected.size());
    for (int i = 0; i < 20000; ++i) {
        std::string piece = std::to_string(i) + ",";
        s = String::concat(gc, s, str(piece));
        expected.append(piece.begin(), piece.end());
    }
    ASSERT_EQ(s->length(), expected.size());
    EXPECT_EQ(s->kind(), StringKind::Dependent);
    int links = 0;
    for (String* link = s; link->kind() == StringKind::Dependent; link = link->prefix())
        ++links;
    EXPECT_LT(links, 40);
    // A fork of an older version stays correct next to the newest one.
    String* older = s->prefix();
    uint32_t olderLength = older->length();
    String* fork = String::concat(gc, older, str("#"));
    EXPECT_EQ(fork->toU16String(), expected.substr(0, olderLength) + u"#");
    EXPECT_EQ(s->toU16String(), expected);
    // The copy is made at the first access that needs contiguous units.
    EXPECT_EQ(s->charAt(static_cast<uint32_t>(expected.size() - 1)), expected.back());
    EXPECT_EQ(s->kind(), StringKind::Plain);
    EXPECT_EQ(s->prefix(), nullptr);
    CharBuffer* flat = s->buffer();
    EXPECT_EQ(s->charAt(0), u's');
    EXPECT_EQ(s->buffer(), flat);
    EXPECT_EQ(s->toU16String(), expected);
    // A long right operand is kept where it is (a Substring one is made
    // Plain first, so the tail starts at unit 0 of its buffer).
    std::u16string big(String::kShareLimit, u'q');
    String* bigString = String::fromUtf16(gc, big.data(), big.size());
    String* joined = String::concat(gc, str("<"), bigString);
    EXPECT_EQ(joined->kind(), StringKind::Dependent);
    EXPECT_EQ(joined->buffer(), bigString->buffer());
    String* window = String::concat(gc, bigString, str("0123456789"))->substring(gc, 3, big.size());
    String* joinedWindow = String::concat(gc, str("<"), window);
    EXPECT_EQ(joinedWindow->toU16String(), u"<" + (big + u"0123456789").substr(3, big.size()));
}

TEST_F(StringTest, ConcatenationWithNumberText) {
    struct Case {
        const char* left;
        const char* number;
        const char* right;
        const char* expected;
    } cases[] = {
        {"k", "12", nullptr, "k12"},   {nullptr, "12", "k", "12k"},     {"", "7", nullptr, "7"},
        {nullptr, "-3.5", "", "-3.5"}, {"abc", "", nullptr, "abc"},     {nullptr, "", "abc", "abc"},
    };
    for (const Case& c : cases) {
        size_t n = std::strlen(c.number);
        String* result = c.left ? String::concatLatin1(gc, str(c.left), c.number, n)
                                : String::concatLatin1(gc, c.number, n, str(c.right));
        EXPECT_EQ(text(result), c.expected) << c.expected;
    }
    // Results past the contiguous limit, on either side.
    std::string longText(String::kFlatLimit + 5, 'w');
    String* longString = str(longText);
    EXPECT_EQ(text(String::concatLatin1(gc, longString, "42", 2)), longText + "42");
    EXPECT_EQ(text(String::concatLatin1(gc, "42", 2, longString)), "42" + longText);
    EXPECT_EQ(text(longString), longText);
}

TEST_F(StringTest, SubstringsShareBuffers) {
    String* base = str("hello, world");
    String* outer = base->substring(gc, 2, 8); // "llo, wor"
    String* inner = outer->substring(gc, 3, 4); // ", wo"
    EXPECT_EQ(inner->kind(), StringKind::Substring);
    EXPECT_EQ(inner->buffer(), base->buffer());
    EXPECT_EQ(inner->offset(), 5u);
    EXPECT_EQ(text(inner), ", wo");

    struct Case {
        int64_t start, length;
        const char* text;
    } clamps[] = {{-5, 3, "hel"}, {10, 100, "ld"}, {99, 2, ""}, {4, -1, ""}, {0, 12, "hello, world"}};
    for (const Case& c : clamps)
        EXPECT_EQ(text(base->substring(gc, c.start, c.length)), c.text) << c.start << "," << c.length;

    // Inside one link of a Dependent chain: shares that link's buffer.
    std::string leftText(String::kFlatLimit, 'a');
    std::string rightText = "defgh" + std::string(String::kShareLimit, 'r');
    std::string lastText = "ijk" + std::string(String::kShareLimit, 'z');
    String* left = str(leftText);
    String* right = str(rightText);
    String* chain = String::concat(gc, String::concat(gc, left, right), str(lastText));
    uint32_t at = String::kFlatLimit;
    String* inRight = chain->substring(gc, at + 1, 3);
    EXPECT_EQ(inRight->buffer(), right->buffer());
    EXPECT_EQ(text(inRight), "efg");
    String* inLeft = chain->substring(gc, 0, 2);
    EXPECT_EQ(inLeft->buffer(), left->buffer());
    EXPECT_EQ(chain->kind(), StringKind::Dependent); // nothing was copied
    // Across links: the chain is flattened once and shared.
    String* across = chain->substring(gc, at - 2, 6);
    EXPECT_EQ(text(across), "aadefg");
    EXPECT_EQ(chain->kind(), StringKind::Plain);
    EXPECT_EQ(across->buffer(), chain->buffer());
    EXPECT_EQ(text(chain), leftText + rightText + lastText);
}

TEST_F(StringTest, ConcatenationTooLongIsError1000) {
    // 2048 links of 2^20 units share one buffer; the last would pass 2^31 - 1.
    std::u16string mega(1u << 20, u'z');
    String* piece = String::fromUtf16(gc, mega.data(), mega.size());
    String* s = piece;
    for (int i = 1; i < 2047; ++i)
        s = String::concat(gc, s, piece);
    EXPECT_EQ(s->length(), 2047u << 20);
    try {
        String::concat(gc, s, piece);
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.code, 1000);
    }
}

TEST_F(StringTest, Utf8DecodingIsLenient) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE9\x41", u"\u00E9A"}, // a lead byte without its continuation stands for itself
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xC0\x80", u"\u00C0\u0080"}, // overlong
        {"\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
        {"\x80z", u"\u0080z"},
        {"\xE2\x82", u"\u00E2\u0082"}, // truncated
        {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"}, // beyond U+10FFFF
        {"plain", u"plain"},
    };
    for (const Case& c : cases) {
        auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ASSERT_EQ(Utf8::decodedLength(bytes, c.bytes.size()), c.units.size()) << c.bytes;
        EXPECT_EQ(str(c.bytes)->toU16String(), c.units) << c.bytes;
    }
}

TEST_F(StringTest, Utf8EncodingNeverLosesText) {
    struct Case {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        // A lone high surrogate becomes U+FFFD and the unit after it is kept.
        {u"\xD83Dx", "\xEF\xBF\xBDx"},
        {u"\xDE00y", "\xEF\xBF\xBDy"},
        // A high surrogate at the very end too.
        {u"ok\xD83D", "ok\xEF\xBF\xBD"},
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        String* s = String::fromUtf16(gc, c.units.data(), c.units.size());
        Utf8Buffer* utf8 = s->toUtf8(gc);
        ASSERT_EQ(utf8->count(), c.bytes.size());
        EXPECT_EQ(std::string(utf8->bytes(), utf8->count()), c.bytes);
        EXPECT_EQ(utf8->bytes()[utf8->count()], 0);
        uint8_t small[4];
        ptrdiff_t bounded = Utf8::encodeBounded(c.units.data(), c.units.size(), small, sizeof small);
        EXPECT_EQ(bounded, c.bytes.size() <= sizeof small ? static_cast<ptrdiff_t>(c.bytes.size()) : -1);
    }
}

TEST_F(StringTest, ComparisonAndEquality) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"abc", "abd", -1}, {"abc", "ab", 1}, {"", "a", -1}, {"same", "same", 0}, {"B", "a", -1}};
    for (const Case& c : cases) {
        int result = String::compare(str(c.a), str(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(String::equals(str(c.a), str(c.b)), c.sign == 0);
    }
    // A Dependent string compares by its text.
    String* joined = String::concat(gc, str("sa"), str("me"));
    EXPECT_TRUE(String::equals(joined, str("same")));
    EXPECT_TRUE(str("null")->equalsLatin1("null"));
    EXPECT_FALSE(str("null")->equalsLatin1("nul"));
}

TEST_F(StringTest, ArrayIndexRecognition) {
    struct Case {
        const char* text;
        bool index;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"123", true, 123},        {"4294967294", true, 4294967294u},
        {"4294967295", false, 0}, {"0123", false, 0},        {"-1", false, 0},
        {"", false, 0},           {"12a", false, 0},         {"99999999999", false, 0},
        {"+1", false, 0},         {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(str(c.text)->isArrayIndex(&value), c.index) << c.text;
        if (c.index) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(StringTest, InterningGivesOneObjectPerText) {
    String* a = interned("alpha");
    EXPECT_TRUE(a->isInterned());
    EXPECT_EQ(interned("alpha"), a);
    std::u16string units = u"alpha";
    EXPECT_EQ(runtime.strings().intern(units.data(), units.size()), a);
    // A separately built string with the same text interns to the first one.
    String* built = String::concat(gc, str("al"), str("pha"));
    EXPECT_EQ(runtime.strings().intern(built), a);
    EXPECT_FALSE(built->isInterned());
    // A new text interns the argument itself, flattened.
    String* fresh = String::concat(gc, str("be"), str("ta"));
    EXPECT_EQ(runtime.strings().intern(fresh), fresh);
    EXPECT_EQ(fresh->kind(), StringKind::Plain);
    // UTF-8 bytes and the constants.
    EXPECT_EQ(interned("\xC3\xA9t\xC3\xA9"), runtime.strings().intern(u"\u00E9t\u00E9", 3));
    EXPECT_EQ(interned("true"), runtime.constants().trueText);
    EXPECT_EQ(interned(""), runtime.constants().empty);
    EXPECT_EQ(interned("a"), runtime.constants().characters['a']);
    EXPECT_EQ(runtime.constants().booleans[1], runtime.constants().trueText);
    // Long texts take the allocating path and still intern.
    std::string longText(3000, 'q');
    EXPECT_EQ(interned(longText), interned(longText));
}

TEST_F(StringTest, InterningCachesSmallArrayIndices) {
    String* s = interned("123");
    EXPECT_EQ(s->kind(), StringKind::IndexCache);
    EXPECT_EQ(s->representationWord(), (123u << 3) | 1);
    uint32_t index = 0;
    EXPECT_TRUE(s->cachedIndex(&index));
    EXPECT_EQ(index, 123u);
    for (const char* t : {"0123", "-1", "4294967295", "268435456", "12x"})
        EXPECT_EQ(interned(t)->kind(), StringKind::Plain) << t;
    EXPECT_EQ(interned("268435455")->representationWord(), (268435455ull << 3) | 1);
    EXPECT_EQ(interned("0")->representationWord(), 1u);
}

TEST_F(StringTest, InternTableGrowsAndKeepsEveryEntry) {
    StringInternTable table(gc, 16);
    std::vector<String*> kept(2000, nullptr);
    RootRegion root(gc, kept.data(), kept.size() * sizeof(String*));
    for (int i = 0; i < 2000; ++i) {
        std::string name = "name" + std::to_string(i);
        kept[static_cast<size_t>(i)] = table.internLatin1(name.data(), name.size());
    }
    EXPECT_EQ(table.liveCount(), 2000u);
    // Doubling at more than 80 % use: 16 -> ... -> 2048 (full at 1639) -> 4096.
    EXPECT_EQ(table.capacity(), 4096u);
    for (int i = 0; i < 2000; ++i) {
        std::string name = "name" + std::to_string(i);
        ASSERT_EQ(table.internLatin1(name.data(), name.size()), kept[static_cast<size_t>(i)]);
    }
}

__attribute__((noinline)) void internGarbage(StringInternTable& table, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = "garbage" + std::to_string(i);
        table.internLatin1(name.data(), name.size());
    }
}

TEST_F(StringTest, UnmarkedInternedStringsLeaveTheTableAtCollection) {
    StringInternTable& table = runtime.strings();
    String* keptAlive = interned("survivor");
    RootRegion root(gc, &keptAlive, sizeof keptAlive);
    size_t before = table.liveCount();
    internGarbage(table, 1000);
    collect();
    // Nothing refers to the garbage names, so they are gone (a stray stack
    // word may keep one or two alive; the conservative scan is allowed that).
    size_t found = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string digits = std::to_string(i);
        std::u16string name = u"garbage" + std::u16string(digits.begin(), digits.end());
        found += table.find(name.data(), name.size()) != nullptr;
    }
    EXPECT_LT(found, 10u);
    EXPECT_LE(table.liveCount(), before + 10);
    EXPECT_EQ(interned("survivor"), keptAlive);
    // The constants are roots of the runtime and survive every collection.
    EXPECT_EQ(interned("constructor"), runtime.constants().constructor);
    EXPECT_EQ(interned("Vector.<"), runtime.constants().vectorPrefix);
}

TEST_F(StringTest, CreationFromNumbersAndErrors) {
    EXPECT_EQ(text(String::fromInt(gc, -2147483647 - 1)), "-2147483648");
    EXPECT_EQ(text(String::fromUint(gc, 4294967295u)), "4294967295");
    EXPECT_EQ(text(String::fromDouble(gc, 0.1)), "0.1");
    EXPECT_EQ(text(String::errorMessage(gc, 1009)), "Error #1009");
    EXPECT_EQ(text(String::fromUtf16(gc, u"zero-terminated")), "zero-terminated");
    EXPECT_EQ(text(String::fromLatin1(gc, "\xE9", 1)), "\xC3\xA9");
    EXPECT_TRUE(str(" \t\r\n")->isWhitespaceOnly());
    EXPECT_FALSE(str(" x ")->isWhitespaceOnly());
}

TEST_F(StringTest, TextOutputTracksColumnsAndEncodes) {
    StringTextOutput out;
    out.write("a\tb", 3);
    EXPECT_EQ(out.column(), 9u);
    out.writeUnit(u'\n');
    EXPECT_EQ(out.column(), 0u);
    out.writeUnit(u'\u00E9');
    out.writeUnit(0xD83D); // a surrogate on its own is U+FFFD
    out.writeString(nullptr);
    out.writeString(String::concat(gc, str("x"), str("y")));
    out.writeInt(-42);
    out.writeHexDigit(11);
    out.writeHexByte(0x3C);
    out.writeHex16(0xBEEF);
    EXPECT_EQ(out.text(), "a\tb\n\xC3\xA9\xEF\xBF\xBD(null)xy-42B3CBEEF");
}

TEST_F(StringTest, TextOutputWritesSurrogatePairsAsOneCharacter) {
    StringTextOutput out;
    // A pair, a low surrogate alone, a high one alone before a letter and
    // one at the very end.
    const char16_t units[] = {u'a', 0xD83D, 0xDE00, 0xDE00, 0xD83D, u'b', 0xD83D};
    out.writeUtf16(units, sizeof units / sizeof units[0]);
    EXPECT_EQ(out.text(), "a\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    StringTextOutput points;
    points.writeCodePoint(0x10FFFF);
    points.writeCodePoint(0xDC00);
    points.writeCodePoint(0x110000);
    EXPECT_EQ(points.text(), "\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace korvex::test
