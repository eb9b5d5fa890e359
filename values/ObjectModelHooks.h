// ObjectModelHooks: what the value operations need from script objects.
//
// Conversions and comparisons of primitive values are complete in this
// layer. Where a value is a script object (tag 1) or a namespace (tag 3), the
// answer depends on the object model and the XML classes, which sit above
// this layer; they implement this interface and install it on the
// ValueRuntime at start-up. Every operation receives values of the kind its
// name says (a live object, a live namespace); operations that call script
// (the default-value operations) may throw through the engine's exception
// mechanism.
#pragma once

#include "values/BuiltinType.h"
#include "values/TaggedValue.h"

namespace korvex {

class Namespace;
class String;
class TypeDescriptor;

class ObjectModelHooks {
public:
    // What typeof and the equality rules need to know about an object.
    enum class ObjectKind { Plain, Function, XML, XMLList, QName };

    virtual ~ObjectModelHooks() = default;

    virtual ObjectKind kindOf(TaggedValue object) = 0;

    // valueOf, then toString if that gave an object; TypeError 1050 when
    // neither gives a primitive. The result is never an object.
    virtual TaggedValue defaultValueNumber(TaggedValue object) = 0;
    // toString, then valueOf; converted to a String.
    virtual String* defaultValueString(TaggedValue object) = 0;

    // The interned URI string of a namespace.
    virtual String* namespaceUri(TaggedValue ns) = 0;

    // The XML rules: two distinct XML objects wrapping the same node are
    // strictly equal; loose equality of XML objects (by string value when
    // either has simple content); an XMLList against any value; two QName
    // objects (equal URIs and local names).
    virtual bool xmlSameNode(TaggedValue a, TaggedValue b) = 0;
    virtual bool xmlLooseEquals(TaggedValue a, TaggedValue b) = 0;
    virtual bool xmlHasSimpleContent(TaggedValue xml) = 0;
    virtual bool xmlListLooseEquals(TaggedValue list, TaggedValue other) = 0;
    virtual bool qnameEquals(TaggedValue a, TaggedValue b) = 0;

    // A QName object's parts: its URI (null when the QName matches any
    // namespace) and, for names filled in at run time, its local name (null
    // for "*") and its namespace (null for any namespace).
    virtual String* qnameUri(TaggedValue qname) = 0;
    virtual void qnameParts(TaggedValue qname, String** localName, Namespace** ns) = 0;

    // The type tests behind isOfType: the builtin code of a type, whether an
    // object's type is the type or a subtype of it, and whether the builtin
    // type with the given code is.
    virtual BuiltinType builtinTypeOf(const TypeDescriptor* type) = 0;
    virtual bool objectIsOfType(TaggedValue object, const TypeDescriptor* type) = 0;
    virtual bool builtinIsOfType(BuiltinType builtin, const TypeDescriptor* type) = 0;
};

} // namespace korvex
