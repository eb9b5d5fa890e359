// XmlNode: one node of the XML tree, in collected memory.
//
// Fields after the object header (vtable):
//   m_kind       the XmlNodeKind (a bit, so groups of kinds test with one AND)
//   m_parent     the element holding the node, or null (uncounted: nodes are
//                traced, not counted)
//   m_localName  the interned local name; null for text, CDATA and comment
//                nodes, which have no name
//   m_namespace  the namespace of the name; null for the public (empty)
//                namespace, so a name in no namespace costs no allocation.
//                A namespace whose URI is empty is always stored as null.
//   m_value      leaf nodes: the attribute value, text, comment text or
//                processing-instruction data; unused by elements
//
// Elements are XmlElement, which adds attributes, declarations and children.
// A node is owned by its parent's lists; m_parent is the back reference and
// is set and cleared only by XmlElement's structural operations.
#pragma once

#include "memory/GCFinalizedObject.h"
#include "memory/GCMember.h"
#include "memory/RCMember.h"
#include "objects/Namespace.h"
#include "values/String.h"

#include <cstdint>

namespace korvex {

class Collector;
class XmlElement;

enum class XmlNodeKind : uint8_t {
    Attribute = 2,
    Text = 4,
    CData = 8,
    Comment = 16,
    ProcessingInstruction = 32,
    Element = 64,
};

// Masks for groups of kinds.
inline constexpr uint32_t kXmlTextKinds = 4 | 8;
inline constexpr uint32_t kXmlLeafKinds = 2 | 4 | 8 | 16 | 32;
inline constexpr uint32_t kXmlNamelessKinds = 4 | 8 | 16;

class XmlNode : public GCFinalizedObject {
public:
    explicit XmlNode(XmlNodeKind kind) noexcept : m_kind(kind) {}

    // A new detached leaf node (attribute, text, CDATA, comment or processing
    // instruction). Raises Error 1000 when the collector cannot allocate.
    static XmlNode* createLeaf(Collector& collector, XmlNodeKind kind, String* localName, Namespace* ns,
                               String* value);

    XmlNodeKind kind() const { return m_kind; }
    bool isKindIn(uint32_t mask) const { return (static_cast<uint32_t>(m_kind) & mask) != 0; }
    bool isElement() const { return m_kind == XmlNodeKind::Element; }
    XmlElement* asElement() { return isElement() ? reinterpret_cast<XmlElement*>(this) : nullptr; }

    XmlElement* parent() const { return m_parent.get(); }
    // Position among the parent's children; -1 without a parent and for
    // attributes. Linear in the number of siblings.
    int64_t childIndex() const;

    bool hasName() const { return m_localName.get() != nullptr; }
    String* localName() const { return m_localName.get(); }
    // Null for the public namespace.
    Namespace* nameNamespace() const { return m_namespace.get(); }
    // The URI of the name; null when it is in the public namespace.
    String* nameUri() const { return m_namespace ? m_namespace->uri() : nullptr; }
    // localName must be interned (names compare by identity).
    void setName(String* localName, Namespace* ns);
    // Both nameless, or the same local name and URI.
    static bool sameName(const XmlNode* a, const XmlNode* b);

    String* value() const { return m_value.get(); }
    void setValue(String* value) { m_value = value; }

protected:
    friend class XmlElement;
    void setParent(XmlElement* parent) { m_parent = parent; }

private:
    XmlNodeKind m_kind;
    GCMember<XmlElement> m_parent;
    RCMember<String> m_localName;
    RCMember<Namespace> m_namespace;
    RCMember<String> m_value;
};

} // namespace korvex
