// The natives of Array, receiver first. Each takes a fast path when the
// receiver is an ArrayObject with the element rules (dynamic type) and
// otherwise works generically through `length` and indexed property access,
// so the same functions serve arrays, sealed Array subclasses and any
// array-like object. A receiver that is not an object gives the operation's
// neutral result (undefined, null, -1, true or false) instead of an error.
//
// Every function may run script (getters, toString, callbacks) and may
// allocate; failures raise through the runtime's ScriptErrorSink, so callers
// keep no C++ object with a destructor alive across a call. Results that are
// new arrays are ArrayObjects like Array.prototype (its table and prototype,
// from the runtime's builtin prototypes).
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class ObjectRuntime;
class ScriptInstance;
class String;

namespace array_natives {

// new Array(...) and Array(...): one Number argument is the length (RangeError
// 1005 unless it is a uint32), otherwise the arguments are the elements.
TaggedValue construct(ObjectRuntime& runtime, uint32_t argc, const TaggedValue* args);

// The receiver's length: an ArrayObject's own (sealed subclasses too), else
// ToUint32 of its `length` property.
uint32_t lengthOf(ObjectRuntime& runtime, ScriptInstance* object);

// Returns the new length (a uint value).
TaggedValue push(ObjectRuntime& runtime, TaggedValue receiver, uint32_t argc, const TaggedValue* args);
TaggedValue pop(ObjectRuntime& runtime, TaggedValue receiver);
TaggedValue unshift(ObjectRuntime& runtime, TaggedValue receiver, uint32_t argc, const TaggedValue* args);
TaggedValue shift(ObjectRuntime& runtime, TaggedValue receiver);
TaggedValue reverse(ObjectRuntime& runtime, TaggedValue receiver);
TaggedValue concat(ObjectRuntime& runtime, TaggedValue receiver, uint32_t argc, const TaggedValue* args);
TaggedValue slice(ObjectRuntime& runtime, TaggedValue receiver, double start, double end);
TaggedValue splice(ObjectRuntime& runtime, TaggedValue receiver, uint32_t argc, const TaggedValue* args);

// sep undefined: ","; null and undefined elements add nothing.
String* join(ObjectRuntime& runtime, TaggedValue receiver, TaggedValue separator);
// The receiver coerced to Array (TypeError 1034 for other objects), joined by ",".
String* toString(ObjectRuntime& runtime, TaggedValue receiver);
// Calls the object's public method of that name with no arguments, through
// the engine's full property lookup (declared methods included); the image
// bindings pass it in, since this layer cannot see the engine.
using ElementMethodCaller = TaggedValue (*)(ObjectRuntime& runtime, TaggedValue object, String* name);
// Without a caller, only dynamic properties and the prototype chain are
// searched for the method.
String* toLocaleString(ObjectRuntime& runtime, TaggedValue receiver, ElementMethodCaller callMethod = nullptr);

int32_t indexOf(ObjectRuntime& runtime, TaggedValue receiver, TaggedValue search, int32_t from);
int32_t lastIndexOf(ObjectRuntime& runtime, TaggedValue receiver, TaggedValue search, int32_t from);

// callback null: the neutral result. A method closure with a non-null
// thisObject is TypeError 1510.
bool every(ObjectRuntime& runtime, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject);
bool some(ObjectRuntime& runtime, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject);
void forEach(ObjectRuntime& runtime, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject);
TaggedValue map(ObjectRuntime& runtime, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject);
TaggedValue filter(ObjectRuntime& runtime, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject);

} // namespace array_natives
} // namespace korvex
