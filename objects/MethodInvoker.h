// MethodInvoker: how the object model calls into the execution engine.
//
// Calling a method body (preparing it on the first call: verification, word
// code or machine code) and coercing a value to a type belong to the engine,
// which implements this interface and installs it on the ObjectRuntime.
// Every call passes the arguments with the receiver at index 0. Both
// operations may raise script errors (see ScriptErrorSink).
//
// FIXME: the engine does not exist yet; until it installs an invoker, any
// attempt to run a method body raises Error 1000 through the error sink
// rather than pretending to have called it.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class MethodContext;
class TypeDescriptor;

class MethodInvoker {
public:
    virtual ~MethodInvoker() = default;
    // Runs the context's method with args[0] as receiver and args[1..argc]
    // as arguments; returns its result.
    virtual TaggedValue invoke(MethodContext* context, uint32_t argc, TaggedValue* args) = 0;
    // The value coerced to the type (a failed coercion is a TypeError).
    virtual TaggedValue coerce(TaggedValue value, TypeDescriptor* type) = 0;
};

} // namespace korvex
