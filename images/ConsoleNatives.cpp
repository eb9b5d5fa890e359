/*
 * Writes script values to the runtime's console as text. Both print and trace pass their arguments
 * to one line writer, which converts and writes a value at a time and then ends the line. That
 * path applies the line-end rule, while System.write hands its string over whole.
 */
#include "images/ConsoleNatives.h"

#include "loader/RuntimeCore.h"
#include "objects/BytecodeUnit.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "values/Conversions.h"
#include "values/String.h"
#include "values/TextOutput.h"

namespace korvex {

namespace {

constexpr int kErrorNullArgument = 1507;

// One string with the console's line-end rule.
void writeConsoleText(TextOutput& out, String* text) {
    uint32_t length = text->length();
    for (uint32_t i = 0; i < length; ++i) {
        char16_t unit = text->charAt(i);
        if (unit == u'\r') {
            if (i + 1 < length && text->charAt(i + 1) == u'\n') {
                out.writeUnit(u'\r');
                out.writeUnit(u'\n');
                ++i;
            } else {
                // A carriage return at the very end of the text also lands here, since the next
                // value is not looked at.
                out.writeUnit(u'\n');
            }
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text->charAt(i + 1) >= 0xDC00 &&
                   text->charAt(i + 1) <= 0xDFFF) {
            // A surrogate pair is one character: one four-byte sequence.
            out.writeCodePoint(0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                               (text->charAt(i + 1) - 0xDC00));
            // Skips the low half, already written: D83D DE00 went out as code point 1F600.
            ++i;
        } else {
            out.writeUnit(unit);
        }
    }
}

} // namespace

RuntimeCore& nativeRuntime(MethodContext* context) {
    return static_cast<RuntimeCore&>(context->method()->unit()->runtime());
}

void writeTraceValue(RuntimeCore& runtime, TaggedValue value, bool first) {
    // The conversion may run script, which may write too: convert before
    // taking the console.
    String* text = toString(runtime, value);
    TextOutput* out = runtime.console();
    // Without a console the conversion has still run, along with its side effects.
    if (!out) return;
    if (!first) out->writeUnit(u' ');
    writeConsoleText(*out, text);
}

void writeTraceEnd(RuntimeCore& runtime) {
    if (TextOutput* out = runtime.console()) out->writeUnit(u'\n');
}

void writeTraceLine(RuntimeCore& runtime, const TaggedValue* values, uint32_t count) {
    // Values are not gathered first: if the second one's toString prints x, print("a", o) gives
    // "ax", a line feed, then a space and o's text.
    for (uint32_t i = 0; i < count; ++i) writeTraceValue(runtime, values[i], i == 0);
    writeTraceEnd(runtime);
}

void global_print(MethodContext* context, TaggedValue, NativeRest args) {
    writeTraceLine(nativeRuntime(context), args.values, args.count);
}

void global_trace(MethodContext* context, TaggedValue, NativeRest args) {
    writeTraceLine(nativeRuntime(context), args.values, args.count);
}

void korvex_System_static_write(MethodContext* context, TaggedValue, String* text) {
    RuntimeCore& runtime = nativeRuntime(context);
    // Checked before the console is fetched, so null raises even without one.
    if (!text) runtime.errorSink()->raise(ErrorClass::ArgumentError, kErrorNullArgument);
    if (TextOutput* out = runtime.console()) out->writeString(text);
}

} // namespace korvex
