// CharBuffer: the shared storage of strings' UTF-16 code units.
//
// Layout: the object header (vtable, reference word), the capacity, the used
// mark, then `capacity` code units and a terminating 0 unit, all in one
// collected, reference-counted block. Several strings may share one buffer (a
// substring or a concatenation never copies what is already there).
//
// Units below `used` never change once written: every string over the buffer
// reads only units below it. The units from `used` to `capacity` are free
// room. A concatenation whose left operand ends exactly at `used` may write
// the right operand's units there and raise `used` (append in place), so a
// loop like `s = s + x` fills one buffer instead of copying or chaining; the
// older, shorter strings over the buffer see no change. A buffer that must
// take no more appends is sealed (its mark is kSealed, which no string end
// equals). Units at or beyond a string's end are not a terminator for it.
#pragma once

#include "memory/RCObject.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;

class CharBuffer final : public RCObject {
public:
    static constexpr uint32_t kSealed = 0xFFFFFFFFu;

    explicit CharBuffer(uint32_t capacity) noexcept : m_capacity(capacity), m_used(capacity) {}

    // A buffer for `capacity` units with its terminating 0 already written,
    // all of them counted as used; null when the collector cannot allocate it.
    static CharBuffer* create(Collector& collector, uint32_t capacity);
    // A buffer whose first `length` units the caller fills, with room for at
    // least `capacity` units in all (at most String::kMaxLength), rounded up
    // so that the buffer fills its allocation; its used mark is `length`.
    // Null when the collector cannot allocate it.
    static CharBuffer* createWithRoom(Collector& collector, uint32_t length, uint64_t capacity);

    uint32_t capacity() const { return m_capacity; }
    uint32_t used() const { return m_used; }
    void setUsed(uint32_t used) { m_used = used; }
    void seal() { m_used = kSealed; }
    // True when a string whose last unit is at `end` may append `count` units.
    bool canAppendAt(uint32_t end, uint32_t count) const {
        return m_used == end && m_capacity - end >= count;
    }
    char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* units() const { return reinterpret_cast<const char16_t*>(this + 1); }

private:
    uint32_t m_capacity;
    uint32_t m_used;
};

static_assert(sizeof(CharBuffer) % alignof(char16_t) == 0, "the units follow the header");

} // namespace korvex
