// XmlMethods: the methods of XML values over one node, shared by the XML
// natives and by the XMLList natives that apply a method to every item.
//
// Each function takes the support, the node and the method's arguments as
// script values, and returns a script value (lists target the object they
// were read from, given as owner). All may allocate and raise.
#pragma once

#include "images/bindings/xml/XmlSupport.h"
#include "values/TaggedValue.h"

namespace korvex {

class Namespace;
class XMLListObject;
class XmlElement;
class XmlNode;

namespace xml_methods {

XMLListObject* attribute(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name);
XMLListObject* attributes(XmlSupport& s, TaggedValue owner, XmlNode* node);
XMLListObject* child(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name);
XMLListObject* children(XmlSupport& s, TaggedValue owner, XmlNode* node);
XMLListObject* comments(XmlSupport& s, TaggedValue owner, XmlNode* node);
XMLListObject* descendants(XmlSupport& s, XmlNode* node, TaggedValue name);
XMLListObject* elements(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name);
XMLListObject* processingInstructions(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name);
XMLListObject* text(XmlSupport& s, TaggedValue owner, XmlNode* node);
bool hasComplexContent(XmlNode* node);
bool hasOwnProperty(XmlSupport& s, XmlNode* node, TaggedValue name);
// Declares ns on element when it has a prefix (a namespace without one is
// not declared), and moves the element's and its attributes' names off a
// prefix the declaration takes over.
void declareNamespace(XmlSupport& s, XmlElement* element, Namespace* ns);
// Merges adjacent text children and drops empty ones, in the whole subtree
// (iteratively); raises "textSet" for the elements whose text was merged.
void normalize(XmlSupport& s, XmlNode* node);

} // namespace xml_methods
} // namespace korvex
