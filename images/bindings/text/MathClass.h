// MathClass: the class object of Math, which keeps the state of Math.random:
// a 32-bit shift register (0 until the first call seeds it from the
// monotonic millisecond clock) stepped with the feedback mask 0x48000000 and
// scrambled into [0, 1). It is never reseeded once started. Math is no
// function and no constructor: calling it is TypeError 1075, constructing
// it TypeError 1076.
#pragma once

#include "objects/ClassClosure.h"

#include <cstdint>

namespace korvex {

class MathClass final : public ClassClosure {
public:
    static constexpr uint32_t kFeedbackMask = 0x48000000u;

    // The native creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable,
                                ScriptInstance* delegate);

    TaggedValue call(uint32_t argc, TaggedValue* args) override;
    TaggedValue construct(uint32_t argc, TaggedValue* args) override;

    // The next number in [0, 1).
    double nextRandom();
    // One step from a register value (not 0): the new register and the
    // number it gives.
    static double step(uint32_t* reg);

    MathClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}

private:
    uint32_t m_register = 0;
};

} // namespace korvex
