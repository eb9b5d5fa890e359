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
#include <string_view>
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

// Element and attribute names, and declared prefixes, must print back as
// the same name: the serialiser writes names as they are, so a name may not
// hold a character that ends a name or starts markup, a reference or a value
// (white space, "<", ">", "/", "=", "&", quotation marks, once references
// are decoded), nor a control character (C0, DEL, C1), which no reader
// accepts. (A processing instruction's target is taken as written: its text
// is printed back unchanged.)
bool isNameUnit(char16_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F))
        return false;
    switch (c) {
    case '<':
    case '>':
    case '/':
    case '=':
    case '&':
    case '"':
    case '\'':
        return false;
    default:
        return true;
    }
}

bool hasUnprintable(std::u16string_view name) {
    for (char16_t c : name)
        if (!isNameUnit(c))
            return true;
    return false;
}

// Attribute names starting with the letters xmlns, in any case, declare
// namespaces.
bool isXmlnsName(std::u16string_view name) {
    if (name.size() < 5)
        return false;
    for (size_t k = 0; k < 5; ++k) {
        char16_t c = name[k];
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
    // Native memory holds no collected pointer that the tree does not keep
    // alive: the element, the declaration its name resolved to (before an
    // empty URI was dropped from the name) and interned prefixes that are
    // also the prefixes of declarations in the tree.
    struct Frame {
        XmlElement* element;
        Namespace* nameNamespace;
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
    // The qualified name as written in the start tag of the frame's element.
    std::u16string qualifiedName(const Frame& frame) const;
    String* qualifiedNameString(const Frame& frame);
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
    // The decoded qualified names of the current tag's attributes (views into
    // the text, or into m_decodedNames for names with references).
    std::vector<std::u16string_view> m_attributeNames;
    std::vector<std::u16string> m_decodedNames;
    std::unordered_set<std::u16string_view> m_seen;
    // Prefixes declared by the current tag, with their declaration index.
    std::unordered_map<String*, uint32_t> m_declaredHere;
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
    // "xmlns:p" and "XMLNS:p" are different attributes that declare the same
    // prefix: the later one replaces the earlier, as on any element.
    auto [found, added] = m_declaredHere.try_emplace(prefix, frame.element->declarationCount());
    if (!added) {
        frame.element->setDeclarationAt(found->second, ns);
        m_scope[prefix].back() = ns;
        return;
    }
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
    m_open.push_back(Frame{root, m_defaultNamespace, 0});
    m_declaredHere.clear();
    declare(m_open.back(), empty, m_defaultNamespace);
    m_open.back().pushedPrefixes = 0;

    const XmlSettings& settings = m_xml.settings();
    for (;;) {
        XmlToken token = m_tokenizer.next();
        XmlElement* current = m_open.back().element;
        switch (token.type) {
        case XmlTokenType::End:
            if (m_open.size() > 1)
                return fail(XmlParseError::UnclosedElement, qualifiedNameString(m_open.back()));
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

std::u16string TreeBuilder::qualifiedName(const Frame& frame) const {
    std::u16string name;
    if (frame.nameNamespace)
        if (String* prefix = xmlPrefixOf(frame.nameNamespace); prefix && !prefix->isEmpty()) {
            name.assign(prefix->flatChars(), prefix->length());
            name.push_back(':');
        }
    String* local = frame.element->localName();
    name.append(local->flatChars(), local->length());
    return name;
}

String* TreeBuilder::qualifiedNameString(const Frame& frame) {
    std::u16string name = qualifiedName(frame);
    return makeString(name.data(), static_cast<uint32_t>(name.size()), false);
}

XmlParseResult TreeBuilder::startTag(const XmlToken& token) {
    const std::vector<XmlAttributeToken>& attributes = m_tokenizer.attributes();

    // Repeated qualified names, namespace declarations included, compared
    // as text (nothing is allocated before the check).
    m_attributeNames.clear();
    m_decodedNames.clear();
    m_decodedNames.reserve(attributes.size());
    for (const XmlAttributeToken& attribute : attributes) {
        uint32_t length;
        const char16_t* units = decode(attribute.name, &length);
        if (units == m_scratch.data()) {
            m_decodedNames.emplace_back(units, length);
            m_attributeNames.emplace_back(m_decodedNames.back());
        } else {
            m_attributeNames.emplace_back(units, length);
        }
    }
    for (const std::u16string_view& name : m_attributeNames)
        if (hasUnprintable(name))
            return fail(XmlParseError::MalformedElement,
                        makeString(name.data(), static_cast<uint32_t>(name.size()), false));
    const std::u16string_view* repeated = nullptr;
    if (m_attributeNames.size() <= kLinearDuplicateLimit) {
        for (size_t i = 1; i < m_attributeNames.size() && !repeated; ++i)
            for (size_t j = 0; j < i && !repeated; ++j)
                if (m_attributeNames[i] == m_attributeNames[j])
                    repeated = &m_attributeNames[i];
    } else {
        m_seen.clear();
        for (const std::u16string_view& name : m_attributeNames)
            if (!m_seen.insert(name).second) {
                repeated = &name;
                break;
            }
    }
    if (repeated)
        return fail(XmlParseError::DuplicateAttribute,
                    makeString(repeated->data(), static_cast<uint32_t>(repeated->size()), false));

    XmlElement* parent = m_open.back().element;
    String* qualified = internRange(token.range);
    if (hasUnprintable(std::u16string_view(qualified->flatChars(), qualified->length())))
        return fail(XmlParseError::MalformedElement, qualified);
    XmlElement* element = XmlElement::create(m_collector, qualified, nullptr);
    parent->appendChild(m_collector, element);
    m_open.push_back(Frame{element, nullptr, m_pushed.size()});

    // Declarations first, so the element's own names can use them.
    String* empty = m_xml.emptyString();
    m_declaredHere.clear();
    for (size_t i = 0; i < attributes.size(); ++i) {
        std::u16string_view name = m_attributeNames[i];
        if (!isXmlnsName(name))
            continue;
        String* prefix = empty;
        if (name.size() > 5 && name[5] == ':') {
            if (name.size() == 6)
                return fail(XmlParseError::NotQualifiedName, makeString(name.data(), 6, false));
            // A prefix holds no colon: names using it split at their first.
            if (name.find(u':', 6) != std::u16string_view::npos)
                return fail(XmlParseError::MalformedElement,
                            makeString(name.data(), static_cast<uint32_t>(name.size()), false));
            prefix = m_values.strings().intern(name.data() + 6, name.size() - 6);
        }
        String* uri = stringOfRange(attributes[i].value, false);
        Namespace* ns =
            Namespace::createWithPrefix(m_values, m_values.stringValue(prefix), uri, NamespaceKind::Public);
        declare(m_open.back(), prefix, ns);
    }

    // Splits a qualified name and resolves its prefix.
    String* xml = m_xml.xmlString();
    // interned: the qualified name already interned, or null.
    auto resolve = [&](std::u16string_view qualifiedText, String* interned, bool isAttribute, String** local,
                       Namespace** ns) -> XmlParseError {
        size_t colon = qualifiedText.find(u':');
        if (colon == std::u16string_view::npos) {
            *local = interned ? interned : m_values.strings().intern(qualifiedText.data(), qualifiedText.size());
            *ns = isAttribute ? nullptr : lookupPrefix(empty);
            return XmlParseError::None;
        }
        if (colon == 0)
            return XmlParseError::NotQualifiedName;
        // A second colon would be read as part of the prefix when the name
        // prints with another prefix, or with none.
        if (colon + 1 == qualifiedText.size() || qualifiedText.find(u':', colon + 1) != std::u16string_view::npos)
            return XmlParseError::MalformedElement;
        String* prefix = m_values.strings().intern(qualifiedText.data(), colon);
        *ns = lookupPrefix(prefix);
        if (!*ns) {
            if (prefix != xml)
                return XmlParseError::UnboundPrefix;
            *ns = m_xml.xmlNamespace();
        }
        *local = m_values.strings().intern(qualifiedText.data() + colon + 1, qualifiedText.size() - colon - 1);
        return XmlParseError::None;
    };

    String* local = nullptr;
    Namespace* ns = nullptr;
    std::u16string_view elementName(qualified->flatChars(), qualified->length());
    if (XmlParseError error = resolve(elementName, qualified, false, &local, &ns); error != XmlParseError::None)
        return fail(error, qualified);
    element->setName(local, ns);
    m_open.back().nameNamespace = ns;

    for (size_t i = 0; i < attributes.size(); ++i) {
        std::u16string_view name = m_attributeNames[i];
        if (isXmlnsName(name))
            continue;
        String* attributeLocal = nullptr;
        Namespace* attributeNs = nullptr;
        if (XmlParseError error = resolve(name, nullptr, true, &attributeLocal, &attributeNs); error != XmlParseError::None)
            return fail(error, makeString(name.data(), static_cast<uint32_t>(name.size()), false));
        String* value = stringOfRange(attributes[i].value, false);
        element->addAttribute(m_collector, XmlNode::createLeaf(m_collector, XmlNodeKind::Attribute, attributeLocal,
                                                               attributeNs, value));
    }

    if (token.empty) {
        // Closed at once: its declarations leave the scope again.
        while (m_pushed.size() > m_open.back().pushedPrefixes) {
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
    uint32_t length;
    const char16_t* units = decode(token.range, &length);
    std::u16string_view name(units, length);
    // prefix:local as in the start tag, or the bare local name when the
    // element is in the default namespace.
    bool matches = false;
    String* local = frame.element->localName();
    std::u16string_view localText(local->flatChars(), local->length());
    String* prefix = frame.nameNamespace ? xmlPrefixOf(frame.nameNamespace) : nullptr;
    if (prefix && !prefix->isEmpty()) {
        matches = name.size() == prefix->length() + 1 + localText.size() &&
                  name.substr(0, prefix->length()) == std::u16string_view(prefix->flatChars(), prefix->length()) &&
                  name[prefix->length()] == ':' && name.substr(prefix->length() + 1) == localText;
    } else {
        matches = name == localText;
    }
    if (!matches && name == localText) {
        String* uri = frame.element->nameUri();
        matches = (uri ? uri : m_xml.emptyString()) == m_defaultNamespace->uri();
    }
    if (!matches)
        return fail(XmlParseError::UnclosedElement, qualifiedNameString(frame));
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
