// WeakRef: a weak reference to a collected object.
//
// A WeakRef is itself a small collected object (no-pointer kind, so it does
// not keep its target alive) whose one field is the target address, set to
// null once the target has been reclaimed or explicitly freed. There is at
// most one WeakRef per target: Collector::weakRef(object) returns the
// existing one from the collector's weak table or creates it and sets the
// target's weak flag. Native code holding a WeakRef must keep the WeakRef
// itself alive like any other collected object.
#pragma once

#include "memory/GCFinalizedObject.h"

namespace korvex {

class Collector;

class WeakRef final : public GCFinalizedObject {
public:
    explicit WeakRef(void* target) : target_(target) {}
    // A WeakRef that dies before its target leaves the weak table.
    ~WeakRef() override;

    // The target while it lives, null afterwards.
    void* get() const { return target_; }
    template <class T>
    T* get() const
    {
        return static_cast<T*>(target_);
    }

private:
    friend class Collector;
    void* target_;
};

} // namespace korvex
