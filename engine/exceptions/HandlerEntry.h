// HandlerEntry: one entry of a method's exception-handler table, and the
// lookup that picks the handler for a throw.
//
// Positions are offsets in whatever code the table describes: the bytecode
// for compiled methods, the word code for interpreted ones (the translator
// rewrites the positions). An entry covers [from, to): the end is exclusive,
// so a fault at `to` is outside it. A null catch type catches everything.
// The scope type is the type of the catch scope object (NEW_CATCH).
#pragma once

#include "engine/exceptions/ExceptionRecord.h"

#include <cstdint>

namespace korvex {

class TypeDescriptor;
class ValueRuntime;

struct HandlerEntry {
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t target = 0;
    TypeDescriptor* catchType = nullptr;
    TypeDescriptor* scopeType = nullptr;
};

inline constexpr int32_t kNoHandler = -1;

// The index of the first entry, in table order, whose range holds the
// position and whose catch type the thrown value passes (isType); kNoHandler
// when none does, and always for a not-catchable record.
int32_t findHandler(ValueRuntime& runtime, const HandlerEntry* entries, uint32_t count, uint32_t position,
                    const ExceptionRecord& record);

} // namespace korvex
