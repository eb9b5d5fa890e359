// WriteBarrier: every store of a pointer or tagged value into a collected
// object goes through one of these functions (usually through GCMember,
// RCMember or TaggedMember).
//
// Marking part (incremental-update barrier): while a collector is marking,
// storing a white target into a marked container greys the target (pushes it
// on the mark stack, or just marks it when it holds no pointers). Together
// with the final rescan of the roots and the stack this guarantees that no
// reachable object is swept. When no collector is marking, the marking part
// costs one load and a branch.
//
// Counting part (deferred reference counting): the new target's count is
// raised before the store and the old target's count is lowered after it, so
// assigning a field its own value never lets the count touch zero.
//
// Forms without a container find it from the field address: outside
// collected pages there is none and only the counting part runs.
#pragma once

#include <cstdint>

namespace korvex {

class Collector;
class RCObject;

namespace detail {
// Number of collectors currently marking (script thread only).
extern int gMarkingCollectors;
} // namespace detail

class WriteBarrier {
public:
    static bool anyMarking() { return detail::gMarkingCollectors != 0; }

    // Uncounted pointer field.
    static void storePointer(void** field, void* value)
    {
        if (anyMarking()) {
            markingStep(nullptr, field, reinterpret_cast<uintptr_t>(value));
        }
        *field = value;
    }
    static void storePointer(const void* container, void** field, void* value)
    {
        if (anyMarking()) {
            markingStep(container, field, reinterpret_cast<uintptr_t>(value));
        }
        *field = value;
    }

    // Counted pointer field (targets are RCObjects or null).
    static void storeCounted(RCObject** field, RCObject* value);
    static void storeCounted(const void* container, RCObject** field, RCObject* value);

    // Tagged-value field.
    static void storeTagged(uintptr_t* field, uintptr_t value);
    static void storeTagged(const void* container, uintptr_t* field, uintptr_t value);
    // Releases the counted reference a dying tagged field holds.
    static void releaseTagged(uintptr_t* field);

    // True when the tagged word refers to a counted object (tags 1-3).
    static RCObject* countedTarget(uintptr_t value);

private:
    // The marking part for the pointer in value (tag bits ignored).
    static void markingStep(const void* container, const void* field, uintptr_t value);
};

} // namespace korvex
