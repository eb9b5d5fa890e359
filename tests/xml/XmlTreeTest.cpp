/*
 * Exercises the XML tree: editing children, attributes and namespace declarations, then the walks,
 * comparison, copying and change notification of XmlTree. Trees are built by hand with the
 * fixture's helpers or parsed from literal source, and checked through printed text, parent
 * pointers and counts. Two cases go to great depth and one runs with the collector set to start
 * early, so recursion or a missed reference would show. GoogleTest builds a new fixture for each
 * case, so a case sets whatever settings it depends on itself.
 */
#include "tests/xml/XmlTestSupport.h"

#include <vector>

namespace korvex::test {
namespace {

using XmlTreeTest = XmlTest;

// Flattens a walk into strings a test can compare. A node without a local name is written as "#"
// plus its value, so text x gives "#x".
std::vector<std::string> names(XmlRuntime& xml, XmlNode* root, const XmlNameTest& test) {
    std::vector<std::string> found;
    XmlTree::forEachDescendant(xml, root, test, [&](XmlNode* node) {
        found.push_back(node->localName() ? node->localName()->toUtf8String() : "#" + node->value()->toUtf8String());
        // Returning true keeps the walk going; a false would end it.
        return true;
    });
    return found;
}

TEST_F(XmlTreeTest, ChildrenMoveBetweenTheSingleAndListForms) {
    XmlElement* a = element("a");
    XmlNode* b = element("b");
    XmlNode* c = element("c");
    XmlNode* d = element("d");
    a->appendChild(gc, b);
    EXPECT_EQ(a->childCount(), 1u);
    // The children go from [b] to [c, b], and the pair inserted at 1 then makes [c, d, t, b].
    a->insertChild(gc, 0, c);
    XmlNode* both[] = {d, textNode("t")};
    a->insertChildren(gc, 1, both, 2);
    EXPECT_EQ(print(a), "<a>\n  <c/>\n  <d/>\n  t\n  <b/>\n</a>");
    EXPECT_EQ(a->indexOfChild(b), 3);
    EXPECT_EQ(b->parent(), a);

    // Moving a child within its parent keeps the target position.
    a->insertChild(gc, 4, c);
    // Position 4 is counted while c still sits at 0, so it means the end of [c, d, t, b]. Once c
    // has left its old slot it lands at index 3, not one past the end.
    EXPECT_EQ(print(a), "<a>\n  <d/>\n  t\n  <b/>\n  <c/>\n</a>");
    // Inserting a node that belongs elsewhere detaches it first.
    XmlElement* other = element("o");
    other->appendChild(gc, d);
    // The parent pointer and the old parent's child list must change together; a is now [t, b, c].
    EXPECT_EQ(a->indexOfChild(d), -1);
    EXPECT_EQ(d->parent(), other);

    // A node listed twice goes in once.
    XmlElement* twice = element("t");
    XmlNode* again[] = {b, c, b};
    // The last mention of a repeated node decides its place: {b, c, b} gives c, then b. Both leave
    // a, which keeps only t.
    twice->insertChildren(gc, 0, again, 3);
    EXPECT_EQ(print(twice), "<t>\n  <c/>\n  <b/>\n</t>");
    EXPECT_EQ(a->indexOfChild(b), -1);
    // The same array now moves both nodes back behind t, which must empty their current parent.
    a->insertChildren(gc, 1, again, 3);
    EXPECT_EQ(twice->childCount(), 0u);
    EXPECT_EQ(print(a), "<a>\n  t\n  <c/>\n  <b/>\n</a>");

    // The replacement also has to leave its old parent, so d disappears from other while t drops
    // out of a.
    a->replaceChildAt(0, d);
    EXPECT_EQ(other->childCount(), 0u);
    EXPECT_EQ(print(a), "<a>\n  <d/>\n  <c/>\n  <b/>\n</a>");
    XmlNode* removed = a->removeChildAt(2);
    EXPECT_EQ(removed, b);
    EXPECT_EQ(b->parent(), nullptr);
    // Emptying an element must clear the parent of each child it held, or c would still point at
    // a.
    a->removeAllChildren();
    EXPECT_EQ(print(a), "<a/>");
    EXPECT_EQ(c->parent(), nullptr);

    // A node counts as its own ancestor here; the chain a > b > c built next covers the distant
    // case and the reverse one.
    EXPECT_TRUE(a->isSelfOrAncestorOf(a));
    a->appendChild(gc, b);
    b->asElement()->appendChild(gc, c);
    EXPECT_TRUE(a->isSelfOrAncestorOf(c));
    EXPECT_FALSE(c->asElement()->isSelfOrAncestorOf(a));
}

TEST_F(XmlTreeTest, AttributesAndDeclarations) {
    XmlElement* a = element("a");
    a->addAttribute(gc, attributeNode("x", "1"));
    a->addAttribute(gc, attributeNode("y", "2", ns("p", "urn:p")));
    // A lookup needs both the local name and the namespace URI to agree. A null URI finds x, which
    // has no namespace, but not y, which is in urn:p.
    EXPECT_EQ(a->findAttribute(interned("x"), nullptr), a->attributeAt(0));
    EXPECT_EQ(a->findAttribute(interned("y"), interned("urn:p")), a->attributeAt(1));
    EXPECT_EQ(a->findAttribute(interned("y"), nullptr), nullptr);
    a->addDeclaration(gc, ns("p", "urn:p"));
    a->addDeclaration(gc, ns("p", "urn:q"));  // same prefix: replaced
    a->addDeclaration(gc, ns(nullptr, "urn:r"));  // no prefix: not a declaration
    // Three additions leave one entry: urn:q took the place of urn:p under prefix p, and the one
    // without a prefix was not stored.
    ASSERT_EQ(a->declarationCount(), 1u);
    EXPECT_EQ(text(a->declarationAt(0)->uri()), "urn:q");
    EXPECT_EQ(a->indexOfDeclaration(interned("p")), 0);
    a->removeDeclarationAt(0);
    EXPECT_EQ(a->declarationCount(), 0u);
    XmlNode* x = a->removeAttributeAt(0);
    EXPECT_EQ(x->parent(), nullptr);
    EXPECT_EQ(a->attributeCount(), 1u);
}

TEST_F(XmlTreeTest, InScopeNamespacesNearestFirstOnePerPrefix) {
    // Prefix p is declared twice on the way up from c, so b's urn:3 must hide a's urn:1, while q
    // is still found on a.
    XmlNode* a = first("<a xmlns:p='urn:1' xmlns:q='urn:2'><b xmlns:p='urn:3'><c x='1'/></b></a>");
    XmlElement* c = a->asElement()->childAt(0)->asElement()->childAt(0)->asElement();
    std::vector<std::string> found;
    auto collectFrom = [&](XmlNode* node) {
        found.clear();
        XmlTree::forEachInScopeNamespace(node, [&](Namespace* space) {
            String* prefix = xmlPrefixOf(space);
            found.push_back((prefix ? text(prefix) : "?") + "=" + text(space->uri()));
        });
        // Hands back a copy, so two results can be compared although both calls fill the same
        // vector.
        return found;
    };
    using V = std::vector<std::string>;
    // The parse root declares the default namespace with the empty prefix.
    EXPECT_EQ(collectFrom(c), (V{"p=urn:3", "q=urn:2", "="}));
    // An attribute has no declarations of its own, so its scope is that of the element holding it.
    EXPECT_EQ(collectFrom(c->attributeAt(0)), collectFrom(c));
}

TEST_F(XmlTreeTest, StructuralEquality) {
    XmlNode* a = first("<a x='1' y='2'><b>t</b><c/></a>");
    const std::pair<const char*, bool> cases[] = {
        {"<a y='2' x='1'><b>t</b><c/></a>", true},
        {"<a x='1' y='2'><b>t</b><c/></a>", true},
        {"<a x='1' y='3'><b>t</b><c/></a>", false},
        {"<a x='1'><b>t</b><c/></a>", false},
        {"<a x='1' y='2'><c/><b>t</b></a>", false},
        {"<a x='1' y='2'><b>u</b><c/></a>", false},
        {"<a x='1' y='2' xmlns='urn:n'><b>t</b><c/></a>", false},
        {"<a x='1' y='2'><b><![CDATA[t]]></b><c/></a>", false},
    };
    // Attribute order does not matter, but child order, values and namespaces do. Text and CDATA
    // with the same characters also count as different, because the node kinds differ.
    for (const auto& [source, equal] : cases)
        EXPECT_EQ(XmlTree::equals(a, first(source)), equal) << source;

    // Wide tags compare attributes through the hash map, in any order.
    std::string forward = "<w";
    std::string backward = "<w";
    for (int i = 0; i < 30; ++i) {
        forward += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        backward += " a" + std::to_string(29 - i) + "='" + std::to_string(29 - i) + "'";
    }
    EXPECT_TRUE(XmlTree::equals(first(forward + "/>"), first(backward + "/>")));
    // The extra z makes it 31 attributes against 30, so a comparison that only looked up the first
    // tree's attributes in the second would miss it.
    EXPECT_FALSE(XmlTree::equals(first(forward + "/>"), first(backward + " z='0'/>")));
}

TEST_F(XmlTreeTest, DeepCopyIsDetachedAndHonoursTheSettings) {
    // Comments must be kept while parsing, or the tree would have none for the later copy to drop.
    xml.settings().set(XmlSettings::kIgnoreComments, false);
    XmlNode* a = first("<a xmlns:p='urn:p' p:x='1'><!--c--><p:b>t</p:b></a>");
    XmlNode* copy = XmlTree::deepCopy(xml, a);
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_NE(copy, a);
    EXPECT_TRUE(XmlTree::equals(a, copy));
    EXPECT_EQ(print(copy), print(a));
    XmlElement* copied = copy->asElement();
    EXPECT_NE(copied->attributeAt(0), a->asElement()->attributeAt(0));
    EXPECT_EQ(copied->attributeAt(0)->parent(), copied);
    // The comment is child 0, so child 1 is p:b. Its parent must be the copied element, not the
    // one it was copied from.
    EXPECT_EQ(copied->childAt(1)->parent(), copied);

    // The copy reads the setting at the time of copying: the source keeps its two children, while
    // the new tree loses the comment and so no longer equals it.
    xml.settings().set(XmlSettings::kIgnoreComments, true);
    XmlNode* stripped = XmlTree::deepCopy(xml, a);
    EXPECT_EQ(stripped->asElement()->childCount(), 1u);
    EXPECT_FALSE(XmlTree::equals(a, stripped));
    // Copies of leaves.
    XmlNode* text = XmlTree::deepCopy(xml, copied->childAt(1)->asElement()->childAt(0));
    EXPECT_EQ(text->kind(), XmlNodeKind::Text);
    EXPECT_EQ(this->text(text->value()), "t");
}

TEST_F(XmlTreeTest, DescendantsInDocumentOrder) {
    xml.settings().set(XmlSettings::kIgnoreComments, false);
    XmlNode* a = first("<a id='0' xmlns:p='urn:p'><b id='1'>x<c id='2'/></b><!--n--><p:c id='3'><b/></p:c></a>");
    using V = std::vector<std::string>;
    // An empty test matches nodes of every kind, parents before their children. The starting
    // element a is not reported.
    EXPECT_EQ(names(xml, a, XmlNameTest{}), (V{"b", "#x", "c", "#n", "c", "b"}));
    EXPECT_EQ(names(xml, a, XmlNameTest{interned("b"), nullptr, false}), (V{"b", "b"}));
    EXPECT_EQ(names(xml, a, XmlNameTest{interned("c"), interned("urn:p"), false}), (V{"c"}));
    // The empty string as URI asks for names in no namespace, so this finds the c inside b and not
    // p:c.
    EXPECT_EQ(names(xml, a, XmlNameTest{interned("c"), xml.emptyString(), false}), (V{"c"}));
    EXPECT_EQ(names(xml, a, XmlNameTest{nullptr, interned("urn:p"), false}), (V{"c"}));
    // With the last field true the walk reports attributes instead. The starting element's own id
    // is included, which makes four.
    EXPECT_EQ(names(xml, a, XmlNameTest{interned("id"), nullptr, true}), (V{"id", "id", "id", "id"}));
    int seen = 0;
    XmlTree::forEachDescendant(xml, a, XmlNameTest{}, [&](XmlNode*) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST_F(XmlTreeTest, HundredThousandLevels) {
    constexpr int kDepth = 100000;
    std::string source;
    // Each level takes seven characters, "<a>" and "</a>", so eight per level also covers the x in
    // the middle.
    source.reserve(kDepth * 8);
    for (int i = 0; i < kDepth; ++i)
        source += "<a>";
    source += "x";
    for (int i = 0; i < kDepth; ++i)
        source += "</a>";

    XmlNode* top = first(source);
    ASSERT_NE(top, nullptr);
    collect();
    // Indentation grows with depth, so pretty printing would give an enormous text that could not
    // match the source.
    xml.settings().set(XmlSettings::kPrettyPrinting, false);
    EXPECT_EQ(print(top), source);

    XmlNode* copy = XmlTree::deepCopy(xml, top);
    EXPECT_TRUE(XmlTree::equals(top, copy));
    size_t found = 0;
    XmlTree::forEachDescendant(xml, top, XmlNameTest{interned("a"), nullptr, false}, [&](XmlNode*) {
        ++found;
        return true;
    });
    // One less than the depth, because the starting element is not its own descendant.
    EXPECT_EQ(found, static_cast<size_t>(kDepth - 1));

    // Goes down to the single text node and changes it, so the comparison has to reach the very
    // bottom to see a difference.
    XmlNode* deepest = copy;
    while (deepest->isElement())
        deepest = deepest->asElement()->childAt(0);
    deepest->setValue(interned("y"));
    EXPECT_FALSE(XmlTree::equals(top, copy));

    // Unclosed at depth: the error, not a crash.
    EXPECT_EQ(parse(source.substr(0, source.size() - 4)).error, XmlParseError::UnclosedElement);
}

TEST_F(XmlTreeTest, DeepNamespacesStayLinear) {
    // Every level declares its own prefix; printing and parsing do not scan
    // all the levels above for each element.
    constexpr int kDepth = 20000;
    std::string source;
    for (int i = 0; i < kDepth; ++i)
        source += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'>";
    // Counts down because the innermost element closes first.
    for (int i = kDepth; i-- > 0;)
        source += "</p" + std::to_string(i) + ":e>";
    XmlNode* top = first(source);
    ASSERT_NE(top, nullptr);
    xml.settings().set(XmlSettings::kPrettyPrinting, false);
    std::string printed = print(top);
    XmlNode* again = first(printed);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(XmlTree::equals(top, again));
}

TEST_F(XmlTreeTest, NotificationsWalkUpFromTheChangedElement) {
    XmlNode* a = first("<a><b><c/></b></a>");
    XmlElement* b = a->asElement()->childAt(0)->asElement();
    XmlElement* c = b->childAt(0)->asElement();
    // Only a and c hold a notification value; b has none and must be passed over. Plain integers
    // serve as the values, so the recorded calls show whose was used.
    a->asElement()->setNotification(immediateInteger(1));
    c->setNotification(immediateInteger(3));
    std::vector<std::pair<XmlElement*, int>> calls;
    auto record = [&](XmlElement* holder, TaggedValue function, String* type, XmlElement* changed, TaggedValue value,
                      TaggedValue detail) {
        EXPECT_EQ(text(type), "nodeAdded");
        EXPECT_EQ(changed, c);
        EXPECT_EQ(value, immediateInteger(7));
        EXPECT_EQ(detail, undefinedValue);
        calls.emplace_back(holder, integerOf(function));
    };
    XmlTree::notify(xml, c, XmlNotification::NodeAdded, immediateInteger(7), undefinedValue, record);
    // The holder changes from c to a on the way up, while the changed element passed along stays
    // c.
    EXPECT_EQ(calls, (std::vector<std::pair<XmlElement*, int>>{{c, 3}, {a->asElement(), 1}}));
    EXPECT_EQ(text(xml.notificationName(XmlNotification::AttributeAdded)), "attributeAdded");
    EXPECT_EQ(text(xml.notificationName(XmlNotification::NamespaceSet)), "namespaceSet");
    EXPECT_EQ(text(xml.notificationName(XmlNotification::TextSet)), "textSet");
    EXPECT_EQ(kXmlNotificationCount, 11u);
    EXPECT_EQ(c->childIndex(), 0);
    EXPECT_EQ(a->asElement()->childIndex(), 0);
    a->asElement()->removeChildAt(0);
    // A detached element has no place among siblings, which is reported as -1.
    EXPECT_EQ(b->childIndex(), -1);
}

TEST_F(XmlTreeTest, SurvivesCollectionsDuringTheWork) {
    // Collections start after a few pages and mark in the smallest slices,
    // so they run in the middle of parsing, copying and printing.
    gc.policy().minHeapPages = 16;
    gc.policy().timeTriggerSeconds = 0;
    gc.policy().markIntervalSeconds = 0;
    gc.policy().markSliceSeconds = 0;
    std::string source = "<p:doc xmlns:p='urn:p' xmlns:q='urn:q'>";
    for (int i = 0; i < 3000; ++i) {
        std::string n = std::to_string(i);
        // The &amp; in each item makes the printer escape again what the parser decoded, so the
        // round trip covers that too.
        source += "<q:item" + n + " p:a" + n + "='v" + n + "' q:b='w' c" + n + "='&amp;" + n +
                  "'>text number " + n + " that is long enough not to be interned</q:item" + n + ">";
    }
    source += "</p:doc>";
    size_t sweeps = gc.sweepCount();
    std::string expected;
    for (int round = 0; round < 3; ++round) {
        XmlNode* doc = first(source);
        ASSERT_NE(doc, nullptr);
        XmlNode* copy = XmlTree::deepCopy(xml, doc);
        std::string printed = print(copy);
        if (round == 0)
            expected = printed;
        // The first round sets the reference; later rounds meet the collector at other moments and
        // must still print the same.
        EXPECT_EQ(printed, expected);
        EXPECT_TRUE(XmlTree::equals(doc, first(printed)));
    }
    // Without a sweep during the rounds the case would have proved nothing.
    EXPECT_GT(gc.sweepCount(), sweeps);
}

} // namespace
} // namespace korvex::test
