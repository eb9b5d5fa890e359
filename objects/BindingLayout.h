// BindingLayout: the bindings, slots, methods and interfaces of one type.
//
// Layout of the collected object: this header, then inline
//   slot entries       slotCapacity x {slot type (TypeDescriptor or null), slot word}
//   interface table    interfaceCapacity TypeDescriptor pointers (0: empty)
//   method entries     methodCapacity MethodDescriptor pointers, by method id
//
// The binding table holds only the type's own bindings (plus the copies of
// the base's protected bindings under this type's protected namespace and
// the public implementations entered under an interface's names). Slot and
// method entries start as a copy of the base's, so inherited ids keep their
// meaning. The interface table holds the direct base type and every
// interface the type implements, by open addressing on the descriptor's
// address (start ((address >> 3) & (capacity - 1)), steps 7, 8, 9, ...;
// capacity the smallest power of two not below count * 5 / 4 + 1).
//
// A type holds its layout only through a WeakRef; the layout is rebuilt from
// the unit's bytes when the collector dropped it.
#pragma once

#include "memory/GCMember.h"
#include "values/BindingTable.h"

#include <cstdint>

namespace korvex {

class Collector;
class MethodDescriptor;
class TypeDescriptor;

class BindingLayout {
public:
    struct SlotEntry {
        TypeDescriptor* type;
        uintptr_t word;
    };

    // Room for up to slotCapacity slots and methodCapacity methods; the
    // builder sets the real counts.
    static BindingLayout* create(Collector& collector, TypeDescriptor* owner, BindingLayout* base,
                                 uint32_t slotCapacity, uint32_t methodCapacity, uint32_t interfaceCount);

    TypeDescriptor* owner() const { return m_owner.get(); }
    BindingLayout* base() const { return m_base.get(); }
    BindingTable& table() { return m_table; }
    const BindingTable& table() const { return m_table; }
    uint32_t slotCount() const { return m_slotCount; }
    uint32_t methodCount() const { return m_methodCount; }
    uint32_t interfaceCapacity() const { return m_interfaceCapacity; }
    uint32_t slotBytes() const { return m_slotBytes; }

    TypeDescriptor* slotType(uint32_t index) const { return slots()[index].type; }
    uint32_t slotWord(uint32_t index) const { return static_cast<uint32_t>(slots()[index].word); }
    MethodDescriptor* method(uint32_t id) const { return methods()[id]; }
    TypeDescriptor* interfaceAt(uint32_t position) const { return interfaces()[position]; }
    bool containsInterface(const TypeDescriptor* type) const;

    void setSlot(uint32_t index, TypeDescriptor* type, uint32_t word);
    void setMethod(uint32_t id, MethodDescriptor* method);
    // Adds to the interface table (no duplicates); false when full.
    bool addInterface(TypeDescriptor* type);
    void setSlotBytes(uint32_t bytes) { m_slotBytes = bytes; }
    void setCounts(uint32_t slots, uint32_t methods) {
        m_slotCount = slots;
        m_methodCount = methods;
    }
    uint32_t slotCapacity() const { return m_slotCapacity; }
    uint32_t methodCapacity() const { return m_methodCapacity; }

    BindingLayout(TypeDescriptor* owner, BindingLayout* base, uint32_t slotCapacity, uint32_t methodCapacity,
                  uint32_t interfaceCapacity)
        : m_owner(owner), m_base(base), m_slotCapacity(slotCapacity), m_methodCapacity(methodCapacity),
          m_interfaceCapacity(interfaceCapacity) {}

    // The interface-table capacity for count types.
    static uint32_t interfaceCapacityFor(uint32_t count);

private:
    SlotEntry* slots() const { return reinterpret_cast<SlotEntry*>(const_cast<BindingLayout*>(this) + 1); }
    TypeDescriptor** interfaces() const {
        return reinterpret_cast<TypeDescriptor**>(slots() + m_slotCapacity);
    }
    MethodDescriptor** methods() const {
        return reinterpret_cast<MethodDescriptor**>(interfaces() + m_interfaceCapacity);
    }

    GCMember<TypeDescriptor> m_owner;
    GCMember<BindingLayout> m_base;
    BindingTable m_table;
    uint32_t m_slotCapacity;
    uint32_t m_methodCapacity;
    uint32_t m_interfaceCapacity;
    uint32_t m_slotCount = 0;
    uint32_t m_methodCount = 0;
    uint32_t m_slotBytes = 0;
};

static_assert(sizeof(BindingLayout) % alignof(void*) == 0, "entries follow the header");

} // namespace korvex
