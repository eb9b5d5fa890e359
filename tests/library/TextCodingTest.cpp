/*
 * Checks the escape, URI and XML name helpers with tables of inputs and expected results, then
 * with properties that must hold over whole ranges of input. The tables pin boundaries and
 * malformed input, while the random tests encode text, decode it and expect the original back.
 * Random text comes from fixed seeds, so a failing round fails again on the next run. The tests
 * share no state and can run in any order.
 */
#include "library/text/EscapeCodec.h"
#include "library/text/UriCodec.h"
#include "library/text/XmlName.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

namespace korvex {
namespace {

struct TextCase {
    std::u16string input;
    std::u16string expected;
};

// Units are copied, written as % with two digits, or written as %u with four. U+00FF and U+0100
// sit on either side of the last boundary, and the halves of a surrogate pair are escaped one by
// one.
TEST(EscapeCodec, EscapesByUnitClass)
{
    const TextCase cases[] = {
        {u"a b+\u00E9", u"a%20b+%E9"},
        {u"\u263A", u"%u263A"},
        {u"AZaz09@*_+-./", u"AZaz09@*_+-./"},
        {u"%~!\u0000\u00FF\u0100"s, u"%25%7E%21%00%FF%u0100"},
        {u"\xD83D\xDE00", u"%uD83D%uDE00"},
        {u"", u""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(EscapeCodec::escape(c.input), c.expected);
    }
}

// An incomplete or malformed escape stays as text and scanning goes on right after its percent
// sign: in "%%41" the first % is kept and %41 still becomes A. Hex digits may be in either case,
// but the u must be lower case.
TEST(EscapeCodec, UnescapesCompleteEscapesOnly)
{
    const TextCase cases[] = {
        {u"%u263a%41%4", u"\u263A" u"A%4"},
        {u"%U263A", u"%U263A"},
        {u"%", u"%"},
        {u"100%", u"100%"},
        {u"%u12", u"%u12"},
        {u"%u12G4%41", u"%u12G4A"},
        {u"%zz%e9", u"%zz\u00E9"},
        {u"%%41", u"%A"},
        {u"%u0041%u00e9", u"A\u00E9"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(EscapeCodec::unescape(c.input), c.expected);
    }
}

TEST(EscapeCodec, RoundTripsEveryCodeUnit)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        int length = static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) {
            // About a third of the units are ASCII, so percent signs and hex digits turn up often;
            // the rest span all 16 bits, lone surrogates included, which escape must carry
            // through.
            text.push_back(static_cast<char16_t>(random() % 3 == 0 ? random() % 128 : random() % 0x10000));
        }
        ASSERT_EQ(EscapeCodec::unescape(EscapeCodec::escape(text)), text);
    }
}

struct UriCase {
    UriFunction function;
    std::u16string input;
    std::u16string expected; // ignored when failing
    bool fails;
};

TEST(UriCodec, EncodesAndDecodesAsSpecified)
{
    using F = UriFunction;
    const UriCase cases[] = {
        {F::EncodeURI, u"a b#z", u"a%20b#z", false},
        {F::EncodeURIComponent, u"a b#z", u"a%20b%23z", false},
        {F::EncodeURI, u"#$&+,/:;=?@", u"#$&+,/:;=?@", false},
        {F::EncodeURIComponent, u"#$&+,/:;=?@", u"%23%24%26%2B%2C%2F%3A%3B%3D%3F%40", false},
        {F::EncodeURIComponent, u"!'()*-._~Az9", u"!'()*-._~Az9", false},
        {F::EncodeURIComponent, u"\u00E9\u0800\uFFFF\u007F", u"%C3%A9%E0%A0%80%EF%BF%BF%7F", false},
        {F::EncodeURIComponent, u"\xD800\xDC00", u"%F0%90%80%80", false},
        {F::EncodeURI, u"\xDBFF\xDFFF", u"%F4%8F%BF%BF", false},
        {F::EncodeURI, u"", u"", false},
        {F::EncodeURI, u"a\xD800", u"", true},
        {F::EncodeURI, u"\xD800" u"a", u"", true},
        {F::EncodeURIComponent, u"\xDC00\xD800", u"", true},
        {F::EncodeURIComponent, u"x\xDFFF", u"", true},
        {F::DecodeURI, u"%23", u"%23", false},
        {F::DecodeURIComponent, u"%23", u"#", false},
        {F::DecodeURI, u"%2f%2F%41", u"%2f%2FA", false},
        {F::DecodeURI, u"%C3%A9", u"\u00E9", false},
        {F::DecodeURIComponent, u"%c3%a9x", u"\u00E9x", false},
        {F::DecodeURIComponent, u"%E0%A0%80%EF%BF%BF", u"\u0800\uFFFF", false},
        {F::DecodeURIComponent, u"\u263A%20", u"\u263A ", false},
        {F::DecodeURI, u"%", u"", true},
        {F::DecodeURI, u"%4", u"", true},
        {F::DecodeURI, u"%ZZ", u"", true},
        {F::DecodeURI, u"abc%", u"", true},
        {F::DecodeURI, u"%F0%90%80%80", u"", true},
        {F::DecodeURIComponent, u"%C0%80", u"", true},
        {F::DecodeURIComponent, u"%C1%BF", u"", true},
        {F::DecodeURIComponent, u"%E0%80%80", u"", true},
        {F::DecodeURIComponent, u"%E0%9F%BF", u"", true},
        {F::DecodeURIComponent, u"%80", u"", true},
        {F::DecodeURIComponent, u"%BF%41", u"", true},
        {F::DecodeURIComponent, u"%C3", u"", true},
        {F::DecodeURIComponent, u"%C3%4", u"", true},
        {F::DecodeURIComponent, u"%C3A9", u"", true},
        {F::DecodeURIComponent, u"%C3%41", u"", true},
        {F::DecodeURIComponent, u"%E2%98", u"", true},
        {F::DecodeURIComponent, u"%F8%80%80%80%80", u"", true},
        {F::DecodeURIComponent, u"%FF", u"", true},
    };
    for (const UriCase& c : cases) {
        UriCodingResult result = UriCodec::apply(c.function, c.input);
        if (c.fails) {
            // Narrowing the input can garble units beyond ASCII, but only in the failure message.
            EXPECT_EQ(result.errorCode, UriCodingResult::kUriError) << std::string(c.input.begin(), c.input.end());
            // A failure must not leave partial output: "abc%" goes wrong only after three good
            // units.
            EXPECT_TRUE(result.text.empty());
        } else {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(result.text, c.expected);
        }
    }
}

// Tries all 128 ASCII units against both sets, so a unit wrongly copied fails just like one
// wrongly escaped.
TEST(UriCodec, CopiesExactlyTheUnreservedAsciiSet)
{
    const std::u16string unreserved = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!'()*-._~";
    const std::u16string reserved = u"#$&+,/:;=?@";
    for (char16_t unit = 0; unit < 128; ++unit) {
        // The count constructor makes a string of length one even for unit 0.
        std::u16string one(1, unit);
        bool isUnreserved = unreserved.find(unit) != std::u16string::npos;
        bool isReserved = reserved.find(unit) != std::u16string::npos;
        EXPECT_EQ(UriCodec::encodeURIComponent(one).text == one, isUnreserved) << int(unit);
        EXPECT_EQ(UriCodec::encodeURI(one).text == one, isUnreserved || isReserved) << int(unit);
        // decodeURI keeps every reserved escape and decodes every other.
        std::u16string escaped = UriCodec::encodeURIComponent(one).text;
        // '#' becomes %23 and must stay so, while '%' becomes %25 and must come back as '%'.
        // Unreserved units were never escaped and pass through unchanged.
        EXPECT_EQ(UriCodec::decodeURI(escaped).text, isReserved ? escaped : one) << int(unit);
    }
}

TEST(UriCodec, RoundTripsBasicPlaneText)
{
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        int length = static_cast<int>(random() % 30);
        for (int k = 0; k < length; ++k) {
            char16_t unit = static_cast<char16_t>(random() % 2 ? random() % 128 : random() % 0x10000);
            // Surrogates drawn at random would mostly be unpaired and make encoding fail.
            // Replacing them with '%' also puts more text that looks like an escape into the
            // input.
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                unit = u'%';
            }
            text.push_back(unit);
        }
        UriCodingResult encoded = UriCodec::encodeURIComponent(text);
        ASSERT_TRUE(encoded.ok());
        ASSERT_EQ(UriCodec::decodeURIComponent(encoded.text).text, text);
        // This pair is reversible too, although decodeURI keeps reserved escapes: a literal %23 in
        // the text is encoded as %2523, and decoding turns only the %25 back.
        UriCodingResult whole = UriCodec::encodeURI(text);
        ASSERT_TRUE(whole.ok());
        ASSERT_EQ(UriCodec::decodeURI(whole.text).text, text);
    }
}

TEST(UriCodec, NamesTheFailingFunction)
{
    // Wrapping the name in a string makes the comparison go by content, even if functionName
    // returns a bare pointer.
    EXPECT_EQ(std::u16string(UriCodec::functionName(UriFunction::EncodeURI)), u"encodeURI");
    EXPECT_EQ(std::u16string(UriCodec::functionName(UriFunction::EncodeURIComponent)), u"encodeURIComponent");
    EXPECT_EQ(std::u16string(UriCodec::functionName(UriFunction::DecodeURI)), u"decodeURI");
    EXPECT_EQ(std::u16string(UriCodec::functionName(UriFunction::DecodeURIComponent)), u"decodeURIComponent");
}

TEST(XmlName, AcceptsXmlNamesWithoutColons)
{
    // Several rows come in pairs because the first unit has stricter rules than the rest:
    // combining marks, digits and extenders are accepted after a letter but not at the start.
    // Surrogates are refused even as a proper pair.
    const std::pair<std::u16string, bool> cases[] = {
        {u"a:b", false},
        {u"_x1", true},
        {u"1a", false},
        {u"", false},
        {u"a.b-c_d9", true},
        {u"-a", false},
        {u".a", false},
        {u"\u00E9t\u00E9", true},
        {u"\u00D7", false},          // multiplication sign lies between letter ranges
        {u"\u3007x", true},          // ideographic
        {u"\u4E00\u9FA5", true},     // ideographic range ends
        {u"\u9FA6", false},
        {u"a\u0300", true},          // combining
        {u"\u0300a", false},
        {u"a\u00B7\u3005", true},    // extenders
        {u"\u00B7", false},
        {u"x\u0660\u0F29", true},    // digits
        {u"\u0660", false},
        {u"a b", false},
        {u"\xD800\xDC00", false},
        {u"a\xDC00", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(XmlName::isXMLName(text), expected) << std::string(text.begin(), text.end());
    }
}

TEST(XmlName, TablesAreSortedDisjointRanges)
{
    const std::pair<const XmlName::Range*, size_t> tables[] = {
        {XmlName::kBaseChar, XmlName::kBaseCharCount},
        {XmlName::kIdeographic, XmlName::kIdeographicCount},
        {XmlName::kCombiningChar, XmlName::kCombiningCharCount},
        {XmlName::kDigit, XmlName::kDigitCount},
        {XmlName::kExtender, XmlName::kExtenderCount},
    };
    for (const auto& [ranges, count] : tables) {
        // An empty table would pass the loop below without a single check.
        ASSERT_GT(count, 0u);
        for (size_t k = 0; k < count; ++k) {
            EXPECT_LE(ranges[k].first, ranges[k].last);
            // The first range has no predecessor, and k - 1 would wrap around. The strict
            // comparison lets ranges touch but not share a unit: after one that ends at 10, the
            // next may start at 11.
            if (k > 0) {
                EXPECT_GT(ranges[k].first, ranges[k - 1].last);
            }
        }
    }
}

} // namespace
} // namespace korvex
