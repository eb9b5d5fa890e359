/*
 * Keeps the bindings in one collected array and finds them by probing until an empty slot. add
 * creates or doubles the array before it probes, so a free slot remains and the probe loops can
 * end. Single entries are never removed; only release drops the array, so a probe sequence has no
 * gaps. Entry words and the array pointer are written through one write-barrier helper, and the
 * sharedName marks set by add let the set lookup stop early.
 */
#include "values/BindingTable.h"

#include "memory/Collector.h"
#include "memory/WriteBarrier.h"
#include "values/ValueErrors.h"

#include <bit>

namespace korvex {

namespace {

bool inSet(const Namespace* ns, const Namespace* const* namespaces, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (namespaces[i] == ns)
            return true;
    return false;
}

} // namespace

void BindingTable::storeWord(void* field, const void* value) {
    WriteBarrier::storePointer(static_cast<void**>(field), const_cast<void*>(value));
}

void BindingTable::initialize(Collector& collector, uint32_t capacity) {
    grow(collector, capacity < 2 ? 2 : std::bit_ceil(capacity));
}

void BindingTable::grow(Collector& collector, uint32_t capacity) {
    auto* fresh = static_cast<Entry*>(collector.allocateArray(sizeof(Entry), capacity, kAllocPointers | kAllocZero));
    if (!fresh)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    Entry* old = m_entries;
    uint32_t oldCapacity = m_capacity;
    storeWord(&m_entries, fresh);
    // probeStart masks with m_capacity, so this must be set before re-insertion; with the old
    // mask, entries would land where later lookups do not start.
    m_capacity = capacity;
    // Re-insert in array order; the shared-name marks stay as they were.
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        const Entry& entry = old[i];
        if (!entry.name)
            continue;
        uint32_t mask = capacity - 1;
        uint32_t index = probeStart(entry.name);
        // The old entries have distinct keys, so the first empty slot will do and no key is
        // compared.
        for (uint32_t step = 7; fresh[index].name; ++step)
            index = (index + step) & mask;
        storeWord(&fresh[index].name, entry.name);
        storeWord(&fresh[index].ns, entry.ns);
        storeWord(&fresh[index].value, reinterpret_cast<const void*>(entry.value));
        fresh[index].sharedName = entry.sharedName;
    }
    if (old)
        collector.free(old);
}

void BindingTable::add(Collector& collector, String* name, Namespace* ns, uintptr_t value) {
    if (!m_entries)
        initialize(collector, 2);
    // Runs before the key is looked up, so replacing a value can also grow the table. At capacity
    // 4 a third entry fits (2 * 5 + 5 = 15 < 16), and the add after it doubles to 8 (3 * 5 + 5 =
    // 20). The sums are 64-bit because 2^30 * 4 does not fit in 32 bits.
    if (static_cast<uint64_t>(m_count) * 5 + 5 >= static_cast<uint64_t>(m_capacity) * 4) {
        if (m_capacity >= (1u << 30))
            ValueErrors::raise(ValueErrors::kOutOfMemory);
        grow(collector, m_capacity * 2);
    }
    uint32_t mask = m_capacity - 1;
    uint32_t index = probeStart(name);
    for (uint32_t step = 7; m_entries[index].name; ++step) {
        if (m_entries[index].name == name && m_entries[index].ns == ns)
            break;
        index = (index + step) & mask;
    }
    Entry& entry = m_entries[index];
    if (!entry.name) {
        bool shared = false;
        // Must run before the name is stored below, or a new entry would find itself and be marked
        // as shared.
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (m_entries[i].name == name) {
                m_entries[i].sharedName = -1;
                shared = true;
            }
        }
        entry.sharedName = shared ? -1 : 0;
        storeWord(&entry.name, name);
        storeWord(&entry.ns, ns);
        ++m_count;
    }
    storeWord(&entry.value, reinterpret_cast<const void*>(value));
}

uintptr_t BindingTable::get(const String* name, const Namespace* ns) const {
    if (!m_entries)
        return kNotFound;
    uint32_t mask = m_capacity - 1;
    uint32_t index = probeStart(name);
    for (uint32_t step = 7; m_entries[index].name; ++step) {
        if (m_entries[index].name == name && m_entries[index].ns == ns)
            return m_entries[index].value;
        index = (index + step) & mask;
    }
    return kNotFound;
}

uintptr_t BindingTable::get(const String* name, const Namespace* const* namespaces, size_t count) const {
    if (!m_entries)
        return kNotFound;
    uint32_t mask = m_capacity - 1;
    uint32_t index = probeStart(name);
    // Matches are taken in probe order, whatever the order of the namespaces in the set.
    for (uint32_t step = 7; m_entries[index].name; index = (index + step++) & mask) {
        const Entry& entry = m_entries[index];
        if (entry.name != name || !inSet(entry.ns, namespaces, count))
            continue;
        if (entry.sharedName == 0)
            return entry.value;
        // The name is bound in other namespaces too: any later binding on the
        // same probe sequence, in the set, with a different value makes the
        // lookup ambiguous.
        index = (index + step++) & mask;
        // The walk may come back to the first match, but its value equals itself and so cannot
        // report ambiguity.
        for (; m_entries[index].name; index = (index + step++) & mask) {
            const Entry& other = m_entries[index];
            if (other.name == name && other.value != entry.value && inSet(other.ns, namespaces, count))
                return kAmbiguous;
        }
        return entry.value;
    }
    return kNotFound;
}

uintptr_t BindingTable::firstByName(const String* name) const {
    for (uint32_t i = 0; i < m_capacity; ++i)
        if (m_entries[i].name == name)
            return m_entries[i].value;
    return kNotFound;
}

uint32_t BindingTable::nextIndex(uint32_t index) const {
    // A 1-based position is also the 0-based slot after it: with slots 0 and 3 of 4 used, the
    // results run 1, 4, 0.
    for (uint32_t i = index; i < m_capacity; ++i)
        if (m_entries[i].name)
            return i + 1;
    return 0;
}

void BindingTable::release(Collector& collector) {
    if (m_entries)
        collector.free(m_entries);
    storeWord(&m_entries, nullptr);
    m_count = 0;
    // Zero capacity keeps firstByName and nextIndex from reading the null array.
    m_capacity = 0;
}

} // namespace korvex
