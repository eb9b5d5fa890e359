/*
 * Passes errors to the runtime's sink, and gives null and undefined their own codes.
 */
#include "engine/operations/OperationErrors.h"

#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"

#include <cstdio>
#include <cstdlib>

namespace korvex {

void raiseOperationError(ObjectRuntime& runtime, ErrorClass errorClass, int code) {
    if (ScriptErrorSink* sink = runtime.errorSink())
        sink->raise(errorClass, code);
    // Reached without a sink, or if its raise came back; aborting keeps the [[noreturn]] promise
    // on which callers such as checked rely.
    std::fprintf(stderr, "korvex: %s %d raised with no error sink installed\n", errorClassName(errorClass), code);
    std::abort();
}

void checkNotNullOrUndefined(ObjectRuntime& runtime, TaggedValue value) {
    if (isNull(value))
        raiseOperationError(runtime, ErrorClass::TypeError, 1009);
    if (isUndefined(value))
        raiseOperationError(runtime, ErrorClass::TypeError, 1010);
}

} // namespace korvex
