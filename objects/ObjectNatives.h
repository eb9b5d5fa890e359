// The static natives of Object that its prototype's script methods call,
// receiver first: hasOwnProperty, propertyIsEnumerable,
// setPropertyIsEnumerable, isPrototypeOf and toString. A name argument is
// converted with toInternedString; an absent one (the raw word 0) counts as
// the string "null". Failures raise through the runtime's ScriptErrorSink.
#pragma once

#include "values/TaggedValue.h"

namespace korvex {

class ObjectRuntime;
class String;

namespace object_natives {

// Own dynamic property, or a binding of the type in the public namespace
// (fixed properties count as own); for primitives, a binding of their
// builtin type. Undefined and raw words: false.
bool hasOwnProperty(ObjectRuntime& runtime, TaggedValue object, TaggedValue name);
// Objects: their enumerable own property; namespaces: exactly "uri" and
// "prefix"; anything else: false.
bool propertyIsEnumerable(ObjectRuntime& runtime, TaggedValue object, TaggedValue name);
// Objects only; anything else is ReferenceError 1056.
void setPropertyIsEnumerable(ObjectRuntime& runtime, TaggedValue object, TaggedValue name, bool enumerable);
// Whether object is on value's delegate chain (for a primitive, starting at
// its builtin class's prototype).
bool isPrototypeOf(ObjectRuntime& runtime, TaggedValue object, TaggedValue value);
// "[class Name]" for a class object, "[object Name]" otherwise (primitives
// by their builtin class).
String* toString(ObjectRuntime& runtime, TaggedValue value);

} // namespace object_natives
} // namespace korvex
