/*
 * Steps a shift register held in the class object and turns each register value into a random
 * number. nextRandom seeds the register on first use and passes it to step, which keeps no state
 * of its own, so a caller with its own register can run a separate sequence.
 */
#include "images/bindings/text/MathClass.h"

#include <ctime>

namespace korvex {

ClassClosure* MathClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<MathClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue MathClass::call(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1075);
}

TaggedValue MathClass::construct(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1076);
}

double MathClass::step(uint32_t* reg) {
    uint32_t r = *reg;
    bool out = (r & 1) != 0;
    r >>= 1;
    // Bit 0 is the bit shifted out; when it was set the mask is folded in, so a register of 1
    // becomes 0x48000000.
    if (out) r ^= kFeedbackMask;
    *reg = r;
    // The scramble in 32-bit wrap-around arithmetic; >> 21 is arithmetic.
    auto mix = [](uint32_t x) {
        uint32_t shifted = static_cast<uint32_t>(static_cast<int32_t>(x) >> 21);
        return (x ^ (x << 13)) - shifted;
    };
    uint32_t x = r * 71u;
    x = mix(x);
    x = x + ((x * (x * x * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu);
    x = mix(x);
    // Dropping the top bit leaves at most 2147483647, so the quotient stays below 1.
    return static_cast<double>(x & 0x7FFFFFFFu) / 2147483648.0;
}

double MathClass::nextRandom() {
    if (m_register == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t ms =
            static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
        m_register = static_cast<uint32_t>(ms);
        // A tick count of 0 (mod 2^32) would leave the register stuck at 0.
        if (m_register == 0) m_register = 1;
    }
    return step(&m_register);
}

} // namespace korvex
