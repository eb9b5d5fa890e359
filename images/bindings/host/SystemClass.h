// SystemClass: the class object of korvex::System. It adds to a plain class
// object the monotonic millisecond time at which it was made, from which
// System.getTimer counts (a 64-bit value; getTimer takes its low 32 bits).
#pragma once

#include "objects/ClassClosure.h"

#include <cstdint>

namespace korvex {

class SystemClass final : public ClassClosure {
public:
    // The native class creator named by the class metadata.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);
    // The operating system's millisecond clock (monotonic).
    static uint64_t nowMilliseconds();

    uint64_t startMilliseconds() const { return m_start; }
    // The start of the timer of a System class object: its own when it is
    // a SystemClass, else the time of the first call (a class object made
    // without its native creator).
    static uint64_t timerStart(ClassClosure* classObject);

    SystemClass(DispatchTable* table, ScriptInstance* delegate)
        : ClassClosure(table, delegate), m_start(nowMilliseconds()) {}

private:
    uint64_t m_start;
};

} // namespace korvex
