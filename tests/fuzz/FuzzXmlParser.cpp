// Fuzz target: the XML parser and serialiser. Any text parses to a tree or
// to an error code with no tree. A tree equals its deep copy and prints; if
// its names are proper XML names, the printed text parses again, and from
// the second round on (unless white space added by the printer is then
// kept) prints the same. The first byte picks UTF-16 or UTF-8
// input and the four flag settings.
#include "library/xml/XmlElement.h"
#include "library/xml/XmlParser.h"
#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlSerializer.h"
#include "library/xml/XmlTree.h"
#include "library/text/XmlName.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "objects/Namespace.h"
#include "objects/NamespaceInternTable.h"
#include "tests/fuzz/FuzzSupport.h"
#include "values/String.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

#include <string>
#include <vector>

using namespace korvex;

namespace {

struct OutOfMemory {
    int code;
};

[[noreturn]] void throwOutOfMemory(int code) { throw OutOfMemory{code}; }

struct Runtime {
    Runtime() {
        ValueErrors::setHandler(throwOutOfMemory);
        namespaces.installPublicNamespace(values);
    }
    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ValueRuntime values{gc};
    NamespaceInternTable namespaces{gc};
    XmlRuntime xml{values};
    unsigned inputs = 0;
};

Runtime& runtime() {
    static Runtime* instance = new Runtime;
    return *instance;
}

std::u16string print(XmlRuntime& xml, XmlElement* root) {
    std::vector<XmlNode*> children;
    for (uint32_t i = 0; i < root->childCount(); ++i)
        children.push_back(root->childAt(i));
    return XmlSerializer::listToXmlString(xml, children.data(), children.size())->toU16String();
}

// True when every element, attribute and declared prefix below root is a
// proper XML name.
// The parser takes some malformed names (character references inside a
// tag name are decoded into it, and a declared prefix may hold any
// character); those print as they are and cannot be read back, so the round trip is checked only for proper names.
bool properNames(XmlElement* root) {
    std::vector<XmlElement*> open{root};
    while (!open.empty()) {
        XmlElement* element = open.back();
        open.pop_back();
        for (uint32_t i = 0; i < element->declarationCount(); ++i) {
            TaggedValue prefix = element->declarationAt(i)->prefix();
            if (isString(prefix) && !Namespace::isValidPrefix(pointerOf<String>(prefix)))
                return false;
        }
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            if (!XmlName::isXMLName(element->attributeAt(i)->localName()->toU16String()))
                return false;
        for (uint32_t i = 0; i < element->childCount(); ++i) {
            XmlNode* child = element->childAt(i);
            if (XmlElement* e = child->asElement()) {
                if (!XmlName::isXMLName(e->localName()->toU16String()))
                    return false;
                open.push_back(e);
            }
        }
    }
    return true;
}

// Runs in its own frame so that no pointer to this input's nodes stays in
// the caller's frame when it collects.
__attribute__((noinline)) void run(Runtime& r, const uint8_t* data, size_t size) {
    fuzz::FuzzReader in(data, size);
    uint8_t mode = in.byte();
    XmlSettings& settings = r.xml.settings();
    settings.flags = static_cast<uint8_t>((mode >> 1) & 0x0F);
    std::string_view rest = in.rest();
    String* text = nullptr;
    if (mode & 1) {
        std::u16string units = fuzz::unitsOf(rest);
        text = String::fromUtf16(r.gc, units.data(), units.size());
    } else {
        text = String::fromUtf8(r.gc, rest.data(), rest.size());
    }
    XmlParseResult first = XmlParser::parse(r.xml, text, nullptr);
    if (!first.ok()) {
        FUZZ_CHECK(first.root == nullptr, "a failed parse gives no tree");
        FUZZ_CHECK(static_cast<int>(first.error) >= 1000 && static_cast<int>(first.error) < 2000,
                    "a failed parse has an error code");
        return;
    }
    FUZZ_CHECK(first.root != nullptr, "a successful parse gives a tree");
    XmlNode* copy = XmlTree::deepCopy(r.xml, first.root);
    FUZZ_CHECK(XmlTree::equals(copy, first.root), "a deep copy equals its original");

    if (!properNames(first.root))
        return;
    // Reading back may drop what the first parse kept (a character
    // reference to white space becomes white space, which a second parse
    // ignores), so the printed form must be stable from the second round on.
    std::u16string printed = print(r.xml, first.root);
    for (int round = 0; round < 2; ++round) {
        String* printedText = String::fromUtf16(r.gc, printed.data(), printed.size());
        XmlParseResult again = XmlParser::parse(r.xml, printedText, nullptr);
        if (!again.ok())
            fuzz::fail("printed XML parses again", "error " + std::to_string(static_cast<int>(again.error)) +
                                                        " for:\n" + fuzz::narrowForMessage(printed));
        // Pretty printing and the line feeds between top-level nodes add
        // white space that only the ignoreWhitespace setting takes out again.
        if (!settings.ignoreWhitespace() && (settings.prettyPrinting() || again.root->childCount() > 1))
            return;
        std::u16string reprinted = print(r.xml, again.root);
        if (round == 1 && reprinted != printed)
            fuzz::fail("printed XML prints the same after a parse",
                       fuzz::narrowForMessage(printed) + "\n----\n" + fuzz::narrowForMessage(reprinted));
        printed = reprinted;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Runtime& r = runtime();
    try {
        run(r, data, size);
    } catch (const OutOfMemory&) {
        fuzz::fail("out of memory on a small input");
    }
    if (++r.inputs % 64 == 0)
        r.gc.collect();
    return 0;
}
