// RCMember<T>: a counted pointer field, for targets derived from RCObject.
//
// Assignment runs the full write barrier: the marking part (see GCMember),
// then the count update in this order: decrement the old target, store,
// increment the new target. Destroying the field (when its container is
// finalized) releases its reference. An RCMember may also live in native
// memory (an intern table entry): the count is kept the same way and the
// marking part is skipped, but the native memory must then be a RootRegion so
// the tracing collector sees the target too.
#pragma once

#include "memory/RCObject.h"
#include "memory/WriteBarrier.h"

namespace korvex {

template <class T>
class RCMember {
public:
    RCMember() = default;
    RCMember(T* value) { set(value); } // NOLINT: implicit by design
    RCMember(const RCMember& other) { set(other.get()); }
    ~RCMember()
    {
        if (value_) {
            T* old = value_;
            value_ = nullptr;
            RCObject::release(old);
        }
    }
    RCMember& operator=(const RCMember& other)
    {
        set(other.get());
        return *this;
    }
    RCMember& operator=(T* value)
    {
        set(value);
        return *this;
    }

    void set(T* value)
    {
        if (WriteBarrier::anyMarking()) {
            WriteBarrier::storeCounted(reinterpret_cast<RCObject**>(&value_), static_cast<RCObject*>(value));
            return;
        }
        // The counting part inline (the same order as the barrier's: the new
        // target is raised before the old one is lowered).
        if (value) {
            RCObject::retain(static_cast<RCObject*>(value));
        }
        T* old = value_;
        value_ = value;
        if (old) {
            RCObject::release(static_cast<RCObject*>(old));
        }
    }
    T* get() const { return value_; }
    operator T*() const { return value_; } // NOLINT: implicit by design
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

private:
    T* value_ = nullptr;
};

} // namespace korvex
