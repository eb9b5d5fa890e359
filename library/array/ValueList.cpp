/*
 * Keeps a growable run of tagged values in a collected buffer and keeps reference counts and
 * marking correct as values move. Additions and insertions funnel into replace, which grows the
 * buffer through reserve when needed and then shifts and writes slots through storeSlot. Slots
 * from the count up to the capacity hold zero, so a store there has no earlier reference to drop.
 * Growing needs the owner, because the owner's pointer to the buffer is itself stored through the
 * barrier.
 */
#include "library/array/ValueList.h"

#include "memory/AllocFlags.h"
#include "memory/Collector.h"
#include "memory/WriteBarrier.h"

#include <algorithm>
#include <cstring>

namespace korvex {

void ValueList::storeSlot(uint32_t index, TaggedValue value) {
    TaggedValue* slot = &m_buffer[index];
    // Neither counting nor marking has anything to do for two uncounted
    // words while no collector marks: the plain store is the barrier's result.
    if (!WriteBarrier::anyMarking() && !isCountedTag(*slot) && !isCountedTag(value)) {
        *slot = value;
        return;
    }
    WriteBarrier::storeTagged(m_buffer, slot, value);
}

void ValueList::set(uint32_t index, TaggedValue value) {
    storeSlot(index, value);
}

bool ValueList::reserve(Collector& collector, const void* owner, uint64_t total) {
    if (total <= m_capacity) return true;
    if (total > UINT32_MAX) return false;
    // Grows by a quarter with a floor of 4 slots: a total of 1 gives 4, a total of 100 gives 125.
    uint64_t slots = std::max<uint64_t>(total + total / 4, 4);
    slots = std::min<uint64_t>(slots, UINT32_MAX);
    auto* fresh = static_cast<TaggedValue*>(
        collector.allocateArray(sizeof(TaggedValue), slots, kAllocPointers | kAllocZero));
    if (!fresh) return false;
    TaggedValue* old = m_buffer;
    if (WriteBarrier::anyMarking()) {
        // While marking, each value is stored in the new buffer before its old slot is released,
        // so its count cannot touch zero in between.
        for (uint32_t i = 0; i < m_count; ++i)
            WriteBarrier::storeTagged(fresh, &fresh[i], old[i]);
        for (uint32_t i = 0; i < m_count; ++i)
            WriteBarrier::releaseTagged(&old[i]);
    } else if (m_count > 0) {
        // The references move with their counts: nothing to raise or lower.
        std::memcpy(fresh, old, size_t(m_count) * sizeof(TaggedValue));
    }
    WriteBarrier::storePointer(owner, reinterpret_cast<void**>(&m_buffer), fresh);
    m_capacity = static_cast<uint32_t>(slots);
    if (old) {
        // The references now belong to the new buffer, so the old copies are wiped before the
        // memory is freed.
        std::memset(old, 0, size_t(m_count) * sizeof(TaggedValue));
        collector.free(old);
    }
    return true;
}

bool ValueList::add(Collector& collector, const void* owner, TaggedValue value) {
    if (m_count == m_capacity && !reserve(collector, owner, uint64_t(m_count) + 1)) return false;
    storeSlot(m_count, value);
    ++m_count;
    return true;
}

bool ValueList::addAll(Collector& collector, const void* owner, const TaggedValue* values, uint32_t n) {
    return insert(collector, owner, m_count, values, n);
}

bool ValueList::insert(Collector& collector, const void* owner, uint32_t index, const TaggedValue* values,
                       uint32_t n) {
    return replace(collector, owner, index, 0, values, n);
}

// Replaces k elements at index with n values; index + k must not exceed the count. The values must
// not point into this list's own buffer, which may be freed or shifted before they are read. A
// failed reserve returns false with the list unchanged.
bool ValueList::replace(Collector& collector, const void* owner, uint32_t index, uint32_t k,
                        const TaggedValue* values, uint32_t n) {
    uint64_t total = uint64_t(m_count) - k + n;
    if (total > m_capacity && !reserve(collector, owner, total)) return false;
    if (n != k) {
        uint32_t oldCount = m_count;
        if (n > k) {
            // Open the gap from the top so nothing is overwritten before it moves.
            uint32_t shift = n - k;
            for (uint32_t i = oldCount; i-- > index + k;)
                storeSlot(i + shift, m_buffer[i]);
        } else {
            uint32_t shift = k - n;
            // Closing a gap runs upwards instead. With count 5, index 1, k 3 and n 1, slot 4 moves
            // to 2, then slots 3 and 4 are zeroed, dropping their references.
            for (uint32_t i = index + k; i < oldCount; ++i)
                storeSlot(i - shift, m_buffer[i]);
            for (uint32_t i = static_cast<uint32_t>(total); i < oldCount; ++i)
                storeSlot(i, 0);
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        storeSlot(index + i, values[i]);
    m_count = static_cast<uint32_t>(total);
    return true;
}

void ValueList::removeRange(uint32_t index, uint32_t k) {
    if (k == 0) return;
    uint32_t oldCount = m_count;
    for (uint32_t i = index + k; i < oldCount; ++i)
        storeSlot(i - k, m_buffer[i]);
    for (uint32_t i = oldCount - k; i < oldCount; ++i)
        storeSlot(i, 0);
    m_count = oldCount - k;
}

// The list must not be empty, since the count minus one would wrap.
TaggedValue ValueList::removeLast() {
    TaggedValue value = m_buffer[m_count - 1];
    // The value goes back to the caller's frame, where the stack scan sees it.
    storeSlot(m_count - 1, 0);
    --m_count;
    return value;
}

void ValueList::reverse() {
    // Swapping through the barrier keeps every count balanced.
    for (uint32_t i = 0, j = m_count; i + 1 < j--; ++i) {
        TaggedValue a = m_buffer[i];
        TaggedValue b = m_buffer[j];
        storeSlot(i, b);
        storeSlot(j, a);
    }
}

void ValueList::clear(Collector& collector) {
    if (!m_buffer) return;
    for (uint32_t i = 0; i < m_count; ++i)
        storeSlot(i, 0);
    TaggedValue* old = m_buffer;
    m_buffer = nullptr;
    m_count = 0;
    m_capacity = 0;
    collector.free(old);
}

void ValueList::release() {
    if (!m_buffer) return;
    Collector* gc = Collector::owning(m_buffer);
    // During a collection the list only forgets its buffer, leaving the element counts and the
    // memory untouched.
    if (!gc || gc->isCollecting()) {
        m_buffer = nullptr;
        m_count = m_capacity = 0;
        return;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        WriteBarrier::releaseTagged(&m_buffer[i]);
        m_buffer[i] = 0;
    }
    TaggedValue* old = m_buffer;
    m_buffer = nullptr;
    m_count = m_capacity = 0;
    gc->free(old);
}

} // namespace korvex
