/*
 * Copies, compares and searches node trees, and passes change notifications up them. Copying and
 * comparison share one scheme: a helper handles a single node with its attributes, and the public
 * method keeps a list of pairs whose children or contents are still to be handled. Searching goes
 * down the tree and puts each candidate to XmlNameTest::matches, while the namespace and
 * notification walks follow parent links upwards. Namespace URIs are compared by address, so the
 * code depends on equal URIs being the same String object.
 */
#include "library/xml/XmlTree.h"

#include "library/xml/XmlRuntime.h"
#include "memory/Collector.h"
#include "values/String.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// Elements with more attributes than this compare them through a hash map.
constexpr uint32_t kLinearAttributeLimit = 8;

// Two nulls are equal through the address test, but a null and an empty string are not.
bool sameValue(String* a, String* b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return String::equals(a, b);
}

bool sameLeaf(const XmlNode* a, const XmlNode* b) {
    return XmlNode::sameName(a, b) && sameValue(a->value(), b->value());
}

// Equal names must give equal keys, or the map lookup in sameAttributes would miss a match.
// Different names may share a key without harm, because sameLeaf checks each candidate again. The
// node must have a local name, which is used without a null test.
uint64_t nameKey(XmlNode* node) {
    uint64_t uri = reinterpret_cast<uintptr_t>(node->nameUri());
    return (static_cast<uint64_t>(node->localName()->hash()) << 1) ^ (uri * 0x9E3779B97F4A7C15ull);
}

// Every attribute of a has an equal one in b (the counts are known equal).
bool sameAttributes(const XmlElement* a, const XmlElement* b) {
    // Checking in one direction is enough when the counts agree and no name occurs twice within an
    // element.
    uint32_t count = a->attributeCount();
    // Up to 8 attributes, at most 64 comparisons are made and no map is built; a ninth switches to
    // the map.
    if (count <= kLinearAttributeLimit) {
        for (uint32_t i = 0; i < count; ++i) {
            bool found = false;
            for (uint32_t j = 0; j < count && !found; ++j)
                found = sameLeaf(a->attributeAt(i), b->attributeAt(j));
            if (!found)
                return false;
        }
        return true;
    }
    // A multimap, so that attributes whose keys collide are all kept as candidates.
    std::unordered_multimap<uint64_t, XmlNode*> byName;
    byName.reserve(count);
    for (uint32_t j = 0; j < count; ++j)
        byName.emplace(nameKey(b->attributeAt(j)), b->attributeAt(j));
    for (uint32_t i = 0; i < count; ++i) {
        XmlNode* attribute = a->attributeAt(i);
        auto range = byName.equal_range(nameKey(attribute));
        bool found = false;
        for (auto it = range.first; it != range.second && !found; ++it)
            found = sameLeaf(attribute, it->second);
        if (!found)
            return false;
    }
    return true;
}

// The node itself, without its children.
bool sameShallow(XmlNode* a, XmlNode* b) {
    if (a->kind() != b->kind() || !XmlNode::sameName(a, b))
        return false;
    if (!a->isElement())
        return sameValue(a->value(), b->value());
    XmlElement* x = a->asElement();
    XmlElement* y = b->asElement();
    // The cheap counts come before the attribute comparison. Equal child counts are also what lets
    // equals() index both child lists with one counter. Namespace declarations are not compared,
    // so elements that differ only in those are equal.
    return x->attributeCount() == y->attributeCount() && x->childCount() == y->childCount() &&
           sameAttributes(x, y);
}

// Children are left out for the caller to add. An element's attributes become new leaf nodes, so
// the copy has attribute nodes of its own.
XmlNode* shallowCopy(Collector& collector, XmlNode* node) {
    if (!node->isElement())
        return XmlNode::createLeaf(collector, node->kind(), node->localName(), node->nameNamespace(), node->value());
    XmlElement* source = node->asElement();
    XmlElement* copy = XmlElement::create(collector, source->localName(), source->nameNamespace());
    for (uint32_t i = 0; i < source->declarationCount(); ++i)
        copy->appendDeclaration(collector, source->declarationAt(i));
    for (uint32_t i = 0; i < source->attributeCount(); ++i) {
        XmlNode* attribute = source->attributeAt(i);
        copy->addAttribute(collector, XmlNode::createLeaf(collector, XmlNodeKind::Attribute, attribute->localName(),
                                                          attribute->nameNamespace(), attribute->value()));
    }
    return copy;
}

} // namespace

bool XmlNameTest::matches(const XmlNode* node, const String* emptyUri) const {
    if (attribute) {
        if (node->kind() != XmlNodeKind::Attribute)
            return false;
    } else if (localName || uri) {
        if (!node->isElement())
            return false;
    }
    // The address test settles shared strings without comparing text. A node without a local name
    // fails any test that names one.
    if (localName && !(node->localName() == localName ||
                       (node->localName() && String::equals(node->localName(), localName))))
        return false;
    if (uri) {
        const String* own = node->nameUri();
        // A node whose URI is null counts as being in no namespace and is given emptyUri here, so
        // a test for no namespace must pass that same object.
        if ((own ? own : emptyUri) != uri)
            return false;
    }
    return true;
}

XmlNode* XmlTree::deepCopy(XmlRuntime& xml, XmlNode* node) {
    Collector& collector = xml.collector();
    const XmlSettings& settings = xml.settings();
    // Node kinds are used as bits, so one mask lets isKindIn test both ignored kinds at once.
    uint32_t skipped = 0;
    if (settings.ignoreComments())
        skipped |= static_cast<uint32_t>(XmlNodeKind::Comment);
    if (settings.ignoreProcessingInstructions())
        skipped |= static_cast<uint32_t>(XmlNodeKind::ProcessingInstruction);

    // The mask is not applied to the node passed in: a comment copied directly is still copied
    // when comments are ignored.
    XmlNode* root = shallowCopy(collector, node);
    if (!node->isElement())
        return root;
    // Pairs of (source element, its copy) whose children are still to copy.
    std::vector<std::pair<XmlElement*, XmlElement*>> pending;
    pending.emplace_back(node->asElement(), root->asElement());
    while (!pending.empty()) {
        // Taking the newest pair means subtrees are filled in no document order, but the result is
        // unaffected: all children of one element are appended in a single pass, in source order.
        auto [source, copy] = pending.back();
        pending.pop_back();
        uint32_t count = source->childCount();
        for (uint32_t i = 0; i < count; ++i) {
            XmlNode* child = source->childAt(i);
            if (child->isKindIn(skipped))
                continue;
            XmlNode* childCopy = shallowCopy(collector, child);
            copy->appendChild(collector, childCopy);
            if (child->isElement())
                pending.emplace_back(child->asElement(), childCopy->asElement());
        }
    }
    // root must stay visible to the stack scan until here.
    asm volatile("" : : "r"(root) : "memory");
    return root;
}

bool XmlTree::equals(XmlNode* a, XmlNode* b) {
    std::vector<std::pair<XmlNode*, XmlNode*>> pending;
    pending.emplace_back(a, b);
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // The same node on both sides needs no look at its subtree.
        if (x == y)
            continue;
        if (!sameShallow(x, y))
            return false;
        if (!x->isElement())
            continue;
        XmlElement* ex = x->asElement();
        XmlElement* ey = y->asElement();
        // Pushed last to first so that the first children are popped and compared first: three
        // children are pushed as 2, 1, 0. Counting down from the count to 1 also keeps the
        // unsigned counter from wrapping.
        for (uint32_t i = ex->childCount(); i > 0; --i)
            pending.emplace_back(ex->childAt(i - 1), ey->childAt(i - 1));
    }
    return true;
}

void XmlTree::forEachDescendant(XmlRuntime& xml, XmlNode* root, const XmlNameTest& test,
                                const std::function<bool(XmlNode*)>& visit) {
    if (!root->isElement())
        return;
    const String* emptyUri = xml.emptyString();
    // Returns false only when visit asked to stop, and both callers then end the whole walk.
    auto attributesOf = [&](XmlElement* element) {
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            if (test.matches(element->attributeAt(i), emptyUri) && !visit(element->attributeAt(i)))
                return false;
        return true;
    };
    // (element, next child) pairs: a preorder walk.
    std::vector<std::pair<XmlElement*, uint32_t>> stack;
    XmlElement* top = root->asElement();
    if (test.attribute && !attributesOf(top))
        return;
    stack.emplace_back(top, 0);
    while (!stack.empty()) {
        // These are references into the vector, and the emplace_back below may move its storage.
        // The advanced position is therefore stored beforehand, and neither name is used after the
        // push.
        auto& [element, next] = stack.back();
        if (next == element->childCount()) {
            stack.pop_back();
            continue;
        }
        XmlNode* child = element->childAt(next++);
        // Visiting a child before descending into it gives document order: for
        // <a><b><c/></b><d/></a> from a, the visits are b, c, d.
        if (!test.attribute && test.matches(child, emptyUri) && !visit(child))
            return;
        if (XmlElement* childElement = child->asElement()) {
            if (test.attribute && !attributesOf(childElement))
                return;
            stack.emplace_back(childElement, 0);
        }
    }
}

void XmlTree::forEachInScopeNamespace(XmlNode* node, const std::function<void(Namespace*)>& visit) {
    std::unordered_set<std::u16string> seen;
    // Other kinds of node declare nothing themselves, so the walk starts at their parent; with no
    // parent, nothing is visited.
    XmlElement* walk = node->isElement() ? node->asElement() : node->parent();
    for (; walk; walk = walk->parent())
        for (uint32_t i = 0; i < walk->declarationCount(); ++i) {
            Namespace* ns = walk->declarationAt(i);
            String* prefix = xmlPrefixOf(ns);
            // insert() reports whether the prefix is new, so an outer declaration of a prefix
            // already met is passed over. A null prefix and an empty one share a key, and the
            // nearer of the two wins.
            if (seen.insert(prefix ? prefix->toU16String() : std::u16string()).second)
                visit(ns);
        }
}

void XmlTree::notify(XmlRuntime& xml, XmlElement* changed, XmlNotification type, TaggedValue value,
                     TaggedValue detail, const NotifyCall& call) {
    String* typeName = xml.notificationName(type);
    for (XmlElement* walk = changed; walk; walk = walk->parent()) {
        // Read afresh at each level, so a function set or removed on an ancestor by an earlier
        // call takes effect in this walk. Null and undefined both mean there is nothing to call.
        TaggedValue function = walk->notification();
        if (!isNull(function) && !isUndefined(function))
            call(walk, function, typeName, changed, value, detail);
    }
}

} // namespace korvex
