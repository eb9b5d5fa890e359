/*
 * Builds the texts and objects behind the native error functions. errorThrowError takes the
 * message of a code, passes it through formatErrorMessage, constructs the given class with the
 * result and throws the object through the ExceptionState.
 */
#include "engine/exceptions/ErrorNatives.h"

#include "engine/exceptions/ExceptionState.h"
#include "memory/Collector.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/String.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

namespace korvex {

String* errorGetErrorMessage(ValueRuntime& runtime, int32_t code) {
    String* message = String::errorMessage(runtime.collector(), code);
    if (!message)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return message;
}

// A single left-to-right scan copies the literal text between placeholders: "%1 of %2" with the
// one argument "a" gives "a of ".
String* formatErrorMessage(ValueRuntime& runtime, String* text, const TaggedValue* rest, uint32_t restCount) {
    if (!text)
        return runtime.constants().empty;
    // The pieces are joined with concat so that no native buffer with a
    // destructor lives across the string conversions, which may run script.
    String* result = runtime.constants().empty;
    uint32_t length = text->length();
    uint32_t pieceStart = 0;
    uint32_t i = 0;
    while (i < length) {
        char16_t unit = text->charAt(i);
        // A percent sign at the very end or before a non-digit stays as literal text. The length
        // test comes first, so charAt is not asked for a unit past the end.
        if (unit != u'%' || i + 1 >= length || text->charAt(i + 1) < u'0' || text->charAt(i + 1) > u'9') {
            ++i;
            continue;
        }
        uint32_t digit = static_cast<uint32_t>(text->charAt(i + 1) - u'0');
        if (i > pieceStart)
            result = runtime.concat(result, text->substring(runtime.collector(), pieceStart, i - pieceStart));
        if (digit >= 1 && digit <= 6 && digit <= restCount)
            result = runtime.concat(result, toString(runtime, rest[digit - 1]));
        i += 2;
        pieceStart = i;
    }
    // The first placeholder moves pieceStart to at least 2, so 0 means none was found and the text
    // itself is returned.
    if (pieceStart == 0)
        return text;
    if (pieceStart < length)
        result = runtime.concat(result, text->substring(runtime.collector(), pieceStart, length - pieceStart));
    return result;
}

void errorThrowError(ExceptionState& exceptions, TaggedValue errorClass, uint32_t code, const TaggedValue* rest,
                     uint32_t restCount) {
    ObjectRuntime& runtime = exceptions.runtime();
    String* message = formatErrorMessage(runtime, errorGetErrorMessage(runtime, static_cast<int32_t>(code)), rest,
                                         restCount);
    if (!isObject(errorClass))
        exceptions.raiseError(ErrorType::TypeError, 1007);
    // The count of 2 passed to construct covers the message and the code, not the undefined value
    // in args[0].
    TaggedValue args[3] = {undefinedValue, runtime.stringValue(message), runtime.uintToValue(code)};
    TaggedValue error = pointerOf<ScriptInstance>(errorClass)->construct(2, args);
    // The record made by throwValue has code 0, as for a value thrown by script.
    exceptions.throwValue(error);
}

} // namespace korvex
