// GCMember<T>: a pointer field of a collected object that is not counted.
//
// Assignment runs the marking part of the write barrier, which keeps the
// incremental collector's invariant: while marking, a marked (black) object
// never holds the only reference to a white object; storing a white target
// into a marked container greys the target. Use it for fields that point to
// collected objects that are not reference-counted (a counted target needs
// RCMember, or it may be reaped while this field still points to it). The
// container must be allocated with kAllocPointers, or the field is not
// traced at all.
#pragma once

#include <type_traits>

#include "memory/WriteBarrier.h"

namespace korvex {

template <class T>
class GCMember {
public:
    GCMember() = default;
    GCMember(T* value) { set(value); } // NOLINT: implicit by design
    GCMember(const GCMember& other) { set(other.get()); }
    GCMember& operator=(const GCMember& other)
    {
        set(other.get());
        return *this;
    }
    GCMember& operator=(T* value)
    {
        set(value);
        return *this;
    }

    void set(T* value)
    {
        WriteBarrier::storePointer(reinterpret_cast<void**>(&value_),
                                   const_cast<void*>(static_cast<const void*>(value)));
    }
    T* get() const { return value_; }
    operator T*() const { return value_; } // NOLINT: implicit by design
    T* operator->() const { return value_; }
    std::add_lvalue_reference_t<T> operator*() const { return *value_; }

private:
    T* value_ = nullptr;
};

} // namespace korvex
