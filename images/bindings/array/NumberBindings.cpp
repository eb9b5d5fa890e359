// The handlers of Number's radix printer and fixed-count formatter, which
// the methods of Number, int and uint wrap.
#include "images/ConsoleNatives.h"
#include "images/bindings/array/Natives.h"
#include "loader/RuntimeCore.h"
#include "objects/ScriptErrorSink.h"
#include "values/NumberFormatter.h"
#include "values/String.h"

#include <cstdlib>

namespace korvex {

namespace {

// The abort keeps the noreturn promise when the runtime has no error sink, so callers need no
// return after it.
[[noreturn]] void raiseRange(ObjectRuntime& runtime, int code) {
    if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(ErrorClass::RangeError, code);
    std::abort();
}

// Copies exactly length characters from the caller's stack buffer into a new String, raising Error
// 1000 if that fails.
String* stringOf(ObjectRuntime& runtime, const char* text, size_t length) {
    String* result = String::fromLatin1(runtime.collector(), text, length);
    if (!result) {
        if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(ErrorClass::Error, 1000);
        std::abort();
    }
    return result;
}

} // namespace

String* Number_static__numberToString(MethodContext* context, TaggedValue, double x, int32_t radix) {
    ObjectRuntime& runtime = nativeRuntime(context);
    char text[NumberFormatter::kRadixCapacity];
    size_t length = 0;
    // The formatter's refusal is the only radix check here, so length and text are used only after
    // it succeeds.
    if (!NumberFormatter::formatWithRadix(x, radix, text, &length)) raiseRange(runtime, 1003);
    return stringOf(runtime, text, length);
}

String* Number_static__convert(MethodContext* context, TaggedValue, double x, int32_t count, int32_t mode) {
    ObjectRuntime& runtime = nativeRuntime(context);
    // Checked before the cast below, so just 1, 2 and 3 become a Mode; 0 or 4 raises RangeError
    // 1002.
    if (mode < 1 || mode > 3) raiseRange(runtime, 1002);
    char text[NumberFormatter::kModeCapacity];
    size_t length = 0;
    // A refusal by the formatter gives the same error code as a bad mode.
    if (!NumberFormatter::formatWithMode(x, count, static_cast<NumberFormatter::Mode>(mode), text, &length))
        raiseRange(runtime, 1002);
    return stringOf(runtime, text, length);
}

} // namespace korvex
