// CharBuffer: the shared, immutable storage of a string's UTF-16 code units.
//
// Layout: the object header (vtable, reference word), the capacity, then
// `capacity` code units and a terminating 0 unit, all in one collected,
// reference-counted block. Several strings may share one buffer (a substring
// or a concatenation never copies); a buffer never changes after it is filled.
#pragma once

#include "memory/RCObject.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;

class CharBuffer final : public RCObject {
public:
    explicit CharBuffer(uint32_t capacity) : m_capacity(capacity) {}

    // A buffer for `capacity` units with its terminating 0 already written;
    // null when the collector cannot allocate it.
    static CharBuffer* create(Collector& collector, uint32_t capacity);

    uint32_t capacity() const { return m_capacity; }
    char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* units() const { return reinterpret_cast<const char16_t*>(this + 1); }

private:
    uint32_t m_capacity;
};

static_assert(sizeof(CharBuffer) % alignof(char16_t) == 0, "the units follow the header");

} // namespace korvex
