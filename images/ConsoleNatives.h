// The shell image's console natives: print and trace (the package-level
// functions of korvex) and System.write.
//
// print and trace write their arguments converted to strings, separated by
// single spaces, and end the line. A carriage return followed by a line feed
// is written as both, a lone carriage return as a line feed; every other
// code unit goes to the runtime's console TextOutput. System.write writes
// its string unchanged, without a newline; null is ArgumentError 1507.
// All of them may allocate (string conversion) and run script (toString of
// objects); without a console the text is dropped.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class RuntimeCore;
class String;
class TextOutput;

void global_print(MethodContext* context, TaggedValue receiver, NativeRest args);
void global_trace(MethodContext* context, TaggedValue receiver, NativeRest args);
void korvex_System_static_write(MethodContext* context, TaggedValue receiver, String* text);

// The runtime a native runs in.
RuntimeCore& nativeRuntime(MethodContext* context);
// The values as print writes them (used by System.trace).
void writeTraceLine(RuntimeCore& runtime, const TaggedValue* values, uint32_t count);
// The same piece by piece: one value (a space before it unless it is the
// first), then the line feed that ends the line.
void writeTraceValue(RuntimeCore& runtime, TaggedValue value, bool first);
void writeTraceEnd(RuntimeCore& runtime);

} // namespace korvex
