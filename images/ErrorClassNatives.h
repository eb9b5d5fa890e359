// The builtin image's natives of the Error class: getStackTrace answers
// null (no stack traces are recorded) and getErrorMessage the runtime's
// message of a code ("Error #" followed by the code). getErrorMessage may
// allocate.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class String;

String* Error_getStackTrace(TaggedValue receiver);
String* Error_static_getErrorMessage(MethodContext* context, TaggedValue receiver, int32_t code);

} // namespace korvex
