// TaggedMember: a tagged-value field of a collected object.
//
// A tagged value is one 64-bit word whose low 3 bits are the tag: 1 object,
// 2 string, 3 namespace, 4 undefined, 5 boolean, 6 integer, 7 boxed double;
// any word below 4 is null. Tags 1, 2, 3 and 7 carry a pointer in the other
// bits. Assignment runs the tagged write barrier: the marking part for every
// pointer tag, and reference counting for tags 1-3 when the target is a
// counted object. Immediate values are stored directly.
#pragma once

#include <cstdint>

#include "memory/WriteBarrier.h"

namespace korvex {

class TaggedMember {
public:
    TaggedMember() = default;
    explicit TaggedMember(uintptr_t value) { set(value); }
    TaggedMember(const TaggedMember& other) { set(other.raw()); }
    ~TaggedMember() { WriteBarrier::releaseTagged(&value_); }
    TaggedMember& operator=(const TaggedMember& other)
    {
        set(other.raw());
        return *this;
    }
    TaggedMember& operator=(uintptr_t value)
    {
        set(value);
        return *this;
    }

    void set(uintptr_t value) { WriteBarrier::storeTagged(&value_, value); }
    uintptr_t raw() const { return value_; }

private:
    uintptr_t value_ = 0;
};

} // namespace korvex
