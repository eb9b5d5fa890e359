/*
 * Allocates a type's layout with its slot, interface and method arrays inline behind the header,
 * then fills and searches them. Descriptor pointers go in through the write barrier. The two
 * interface methods walk the same probe sequence, so a lookup finds what an insertion placed. Slot
 * and method indices are not checked here; callers keep them below the capacities given to create.
 */
#include "objects/BindingLayout.h"

#include "memory/Collector.h"
#include "memory/WriteBarrier.h"

namespace korvex {

// The result exceeds count, so a table given at most count types keeps an empty entry. A count of
// 4 needs 4 * 5 / 4 + 1 = 6 and gets 8; a count of 0 gets 1.
uint32_t BindingLayout::interfaceCapacityFor(uint32_t count) {
    uint64_t need = static_cast<uint64_t>(count) * 5 / 4 + 1;
    uint32_t capacity = 1;
    while (capacity < need)
        capacity <<= 1;
    return capacity;
}

BindingLayout* BindingLayout::create(Collector& collector, TypeDescriptor* owner, BindingLayout* base,
                                     uint32_t slotCapacity, uint32_t methodCapacity,
                                     uint32_t interfaceCount) {
    uint32_t capacity = interfaceCapacityFor(interfaceCount);
    uint64_t extra = static_cast<uint64_t>(slotCapacity) * sizeof(SlotEntry) +
                     (static_cast<uint64_t>(capacity) + methodCapacity) * sizeof(void*);
    if (extra > Collector::kMaxObjectSize) return nullptr;
    // Zeroed memory matters: a null interface entry means empty and ends a probe.
    return collector.allocWithExtra<BindingLayout>(static_cast<size_t>(extra), kAllocPointers | kAllocZero,
                                                   owner, base, slotCapacity, methodCapacity, capacity);
}

void BindingLayout::setSlot(uint32_t index, TypeDescriptor* type, uint32_t word) {
    SlotEntry& entry = slots()[index];
    WriteBarrier::storePointer(this, reinterpret_cast<void**>(&entry.type), type);
    entry.word = word;
}

void BindingLayout::setMethod(uint32_t id, MethodDescriptor* method) {
    WriteBarrier::storePointer(this, reinterpret_cast<void**>(&methods()[id]), method);
}

bool BindingLayout::containsInterface(const TypeDescriptor* type) const {
    uint32_t mask = m_interfaceCapacity - 1;
    uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type) >> 3) & mask;
    for (uint32_t step = 7, probes = 0; probes < m_interfaceCapacity;
         ++probes, index = (index + step++) & mask) {
        TypeDescriptor* entry = interfaces()[index];
        if (!entry) return false;
        if (entry == type) return true;
    }
    // The step sequence need not visit every position of a power-of-two
    // table: finish with a linear scan.
    for (uint32_t i = 0; i < m_interfaceCapacity; ++i) {
        // From start 0 in a table of 8 the probes visit 0, 7, 7, 0, 2, 5, 1, 6 and miss 3 and 4.
        if (interfaces()[i] == type) return true;
    }
    return false;
}

bool BindingLayout::addInterface(TypeDescriptor* type) {
    uint32_t mask = m_interfaceCapacity - 1;
    uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type) >> 3) & mask;
    for (uint32_t step = 7, probes = 0; probes < m_interfaceCapacity;
         ++probes, index = (index + step++) & mask) {
        TypeDescriptor*& entry = interfaces()[index];
        if (entry == type) return true;
        if (!entry) {
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&entry), type);
            return true;
        }
    }
    // Reached when every probed position is taken; lookups of this type then also fall through to
    // their scan.
    for (uint32_t i = 0; i < m_interfaceCapacity; ++i) {
        TypeDescriptor*& entry = interfaces()[i];
        if (entry == type) return true;
        if (!entry) {
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&entry), type);
            return true;
        }
    }
    return false;
}

} // namespace korvex
