/*
 * Maintains the tree links of an XML element: its ordered children, its attributes and its
 * namespace declarations. Children have two forms, a lone pointer in m_singleChild or an array in
 * m_children, and reserveChildren switches from the first to the second. Insertion detaches a node
 * from its old parent, corrects the index, makes room, and then sets both the slot and the parent
 * pointer. Removal undoes both sides, so a list and the parent pointers of its nodes have to
 * change together.
 */
#include "library/xml/XmlElement.h"

#include "memory/Collector.h"
#include "values/ValueErrors.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace korvex {

namespace {

XmlNodeArray* newNodeArray(Collector& collector, uint32_t capacity) {
    XmlNodeArray* array = XmlNodeArray::create(collector, capacity);
    if (!array)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return array;
}

// Capacity for at least `needed` slots, growing by half again.
uint32_t grownCapacity(uint32_t current, uint64_t needed) {
    // From capacity 4 with 5 needed this gives 6; from 1 with 2 needed it gives 2. Capacities stay
    // at or below 0x7FFFFFFF, so adding the half cannot overflow 32 bits.
    uint64_t capacity = std::max<uint64_t>(current + current / 2, needed);
    if (needed > 0x7FFFFFFFu)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return static_cast<uint32_t>(std::min<uint64_t>(capacity, 0x7FFFFFFFu));
}

} // namespace

String* xmlPrefixOf(const Namespace* ns) {
    TaggedValue prefix = ns->prefix();
    // Null means the prefix is not a string; an empty string is still a prefix and comes back as a
    // String.
    return isString(prefix) ? pointerOf<String>(prefix) : nullptr;
}

XmlElement* XmlElement::create(Collector& collector, String* localName, Namespace* ns) {
    XmlElement* element = collector.alloc<XmlElement>(kAllocZero | kAllocPointers);
    if (!element)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    element->setName(localName, ns);
    return element;
}

uint32_t XmlElement::childCount() const {
    // Once the array exists it alone is consulted, even when it holds one child or none; nothing
    // here goes back to the single form.
    if (m_children)
        return m_children->count();
    return m_singleChild ? 1 : 0;
}

XmlNode* XmlElement::childAt(uint32_t index) const {
    if (m_children)
        return m_children->at(index);
    // The single form ignores the index, so callers must keep it below childCount().
    return m_singleChild.get();
}

int64_t XmlElement::indexOfChild(const XmlNode* child) const {
    // The parent test avoids a scan for foreign nodes. Passing it does not prove a hit: an
    // attribute also has this element as its parent but is not among the children, and then the
    // scan ends in -1.
    if (!child || child->parent() != this)
        return -1;
    uint32_t count = childCount();
    for (uint32_t i = 0; i < count; ++i)
        if (childAt(i) == child)
            return i;
    return -1;
}

// Makes room without changing the child count. An empty element asked for one more gets no array,
// so callers must handle that case through m_singleChild before they touch m_children.
void XmlElement::reserveChildren(Collector& collector, uint32_t extra) {
    uint32_t count = childCount();
    uint64_t needed = uint64_t{count} + extra;
    if (m_children) {
        if (needed <= m_children->capacity())
            return;
        // The new array is filled before it replaces the old one, so if the allocation raises, the
        // element keeps its children.
        XmlNodeArray* grown = newNodeArray(collector, grownCapacity(m_children->capacity(), needed));
        grown->copyFrom(*m_children);
        m_children = grown;
        return;
    }
    if (needed <= 1)
        return;
    // The second child: the single form becomes an array (capacity 2 for
    // exactly two children).
    XmlNodeArray* array = newNodeArray(collector, grownCapacity(1, needed));
    if (m_singleChild) {
        array->append(m_singleChild.get());
        m_singleChild = nullptr;
    }
    m_children = array;
}

void XmlElement::detach(XmlNode* node) {
    XmlElement* old = node->parent();
    if (!old)
        return;
    // Attributes and children live in separate lists under the same kind of parent pointer, so the
    // node's kind decides which list to search. The remove methods clear the parent themselves;
    // the last line does it for a node found in neither.
    if (node->kind() == XmlNodeKind::Attribute) {
        for (uint32_t i = 0; i < old->attributeCount(); ++i)
            if (old->attributeAt(i) == node) {
                old->removeAttributeAt(i);
                return;
            }
    } else {
        int64_t index = old->indexOfChild(node);
        if (index >= 0) {
            old->removeChildAt(static_cast<uint32_t>(index));
            return;
        }
    }
    node->setParent(nullptr);
}

void XmlElement::insertChildren(Collector& collector, uint32_t index, XmlNode* const* nodes, uint32_t count) {
    if (count == 1) {
        insertOne(collector, index, nodes[0]);
        return;
    }
    // A node given more than once goes in once, at its last place; the
    // others would otherwise hold it twice.
    std::vector<XmlNode*> unique;
    unique.reserve(count);
    // Short lists are compared pairwise without a hash set. Both branches keep last occurrences in
    // order, so [a, b, a] becomes [b, a]; the set version scans backwards and therefore has to
    // reverse its result.
    if (count <= 16) {
        for (uint32_t i = 0; i < count; ++i) {
            bool later = false;
            for (uint32_t j = i + 1; j < count && !later; ++j)
                later = nodes[j] == nodes[i];
            if (!later)
                unique.push_back(nodes[i]);
        }
    } else {
        std::unordered_set<XmlNode*> seen;
        for (uint32_t i = count; i > 0; --i)
            if (seen.insert(nodes[i - 1]).second)
                unique.push_back(nodes[i - 1]);
        std::reverse(unique.begin(), unique.end());
    }
    // Detach first, keeping index on the same neighbour when a node leaves
    // this very element from before the insertion point.
    for (XmlNode* node : unique) {
        // With children [a, b, c], inserting a at index 2 finds it at 0 and lowers the index to 1;
        // after the detach [b, c] becomes [b, a, c], so a still lands before c. The position must
        // be looked up before detach removes it.
        if (node->parent() == this) {
            int64_t at = indexOfChild(node);
            if (at >= 0 && at < index)
                --index;
        }
        detach(node);
    }
    // Clamped only after the detaching, which may have shortened this very list.
    index = std::min(index, childCount());
    uint32_t n = static_cast<uint32_t>(unique.size());
    if (n == 0)
        return;
    if (!m_children && !m_singleChild && n == 1) {
        m_singleChild = unique[0];
        unique[0]->setParent(this);
        return;
    }
    // The empty element with one node was handled above, so at least two slots are needed or an
    // array already exists; m_children is therefore set when this returns.
    reserveChildren(collector, n);
    m_children->openGap(index, n);
    for (uint32_t i = 0; i < n; ++i) {
        m_children->set(index + i, unique[i]);
        unique[i]->setParent(this);
    }
}

void XmlElement::insertOne(Collector& collector, uint32_t index, XmlNode* node) {
    if (XmlElement* old = node->parent()) {
        if (old == this) {
            int64_t at = indexOfChild(node);
            if (at >= 0 && at < index)
                --index;
        }
        detach(node);
    }
    // Tested after the detach, because moving an element's only child within it empties the single
    // form first.
    if (!m_children && !m_singleChild) {
        m_singleChild = node;
        node->setParent(this);
        return;
    }
    index = std::min(index, childCount());
    // At least one child or an existing array is present here, so this call leaves m_children set.
    reserveChildren(collector, 1);
    if (index == m_children->count())
        m_children->append(node);
    else {
        m_children->openGap(index, 1);
        m_children->set(index, node);
    }
    node->setParent(this);
}

// The index must name an existing child, since its parent pointer is cleared at the end. Replacing
// a child by itself changes nothing.
void XmlElement::replaceChildAt(uint32_t index, XmlNode* node) {
    XmlNode* old = childAt(index);
    if (old == node)
        return;
    // The replacement may be a sibling, whose removal shifts later children down. For [a, b, c],
    // putting a at index 2 detaches it, lowers the index to 1, finds c there again and ends with
    // [b, a].
    if (node->parent() == this) {
        int64_t at = indexOfChild(node);
        detach(node);
        if (at >= 0 && at < index)
            --index;
        old = childAt(index);
    } else {
        detach(node);
    }
    if (m_children)
        m_children->set(index, node);
    else
        m_singleChild = node;
    node->setParent(this);
    old->setParent(nullptr);
}

// There has to be a child at the index, as the removed node is used without a null test. An array
// emptied this way stays in place for later insertions.
XmlNode* XmlElement::removeChildAt(uint32_t index) {
    XmlNode* old;
    if (m_children) {
        old = m_children->at(index);
        m_children->erase(index);
    } else {
        old = m_singleChild.get();
        m_singleChild = nullptr;
    }
    old->setParent(nullptr);
    return old;
}

void XmlElement::removeAllChildren() {
    // Goes from the last child to the first, so no remaining entries have to move down, and uses
    // removeChildAt so that every child loses its parent pointer.
    while (uint32_t count = childCount())
        removeChildAt(count - 1);
}

XmlNode* XmlElement::findAttribute(String* localName, String* uri) const {
    uint32_t count = attributeCount();
    for (uint32_t i = 0; i < count; ++i) {
        XmlNode* attribute = attributeAt(i);
        // The URI is matched by pointer only, so the caller must pass the same String object the
        // attribute holds; null matches null. Local names may be different objects with equal
        // text.
        if (attribute->nameUri() == uri &&
            (attribute->localName() == localName || String::equals(attribute->localName(), localName)))
            return attribute;
    }
    return nullptr;
}

void XmlElement::addAttribute(Collector& collector, XmlNode* attribute) {
    // Detaching comes before the count is read: an attribute already on this element leaves its
    // slot and goes to the end. Attributes of the same name are not looked for here.
    detach(attribute);
    uint32_t count = attributeCount();
    if (!m_attributes || count == m_attributes->capacity()) {
        // Without an array the growth starts from 1, so the first attribute gets one slot; the
        // capacity then goes 2, 3, 4 and 6 as attributes are added.
        XmlNodeArray* grown = newNodeArray(collector, grownCapacity(m_attributes ? m_attributes->capacity() : 1,
                                                                    uint64_t{count} + 1));
        if (m_attributes)
            grown->copyFrom(*m_attributes);
        m_attributes = grown;
    }
    m_attributes->append(attribute);
    attribute->setParent(this);
}

XmlNode* XmlElement::removeAttributeAt(uint32_t index) {
    XmlNode* old = m_attributes->at(index);
    m_attributes->erase(index);
    old->setParent(nullptr);
    return old;
}

int64_t XmlElement::indexOfDeclaration(const String* prefix) const {
    uint32_t count = declarationCount();
    for (uint32_t i = 0; i < count; ++i) {
        String* own = xmlPrefixOf(declarationAt(i));
        if (own == prefix || (own && prefix && String::equals(own, const_cast<String*>(prefix))))
            return i;
    }
    return -1;
}

void XmlElement::addDeclaration(Collector& collector, Namespace* ns) {
    // A namespace without a prefix cannot be declared.
    if (!xmlPrefixOf(ns))
        return;
    int64_t existing = indexOfDeclaration(xmlPrefixOf(ns));
    if (existing >= 0) {
        // A declaration with the same prefix is replaced in its slot, so the order of declarations
        // does not change.
        m_declarations->set(static_cast<uint32_t>(existing), ns);
        return;
    }
    appendDeclaration(collector, ns);
}

// Unlike addDeclaration this does not look for an equal prefix, so the caller must know that it is
// new; of two equal ones indexOfDeclaration finds only the first.
void XmlElement::appendDeclaration(Collector& collector, Namespace* ns) {
    if (!xmlPrefixOf(ns))
        return;
    uint32_t count = declarationCount();
    if (!m_declarations || count == m_declarations->capacity()) {
        XmlNamespaceArray* grown = XmlNamespaceArray::create(
            collector, grownCapacity(m_declarations ? m_declarations->capacity() : 1, uint64_t{count} + 1));
        if (!grown)
            ValueErrors::raise(ValueErrors::kOutOfMemory);
        if (m_declarations)
            grown->copyFrom(*m_declarations);
        m_declarations = grown;
    }
    m_declarations->append(ns);
}

void XmlElement::removeDeclarationAt(uint32_t index) { m_declarations->erase(index); }

// Climbs the parent pointers from the node, so an attribute counts as lying below its element. A
// null node answers false.
bool XmlElement::isSelfOrAncestorOf(const XmlNode* node) const {
    for (const XmlNode* walk = node; walk; walk = walk->parent())
        if (walk == this)
            return true;
    return false;
}

} // namespace korvex
