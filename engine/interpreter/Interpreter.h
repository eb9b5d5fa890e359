// The word-code interpreter: one function that lays out an interpreter
// frame and dispatches on the opcode cells until a return.
//
// Frame: frameSize TaggedValues -- the locals (receiver, parameters, rest or
// arguments array, other locals), the scope stack, the operand stack -- on
// the native stack when it takes at most 4000 bytes, otherwise in the
// engine's frame segment. Dispatch is threaded through a table of label
// addresses (computed goto) indexed by the opcode cell; int-tagged
// arithmetic and comparisons have inline fast paths, everything else calls
// the Operations. The interrupt flag is polled at entry and at taken
// backward branches.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class MethodContext;
struct PreparedMethod;

// Runs a prepared method; args[0] is the receiver, args[1..argc] the arguments.
TaggedValue interpret(PreparedMethod* prepared, MethodContext* context, uint32_t argc, TaggedValue* args);

} // namespace korvex
