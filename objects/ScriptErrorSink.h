// ScriptErrorSink: how the object model raises a script error.
//
// Script objects fail with a class and a code (TypeError 1006 for calling a
// non-function, ReferenceError 1056 for a store on a sealed object, ...).
// Raising one means unwinding to the innermost catch frame, which belongs to
// the engine; the engine implements this interface and installs it on the
// ObjectRuntime. raise() never returns. Code that calls an operation which
// may raise must not keep C++ objects with non-trivial destructors alive
// across the call (the engine unwinds without running them).
#pragma once

#include "objects/ErrorClass.h"
#include "objects/LoadStatus.h"

namespace korvex {

class ScriptErrorSink {
public:
    virtual ~ScriptErrorSink() = default;
    [[noreturn]] virtual void raise(ErrorClass errorClass, int code) = 0;
    // A failed load or resolution status, raised as its error.
    [[noreturn]] void raise(const LoadStatus& status) { raise(status.errorClass(), status.code()); }
};

} // namespace korvex
