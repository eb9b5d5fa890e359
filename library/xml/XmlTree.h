// XmlTree: the whole-tree operations on nodes: deep copy, structural
// equality and descendant search.
//
// All three walk the tree with an explicit stack in native memory, never by
// native recursion, so a tree nested 100,000 levels deep (or deeper) needs
// no more native stack than a flat one. The stacks hold only nodes that the
// trees being walked keep reachable (copies are attached to their copied
// parent as soon as they are made), so a collection during the walk keeps
// everything alive.
#pragma once

#include "library/xml/XmlElement.h"

#include "library/xml/XmlRuntime.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <functional>

namespace korvex {

class String;
class XmlRuntime;

// Which nodes a name selects: a local name (null: the wildcard *), a URI
// (null: any namespace; the empty interned string: no namespace) and whether
// attributes or children are meant.
struct XmlNameTest {
    String* localName = nullptr;
    String* uri = nullptr;
    bool attribute = false;

    // Attributes match by name; for children the wildcard with any namespace
    // matches every kind of node, and anything else only elements.
    bool matches(const XmlNode* node, const String* emptyUri) const;
};

class XmlTree {
public:
    // A copy of node and everything below it, detached. Comment and
    // processing-instruction children are left out when the current settings
    // ignore them. Namespace declarations are shared (namespaces are
    // immutable). Allocates; raises Error 1000 when memory runs out.
    static XmlNode* deepCopy(XmlRuntime& xml, XmlNode* node);

    // Structural equality: same kind, name and value, the same attributes in
    // any order and equal children in order.
    static bool equals(XmlNode* a, XmlNode* b);

    // Calls visit for every match below root in document order: for
    // attribute tests the matching attributes of root and of every
    // descendant element, otherwise the matching descendants (root itself
    // excluded). visit returns false to stop early. The tree must not be
    // changed during the walk.
    static void forEachDescendant(XmlRuntime& xml, XmlNode* root, const XmlNameTest& test,
                                  const std::function<bool(XmlNode*)>& visit);

    // Calls visit for the namespace declarations in scope at node: those of
    // node (when it is an element) and of its ancestors, nearest first, only
    // the nearest one for each prefix.
    static void forEachInScopeNamespace(XmlNode* node, const std::function<void(Namespace*)>& visit);

    // One call of a notification function: the element that holds it, the
    // function, the type name, the changed element, value and detail. The
    // script layer makes the wrappers and runs the function.
    using NotifyCall = std::function<void(XmlElement* holder, TaggedValue function, String* type,
                                          XmlElement* changed, TaggedValue value, TaggedValue detail)>;
    // Walks from changed up through its ancestors and calls call for each
    // element with a notification function. The parent is read after each
    // call, so a function that detaches its element ends the walk there.
    static void notify(XmlRuntime& xml, XmlElement* changed, XmlNotification type, TaggedValue value,
                       TaggedValue detail, const NotifyCall& call);
};

} // namespace korvex
