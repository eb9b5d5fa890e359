// ValueList: a growable list of tagged values in collected memory.
//
// The header (buffer pointer, count, capacity) lives inside its owner, a
// collected object allocated with kAllocPointers; the buffer is one collected
// array scanned for pointers. Every store into the buffer runs the tagged write
// barrier, and a vacated slot is cleared to 0 so that it keeps nothing alive.
// Growth to room for N elements allocates max(N + N/4, 4) slots, copies the
// old contents through the barrier, clears and frees the old buffer.
//
// The owner passes itself as `owner` to every mutating call so the barrier
// can see the container of the buffer pointer. Operations that grow allocate
// and return false when the collector has no memory (nothing changed then).
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class Collector;

class ValueList {
public:
    ValueList() = default;
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;

    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    TaggedValue get(uint32_t index) const { return m_buffer[index]; }
    const TaggedValue* data() const { return m_buffer; }

    void set(uint32_t index, TaggedValue value);
    // Room for `total` elements.
    [[nodiscard]] bool reserve(Collector& collector, const void* owner, uint64_t total);
    [[nodiscard]] bool add(Collector& collector, const void* owner, TaggedValue value);
    [[nodiscard]] bool addAll(Collector& collector, const void* owner, const TaggedValue* values, uint32_t n);
    // Inserts n values at `index`, moving the tail up once.
    [[nodiscard]] bool insert(Collector& collector, const void* owner, uint32_t index, const TaggedValue* values,
                              uint32_t n);
    // Removes `k` elements at `index` and puts the n values in their place,
    // moving the tail once.
    [[nodiscard]] bool replace(Collector& collector, const void* owner, uint32_t index, uint32_t k,
                               const TaggedValue* values, uint32_t n);
    void removeAt(uint32_t index) { removeRange(index, 1); }
    void removeRange(uint32_t index, uint32_t k);
    TaggedValue removeLast();
    // Keeps the first n elements.
    void truncate(uint32_t n) { removeRange(n, m_count - n); }
    void reverse();
    // Drops every element and frees the buffer.
    void clear(Collector& collector);
    // The owner is dying: drop the counts and free the buffer, unless the
    // collector is sweeping (then the buffer may already be gone).
    void release();

private:
    void storeSlot(uint32_t index, TaggedValue value);

    TaggedValue* m_buffer = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

} // namespace korvex
