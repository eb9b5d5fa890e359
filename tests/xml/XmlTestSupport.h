// Set-up for the XML tests: the value runtime of the values tests, the
// public namespace, an XmlRuntime, and short ways to parse and print.
#pragma once

#include "library/xml/XmlElement.h"
#include "library/xml/XmlParser.h"
#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlSerializer.h"
#include "library/xml/XmlTree.h"
#include "objects/NamespaceInternTable.h"
#include "tests/values/ValuesTestSupport.h"

#include <string>
#include <string_view>

namespace korvex::test {

class XmlTest : public ValuesTest {
protected:
    XmlTest() { namespaces.installPublicNamespace(runtime); }

    XmlParseResult parse(std::string_view text, Namespace* defaultNamespace = nullptr) {
        return XmlParser::parse(xml, str(text), defaultNamespace);
    }
    // The parsed tree's first top-level node; fails the test on a parse error.
    XmlNode* first(std::string_view text) {
        XmlParseResult result = parse(text);
        EXPECT_TRUE(result.ok()) << "error " << static_cast<int>(result.error) << " for " << text;
        if (!result.ok() || result.root->childCount() == 0)
            return nullptr;
        return result.root->childAt(0);
    }
    std::string print(XmlNode* node) { return text(XmlSerializer::toXmlString(xml, node)); }
    // A namespace as declarations hold them: prefix text (or none) and URI.
    Namespace* ns(const char* prefix, std::string_view uri) {
        TaggedValue prefixValue = prefix ? runtime.stringValue(interned(prefix)) : undefinedValue;
        return Namespace::createWithPrefix(runtime, prefixValue, str(uri), NamespaceKind::Public);
    }
    XmlElement* element(std::string_view name, Namespace* space = nullptr) {
        return XmlElement::create(gc, interned(name), space);
    }
    XmlNode* textNode(std::string_view value) {
        return XmlNode::createLeaf(gc, XmlNodeKind::Text, nullptr, nullptr, str(value));
    }
    XmlNode* attributeNode(std::string_view name, std::string_view value, Namespace* space = nullptr) {
        return XmlNode::createLeaf(gc, XmlNodeKind::Attribute, interned(name), space, str(value));
    }

    NamespaceInternTable namespaces{gc};
    XmlRuntime xml{runtime};
};

} // namespace korvex::test
