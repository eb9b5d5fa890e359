#include "memory/WeakRef.h"

#include "memory/Collector.h"

namespace korvex {

WeakRef::~WeakRef()
{
    if (!target_) {
        return;
    }
    // Also while the collector is destroyed: its last sweep may reach the
    // target after this WeakRef, and must not find a dead WeakRef in the
    // table then.
    Collector* collector = Collector::owning(this);
    if (collector && collector->weakLookup(reinterpret_cast<uintptr_t>(target_)) == this) {
        collector->weakErase(reinterpret_cast<uintptr_t>(target_));
        collector->clearWeakFlag(target_);
    }
    target_ = nullptr;
}

} // namespace korvex
