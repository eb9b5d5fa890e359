/*
 * Prints trees, some parsed and some built by hand, and compares the exact text under different
 * settings. Where the spelling matters less than the meaning, the output is parsed again and must
 * give an equal tree. Hand-built trees reach states that are awkward to get from text, such as a
 * namespace with no prefix or declaration, for which the serializer must find a prefix while
 * printing. The settings are read at each print, so one tree can be printed several ways.
 */
#include "tests/xml/XmlTestSupport.h"

namespace korvex::test {
namespace {

using XmlSerializerTest = XmlTest;

TEST_F(XmlSerializerTest, PrettyPrintingAndIndent) {
    const char* source = "<a><b>x</b><c><d/></c></a>";
    EXPECT_EQ(print(first(source)), "<a>\n  <b>x</b>\n  <c>\n    <d/>\n  </c>\n</a>");
    xml.settings().prettyIndent = 4;
    EXPECT_EQ(print(first(source)), "<a>\n    <b>x</b>\n    <c>\n        <d/>\n    </c>\n</a>");
    xml.settings().prettyIndent = 0;
    // An indent of 0 still puts each element on its own line, only without leading spaces. A
    // negative indent also removes the line breaks, the same result as turning the switch off.
    EXPECT_EQ(print(first(source)), "<a>\n<b>x</b>\n<c>\n<d/>\n</c>\n</a>");
    xml.settings().prettyIndent = -1;
    EXPECT_EQ(print(first(source)), source);
    xml.settings().prettyIndent = 2;
    xml.settings().set(XmlSettings::kPrettyPrinting, false);
    EXPECT_EQ(print(first(source)), source);
    // The starting indent applies to the first line and the closing tag.
    xml.settings().set(XmlSettings::kPrettyPrinting, true);
    // Children stand one step deeper than the start: 3 + 2 = 5 spaces.
    EXPECT_EQ(text(XmlSerializer::toXmlString(xml, first("<a><b/><c/></a>"), 3)), "   <a>\n     <b/>\n     <c/>\n   </a>");
    // With the last argument false the children are left out, yet the element prints as a start
    // and end tag pair instead of an empty-element tag.
    EXPECT_EQ(text(XmlSerializer::toXmlString(xml, first("<a><b/></a>"), 0, false)), "<a></a>");
}

TEST_F(XmlSerializerTest, TextIsTrimmedOnlyWhenPretty) {
    xml.settings().set(XmlSettings::kIgnoreWhitespace, false);
    XmlNode* a = first("<a> x <b/></a>");
    EXPECT_EQ(print(a), "<a>\n  x\n  <b/>\n</a>");
    xml.settings().set(XmlSettings::kPrettyPrinting, false);
    // The spaces reappear when the same node is printed again, so pretty printing trims only its
    // output and leaves the tree as it was.
    EXPECT_EQ(print(a), "<a> x <b/></a>");
}

TEST_F(XmlSerializerTest, Escaping) {
    XmlElement* a = element("a");
    a->addAttribute(gc, attributeNode("v", "\t\n\r\"&<>'"));
    a->appendChild(gc, textNode("&<>\"'"));
    // The two contexts escape different sets. Attribute values escape tab, line feed, carriage
    // return and the double quote but leave the greater-than sign; text escapes that sign and
    // leaves both quotes. Standard XML readers turn raw tabs and line breaks in attribute values
    // into spaces, so these must be written as references.
    EXPECT_EQ(print(a), "<a v=\"&#x9;&#xA;&#xD;&quot;&amp;&lt;>'\">&amp;&lt;&gt;\"'</a>");
    // Each escaped form parses back to the same text.
    XmlNode* again = first(print(a));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(XmlTree::equals(a, again));
    // Leaves alone print their own forms.
    EXPECT_EQ(print(a->attributeAt(0)), "&#x9;&#xA;&#xD;&quot;&amp;&lt;>'");
    xml.settings().set(XmlSettings::kIgnoreComments, false);
    xml.settings().set(XmlSettings::kIgnoreProcessingInstructions, false);
    XmlNode* b = first("<b><!--c--><?t d?><![CDATA[<&>]]></b>");
    EXPECT_EQ(print(b), "<b>\n  <!--c-->\n  <?t d?>\n  <![CDATA[<&>]]>\n</b>");
}

TEST_F(XmlSerializerTest, InstructionsWithoutValueReadBackAsThemselves) {
    // With the default setting the instructions would be dropped and both trees would be an empty
    // b, equal without testing anything.
    xml.settings().set(XmlSettings::kIgnoreProcessingInstructions, false);
    for (const char* text : {"<b><?xml?></b>", "<b><?t?></b>"}) {
        XmlNode* b = first(text);
        ASSERT_NE(b, nullptr) << text;
        std::string printed = print(b);
        XmlNode* again = first(printed);
        ASSERT_NE(again, nullptr) << printed;
        EXPECT_TRUE(XmlTree::equals(b, again)) << text << " printed as " << printed;
        EXPECT_EQ(print(again), printed);
    }
}

TEST_F(XmlSerializerTest, NamespaceUrisAreEscaped) {
    XmlNode* a = first("<a xmlns:p='x\"y&amp;z'/>");
    ASSERT_NE(a, nullptr);
    std::string printed = print(a);
    // The parser has already decoded the URI, so it holds a bare double quote and ampersand.
    // Printed unescaped, the quote would end the value.
    EXPECT_EQ(printed, "<a xmlns:p=\"x&quot;y&amp;z\"/>");
    XmlNode* again = first(printed);
    ASSERT_NE(again, nullptr) << printed;
    EXPECT_TRUE(XmlTree::equals(a, again));
}

TEST_F(XmlSerializerTest, GeneratedPrefixes) {
    // A namespace with no in-scope prefix: the default namespace when free...
    XmlElement* lone = element("c", ns(nullptr, "urn:u"));
    EXPECT_EQ(print(lone), "<c xmlns=\"urn:u\"/>");
    // ...and aaa when the empty prefix is taken.
    XmlElement* r = element("r", ns("", "urn:d"));
    r->addDeclaration(gc, ns("", "urn:d"));
    r->appendChild(gc, lone);
    r->appendChild(gc, element("e", ns(nullptr, "urn:v")));
    // Both children can use aaa because each declares it on its own tag, where it is out of scope
    // for the other.
    EXPECT_EQ(print(r), "<r xmlns=\"urn:d\">\n  <aaa:c xmlns:aaa=\"urn:u\"/>\n  <aaa:e xmlns:aaa=\"urn:v\"/>\n</r>");
    // A printed child brings the declarations of its ancestors.
    EXPECT_EQ(print(lone), "<aaa:c xmlns=\"urn:d\" xmlns:aaa=\"urn:u\"/>");
    // Used prefixes are skipped.
    r->addDeclaration(gc, ns("aaa", "urn:x"));
    // The prefix aaa now belongs to urn:x, inherited from r, so the search moves on to the next
    // name.
    EXPECT_EQ(print(lone), "<aab:c xmlns=\"urn:d\" xmlns:aaa=\"urn:x\" xmlns:aab=\"urn:u\"/>");

    // Names have at least three letters and the last letter changes fastest, so 26 gives aba.
    // There are 26^3 = 17576 names of three letters, numbers 0 to 17575; the 26^4 = 456976 names
    // of four letters follow, and five letters begin at 17576 + 456976.
    const std::pair<uint64_t, std::u16string> names[] = {
        {0, u"aaa"}, {1, u"aab"}, {25, u"aaz"}, {26, u"aba"}, {17575, u"zzz"}, {17576, u"aaaa"}, {17577, u"aaab"},
        {17576 + 456975, u"zzzz"}, {17576 + 456976, u"aaaaa"},
    };
    for (const auto& [n, expected] : names) {
        // Sixteen units are enough for any 64-bit number, which needs at most 14 letters in this
        // scheme. The return value marks where the name ends, so no terminator is needed.
        char16_t units[16];
        EXPECT_EQ(std::u16string(units, XmlSerializer::generatedPrefix(n, units)), expected) << n;
    }
}

TEST_F(XmlSerializerTest, PrefixesStayCorrectWhereTheSimpleRuleBreaks) {
    // An attribute in a namespace bound only to the empty prefix needs a
    // prefix of its own: unprefixed attributes are in no namespace.
    XmlElement* a = element("a", ns("", "urn:u"));
    a->addDeclaration(gc, ns("", "urn:u"));
    a->addAttribute(gc, attributeNode("x", "1", ns(nullptr, "urn:u")));
    EXPECT_EQ(print(a), "<a aaa:x=\"1\" xmlns=\"urn:u\" xmlns:aaa=\"urn:u\"/>");
    XmlNode* back = first(print(a));
    ASSERT_NE(back, nullptr);
    // The reparsed element also declares aaa, which the original does not, so equality does not
    // depend on matching declarations.
    EXPECT_TRUE(XmlTree::equals(a, back));

    // An element in no namespace under a default namespace undoes it.
    a->appendChild(gc, element("b"));
    EXPECT_EQ(print(a), "<a aaa:x=\"1\" xmlns=\"urn:u\" xmlns:aaa=\"urn:u\">\n  <b xmlns=\"\"/>\n</a>");
    back = first(print(a));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(XmlTree::equals(a, back));

    // Names in the xml namespace keep the prefix xml with no declaration.
    XmlElement* lang = element("t");
    lang->addAttribute(gc, attributeNode("lang", "en", xml.xmlNamespace()));
    EXPECT_EQ(print(lang), "<t xml:lang=\"en\"/>");

    // A prefix redeclared for another URI is not used for the old one.
    XmlNode* nested = first("<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'><p:c xmlns:p='urn:1'/></p:b></p:a>");
    ASSERT_NE(nested, nullptr);
    XmlElement* b = nested->asElement()->childAt(0)->asElement();
    XmlElement* c = b->childAt(0)->asElement();
    // After these two steps c is named in urn:1 with the prefix p, but the nearest declaration of
    // p, on b, says urn:2. Printing it simply as p:c would move it to urn:2 when read back. The
    // exact text is left open; only the reparsed tree is compared.
    c->removeDeclarationAt(0);
    c->setName(c->localName(), nested->nameNamespace());
    back = first(print(nested));
    ASSERT_NE(back, nullptr) << print(nested);
    EXPECT_TRUE(XmlTree::equals(nested, back)) << print(nested);
}

// An element without child elements gives its plain text, unescaped and with CDATA joined to the
// text around it; one with child elements gives markup. An attribute gives its raw value, whereas
// printing it would escape the less-than sign.
TEST_F(XmlSerializerTest, ToStringOfSimpleAndComplexContent) {
    EXPECT_EQ(text(XmlSerializer::toString(xml, first("<a>x &amp; y</a>"))), "x & y");
    EXPECT_EQ(text(XmlSerializer::toString(xml, first("<a><![CDATA[<1>]]>2</a>"))), "<1>2");
    EXPECT_EQ(text(XmlSerializer::toString(xml, first("<a/>"))), "");
    EXPECT_EQ(text(XmlSerializer::toString(xml, first("<a><b>1</b></a>"))), "<a>\n  <b>1</b>\n</a>");
    XmlNode* a = first("<a v='&lt;'/>");
    EXPECT_EQ(text(XmlSerializer::toString(xml, a->asElement()->attributeAt(0))), "<");
    XmlParseResult list = parse("<a/><b>t</b>");
    ASSERT_TRUE(list.ok());
    XmlNode* items[] = {list.root->childAt(0), list.root->childAt(1)};
    // Items are joined by a line break and each prints as markup, so the second gives its tags as
    // well and not just t.
    EXPECT_EQ(text(XmlSerializer::listToXmlString(xml, items, 2)), "<a/>\n<b>t</b>");
}

// Documents written for the round trips: parse, print, parse again; the two
// trees are equal and print the same.
const char* const kDocuments[] = {
    R"doc(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:atom="http://www.w3.org/2005/Atom">
  <channel>
    <title>Release notes &amp; news</title>
    <atom:link href="https://example.org/feed?a=1&amp;b=2" rel="self" type="application/rss+xml"/>
    <item>
      <title>Version 2.1 &lt;beta&gt;</title>
      <dc:creator>J. O'Neill</dc:creator>
      <description><![CDATA[<p>Fixes <b>three</b> crashes.</p>]]></description>
      <pubDate>Tue, 22 Dec 2026 04:00:00 GMT</pubDate>
    </item>
  </channel>
</rss>)doc",
    R"doc(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="80">
  <defs><linearGradient id="g"><stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000"/></linearGradient></defs>
  <rect x="0" y="0" width="120" height="80" fill="url(#g)"/>
  <use xlink:href="#g" transform="translate(10, 10)"/>
  <text x="5" y="40" xml:space="preserve">A &#x3c; B</text>
</svg>)doc",
    R"doc(<config xmlns="urn:example:config" version="3">
  <!-- database settings -->
  <?render mode="compact"?>
  <db host="localhost" port="5432" options="a&#9;b&#10;c"/>
  <paths><path>/var/lib/app</path><path>C:\Program Files\App</path></paths>
  <empty/>
  <mixed>text <b>bold</b> more</mixed>
</config>)doc",
};

TEST_F(XmlSerializerTest, RoundTrips) {
    // The first pass drops comments and instructions, and the second keeps them so that they go
    // through the round trip too.
    for (bool keepEverything : {false, true}) {
        xml.settings().set(XmlSettings::kIgnoreComments, !keepEverything);
        xml.settings().set(XmlSettings::kIgnoreProcessingInstructions, !keepEverything);
        for (const char* document : kDocuments) {
            XmlNode* once = first(document);
            ASSERT_NE(once, nullptr) << document;
            std::string printed = print(once);
            // Printing is pretty here, so the text gains line breaks and indentation. Whitespace
            // is still ignored when parsing, which removes them again and lets the two trees be
            // equal.
            XmlNode* twice = first(printed);
            ASSERT_NE(twice, nullptr) << printed;
            EXPECT_TRUE(XmlTree::equals(once, twice)) << printed;
            EXPECT_EQ(print(twice), printed);
            // The xml prefix prints as itself, never declared or replaced.
            EXPECT_EQ(printed.find("xmlns:aaa"), std::string::npos) << printed;
        }
    }
}

} // namespace
} // namespace korvex::test
