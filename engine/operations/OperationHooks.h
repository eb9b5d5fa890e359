// OperationHooks: what the operations need from classes above the engine.
//
// The runtime library owns Array, XML and XMLList, so the engine reaches
// them through this interface, which the start-up code implements over the
// real classes and installs on the Operations object. Every operation may
// allocate and run script, and so may throw. Without hooks installed, the
// operations that need them raise Error 1000 (no silent wrong answer).
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class NameQuery;

class OperationHooks {
public:
    virtual ~OperationHooks() = default;
    // A new Array holding the values in order (NEW_ARRAY, rest arrays,
    // arguments objects).
    virtual TaggedValue createArray(const TaggedValue* values, uint32_t count) = 0;
    // A new XMLList holding a then b (addition of two XML values).
    virtual TaggedValue concatXml(TaggedValue a, TaggedValue b) = 0;
    // The text a value takes in an XML literal (ESCAPE_XML_ELEMENT and
    // ESCAPE_XML_ATTRIBUTE): XML values as their markup, anything else as
    // its string escaped for element content or for an attribute value.
    // 0 when the hooks cannot make it (the operation then raises Error 1000).
    virtual TaggedValue escapeXml(TaggedValue value, bool attribute) {
        (void)value;
        (void)attribute;
        return 0;
    }
};

} // namespace korvex
