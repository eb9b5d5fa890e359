// TextSupport: what the String, RegExp and Date natives share: the runtime
// of a call, views of script strings as code units and the making of result
// strings and arrays.
//
// A view is taken of a string's flat characters (flattening a concatenation
// once, which may raise Error 1000), so it stays valid while the String is
// held by the native frame. Every helper that allocates raises Error 1000
// when the collector has no memory; callers keep no C++ object with a
// destructor alive across them (docs/exceptions.md).
#pragma once

#include "images/ConsoleNatives.h"
#include "loader/RuntimeCore.h"
#include "objects/ErrorClass.h"
#include "objects/ScriptErrorSink.h"
#include "values/String.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>

namespace korvex {

class ArrayObject;

namespace text_support {

[[noreturn]] inline void raise(RuntimeCore& runtime, ErrorClass errorClass, int code) {
    runtime.errorSink()->raise(errorClass, code);
    std::abort();
}

// The characters of s (flattened once); empty for null.
inline std::u16string_view unitsOf(String* s) {
    if (!s || s->isEmpty()) return {};
    return std::u16string_view(s->flatChars(), s->length());
}

// A new string of the units; raises Error 1000 without memory.
String* makeString(RuntimeCore& runtime, std::u16string_view units);
// The window [start, end) of s, sharing its characters.
String* substringOf(RuntimeCore& runtime, String* s, uint32_t start, uint32_t end);
// String(value): may run script.
String* toStringValue(RuntimeCore& runtime, TaggedValue value);
// The interned form of a text (for dynamic property names).
String* internUnits(RuntimeCore& runtime, std::u16string_view units);
// Runs a library operation that reports exhaustion as std::bad_alloc (or a
// length beyond what a container can hold); false when it ran out, and the
// caller raises Error 1000 once its own C++ state is gone. The body must not
// raise script errors itself (they unwind by longjmp).
template <class F>
bool withMemory(F&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// A new empty Array like Array.prototype; raises Error 1000 when it cannot
// be made.
ArrayObject* newArray(RuntimeCore& runtime, uint32_t capacityHint);
void appendValue(ArrayObject* array, TaggedValue value);

} // namespace text_support
} // namespace korvex
