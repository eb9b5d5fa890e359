// The C++ handlers of XML, XMLList, QName and Namespace, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header; the bodies are in XmlNatives.cpp, XMLListNatives.cpp and
// QNameNatives.cpp.
#pragma once

#include "images/bindings/xml/NamespaceClass.h"
#include "images/bindings/xml/QNameClass.h"
#include "images/bindings/xml/QNameObject.h"
#include "images/bindings/xml/XMLClass.h"
#include "images/bindings/xml/XMLListClass.h"
#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XMLObject.h"
#include "loader/NativeThunk.h"

namespace korvex {

// Returns a tagged value because a prefix can be undefined, which is also the answer for a null
// receiver.
TaggedValue Namespace_get_prefix(Namespace* ns);
// A null receiver gives a null string here, not undefined as for the prefix.
String* Namespace_get_uri(Namespace* ns);
// The static accessors take the method context first and then an unnamed value that comes before
// the setter's argument. Each setter takes the same native type that its getter returns.
bool XML_static_get_ignoreComments(MethodContext* context, TaggedValue);
void XML_static_set_ignoreComments(MethodContext* context, TaggedValue, bool value);
bool XML_static_get_ignoreProcessingInstructions(MethodContext* context, TaggedValue);
void XML_static_set_ignoreProcessingInstructions(MethodContext* context, TaggedValue, bool value);
bool XML_static_get_ignoreWhitespace(MethodContext* context, TaggedValue);
void XML_static_set_ignoreWhitespace(MethodContext* context, TaggedValue, bool value);
bool XML_static_get_prettyPrinting(MethodContext* context, TaggedValue);
void XML_static_set_prettyPrinting(MethodContext* context, TaggedValue, bool value);
int32_t XML_static_get_prettyIndent(MethodContext* context, TaggedValue);
void XML_static_set_prettyIndent(MethodContext* context, TaggedValue, int32_t value);
TaggedValue XML__addNamespace(TaggedValue receiver, TaggedValue ns);
TaggedValue XML__appendChild(TaggedValue receiver, TaggedValue child);
TaggedValue XML__attribute(TaggedValue receiver, TaggedValue name);
TaggedValue XML__attributes(TaggedValue receiver);
TaggedValue XML__child(TaggedValue receiver, TaggedValue name);
int32_t XML__childIndex(TaggedValue receiver);
TaggedValue XML__children(TaggedValue receiver);
TaggedValue XML__comments(TaggedValue receiver);
bool XML__contains(TaggedValue receiver, TaggedValue value);
TaggedValue XML__copy(TaggedValue receiver);
TaggedValue XML__descendants(TaggedValue receiver, TaggedValue name);
TaggedValue XML__elements(TaggedValue receiver, TaggedValue name);
bool XML__hasComplexContent(TaggedValue receiver);
bool XML__hasSimpleContent(TaggedValue receiver);
bool XML__hasOwnProperty(TaggedValue receiver, TaggedValue name);
bool XML__propertyIsEnumerable(TaggedValue receiver, TaggedValue name);
TaggedValue XML__inScopeNamespaces(TaggedValue receiver);
TaggedValue XML__insertChildAfter(TaggedValue receiver, TaggedValue child1, TaggedValue child2);
TaggedValue XML__insertChildBefore(TaggedValue receiver, TaggedValue child1, TaggedValue child2);
TaggedValue XML__localName(TaggedValue receiver);
TaggedValue XML__name(TaggedValue receiver);
// The flag travels beside prefix, so the signature can tell an omitted prefix from one passed as
// undefined.
TaggedValue XML__namespace(TaggedValue receiver, TaggedValue prefix, bool hasPrefix);
TaggedValue XML__namespaceDeclarations(TaggedValue receiver);
String* XML__nodeKind(TaggedValue receiver);
TaggedValue XML__normalize(TaggedValue receiver);
TaggedValue XML__notification(TaggedValue receiver);
TaggedValue XML__parent(TaggedValue receiver);
TaggedValue XML__prependChild(TaggedValue receiver, TaggedValue value);
TaggedValue XML__processingInstructions(TaggedValue receiver, TaggedValue name);
TaggedValue XML__removeNamespace(TaggedValue receiver, TaggedValue ns);
TaggedValue XML__replace(TaggedValue receiver, TaggedValue propertyName, TaggedValue value);
TaggedValue XML__setChildren(TaggedValue receiver, TaggedValue value);
void XML__setLocalName(TaggedValue receiver, TaggedValue name);
void XML__setName(TaggedValue receiver, TaggedValue name);
void XML__setNamespace(TaggedValue receiver, TaggedValue ns);
// Of the XML instance methods declared here, this one alone also takes the method context.
TaggedValue XML__setNotification(MethodContext* context, TaggedValue receiver, TaggedValue f);
TaggedValue XML__text(TaggedValue receiver);
String* XML__toString(TaggedValue receiver);
String* XML__toXMLString(TaggedValue receiver);
// Succeeds only for a list of exactly one item and returns that item; an empty list raises just as
// one of two items does. The string argument is not used.
TaggedValue XMLList__single(TaggedValue receiver, String*);
// Asks each item in turn and joins the answers into one new list, so an empty list gives an empty
// list.
TaggedValue XMLList__attribute(TaggedValue receiver, TaggedValue name);
TaggedValue XMLList__attributes(TaggedValue receiver);
TaggedValue XMLList__child(TaggedValue receiver, TaggedValue name);
TaggedValue XMLList__children(TaggedValue receiver);
TaggedValue XMLList__comments(TaggedValue receiver);
// Compares item by item with loose equality and stops at the first match; an empty list contains
// nothing.
bool XMLList__contains(TaggedValue receiver, TaggedValue value);
// Copies the nodes as well as the list, unlike constructing an XMLList from a list, which keeps
// the same items.
TaggedValue XMLList__copy(TaggedValue receiver);
TaggedValue XMLList__descendants(TaggedValue receiver, TaggedValue name);
TaggedValue XMLList__elements(TaggedValue receiver, TaggedValue name);
// For any length but one, the two content tests are opposites: one element item makes the list
// complex, and a list without elements, the empty one included, is simple.
bool XMLList__hasComplexContent(TaggedValue receiver);
bool XMLList__hasSimpleContent(TaggedValue receiver);
// An index is tested against the length, and other names are looked up in the items.
bool XMLList__hasOwnProperty(TaggedValue receiver, TaggedValue name);
int32_t XMLList__length(TaggedValue receiver);
// Works in place and returns the receiver, so the list may be shorter afterwards.
TaggedValue XMLList__normalize(TaggedValue receiver);
// Gives a parent only if the items all share it; an empty list, differing parents or no parent
// give undefined.
TaggedValue XMLList__parent(TaggedValue receiver);
TaggedValue XMLList__processingInstructions(TaggedValue receiver, TaggedValue name);
bool XMLList__propertyIsEnumerable(TaggedValue receiver, TaggedValue name);
TaggedValue XMLList__text(TaggedValue receiver);
// Goes through the list's default value, whereas toXMLString hands the nodes to the serializer.
String* XMLList__toString(TaggedValue receiver);
String* XMLList__toXMLString(TaggedValue receiver);
// Reads through q at once, so the receiver must not be null.
String* QName_get_localName(QNameObject* q);
TaggedValue QName_get_uri(QNameObject* q);

} // namespace korvex
