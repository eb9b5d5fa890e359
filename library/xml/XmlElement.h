// XmlElement: an element node, with its attributes, namespace declarations,
// children and notification function.
//
// Fields after XmlNode's:
//   m_singleChild   the only child, when the element has exactly one and no
//                   child array has been made yet
//   m_children      the child array (XmlNodeArray) once a second child came;
//                   from then on the children live there, even if fewer
//                   remain. At most one of the two forms is in use.
//   m_attributes    attribute nodes (XmlNodeArray), null until the first one
//   m_declarations  namespace declarations (XmlNamespaceArray), null until
//                   the first one
//   m_notification  the notification function (a tagged value; 0 for none)
//
// Invariant: every node reachable through the children or attributes has
// this element as its parent, and no node is in two places. The structural
// operations below keep it: they set the parent of what they insert, clear
// it on what they remove, and detach an inserted node from its old parent
// first. They do not check for cycles (making an element its own
// descendant); the caller tests that with isSelfOrAncestorOf first.
//
// Operations that take a Collector& may allocate; they raise Error 1000 when
// the collector cannot.
#pragma once

#include "library/xml/XmlNamespaceArray.h"
#include "library/xml/XmlNode.h"
#include "library/xml/XmlNodeArray.h"
#include "memory/TaggedMember.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class XmlElement final : public XmlNode {
public:
    XmlElement() noexcept : XmlNode(XmlNodeKind::Element) {}

    // A new detached element with no attributes, declarations or children.
    static XmlElement* create(Collector& collector, String* localName, Namespace* ns);

    // ---- children ---------------------------------------------------------
    uint32_t childCount() const;
    XmlNode* childAt(uint32_t index) const;
    // Position of child among the children, or -1.
    int64_t indexOfChild(const XmlNode* child) const;
    // Inserts count nodes at index (clamped to childCount()), in order. Each
    // node is first removed from its current parent; when that is this
    // element and the node stood before index, index moves with its
    // neighbours. A node listed twice goes in once, at its last place. The
    // nodes must be reachable (the stack, or collected memory) for the call.
    void insertChildren(Collector& collector, uint32_t index, XmlNode* const* nodes, uint32_t count);
    void insertChild(Collector& collector, uint32_t index, XmlNode* node) { insertChildren(collector, index, &node, 1); }
    void appendChild(Collector& collector, XmlNode* node) { insertChildren(collector, childCount(), &node, 1); }
    // Replaces the child at index with node (detached from its old parent);
    // the old child is detached.
    void replaceChildAt(uint32_t index, XmlNode* node);
    // Removes and detaches the child at index; returns it.
    XmlNode* removeChildAt(uint32_t index);
    void removeAllChildren();

    // ---- attributes -------------------------------------------------------
    uint32_t attributeCount() const { return m_attributes ? m_attributes->count() : 0; }
    XmlNode* attributeAt(uint32_t index) const { return m_attributes->at(index); }
    // The attribute with the local name and URI (null URI: public), or null.
    XmlNode* findAttribute(String* localName, String* uri) const;
    // Appends an attribute node (kind Attribute) and makes this its parent.
    void addAttribute(Collector& collector, XmlNode* attribute);
    XmlNode* removeAttributeAt(uint32_t index);

    // ---- namespace declarations ------------------------------------------
    uint32_t declarationCount() const { return m_declarations ? m_declarations->count() : 0; }
    Namespace* declarationAt(uint32_t index) const { return m_declarations->at(index); }
    // Adds the declaration as it stands: a declaration with the same prefix
    // is replaced. A namespace whose prefix is undefined is not a
    // declaration and is ignored. (The script layer applies its own rules
    // for names that use a replaced prefix before calling this.)
    void addDeclaration(Collector& collector, Namespace* ns);
    // Appends without looking for one with the same prefix (the parser has
    // already rejected repeated declarations).
    void appendDeclaration(Collector& collector, Namespace* ns);
    void removeDeclarationAt(uint32_t index);
    void setDeclarationAt(uint32_t index, Namespace* ns) { m_declarations->set(index, ns); }
    // The declaration of this element with that prefix text, or -1.
    int64_t indexOfDeclaration(const String* prefix) const;

    // ---- notification -----------------------------------------------------
    TaggedValue notification() const { return m_notification.raw(); }
    void setNotification(TaggedValue function) { m_notification = function; }

    // True when this element is node or one of node's ancestors (inserting
    // this element under node would make a cycle). Walks node's parents.
    bool isSelfOrAncestorOf(const XmlNode* node) const;

private:
    // Makes room for `extra` more children; converts the single form.
    void reserveChildren(Collector& collector, uint32_t extra);
    void detach(XmlNode* node);
    void insertOne(Collector& collector, uint32_t index, XmlNode* node);

    GCMember<XmlNode> m_singleChild;
    GCMember<XmlNodeArray> m_children;
    GCMember<XmlNodeArray> m_attributes;
    GCMember<XmlNamespaceArray> m_declarations;
    TaggedMember m_notification;
};

// Prefix texts of namespaces: the string, or null for an undefined prefix.
String* xmlPrefixOf(const Namespace* ns);

} // namespace korvex
