// NativeSlotFrame: the layout of a compiled method's frame and the native
// form of each of its slots.
//
// One 8-byte slot per AbstractFrame entry, in the verifier's order: locals
// (receiver and parameters first), the method's own scope stack, the
// operand stack. A slot holds its value in the native form of the entry's
// static type: int and uint as 32-bit integers, Boolean as 0 or 1, Number as
// a double, everything else (object types, String, Namespace, any, void) as
// a TaggedValue, so the scope stack and argument vectors can be handed to the
// runtime as TaggedValue arrays.
#pragma once

#include "jit/LirOpcode.h"

#include <cstdint>

namespace korvex {

class TypeDescriptor;

enum class SlotForm : uint8_t { Tagged, Int, Uint, Boolean, Double };

struct NativeSlotFrame {
    static constexpr uint32_t kSlotBytes = 8;

    uint32_t localCount = 0;
    uint32_t scopeBase = 0; // == localCount
    uint32_t stackBase = 0;
    uint32_t size = 0; // slots

    int32_t offsetOf(uint32_t index) const { return static_cast<int32_t>(index * kSlotBytes); }
    uint32_t bytes() const { return size * kSlotBytes; }

    static SlotForm formOf(const TypeDescriptor* type);
    static LirOpcode loadOp(SlotForm form) {
        return form == SlotForm::Tagged   ? LirOpcode::QLOAD
               : form == SlotForm::Double ? LirOpcode::LOAD64
                                          : LirOpcode::LOAD;
    }
    static LirOpcode storeOp(SlotForm form) {
        return form == SlotForm::Tagged   ? LirOpcode::QSTORE
               : form == SlotForm::Double ? LirOpcode::STORE64
                                          : LirOpcode::STORE;
    }
};

} // namespace korvex
