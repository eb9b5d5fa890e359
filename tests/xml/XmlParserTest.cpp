/*
 * Feeds XML text to the parser and checks the error code, names, values and shape of the resulting
 * tree. A parse result carries a root holding the top-level nodes, or an error with a detail
 * string and a null root. Parser and printer read the same settings object, so a test changes a
 * switch first and then parses or prints again to see its effect. Several tests print a tree and
 * parse the output, so a failure there can come from either side.
 */
#include "tests/xml/XmlTestSupport.h"

namespace korvex::test {
namespace {

using XmlParserTest = XmlTest;

// One row of the error table; the text doubles as the failure message, since the rows have no
// names.
struct Malformed {
    const char* text;
    XmlParseError error;
};

TEST_F(XmlParserTest, MalformedTextGivesItsError) {
    // The backslash between two question marks below keeps the compiler from reading a trigraph;
    // the parser still receives both question marks. An end tag with nothing open is markup after
    // the root, while one that does not match the open element reports that element as unclosed.
    const Malformed cases[] = {
        {"<a></b>", XmlParseError::UnclosedElement},
        {"<a><b></a>", XmlParseError::UnclosedElement},
        {"<a>", XmlParseError::UnclosedElement},
        {"</a>", XmlParseError::MarkupAfterRoot},
        {"<a/></a>", XmlParseError::MarkupAfterRoot},
        {"<a b='x<y'/>", XmlParseError::UnterminatedAttribute},
        {"<a b='x/>", XmlParseError::UnterminatedAttribute},
        {"<a xmlns:='u'/>", XmlParseError::NotQualifiedName},
        {"<:a/>", XmlParseError::NotQualifiedName},
        {"<a :b='1'/>", XmlParseError::NotQualifiedName},
        {"<p:a/>", XmlParseError::UnboundPrefix},
        {"<a q:b='1'/>", XmlParseError::UnboundPrefix},
        {"<a b='1' b=\"2\"/>", XmlParseError::DuplicateAttribute},
        {"<a xmlns:p='u' xmlns:p='v'/>", XmlParseError::DuplicateAttribute},
        {"<a><![CDATA[x</a>", XmlParseError::UnterminatedCData},
        {"<?xml version='1.0'", XmlParseError::UnterminatedDeclaration},
        {"<!DOCTYPE a [<!ELEMENT a ANY>]", XmlParseError::UnterminatedDoctype},
        {"<a><!-- x</a>", XmlParseError::UnterminatedComment},
        {"<?pi data", XmlParseError::UnterminatedProcessingInstruction},
        {"<?\?><a/>", XmlParseError::UnterminatedProcessingInstruction},
        {"<? pi data?><a/>", XmlParseError::UnterminatedProcessingInstruction},
        {"<a><?\nxml?></a>", XmlParseError::UnterminatedProcessingInstruction},
        {"<a b/>", XmlParseError::MalformedElement},
        {"<a b='1'c='2'", XmlParseError::MalformedElement},
        {"<a b=1/>", XmlParseError::MalformedElement},
        {"<>", XmlParseError::MalformedElement},
        {"<a", XmlParseError::MalformedElement},
        {"<a ", XmlParseError::MalformedElement},
        {"<", XmlParseError::MalformedElement},
        {"<a:/>", XmlParseError::MalformedElement},
        // Control characters are no name characters, written or referenced.
        {"<a\x01b/>", XmlParseError::MalformedElement},
        {"<a\x1f/>", XmlParseError::MalformedElement},
        {"<a b\x7f='1'/>", XmlParseError::MalformedElement},
        {"<a b&#9;c='1'/>", XmlParseError::MalformedElement},
        {"<a \xc2\x85='1'/>", XmlParseError::MalformedElement},
        {"<p:a\x02 xmlns:p='u'/>", XmlParseError::MalformedElement},
        // Names print as they are, so none may hold what ends a name or
        // starts markup, a reference or a value, once references are decoded.
        {"<a&#32;b/>", XmlParseError::MalformedElement},
        {"<a&#62;/>", XmlParseError::MalformedElement},
        {"<a&amp;amp;/>", XmlParseError::MalformedElement},
        {"<a&/>", XmlParseError::MalformedElement},
        {"<a<b/>", XmlParseError::MalformedElement},
        {"<a\"b/>", XmlParseError::MalformedElement},
        {"<a'b/>", XmlParseError::MalformedElement},
        {"<a=b/>", XmlParseError::MalformedElement},
        {"<a/ >", XmlParseError::MalformedElement},
        {"<a/b/>", XmlParseError::MalformedElement},
        {"<r a&#61;b='1'/>", XmlParseError::MalformedElement},
        {"<r x&#47;&#62;='1'/>", XmlParseError::MalformedElement},
        {"<r a\"b='1'/>", XmlParseError::MalformedElement},
        {"<r xmlns:p&quot;q='u'/>", XmlParseError::MalformedElement},
        {"<r xmlns:p&#32;q='u'/>", XmlParseError::MalformedElement},
        // A name has one colon at most, and a declared prefix none.
        {"<p:a:b xmlns:p='u'/>", XmlParseError::MalformedElement},
        {"<r p:a:b='1' xmlns:p='u'/>", XmlParseError::MalformedElement},
        {"<r xmlns:a:b='u'/>", XmlParseError::MalformedElement},
        {"<r xmlns:a&#58;b='u'/>", XmlParseError::MalformedElement},
    };
    // The error nearest the broken construct wins: an open CDATA section inside an open element
    // reports the CDATA, not the element. A raw less-than sign inside a quoted value counts as a
    // missing closing quote. The root must be null in each case, so callers never get a partial
    // tree with an error.
    for (const Malformed& c : cases) {
        XmlParseResult result = parse(c.text);
        EXPECT_EQ(result.error, c.error) << c.text;
        EXPECT_EQ(result.root, nullptr) << c.text;
    }
}

// The bytes are UTF-8 for accented letters. Being outside ASCII is no reason to refuse a name; the
// table above refuses U+0085 because it is a control character.
TEST_F(XmlParserTest, PrintableNamesOutsideAsciiStayNames) {
    EXPECT_NE(first("<\xc3\xa9l\xc3\xa8ve \xc3\xa0='1'/>"), nullptr);
}

TEST_F(XmlParserTest, NamesThatAreNoXmlNamesButPrintBackAreKept) {
    // The tokenizer's names are wider than XML names; every one it keeps,
    // references decoded, prints as text that reads back as the same name.
    const char* const cases[] = {
        "<1a/>", "<a.b-c_d/>", "<a&#98;c/>", "<e\xe2\x82\xac d!='1'/>", "<r xmlns:p&#45;1='u'><p-1:a p-1:b='2'/></r>",
        "<a?/>", "<r xmlns:xmlns='u'><xmlns:a/></r>",
    };
    // Equal trees show that no name changed on the way; the second print shows that the output has
    // settled. References count in names as well: code 45 is a hyphen, so the declaration written
    // with it binds the prefix p-1 that the child element then uses. The word xmlns serves as an
    // ordinary prefix here, although the namespace standard reserves it.
    for (const char* source : cases) {
        XmlNode* node = first(source);
        ASSERT_NE(node, nullptr) << source;
        std::string printed = print(node);
        XmlParseResult again = parse(printed);
        ASSERT_TRUE(again.ok()) << source << " printed as " << printed;
        EXPECT_TRUE(XmlTree::equals(node, again.root->childAt(0))) << source << " printed as " << printed;
        EXPECT_EQ(print(again.root->childAt(0)), printed) << source;
    }
}

// The detail names the innermost element still open, b in the first text, and includes the prefix
// as written. In the second text the bare end tag does not close p:a, because that element's
// namespace is not the default one. For a duplicate the detail is the attribute's name.
TEST_F(XmlParserTest, UnclosedElementNamesIt) {
    XmlParseResult result = parse("<p:a xmlns:p='u'><b>");
    ASSERT_EQ(result.error, XmlParseError::UnclosedElement);
    EXPECT_EQ(text(result.detail), "b");
    result = parse("<p:a xmlns:p='u'></a>");
    ASSERT_EQ(result.error, XmlParseError::UnclosedElement);
    EXPECT_EQ(text(result.detail), "p:a");
    result = parse("<a x='1' b='2' b='3'/>");
    ASSERT_EQ(result.error, XmlParseError::DuplicateAttribute);
    EXPECT_EQ(text(result.detail), "b");
}

TEST_F(XmlParserTest, RootIsParentInTheDefaultNamespace) {
    Namespace* space = ns(nullptr, "urn:d");
    // Two top-level elements are no error, because both become children of a root the parser makes
    // itself. The namespace passed in applies to unprefixed elements that have no declaration of
    // their own.
    XmlParseResult result = parse("<a/><b/>", space);
    ASSERT_TRUE(result.ok());
    XmlElement* root = result.root;
    EXPECT_EQ(text(root->localName()), "parent");
    EXPECT_EQ(root->parent(), nullptr);
    ASSERT_EQ(root->childCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(root->childAt(i)->parent(), root);
        EXPECT_EQ(text(root->childAt(i)->nameUri()), "urn:d");
    }
    // A bare end tag closes a prefixed element of the default namespace.
    EXPECT_TRUE(parse("<p:a xmlns:p='urn:d'></a>", space).ok());
    // Here p is bound to urn:e while the default is urn:d, so the unprefixed end tag names a
    // different element.
    EXPECT_EQ(parse("<p:a xmlns:p='urn:e'></a>", space).error, XmlParseError::UnclosedElement);
}

TEST_F(XmlParserTest, WhitespaceFollowsTheSetting) {
    XmlNode* a = first("  <a>  x  </a>  ");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->asElement()->childCount(), 1u);
    EXPECT_EQ(text(a->asElement()->childAt(0)->value()), "x");

    xml.settings().set(XmlSettings::kIgnoreWhitespace, false);
    XmlParseResult kept = parse("  <a>  x  </a>  ");
    ASSERT_TRUE(kept.ok());
    // The blank text before and after the element is now kept as nodes 0 and 2, so the element has
    // to be taken from index 1.
    ASSERT_EQ(kept.root->childCount(), 3u);
    EXPECT_EQ(text(kept.root->childAt(0)->value()), "  ");
    XmlElement* element = kept.root->childAt(1)->asElement();
    EXPECT_EQ(text(element->childAt(0)->value()), "  x  ");
}

// A reference that is not recognised stays in the text character by character instead of failing
// the parse. The hexadecimal marker must be a lower-case x, and a name counts only with its
// semicolon. The number 65601 is 0x10041, whose low 16 bits are 0x41, the letter A. In the last
// row the first ampersand starts nothing, the reference after it decodes, and the spare semicolon
// remains.
TEST_F(XmlParserTest, ReferencesDecodeOrStayLiterally) {
    const std::pair<const char*, std::u16string> cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", u"&<>\"'"},
        {"a&nbsp;b", u"a\u00A0b"},
        {"&#65;&#x42;&#x6a;", u"ABj"},
        {"&#X41;", u"&#X41;"},
        {"&foo;&ampx;&amp", u"&foo;&ampx;&amp"},
        {"&#;&#x;&#12a;", u"&#;&#x;&#12a;"},
        {"&#65601;", u"A"},  // truncated to 16 bits
        {"&&amp;;", u"&&;"},
    };
    for (const auto& [source, expected] : cases) {
        // The same source goes into an attribute value and into element text, so both must decode
        // alike. A row must not contain a raw single quote or less-than sign, which would end the
        // value early.
        XmlNode* a = first(std::string("<a b='") + source + "'>" + source + "</a>");
        ASSERT_NE(a, nullptr) << source;
        EXPECT_EQ(a->asElement()->childAt(0)->value()->toU16String(), expected) << source;
        EXPECT_EQ(a->asElement()->attributeAt(0)->value()->toU16String(), expected) << source;
    }
}

TEST_F(XmlParserTest, NamesResolveThroughDeclarations) {
    // The outer element uses p in its own name before the declaration of p appears in the tag, so
    // names can be resolved only after the whole tag has been read. The last child rebinds p for
    // itself and must get urn:other. Declarations are counted apart from attributes: two of them
    // and three attributes here.
    XmlNode* a = first("<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2' xml:lang='en'><b/><q:c xmlns:q='urn:q'/>"
                       "<p:d xmlns:p='urn:other'/></p:a>");
    ASSERT_NE(a, nullptr);
    XmlElement* element = a->asElement();
    EXPECT_EQ(text(element->localName()), "a");
    EXPECT_EQ(text(element->nameUri()), "urn:p");
    EXPECT_EQ(element->declarationCount(), 2u);
    ASSERT_EQ(element->attributeCount(), 3u);
    EXPECT_EQ(text(element->attributeAt(0)->nameUri()), "urn:p");
    EXPECT_EQ(element->attributeAt(1)->nameUri(), nullptr);  // unprefixed attributes are in no namespace
    EXPECT_EQ(element->attributeAt(2)->nameUri(), xml.xmlNamespace()->uri());
    EXPECT_EQ(text(element->childAt(0)->nameUri()), "urn:d");
    EXPECT_EQ(text(element->childAt(1)->nameUri()), "urn:q");
    EXPECT_EQ(text(element->childAt(2)->nameUri()), "urn:other");
    // The same prefix declared twice (in two letter cases): the later wins.
    XmlNode* twice = first("<a xmlns='urn:1' XMLNS='urn:2' xmlns:p='urn:3' XMLNS:p='urn:4'><p:b/></a>");
    ASSERT_NE(twice, nullptr);
    // Four declarations leave two, one for the empty prefix and one for p. The differing letter
    // case is what lets them through: the same spelling twice is a duplicate attribute error, as
    // the table of malformed texts shows.
    EXPECT_EQ(twice->asElement()->declarationCount(), 2u);
    EXPECT_EQ(text(twice->nameUri()), "urn:2");
    EXPECT_EQ(text(twice->asElement()->childAt(0)->nameUri()), "urn:4");
    // Declarations leave the scope with their element.
    EXPECT_EQ(parse("<a><q:b xmlns:q='u'/><q:c/></a>").error, XmlParseError::UnboundPrefix);
    // Keywords and the xmlns attribute name match in any case.
    XmlNode* upper = first("<!doctype a><?XML version='1.0'?><a XMLNS='urn:u'><![cdata[<x>]]></a>");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(text(upper->nameUri()), "urn:u");
    EXPECT_EQ(upper->asElement()->childAt(0)->kind(), XmlNodeKind::CData);
    EXPECT_EQ(text(upper->asElement()->childAt(0)->value()), "<x>");
}

TEST_F(XmlParserTest, CommentsAndInstructionsFollowTheSettings) {
    const char* source = "<a><!-- note --><?app do this ?><![CDATA[ c ]]></a>";
    XmlNode* a = first(source);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->asElement()->childCount(), 1u);
    // The spaces survive although whitespace is being ignored, so CDATA content is not trimmed as
    // plain text is.
    EXPECT_EQ(text(a->asElement()->childAt(0)->value()), " c ");

    xml.settings().set(XmlSettings::kIgnoreComments, false);
    xml.settings().set(XmlSettings::kIgnoreProcessingInstructions, false);
    // The settings act while parsing, so the source has to be parsed again; the tree built earlier
    // has already lost its comment and instruction.
    a = first(source);
    ASSERT_NE(a, nullptr);
    XmlElement* element = a->asElement();
    ASSERT_EQ(element->childCount(), 3u);
    EXPECT_EQ(element->childAt(0)->kind(), XmlNodeKind::Comment);
    EXPECT_EQ(text(element->childAt(0)->value()), " note ");
    XmlNode* pi = element->childAt(1);
    EXPECT_EQ(pi->kind(), XmlNodeKind::ProcessingInstruction);
    EXPECT_EQ(text(pi->localName()), "app");
    // The space between target and value is a separator and is dropped, but the one before the
    // closing mark belongs to the value.
    EXPECT_EQ(text(pi->value()), "do this ");
    EXPECT_EQ(text(xml.kindName(pi->kind())), "processing-instruction");
    EXPECT_EQ(text(xml.kindName(XmlNodeKind::CData)), "text");
}

TEST_F(XmlParserTest, SettingsRecordDefaults) {
    XmlSettings settings;
    EXPECT_TRUE(settings.ignoreComments() && settings.ignoreProcessingInstructions() &&
                settings.ignoreWhitespace() && settings.prettyPrinting());
    EXPECT_EQ(settings.prettyIndent, 2);
    EXPECT_EQ(settings.flags, 15);
    // Indentation needs both the switch and an indent of zero or more. Both are turned off first,
    // then the switch alone is turned back on to show that the negative indent is enough to
    // prevent it.
    settings.set(XmlSettings::kPrettyPrinting, false);
    settings.prettyIndent = -1;
    EXPECT_FALSE(settings.pretty());
    settings.set(XmlSettings::kPrettyPrinting, true);
    EXPECT_FALSE(settings.pretty());  // a negative indent turns indentation off
    settings.restoreDefaults();
    EXPECT_EQ(settings, XmlSettings::defaults());
}

// The lengths 5 and 40 lie on either side of the interning limit; the test does not fix the exact
// limit.
TEST_F(XmlParserTest, ShortTextsAndNamesAreInterned) {
    XmlNode* a = first("<a>short</a>");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->localName()->isInterned());
    EXPECT_TRUE(a->asElement()->childAt(0)->value()->isInterned());
    std::string longText(40, 'x');
    XmlNode* b = first("<b>" + longText + "</b>");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->asElement()->childAt(0)->value()->isInterned());
}

TEST_F(XmlParserTest, WideTagsAndManyReferencesStayFast) {
    // Many attributes (hash-set duplicate check) and many unterminated
    // ampersands (no scan to a far semicolon).
    std::string tag = "<a";
    // The names n0 to n19999 are all different. Comparing each with every earlier one would take
    // 20000 * 19999 / 2, about 200 million comparisons. No time is asserted, so a slow check shows
    // only as a long run.
    for (int i = 0; i < 20000; ++i)
        tag += " n" + std::to_string(i) + "='v'";
    XmlNode* a = first(tag + "/>");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->asElement()->attributeCount(), 20000u);
    EXPECT_EQ(parse(tag + " n19999='w'/>").error, XmlParseError::DuplicateAttribute);

    // No ampersand here starts a valid reference, so all 200000 and the semicolon stay, giving
    // 200001 units. If each one searched ahead to the semicolon, the parse would take about 20
    // billion steps.
    std::string amps = "<a>" + std::string(200000, '&') + ";</a>";
    XmlNode* b = first(amps);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->asElement()->childAt(0)->value()->length(), 200001u);
}

TEST_F(XmlParserTest, SurvivesACollectionAfterParsing) {
    XmlParseResult result = parse("<a x='1'><b>text that is longer than thirty-two units</b><c/></a>");
    ASSERT_TRUE(result.ok());
    XmlElement* root = result.root;
    // Within the test only local variables refer to the tree when the collector runs. Printing
    // afterwards visits the names, the attribute and the long text, so anything reclaimed too
    // early would show up there.
    collect();
    gc.reap();
    EXPECT_EQ(print(root->childAt(0)), "<a x=\"1\">\n  <b>text that is longer than thirty-two units</b>\n  <c/>\n</a>");
}

TEST_F(XmlParserTest, RandomMarkupParsesOrFailsCleanlyAndRoundTrips) {
    // Texts glued from markup fragments: each parses or gives an error, and
    // every tree that parses prints to text that parses to an equal tree.
    const char* const pieces[] = {
        "<a>", "</a>", "<p:b xmlns:p='urn:1'>", "</p:b>", "<c/>", "<d x='1' y=\"&amp;\">", "</d>", "text",
        " ", "&lt;", "&#x41;", "&bogus;", "<![CDATA[c]]>", "<!--n-->", "<?pi v?>", "<e xmlns='urn:2'>", "</e>",
        "<q:f xmlns:q='urn:1' q:z='2'>", "</q:f>", "<", ">", "'", "=", "<g xmlns=''>", "</g>", "\t\n", "&",
    };
    // The fixed seed gives the same sources on every run, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and the upper bits are used because the low bits of such a
    // generator repeat after short periods.
    uint32_t seed = 12345;
    auto nextRandom = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int parsed = 0;
    // The divisors 2, 3 and 5 mix the three settings in a pattern that repeats every 30 rounds:
    // round 0 ignores everything, round 1 keeps everything.
    for (int round = 0; round < 3000; ++round) {
        xml.settings().set(XmlSettings::kIgnoreWhitespace, round % 2 == 0);
        xml.settings().set(XmlSettings::kIgnoreComments, round % 3 == 0);
        xml.settings().set(XmlSettings::kIgnoreProcessingInstructions, round % 5 == 0);
        std::string source;
        int count = 1 + static_cast<int>(nextRandom() % 12);
        for (int i = 0; i < count; ++i)
            source += pieces[nextRandom() % (sizeof pieces / sizeof pieces[0])];
        XmlParseResult result = parse(source);
        // An error is an accepted outcome for random text; only trees that were built go on to the
        // round trip.
        if (!result.ok())
            continue;
        ++parsed;
        for (uint32_t i = 0; i < result.root->childCount(); ++i) {
            XmlNode* node = result.root->childAt(i);
            // Top-level texts, comments and instructions are passed over, as the checks below
            // expect the printed text to give exactly one node.
            if (!node->isElement())
                continue;
            // Pretty rounds are multiples of 4 and therefore even, so they also ignore whitespace;
            // this lets the second parse drop the indentation that printing added.
            bool pretty = round % 4 == 0;
            xml.settings().set(XmlSettings::kPrettyPrinting, pretty);
            std::string printed = print(node);
            XmlParseResult again = parse(printed);
            ASSERT_TRUE(again.ok()) << source << " printed as " << printed;
            ASSERT_EQ(again.root->childCount(), 1u) << printed;
            // Dropped comments and instructions can leave two texts side by
            // side, which print as one; pretty printing reindents text.
            bool sameTree = !xml.settings().ignoreComments() && !xml.settings().ignoreProcessingInstructions() &&
                            (!pretty || xml.settings().ignoreWhitespace());
            if (sameTree) {
                EXPECT_TRUE(XmlTree::equals(node, again.root->childAt(0))) << source << " printed as " << printed;
            }
            xml.settings().set(XmlSettings::kPrettyPrinting, true);
        }
    }
    // Since failed parses are skipped, a parser that refused everything would pass the loop; this
    // minimum prevents that.
    EXPECT_GT(parsed, 100);
}

} // namespace
} // namespace korvex::test
