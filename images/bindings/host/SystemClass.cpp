/*
 * Makes class objects that carry their own start time, and reads the monotonic clock from which
 * elapsed milliseconds are counted.
 */
#include "images/bindings/host/SystemClass.h"

#include <ctime>

namespace korvex {

ClassClosure* SystemClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<SystemClass>(classTable, delegate, kPlainCapacity);
}

uint64_t SystemClass::timerStart(ClassClosure* classObject) {
    if (auto* system = dynamic_cast<SystemClass*>(classObject)) return system->startMilliseconds();
    // Set once, then shared by the class objects that have no start time of their own.
    static const uint64_t firstCall = nowMilliseconds();
    return firstCall;
}

uint64_t SystemClass::nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Fractions are cut off: 5 s and 7999999 ns give 5007.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace korvex
