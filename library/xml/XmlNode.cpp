/*
 * Creates leaf nodes and compares names; setName reduces a namespace with an empty URI to null,
 * and sameName relies on that when it matches URIs by pointer.
 */
#include "library/xml/XmlNode.h"

#include "library/xml/XmlElement.h"
#include "memory/Collector.h"
#include "values/ValueErrors.h"

namespace korvex {

XmlNode* XmlNode::createLeaf(Collector& collector, XmlNodeKind kind, String* localName, Namespace* ns,
                             String* value) {
    XmlNode* node = collector.alloc<XmlNode>(kAllocZero | kAllocPointers, kind);
    if (!node)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    node->setName(localName, ns);
    node->m_value = value;
    return node;
}

void XmlNode::setName(String* localName, Namespace* ns) {
    m_localName = localName;
    m_namespace = ns && !ns->uri()->isEmpty() ? ns : nullptr;
}

int64_t XmlNode::childIndex() const {
    // An attribute has a parent too, but sits in a separate list from the children.
    if (!parent() || m_kind == XmlNodeKind::Attribute)
        return -1;
    return parent()->indexOfChild(this);
}

bool XmlNode::sameName(const XmlNode* a, const XmlNode* b) {
    String* aName = a->localName();
    String* bName = b->localName();
    // A nameless node never matches a named one; two nameless nodes match whatever their kinds or
    // values.
    if (!aName || !bName)
        return !aName && !bName;
    String* aUri = a->nameUri();
    String* bUri = b->nameUri();
    // URIs are interned, so they compare by identity.
    return aUri == bUri && (aName == bName || String::equals(aName, bName));
}

} // namespace korvex
