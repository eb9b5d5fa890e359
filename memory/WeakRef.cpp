#include "memory/WeakRef.h"

#include "memory/Collector.h"

namespace korvex {

WeakRef::~WeakRef()
{
    if (!target_) {
        return;
    }
    Collector* collector = Collector::owning(this);
    if (collector && !collector->destroying_ && collector->weakLookup(reinterpret_cast<uintptr_t>(target_)) == this) {
        collector->weakErase(reinterpret_cast<uintptr_t>(target_));
        collector->clearWeakFlag(target_);
    }
    target_ = nullptr;
}

} // namespace korvex
