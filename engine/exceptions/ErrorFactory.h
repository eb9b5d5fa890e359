// ErrorFactory: how the engine makes the error object of a builtin class.
//
// The Error classes are script classes of the builtin image; constructing
// one runs their bytecode constructors. The start-up code implements this
// interface over the real classes and installs it on the ExceptionState;
// until then (and in tests of layers below) the engine throws the message
// string itself, with the class and code kept in the ExceptionRecord.
//
// createError constructs `new type(message, id)`, or `new type(message)`
// when withId is false (the native stack overflow and the second timeout
// error carry only a message, so their errorID is 0). It may allocate and
// run script, and so may itself throw.
#pragma once

#include "engine/exceptions/ErrorCodes.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class String;

class ErrorFactory {
public:
    virtual ~ErrorFactory() = default;
    virtual TaggedValue createError(ErrorType type, String* message, bool withId, int32_t id) = 0;
};

} // namespace korvex
