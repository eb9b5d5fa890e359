// XmlSerializer: the node tree back to text (toXMLString and toString).
//
// The walk is iterative (an explicit stack of open elements), so depth is
// limited only by memory. The namespace declarations in scope in the output
// are kept as a stack of entries with two indexes: by prefix (the top entry
// of each prefix is the binding in force; an entry under it is one that a
// nearer declaration redeclared) and by URI (entries in order, for "the
// first declaration with this URI"). Entering an element pushes its new
// entries and leaving it pops them, so each element costs work in its own
// declarations, not in everything declared above it.
//
// Generated prefixes: a namespace with no usable prefix gets the empty
// prefix when that is free (elements only), otherwise the first free one of
// aaa, aab, ..., zzz (last letter fastest) and, once those are used up,
// aaaa, aaab, ... with one more letter each time a length is used up.
//
// Text is built in native memory and becomes one String at the end; a result
// longer than a String can hold raises Error 1000.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class String;
class XmlNode;
class XmlRuntime;

class XmlSerializer {
public:
    // toXMLString of node at indent (spaces before the first line when pretty
    // printing). Without children, an element prints only its start and end
    // tags. Uses the runtime's current settings.
    static String* toXmlString(XmlRuntime& xml, XmlNode* node, int32_t indent = 0, bool includeChildren = true);
    // A list of nodes: each item at indent 0, separated by line feeds.
    static String* listToXmlString(XmlRuntime& xml, XmlNode* const* items, size_t count);
    // toString: the value of attribute, text and CDATA nodes; the text of an
    // element with simple content; otherwise toXMLString.
    static String* toString(XmlRuntime& xml, XmlNode* node);
    // An element has simple content when it has no element child; comments and
    // processing instructions never do.
    static bool hasSimpleContent(const XmlNode* node);
    // The generated prefix number n: aaa, aab, ... (as text into out, which
    // must hold 16 units); returns the length.
    static size_t generatedPrefix(uint64_t n, char16_t* out);
};

} // namespace korvex
