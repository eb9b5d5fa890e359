// Conversions and comparisons of script values.
//
// Every operation takes the ValueRuntime (constant strings, the boxed NaN,
// allocation, the object-model hooks) and returns a new value; none changes
// its argument. Primitive values are handled here completely; objects and
// namespaces go through the ObjectModelHooks installed on the runtime, which
// is where script code (valueOf, toString) may run and throw. Operations that
// may allocate or run script take the runtime by reference; the pure ones
// take only the value.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class String;
class TypeDescriptor;
class ValueRuntime;

// ECMAScript ToInt32 of a double: truncation, then reduction modulo 2^32 into
// the signed range; NaN and the infinities give 0.
int32_t doubleToInt32(double x);

double toNumber(ValueRuntime& runtime, TaggedValue value);
// A number value: integers and doubles unchanged, null 0, booleans 0 or 1,
// undefined the boxed NaN, strings (and namespaces through their URI) parsed.
TaggedValue toNumericValue(ValueRuntime& runtime, TaggedValue value);
String* toString(ValueRuntime& runtime, TaggedValue value);
String* toInternedString(ValueRuntime& runtime, TaggedValue value);
bool toBoolean(TaggedValue value);
inline TaggedValue toBooleanValue(TaggedValue value) { return booleanValue(toBoolean(value)); }
int32_t toInt32(ValueRuntime& runtime, TaggedValue value);
inline uint32_t toUint32(ValueRuntime& runtime, TaggedValue value) {
    return static_cast<uint32_t>(toInt32(runtime, value));
}
// The value itself unless it is a live object, whose number default value is
// returned.
TaggedValue toPrimitive(ValueRuntime& runtime, TaggedValue value);
// "object", "string", "undefined", "boolean", "number", "xml" or "function".
String* typeOf(ValueRuntime& runtime, TaggedValue value);

// trueValue or falseValue.
TaggedValue strictEquals(ValueRuntime& runtime, TaggedValue a, TaggedValue b);
TaggedValue looseEquals(ValueRuntime& runtime, TaggedValue a, TaggedValue b);
// trueValue, falseValue, or undefinedValue when either side is NaN.
TaggedValue lessThan(ValueRuntime& runtime, TaggedValue a, TaggedValue b);
// The `is` test; a null type is the any type.
bool isOfType(ValueRuntime& runtime, TaggedValue value, const TypeDescriptor* type);

// Script-level int(x) and uint(x).
TaggedValue toIntValue(ValueRuntime& runtime, TaggedValue value);
TaggedValue toUintValue(ValueRuntime& runtime, TaggedValue value);

} // namespace korvex
