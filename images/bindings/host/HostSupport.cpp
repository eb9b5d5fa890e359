/*
 * Gives the host natives one way to raise script errors and to make or read strings and arrays.
 * Those that need the collector or the error sink reach them from the MethodContext through
 * runtimeOf.
 */
#include "images/bindings/host/HostSupport.h"

#include "images/ConsoleNatives.h"
#include "library/array/ArrayObject.h"
#include "loader/RuntimeCore.h"
#include "values/String.h"

#include <cstdlib>

namespace korvex::host {

RuntimeCore& runtimeOf(MethodContext* context) {
    return nativeRuntime(context);
}

// The abort keeps the promise of [[noreturn]] should the sink's raise ever come back.
void raise(MethodContext* context, ErrorClass errorClass, int code) {
    runtimeOf(context).errorSink()->raise(errorClass, code);
    std::abort();
}

String* utf8String(MethodContext* context, std::string_view text) {
    String* s = String::fromUtf8(runtimeOf(context).collector(), text.data(), text.size());
    if (!s) raise(context, ErrorClass::Error, 1000);
    return s;
}

String* utf16String(MethodContext* context, const char16_t* units, size_t count) {
    // Null units stand for an empty text, so they must come with a count of 0.
    String* s = String::fromUtf16(runtimeOf(context).collector(), units ? units : u"", count);
    if (!s) raise(context, ErrorClass::Error, 1000);
    return s;
}

const char* utf8Of(MethodContext* context, String* text, size_t* length) {
    Utf8Buffer* buffer = text->toUtf8(runtimeOf(context).collector());
    // Taken from the buffer, since strlen would stop at a zero byte inside the text.
    if (length) *length = buffer->count();
    return buffer->bytes();
}

ArrayObject* newArray(MethodContext* context, uint32_t capacity) {
    return ArrayObject::createDefault(runtimeOf(context), capacity);
}

void appendToArray(ArrayObject* array, TaggedValue value) {
    array->appendDense(&value, 1);
}

} // namespace korvex::host
