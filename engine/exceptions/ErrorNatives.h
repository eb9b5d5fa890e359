// ErrorNatives: the native parts of the builtin Error classes.
//
// getStackTrace answers null (no stack traces are recorded);
// getErrorMessage is the message of a code ("Error #" + code);
// formatErrorMessage is the text that Error.throwError builds: every percent
// sign followed by one digit is replaced, digits 1 to 6 by the string form
// of rest[0] .. rest[5] when that many arguments were given, any other digit
// or a missing argument by nothing; errorThrowError constructs the given
// class with that text and the code and throws the new object (a class value
// that is not an object is TypeError 1007). The natives table of the builtin image
// binds these. The functions that take the runtime may allocate and may run
// script (string conversion of objects).
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class ExceptionState;
class String;
class ValueRuntime;

inline TaggedValue errorGetStackTrace() { return nullStringValue; }
String* errorGetErrorMessage(ValueRuntime& runtime, int32_t code);
String* formatErrorMessage(ValueRuntime& runtime, String* text, const TaggedValue* rest, uint32_t restCount);
[[noreturn]] void errorThrowError(ExceptionState& exceptions, TaggedValue errorClass, uint32_t code,
                                  const TaggedValue* rest, uint32_t restCount);

} // namespace korvex
