/*
 * Error messages come from the runtime reached through the calling context; the stack trace is a
 * constant null.
 */
#include "images/ErrorClassNatives.h"

#include "images/ConsoleNatives.h"
#include "loader/RuntimeCore.h"

namespace korvex {

String* Error_getStackTrace(TaggedValue) {
    return nullptr;
}

String* Error_static_getErrorMessage(MethodContext* context, TaggedValue, int32_t code) {
    return nativeRuntime(context).errorMessage(code);
}

} // namespace korvex
