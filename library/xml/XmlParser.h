// XmlParser: builds the node tree from XML text.
//
// parse() returns a detached element named "parent", in the default
// namespace and declaring it with the empty prefix, whose children are the
// top-level nodes of the text; or, for malformed text, no tree and the error
// code the script layer raises as a TypeError (no partial tree is returned).
//
// Names are taken as the tokenizer splits them (wider than XML names), but
// every name kept prints back as itself: a name holding white space, a
// control character, one of < > / = & " ' (also when written as a
// reference), a second colon, or a declared prefix holding a colon, is
// malformed (1090).
//
// Nesting depth is limited only by memory: open elements are kept on an
// explicit stack. Prefixes resolve through a scope table (prefix -> stack of
// declarations) that is pushed and popped with the elements, and repeated
// attributes are found with a hash set on wide tags, so no step scans the
// ancestors or the earlier attributes again and again.
#pragma once

#include "library/xml/XmlElement.h"

#include <cstdint>

namespace korvex {

class Namespace;
class String;
class XmlRuntime;

enum class XmlParseError : int32_t {
    None = 0,
    UnboundPrefix = 1083,       // a prefix with no declaration in scope
    NotQualifiedName = 1084,    // ":" first in a name, or "xmlns:" with no prefix
    UnclosedElement = 1085,     // an end tag for another element, or input ending inside one
    MarkupAfterRoot = 1088,     // an end tag with no element open
    MalformedElement = 1090,
    UnterminatedCData = 1091,
    UnterminatedDeclaration = 1092,
    UnterminatedDoctype = 1093,
    UnterminatedComment = 1094,
    UnterminatedAttribute = 1095,
    UnterminatedProcessingInstruction = 1097,
    DuplicateAttribute = 1104,
};

struct [[nodiscard]] XmlParseResult {
    // The "parent" element holding the top-level nodes; null on error.
    XmlElement* root = nullptr;
    XmlParseError error = XmlParseError::None;
    // For UnclosedElement and DuplicateAttribute: the name concerned.
    String* detail = nullptr;

    bool ok() const { return error == XmlParseError::None; }
};

class XmlParser {
public:
    // Parses text under the runtime's current settings. defaultNamespace null
    // means the public namespace. Allocates; raises Error 1000 when memory
    // runs out.
    static XmlParseResult parse(XmlRuntime& xml, String* text, Namespace* defaultNamespace);
};

} // namespace korvex
