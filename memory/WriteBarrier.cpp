/*
 * Stores run through here in a fixed order: the marking step for the new target, its retain, the
 * write, then the release of the old target. Tagged stores decode both the new and the old word
 * with countedTarget(), so immediates and uncounted targets change no count.
 */
#include "memory/WriteBarrier.h"

#include "memory/Collector.h"
#include "memory/RCObject.h"

namespace korvex {

namespace detail {
int gMarkingCollectors = 0;
} // namespace detail

void WriteBarrier::markingStep(const void* container, const void* field, uintptr_t value)
{
    uintptr_t target = value & ~uintptr_t{7};
    if (target < 8) {
        return;
    }
    Collector* collector = Collector::owning(container ? container : field);
    if (!collector || !collector->marking_ || collector->collecting_) {
        return;
    }
    if (!container) {
        container = collector->findObject(field);
        if (!container) {
            return;
        }
    }
    // An unmarked container needs no work: if marking reaches it later, the scan finds the new
    // value in the field.
    if (!(collector->objectFlags(container) & ObjectFlags::kMarked)) {
        return;
    }
    if (Collector::owning(reinterpret_cast<void*>(target)) != collector) {
        return;
    }
    void* object = collector->findObject(reinterpret_cast<void*>(target));
    if (object && collector->isWhite(object)) {
        collector->greyObject(object);
    }
}

void WriteBarrier::storeCounted(RCObject** field, RCObject* value)
{
    storeCounted(nullptr, field, value);
}

void WriteBarrier::storeCounted(const void* container, RCObject** field, RCObject* value)
{
    if (anyMarking()) {
        markingStep(container, field, reinterpret_cast<uintptr_t>(value));
    }
    if (value) {
        RCObject::retain(value);
    }
    RCObject* old = *field;
    *field = value;
    if (old) {
        RCObject::release(old);
    }
}

RCObject* WriteBarrier::countedTarget(uintptr_t value)
{
    uintptr_t tag = value & 7;
    uintptr_t target = value & ~uintptr_t{7};
    if (tag == 0 || tag > 3 || target == 0) {
        return nullptr;
    }
    Collector* collector = Collector::owning(reinterpret_cast<void*>(target));
    // The address must be the exact start of a counted object; a pointer into its middle yields
    // null and is never counted.
    if (!collector || !collector->isRefCountedStorage(reinterpret_cast<void*>(target)) ||
        collector->findObject(reinterpret_cast<void*>(target)) != reinterpret_cast<void*>(target)) {
        return nullptr;
    }
    return reinterpret_cast<RCObject*>(target);
}

void WriteBarrier::storeTagged(uintptr_t* field, uintptr_t value)
{
    storeTagged(nullptr, field, value);
}

void WriteBarrier::storeTagged(const void* container, uintptr_t* field, uintptr_t value)
{
    uintptr_t tag = value & 7;
    // markingStep() ignores the tag, so it is tested here: the integer word 0x1006 would otherwise
    // pass for a pointer to 0x1000.
    if (anyMarking() && (tag == 1 || tag == 2 || tag == 3 || tag == 7)) {
        markingStep(container, field, value);
    }
    RCObject* added = countedTarget(value);
    if (added) {
        RCObject::retain(added);
    }
    RCObject* old = countedTarget(*field);
    *field = value;
    if (old) {
        RCObject::release(old);
    }
}

void WriteBarrier::releaseTagged(uintptr_t* field)
{
    RCObject* old = countedTarget(*field);
    *field = 0;
    // The field is already zero, so nothing reached from the release can find the old reference in
    // it.
    if (old) {
        RCObject::release(old);
    }
}

} // namespace korvex
