// Small helpers shared by the handlers of the shell's host classes: raising
// their errors, making strings and arrays, and the null-argument rule
// (ArgumentError 1507). Every function that raises never returns and may
// be reached from any handler; none keeps a C++ object with a destructor
// alive across a call that can raise.
#pragma once

#include "loader/NativeThunk.h"
#include "objects/ErrorClass.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

class ArrayObject;
class RuntimeCore;
class String;

namespace host {

constexpr int kNullArgument = 1507;

RuntimeCore& runtimeOf(MethodContext* context);
[[noreturn]] void raise(MethodContext* context, ErrorClass errorClass, int code);
// ArgumentError 1507 when the argument is null.
inline void requireArgument(MethodContext* context, const void* argument) {
    if (!argument) raise(context, ErrorClass::ArgumentError, kNullArgument);
}
// New strings; Error 1000 when the collector has no memory.
String* utf8String(MethodContext* context, std::string_view text);
String* utf16String(MethodContext* context, const char16_t* units, size_t count);
// The string's UTF-8 bytes, zero-terminated, in a buffer of the collector
// that lives as long as a native frame holds the result; *length (when
// asked) is the byte count, which counts any zero bytes inside the text.
const char* utf8Of(MethodContext* context, String* text, size_t* length = nullptr);
// A new empty Array like Array.prototype; Error 1000 without memory.
ArrayObject* newArray(MethodContext* context, uint32_t capacity);
void appendToArray(ArrayObject* array, TaggedValue value);

} // namespace host
} // namespace korvex
