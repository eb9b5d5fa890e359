/*
 * Turns a node or a list of nodes into XML text, and gives the plain text of nodes with simple
 * content. A Writer gathers the output in one string and walks the tree with its own stack of
 * frames, so deep trees use heap and not call stack. open() settles the prefixes an element needs
 * before it prints the start tag; close() prints the end tag and then drops the element's
 * bindings, so the entry table fits the elements still open. Errors leave by a long jump, so
 * storage a Writer holds at that moment must be a member that fail() empties.
 */
#include "library/xml/XmlSerializer.h"

#include "library/xml/XmlElement.h"
#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlTree.h"
#include "memory/Collector.h"
#include "values/String.h"
#include "values/ValueErrors.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// Null reads as empty text, which is also the key of the default namespace in m_byPrefix.
std::u16string textOf(String* s) {
    if (!s)
        return std::u16string();
    return std::u16string(s->flatChars(), s->length());
}

class Writer {
public:
    explicit Writer(XmlRuntime& xml) : m_xml(xml), m_settings(xml.settings()) {
        // The prefix xml is bound without a declaration, and no other prefix
        // may be bound to its namespace.
        push(u"xml", xml.xmlNamespace()->uri(), false);
    }

    void node(XmlNode* top, int32_t indent, bool includeChildren);
    void raw(const char16_t* units, size_t length) {
        reserve(length);
        m_out.append(units, length);
    }
    void ascii(const char* text) {
        while (*text)
            put(static_cast<char16_t>(*text++));
    }
    void put(char16_t c) {
        reserve(1);
        m_out.push_back(c);
    }
    String* finish();

private:
    // Error 1000 from inside the writer: the script exception is a long
    // jump that runs no destructor, so every container gives its memory
    // back first.
    [[noreturn]] void fail();
    // One prefix binding. Entries are added and removed as a stack; frames and both maps refer to
    // them by index, which stays valid until popTo() removes the entry.
    struct Entry {
        std::u16string prefix;
        String* uri;        // interned; the empty string for no namespace
        bool alive;         // the binding of its prefix in force
        bool undeclares;    // xmlns="" put back over a default namespace
    };
    // An element whose start tag is written and whose end tag is still due. entryMark and
    // prefixHint hold the state from before its own bindings, so close() can put it back.
    struct Frame {
        XmlElement* element;
        uint32_t next;
        int32_t indent;
        // True when the children go on lines of their own; in pretty mode the end tag then gets
        // its own line too.
        bool indented;
        size_t entryMark;
        uint64_t prefixHint;
        int64_t nameEntry;  // entry whose prefix the name printed with, or -1
    };

    void reserve(size_t n) {
        if (m_out.size() + n > m_limit)
            grow(n);
    }
    // Past the first kIndentationCheckAt units: the indentation check, then
    // the limit of a String's length.
    void grow(size_t n) {
        // The limit is raised once, so the indentation walk runs at most once per Writer. A later
        // call finds the limit already at kMaxLength and goes straight to fail().
        if (m_limit < String::kMaxLength) {
            m_limit = String::kMaxLength;
            if (m_top && m_settings.pretty() && m_settings.prettyIndent > 0)
                checkIndentation();
            if (m_out.size() + n <= m_limit)
                return;
        }
        fail();
    }
    void spaces(int32_t n) {
        if (n <= 0)
            return;
        reserve(static_cast<size_t>(n));
        m_out.append(static_cast<size_t>(n), u' ');
    }
    // Pretty printing indents each line by its depth, so deep trees print to
    // text that grows with the square of the depth. Once the text is long,
    // the spaces the node being printed needs are counted (a walk without
    // writing): when they alone would make the result longer than a String
    // can hold, Error 1000 is raised at once instead of after building
    // gigabytes of text.
    void checkIndentation();
    void escapedContent(String* value, bool trim);
    void escapedAttribute(String* value);
    void leaf(XmlNode* node);

    // Namespace entries.
    String* uriOf(const XmlNode* node) const {
        // Null and empty both mean no namespace. Giving them one interned string lets m_byUri and
        // the comparisons work on pointers.
        String* uri = node->nameUri();
        return uri ? uri : m_xml.emptyString();
    }
    int64_t bindingOf(const std::u16string& prefix) const {
        // popTo() leaves emptied lists in the map, so a prefix that is found may still have no
        // binding.
        auto found = m_byPrefix.find(prefix);
        return found == m_byPrefix.end() || found->second.empty() ? -1 : static_cast<int64_t>(found->second.back());
    }
    uint32_t push(std::u16string prefix, String* uri, bool undeclares);
    void popTo(size_t mark);
    void declare(const Namespace* ns);
    // The entry the name of node prints with (adding one when needed), or -1
    // for no prefix.
    int64_t nameEntry(const XmlNode* node, bool attribute);
    uint32_t generate(String* uri);
    void writeName(int64_t entry, const XmlNode* node) {
        if (entry >= 0 && !m_entries[static_cast<size_t>(entry)].prefix.empty()) {
            const std::u16string& prefix = m_entries[static_cast<size_t>(entry)].prefix;
            raw(prefix.data(), prefix.size());
            put(':');
        }
        String* local = node->localName();
        raw(local->flatChars(), local->length());
    }

    // Opens an element: its entries, the start tag; false when it is complete.
    bool open(XmlElement* element, int32_t indent, bool top, bool includeChildren);
    void close(Frame& frame);

    XmlRuntime& m_xml;
    const XmlSettings& m_settings;
    std::u16string m_out;
    std::vector<Entry> m_entries;
    std::unordered_map<std::u16string, std::vector<uint32_t>> m_byPrefix;
    std::unordered_map<String*, std::vector<uint32_t>> m_byUri;
    std::vector<Frame> m_stack;
    // A member because fail() must be able to free it. Calls of open() never nest, so one buffer
    // serves each element in turn.
    std::vector<int64_t> m_attributeEntries;
    uint64_t m_prefixHint = 0;
    // The top node being printed, for checkIndentation.
    XmlNode* m_top = nullptr;
    int32_t m_topIndent = 0;
    bool m_topIncludesChildren = true;
    size_t m_limit = kIndentationCheckAt;
    static constexpr size_t kIndentationCheckAt = size_t{1} << 24;
};

void Writer::checkIndentation() {
    uint64_t step = static_cast<uint64_t>(m_settings.prettyIndent);
    uint64_t indent = static_cast<uint64_t>(std::max(m_topIndent, 0));
    uint64_t total = indent;
    auto tooLong = [&total] { return total > String::kMaxLength; };
    if (m_top->isElement() && m_topIncludesChildren && !tooLong()) {
        std::vector<std::pair<XmlElement*, uint64_t>> open{{m_top->asElement(), indent}};
        while (!open.empty() && !tooLong()) {
            auto [element, at] = open.back();
            open.pop_back();
            uint32_t children = element->childCount();
            // Only elements whose children go on lines of their own indent.
            if (children == 0 || (children == 1 && element->childAt(0)->isKindIn(kXmlTextKinds)))
                continue;
            // at and step are each at most kMaxLength here, so nothing wraps.
            uint64_t childIndent = at + step;
            // One indent for each child's line plus one for this element's end tag: at 2, step 2
            // and three children add 3 * 4 + 2 = 14. The indent of the start tag was counted with
            // the parent, or in the first value of total for the top node.
            total += children * childIndent + at;
            for (uint32_t i = 0; i < children; ++i)
                if (XmlElement* child = element->childAt(i)->asElement())
                    open.emplace_back(child, childIndent);
        }
    }
    // This must stay outside the block above: the vector there is destroyed by now, while a raise
    // from inside the block would jump past its destructor.
    if (tooLong())
        fail();
}

void Writer::escapedContent(String* value, bool trim) {
    const char16_t* units = value->flatChars();
    uint32_t start = 0;
    uint32_t end = value->length();
    // Text that is all white space ends with start equal to end and prints nothing; the second
    // loop stops at start, so it cannot run below it.
    if (trim) {
        auto space = [](char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (start < end && space(units[start]))
            ++start;
        while (end > start && space(units[end - 1]))
            --end;
    }
    // run marks the first unit not yet written, so plain stretches are copied in one piece. For
    // "a<b" the loop writes "a" and "&lt;" and sets run to 2, and the last call writes "b".
    uint32_t run = start;
    for (uint32_t i = start; i < end; ++i) {
        const char* replacement = nullptr;
        switch (units[i]) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        default:
            continue;
        }
        raw(units + run, i - run);
        ascii(replacement);
        run = i + 1;
    }
    raw(units + run, end - run);
}

// Tab, line feed and carriage return go out as references because an XML reader turns the bare
// characters in an attribute value into spaces. The apostrophe can stay as it is, since values are
// written between double quotes.
void Writer::escapedAttribute(String* value) {
    const char16_t* units = value->flatChars();
    uint32_t end = value->length();
    uint32_t run = 0;
    for (uint32_t i = 0; i < end; ++i) {
        const char* replacement = nullptr;
        switch (units[i]) {
        case '\t':
            replacement = "&#x9;";
            break;
        case '\n':
            replacement = "&#xA;";
            break;
        case '\r':
            replacement = "&#xD;";
            break;
        case '"':
            replacement = "&quot;";
            break;
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        default:
            continue;
        }
        raw(units + run, i - run);
        ascii(replacement);
        run = i + 1;
    }
    raw(units + run, end - run);
}

// Pretty printing trims plain text here; CDATA, comments and instructions keep their value unit
// for unit. An attribute printed on its own gives just its escaped value, without name or quotes.
void Writer::leaf(XmlNode* node) {
    String* value = node->value() ? node->value() : m_xml.emptyString();
    switch (node->kind()) {
    case XmlNodeKind::Text:
        escapedContent(value, m_settings.pretty());
        break;
    case XmlNodeKind::CData:
        ascii("<![CDATA[");
        raw(value->flatChars(), value->length());
        ascii("]]>");
        break;
    case XmlNodeKind::Comment:
        ascii("<!--");
        raw(value->flatChars(), value->length());
        ascii("-->");
        break;
    case XmlNodeKind::ProcessingInstruction:
        ascii("<?");
        if (String* name = node->localName(); name && !name->isEmpty()) {
            raw(name->flatChars(), name->length());
            // No space before an empty value: "<?xml ?>" would read back as
            // the XML declaration, "<?xml?>" as this instruction.
            if (!value->isEmpty())
                put(' ');
        }
        raw(value->flatChars(), value->length());
        ascii("?>");
        break;
    case XmlNodeKind::Attribute:
        escapedAttribute(value);
        break;
    case XmlNodeKind::Element:
        break;
    }
}

uint32_t Writer::push(std::u16string prefix, String* uri, bool undeclares) {
    uint32_t index = static_cast<uint32_t>(m_entries.size());
    // The lookup copies prefix into the map as its key, so it has to come before the move into the
    // entry below. The older binding of the same prefix is only marked as hidden, and popTo()
    // brings it back.
    std::vector<uint32_t>& bound = m_byPrefix[prefix];
    if (!bound.empty())
        m_entries[bound.back()].alive = false;
    bound.push_back(index);
    m_byUri[uri].push_back(index);
    m_entries.push_back(Entry{std::move(prefix), uri, true, undeclares});
    return index;
}

void Writer::popTo(size_t mark) {
    // Entries leave in the reverse of the order they came, so the last index in each of the two
    // lists is the one being removed. The entry itself goes last because its prefix and uri are
    // still needed to find those lists.
    while (m_entries.size() > mark) {
        Entry& entry = m_entries.back();
        std::vector<uint32_t>& bound = m_byPrefix[entry.prefix];
        bound.pop_back();
        if (!bound.empty())
            m_entries[bound.back()].alive = true;
        m_byUri[entry.uri].pop_back();
        m_entries.pop_back();
    }
}

void Writer::declare(const Namespace* ns) {
    std::u16string prefix = textOf(xmlPrefixOf(ns));
    // A prefix already bound to the same URI adds nothing, so a child that repeats its parent's
    // declaration prints none. This also keeps the xml prefix from being declared, as the
    // constructor has bound it.
    int64_t bound = bindingOf(prefix);
    if (bound >= 0 && m_entries[static_cast<size_t>(bound)].uri == ns->uri())
        return;
    // xmlns="" is written only where it undoes a default namespace in force.
    bool undeclares = bound >= 0 && prefix.empty() && ns->uri()->isEmpty();
    push(std::move(prefix), ns->uri(), undeclares);
}

uint32_t Writer::generate(String* uri) {
    char16_t units[16];
    // A prefix in use is skipped, whatever it is bound to. That includes "xml", which the sequence
    // reaches at n = 15871 and which the constructor keeps bound.
    for (uint64_t n = m_prefixHint;; ++n) {
        std::u16string prefix(units, XmlSerializer::generatedPrefix(n, units));
        if (bindingOf(prefix) < 0) {
            // Within one element's subtree the prefixes in use only grow, so
            // the search goes on from here next time.
            m_prefixHint = n + 1;
            return push(std::move(prefix), uri, false);
        }
    }
}

// May add a binding, so open() has to call this for the element and its attributes before it
// prints anything. The index returned is what writeName() takes.
int64_t Writer::nameEntry(const XmlNode* node, bool attribute) {
    String* uri = uriOf(node);
    if (uri->isEmpty()) {
        if (attribute)
            return -1;
        // No namespace: unprefixed, undoing a default namespace in force.
        int64_t bound = bindingOf(std::u16string());
        if (bound >= 0 && !m_entries[static_cast<size_t>(bound)].uri->isEmpty())
            return push(std::u16string(), uri, true);
        return -1;
    }
    // The oldest binding still in force wins: with p outside and q inside both bound to one URI,
    // the name prints with p. Hidden entries are passed over, since their prefix now means
    // something else.
    auto found = m_byUri.find(uri);
    if (found != m_byUri.end())
        for (uint32_t index : found->second) {
            const Entry& entry = m_entries[index];
            // Unprefixed attributes are in no namespace, so they need a prefix.
            if (entry.alive && !(attribute && entry.prefix.empty()))
                return index;
        }
    // An element can take the default namespace while no default is bound. If one is bound to
    // another URI, the element gets a generated prefix and the default stays as it is.
    if (!attribute && bindingOf(std::u16string()) < 0)
        return push(std::u16string(), uri, false);
    return generate(uri);
}

bool Writer::open(XmlElement* element, int32_t indent, bool top, bool includeChildren) {
    // The mark and the hint are read before any binding is added, so going back to them undoes all
    // that this element brings in.
    Frame frame{element, 0, indent, false, m_entries.size(), m_prefixHint, -1};
    if (top) {
        // Everything in scope at the node, nearest declaration of each prefix.
        XmlTree::forEachInScopeNamespace(element, [this](Namespace* ns) { declare(ns); });
    } else {
        for (uint32_t i = 0; i < element->declarationCount(); ++i)
            declare(element->declarationAt(i));
    }
    // The element's name comes before the attributes. Those can only add generated prefixes that
    // were not in use, so they never hide the binding chosen here.
    frame.nameEntry = nameEntry(element, false);
    uint32_t attributes = element->attributeCount();
    std::vector<int64_t>& attributeEntries = m_attributeEntries;
    attributeEntries.clear();
    for (uint32_t i = 0; i < attributes; ++i)
        attributeEntries.push_back(nameEntry(element->attributeAt(i), true));

    put('<');
    writeName(frame.nameEntry, element);
    for (uint32_t i = 0; i < attributes; ++i) {
        XmlNode* attribute = element->attributeAt(i);
        put(' ');
        writeName(attributeEntries[i], attribute);
        ascii("=\"");
        escapedAttribute(attribute->value() ? attribute->value() : m_xml.emptyString());
        put('"');
    }
    // Prints the bindings added for this element, generated ones included. Hidden entries are
    // skipped so that no prefix is declared twice: if the element declares a default namespace but
    // is itself in none, the first entry is hidden and only xmlns="" is written.
    for (size_t i = frame.entryMark; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (!entry.alive || (entry.uri->isEmpty() && !entry.undeclares))
            continue;
        ascii(" xmlns");
        if (!entry.prefix.empty()) {
            put(':');
            raw(entry.prefix.data(), entry.prefix.size());
        }
        ascii("=\"");
        escapedAttribute(entry.uri);
        put('"');
    }

    uint32_t children = element->childCount();
    // No frame is pushed for an element without children, so its bindings are dropped here and not
    // in close().
    if (children == 0) {
        ascii("/>");
        popTo(frame.entryMark);
        m_prefixHint = frame.prefixHint;
        return false;
    }
    put('>');
    // Children left out still give a start and an end tag, as in <a></a>, so the result differs
    // from an empty element's <a/>.
    if (!includeChildren) {
        frame.indented = false;
        close(frame);
        return false;
    }
    // A single text or CDATA child stays on the line of its tags, as in <a>text</a>. Any other
    // content is put on separate lines when printing is pretty.
    frame.indented = children > 1 || !element->childAt(0)->isKindIn(kXmlTextKinds);
    m_stack.push_back(frame);
    return true;
}

void Writer::close(Frame& frame) {
    if (m_settings.pretty() && frame.indented) {
        put('\n');
        spaces(frame.indent);
    }
    ascii("</");
    // The name must be written before popTo(), because nameEntry may point at one of the entries
    // it removes.
    writeName(frame.nameEntry, frame.element);
    put('>');
    popTo(frame.entryMark);
    m_prefixHint = frame.prefixHint;
}

// May be called again on the same Writer: the text goes on from where it was, while the bindings
// are back to the xml prefix alone after each node.
void Writer::node(XmlNode* top, int32_t indent, bool includeChildren) {
    bool pretty = m_settings.pretty();
    m_top = top;
    m_topIndent = indent;
    m_topIncludesChildren = includeChildren;
    if (pretty)
        spaces(indent);
    if (!top->isElement()) {
        leaf(top);
        return;
    }
    if (!open(top->asElement(), indent, true, includeChildren))
        return;
    while (!m_stack.empty()) {
        Frame& frame = m_stack.back();
        if (frame.next == frame.element->childCount()) {
            // Copied because pop_back() ends the life of the frame that the reference names.
            Frame done = frame;
            m_stack.pop_back();
            close(done);
            continue;
        }
        // next moves on before the child is opened: open() may push a frame and move the whole
        // stack, so the reference must not be used after that call.
        XmlNode* child = frame.element->childAt(frame.next++);
        bool indented = pretty && frame.indented;
        int32_t childIndent = indented ? frame.indent + m_settings.prettyIndent : 0;
        if (indented)
            put('\n');
        if (pretty)
            spaces(childIndent);
        if (child->isElement())
            open(child->asElement(), childIndent, false, true);
        else
            leaf(child);
    }
}

String* Writer::finish() {
    String* result = String::fromUtf16(m_xml.collector(), m_out.data(), m_out.size());
    if (!result)
        fail();
    return result;
}

void Writer::fail() {
    // Swapping with an empty container gives the memory back, where clear() could keep it. A new
    // container member of Writer needs a line here as well.
    std::u16string().swap(m_out);
    std::vector<Entry>().swap(m_entries);
    std::unordered_map<std::u16string, std::vector<uint32_t>>().swap(m_byPrefix);
    std::unordered_map<String*, std::vector<uint32_t>>().swap(m_byUri);
    std::vector<Frame>().swap(m_stack);
    std::vector<int64_t>().swap(m_attributeEntries);
    ValueErrors::raise(ValueErrors::kOutOfMemory);
}

} // namespace

size_t XmlSerializer::generatedPrefix(uint64_t n, char16_t* out) {
    // Lengths 3, 4, ...: n counts through all prefixes of one length before
    // the next.
    size_t length = 3;
    uint64_t block = 26 * 26 * 26;
    // Each round takes off the prefixes of one length: n = 17576 is 26 * 26 * 26, so it becomes 0
    // at length 4 and gives "aaaa". Stopping at 13 keeps block within 64 bits, and out needs room
    // for 13 units.
    while (n >= block && length < 13) {
        n -= block;
        ++length;
        block *= 26;
    }
    // Writes n in base 26 from the last letter back, with "a" as zero: 0 gives "aaa", 1 gives
    // "aab" and 27 gives "abb".
    for (size_t i = length; i > 0; --i) {
        out[i - 1] = static_cast<char16_t>(u'a' + n % 26);
        n /= 26;
    }
    return length;
}

// Looks at direct children only, and only for elements: an element holding text and a comment is
// still simple, and so is an empty one.
bool XmlSerializer::hasSimpleContent(const XmlNode* node) {
    if (node->isKindIn(static_cast<uint32_t>(XmlNodeKind::Comment) |
                       static_cast<uint32_t>(XmlNodeKind::ProcessingInstruction)))
        return false;
    if (!node->isElement())
        return true;
    const XmlElement* element = reinterpret_cast<const XmlElement*>(node);
    for (uint32_t i = 0; i < element->childCount(); ++i)
        if (element->childAt(i)->isElement())
            return false;
    return true;
}

String* XmlSerializer::toXmlString(XmlRuntime& xml, XmlNode* node, int32_t indent, bool includeChildren) {
    Writer writer(xml);
    writer.node(node, indent, includeChildren);
    return writer.finish();
}

// One Writer serves the whole list, so the length limit covers the joined text. Line feeds go
// between items and not after the last; an empty list gives empty text.
String* XmlSerializer::listToXmlString(XmlRuntime& xml, XmlNode* const* items, size_t count) {
    Writer writer(xml);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            writer.put('\n');
        writer.node(items[i], 0, true);
    }
    return writer.finish();
}

String* XmlSerializer::toString(XmlRuntime& xml, XmlNode* node) {
    // Text and attribute values are returned as stored, without escaping or trimming, unlike the
    // output of toXmlString().
    if (node->isKindIn(static_cast<uint32_t>(XmlNodeKind::Attribute) | kXmlTextKinds))
        return node->value() ? node->value() : xml.emptyString();
    if (!node->isElement() || !hasSimpleContent(node))
        return toXmlString(xml, node);
    XmlElement* element = node->asElement();
    uint32_t count = element->childCount();
    if (count == 1 && element->childAt(0)->isKindIn(kXmlTextKinds))
        return element->childAt(0)->value();
    // Joins the text and CDATA children unescaped and passes over comments and instructions: "a",
    // a comment and "b" give "ab". With no children the result is empty.
    Writer writer(xml);
    for (uint32_t i = 0; i < count; ++i) {
        XmlNode* child = element->childAt(i);
        if (child->isKindIn(kXmlTextKinds) && child->value())
            writer.raw(child->value()->flatChars(), child->value()->length());
    }
    return writer.finish();
}

} // namespace korvex
