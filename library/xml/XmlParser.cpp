#include "library/xml/XmlParser.h"

#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlTokenizer.h"
#include "memory/Collector.h"
#include "objects/Namespace.h"
#include "values/String.h"
#include "values/StringInternTable.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvex {

namespace {

// Texts shorter than this are interned.
constexpr uint32_t kInternedTextLimit = 32;
// Tags with more attributes than this find repeats with a hash set.
constexpr size_t kLinearDuplicateLimit = 8;

bool isDecimal(char16_t c) { return c >= '0' && c <= '9'; }
int hexValue(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Attribute names starting with the letters xmlns, in any case, declare
// namespaces.
bool isXmlnsName(String* name) {
    if (name->length() < 5)
        return false;
    const char16_t* units = name->flatChars();
    for (int k = 0; k < 5; ++k) {
        char16_t c = units[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != "xmlns"[k])
            return false;
    }
    return true;
}

class TreeBuilder {
public:
    TreeBuilder(XmlRuntime& xml, const char16_t* text, uint32_t length)
        : m_xml(xml), m_values(xml.values()), m_collector(xml.collector()), m_text(text),
          m_tokenizer(text, length, xml.settings().ignoreWhitespace()) {}

    XmlParseResult run(Namespace* defaultNamespace);

private:
    struct Frame {
        XmlElement* element;
        String* qualifiedName;
        String* localName;
        size_t pushedPrefixes;  // m_pushed size before this element's declarations
    };

    XmlParseResult fail(XmlParseError error, String* detail = nullptr) {
        XmlParseResult result;
        result.error = error;
        result.detail = detail;
        return result;
    }

    // The decoded text of the range (entity and character references
    // replaced), into m_scratch; returns a pointer and length.
    const char16_t* decode(XmlRange range, uint32_t* length);
    String* internRange(XmlRange range);
    String* stringOfRange(XmlRange range, bool internShort);
    String* makeString(const char16_t* units, uint32_t length, bool intern);

    Namespace* lookupPrefix(String* prefix) const;
    void declare(Frame& frame, String* prefix, Namespace* ns);

    XmlParseResult startTag(const XmlToken& token);
    XmlParseResult endTag(const XmlToken& token);

    XmlRuntime& m_xml;
    ValueRuntime& m_values;
    Collector& m_collector;
    const char16_t* m_text;
    XmlTokenizer m_tokenizer;
    std::u16string m_scratch;
    std::vector<Frame> m_open;
    // Declarations in scope: interned prefix -> declarations, innermost last.
    // Every namespace here is held by an element of the tree.
    std::unordered_map<String*, std::vector<Namespace*>> m_scope;
    std::vector<String*> m_pushed;
    Namespace* m_defaultNamespace = nullptr;
    std::vector<String*> m_qualifiedNames;
    std::unordered_set<String*> m_seen;
};

const char16_t* TreeBuilder::decode(XmlRange range, uint32_t* length) {
    const char16_t* units = m_text + range.start;
    uint32_t n = range.length();
    uint32_t first = 0;
    while (first < n && units[first] != '&')
        ++first;
    if (first == n) {
        *length = n;
        return units;
    }
    m_scratch.assign(units, first);
    uint32_t i = first;
    while (i < n) {
        char16_t c = units[i];
        if (c != '&') {
            m_scratch.push_back(c);
            ++i;
            continue;
        }
        // A reference runs to the next ";". Numbers and the short names are
        // recognised by their shape, so every scan stops after a bounded or
        // digit-only run instead of searching the rest of the text.
        uint32_t j = i + 1;
        int32_t decoded = -1;
        if (j < n && units[j] == '#') {
            ++j;
            uint32_t value = 0;
            uint32_t digits = 0;
            if (j < n && units[j] == 'x') {
                ++j;
                while (j < n && hexValue(units[j]) >= 0) {
                    value = (value * 16 + static_cast<uint32_t>(hexValue(units[j]))) & 0xFFFF;
                    ++j;
                    ++digits;
                }
            } else {
                while (j < n && isDecimal(units[j])) {
                    value = (value * 10 + static_cast<uint32_t>(units[j] - '0')) & 0xFFFF;
                    ++j;
                    ++digits;
                }
            }
            if (digits > 0 && j < n && units[j] == ';')
                decoded = static_cast<int32_t>(value);
        } else {
            while (j < n && j - (i + 1) < 4 && isAsciiLetter(units[j]))
                ++j;
            if (j < n && units[j] == ';')
                decoded = m_xml.namedEntity(units + i + 1, j - (i + 1));
        }
        if (decoded < 0) {
            m_scratch.push_back('&');
            ++i;
            continue;
        }
        m_scratch.push_back(static_cast<char16_t>(decoded));
        i = j + 1;
    }
    *length = static_cast<uint32_t>(m_scratch.size());
    return m_scratch.data();
}

String* TreeBuilder::makeString(const char16_t* units, uint32_t length, bool intern) {
    if (length == 0)
        return m_xml.emptyString();
    if (intern)
        return m_values.strings().intern(units, length);
    String* s = String::fromUtf16(m_collector, units, length);
    if (!s)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return s;
}

String* TreeBuilder::internRange(XmlRange range) {
    uint32_t length;
    const char16_t* units = decode(range, &length);
    return makeString(units, length, true);
}

String* TreeBuilder::stringOfRange(XmlRange range, bool internShort) {
    uint32_t length;
    const char16_t* units = decode(range, &length);
    return makeString(units, length, internShort && length < kInternedTextLimit);
}

Namespace* TreeBuilder::lookupPrefix(String* prefix) const {
    auto found = m_scope.find(prefix);
    if (found != m_scope.end() && !found->second.empty())
        return found->second.back();
    return nullptr;
}

void TreeBuilder::declare(Frame& frame, String* prefix, Namespace* ns) {
    frame.element->appendDeclaration(m_collector, ns);
    m_scope[prefix].push_back(ns);
    m_pushed.push_back(prefix);
}

XmlParseResult TreeBuilder::run(Namespace* defaultNamespace) {
    String* empty = m_xml.emptyString();
    String* defaultUri = defaultNamespace ? defaultNamespace->uri() : empty;
    m_defaultNamespace = Namespace::createWithPrefix(m_values, m_values.stringValue(empty), defaultUri,
                                                     NamespaceKind::Public);
    // The root is kept in a local for the whole parse; everything built
    // hangs from it, so the collector sees all of it.
    XmlElement* root = XmlElement::create(m_collector, m_xml.parentString(), m_defaultNamespace);
    m_open.push_back(Frame{root, m_xml.parentString(), m_xml.parentString(), 0});
    declare(m_open.back(), empty, m_defaultNamespace);
    m_open.back().pushedPrefixes = 0;

    const XmlSettings& settings = m_xml.settings();
    for (;;) {
        XmlToken token = m_tokenizer.next();
        XmlElement* current = m_open.back().element;
        switch (token.type) {
        case XmlTokenType::End:
            if (m_open.size() > 1)
                return fail(XmlParseError::UnclosedElement, m_open.back().qualifiedName);
            {
                XmlParseResult result;
                result.root = root;
                return result;
            }
        case XmlTokenType::Error:
            switch (token.error) {
            case kXmlTokenCData:
                return fail(XmlParseError::UnterminatedCData);
            case kXmlTokenDeclaration:
                return fail(XmlParseError::UnterminatedDeclaration);
            case kXmlTokenDoctype:
                return fail(XmlParseError::UnterminatedDoctype);
            case kXmlTokenComment:
                return fail(XmlParseError::UnterminatedComment);
            case kXmlTokenAttribute:
                return fail(XmlParseError::UnterminatedAttribute);
            case kXmlTokenProcessingInstruction:
                return fail(XmlParseError::UnterminatedProcessingInstruction);
            default:
                return fail(XmlParseError::MalformedElement);
            }
        case XmlTokenType::StartTag: {
            XmlParseResult result = startTag(token);
            if (!result.ok())
                return result;
            break;
        }
        case XmlTokenType::EndTag: {
            XmlParseResult result = endTag(token);
            if (!result.ok())
                return result;
            break;
        }
        case XmlTokenType::Text:
            if (token.range.length() > 0)
                current->appendChild(m_collector, XmlNode::createLeaf(m_collector, XmlNodeKind::Text, nullptr, nullptr,
                                                                      stringOfRange(token.range, true)));
            break;
        case XmlTokenType::CData: {
            String* value = makeString(m_text + token.range.start, token.range.length(),
                                       token.range.length() < kInternedTextLimit);
            current->appendChild(m_collector,
                                 XmlNode::createLeaf(m_collector, XmlNodeKind::CData, nullptr, nullptr, value));
            break;
        }
        case XmlTokenType::Comment:
            if (!settings.ignoreComments()) {
                String* value = makeString(m_text + token.range.start, token.range.length(), false);
                current->appendChild(m_collector,
                                     XmlNode::createLeaf(m_collector, XmlNodeKind::Comment, nullptr, nullptr, value));
            }
            break;
        case XmlTokenType::ProcessingInstruction:
            if (!settings.ignoreProcessingInstructions()) {
                uint32_t i = token.range.start;
                while (i < token.range.end && !XmlTokenizer::isWhitespace(m_text[i]))
                    ++i;
                String* name = makeString(m_text + token.range.start, i - token.range.start, true);
                while (i < token.range.end && XmlTokenizer::isWhitespace(m_text[i]))
                    ++i;
                String* value = makeString(m_text + i, token.range.end - i, false);
                current->appendChild(m_collector, XmlNode::createLeaf(m_collector, XmlNodeKind::ProcessingInstruction,
                                                                      name, nullptr, value));
            }
            break;
        }
    }
}

XmlParseResult TreeBuilder::startTag(const XmlToken& token) {
    const std::vector<XmlAttributeToken>& attributes = m_tokenizer.attributes();
    XmlElement* parent = m_open.back().element;
    String* qualifiedName = internRange(token.range);
    XmlElement* element = XmlElement::create(m_collector, qualifiedName, nullptr);
    parent->appendChild(m_collector, element);
    m_open.push_back(Frame{element, qualifiedName, qualifiedName, m_pushed.size()});
    Frame& frame = m_open.back();

    // Repeated qualified names, namespace declarations included.
    m_qualifiedNames.clear();
    for (const XmlAttributeToken& attribute : attributes)
        m_qualifiedNames.push_back(internRange(attribute.name));
    if (m_qualifiedNames.size() <= kLinearDuplicateLimit) {
        for (size_t i = 1; i < m_qualifiedNames.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (m_qualifiedNames[i] == m_qualifiedNames[j])
                    return fail(XmlParseError::DuplicateAttribute, m_qualifiedNames[i]);
    } else {
        m_seen.clear();
        for (String* name : m_qualifiedNames)
            if (!m_seen.insert(name).second)
                return fail(XmlParseError::DuplicateAttribute, name);
    }

    // Declarations first, so the element's own names can use them.
    String* empty = m_xml.emptyString();
    for (size_t i = 0; i < attributes.size(); ++i) {
        const XmlAttributeToken& attribute = attributes[i];
        String* name = m_qualifiedNames[i];
        if (!isXmlnsName(name))
            continue;
        const char16_t* units = name->flatChars();
        String* prefix = empty;
        if (name->length() > 5 && units[5] == ':') {
            if (name->length() == 6)
                return fail(XmlParseError::NotQualifiedName, name);
            prefix = m_values.strings().intern(units + 6, name->length() - 6);
        }
        String* uri = stringOfRange(attribute.value, false);
        Namespace* ns =
            Namespace::createWithPrefix(m_values, m_values.stringValue(prefix), uri, NamespaceKind::Public);
        declare(frame, prefix, ns);
    }

    // The element's name.
    String* xml = m_xml.xmlString();
    auto resolve = [&](String* qualified, bool isAttribute, String** local, Namespace** ns) -> XmlParseError {
        const char16_t* units = qualified->flatChars();
        uint32_t length = qualified->length();
        uint32_t colon = 0;
        while (colon < length && units[colon] != ':')
            ++colon;
        if (colon == length) {
            *local = qualified;
            *ns = isAttribute ? nullptr : lookupPrefix(empty);
            return XmlParseError::None;
        }
        if (colon == 0)
            return XmlParseError::NotQualifiedName;
        if (colon + 1 == length)
            return XmlParseError::MalformedElement;
        String* prefix = m_values.strings().intern(units, colon);
        *ns = lookupPrefix(prefix);
        if (!*ns) {
            if (prefix != xml)
                return XmlParseError::UnboundPrefix;
            *ns = m_xml.xmlNamespace();
        }
        *local = m_values.strings().intern(qualified->flatChars() + colon + 1, length - colon - 1);
        return XmlParseError::None;
    };

    String* local = nullptr;
    Namespace* ns = nullptr;
    if (XmlParseError error = resolve(qualifiedName, false, &local, &ns); error != XmlParseError::None)
        return fail(error, qualifiedName);
    element->setName(local, ns);
    frame.localName = local;

    for (size_t i = 0; i < attributes.size(); ++i) {
        String* name = m_qualifiedNames[i];
        if (isXmlnsName(name))
            continue;
        String* attributeLocal = nullptr;
        Namespace* attributeNs = nullptr;
        if (XmlParseError error = resolve(name, true, &attributeLocal, &attributeNs); error != XmlParseError::None)
            return fail(error, name);
        String* value = stringOfRange(attributes[i].value, false);
        element->addAttribute(m_collector, XmlNode::createLeaf(m_collector, XmlNodeKind::Attribute, attributeLocal,
                                                               attributeNs, value));
    }

    if (token.empty) {
        // Closed at once: its declarations leave the scope again.
        while (m_pushed.size() > frame.pushedPrefixes) {
            m_scope[m_pushed.back()].pop_back();
            m_pushed.pop_back();
        }
        m_open.pop_back();
    }
    return XmlParseResult{};
}

XmlParseResult TreeBuilder::endTag(const XmlToken& token) {
    if (m_open.size() == 1)
        return fail(XmlParseError::MarkupAfterRoot);
    Frame& frame = m_open.back();
    String* name = internRange(token.range);
    if (name != frame.qualifiedName) {
        String* uri = frame.element->nameUri();
        String* defaultUri = m_defaultNamespace->uri();
        bool sameDefault = (uri ? uri : m_xml.emptyString()) == defaultUri;
        if (!(sameDefault && name == frame.localName))
            return fail(XmlParseError::UnclosedElement, frame.qualifiedName);
    }
    while (m_pushed.size() > frame.pushedPrefixes) {
        m_scope[m_pushed.back()].pop_back();
        m_pushed.pop_back();
    }
    m_open.pop_back();
    return XmlParseResult{};
}

} // namespace

XmlParseResult XmlParser::parse(XmlRuntime& xml, String* text, Namespace* defaultNamespace) {
    // Keeps text (and so its characters) alive and contiguous for the parse.
    const char16_t* units = text->flatChars();
    TreeBuilder builder(xml, units, text->length());
    XmlParseResult result = builder.run(defaultNamespace);
    // The text must stay reachable until here.
    asm volatile("" : : "r"(text) : "memory");
    return result;
}

} // namespace korvex
