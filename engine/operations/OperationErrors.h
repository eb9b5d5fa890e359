// How the operations raise their errors: through the object model's
// ScriptErrorSink, which the engine's ExceptionState installs, so the
// operations work on the ObjectRuntime alone. Never returns.
#pragma once

#include "objects/ErrorClass.h"
#include "values/TaggedValue.h"

namespace korvex {

class ObjectRuntime;

[[noreturn]] void raiseOperationError(ObjectRuntime& runtime, ErrorClass errorClass, int code);
// TypeError 1009 for null, 1010 for undefined; returns for other values.
void checkNotNullOrUndefined(ObjectRuntime& runtime, TaggedValue value);

} // namespace korvex
