// XmlNodeArray: a fixed-capacity array of node references in collected
// memory, used for an element's children (from the second child on) and its
// attributes.
//
// Layout: the count and the capacity, then `capacity` GCMember<XmlNode>
// slots. Slots at and after `count` are null. The array never grows in
// place; its owner allocates a larger one and moves the references over
// (every store goes through the write barrier). Nodes are not counted
// objects, so the slots are uncounted and the array needs no finalizer.
#pragma once

#include "memory/AllocFlags.h"
#include "memory/Collector.h"
#include "memory/GCMember.h"

#include <cstdint>

namespace korvex {

class XmlNode;

class XmlNodeArray {
public:
    explicit XmlNodeArray(uint32_t capacity) : m_capacity(capacity) {}

    // A zeroed array with room for capacity nodes; null when out of memory.
    static XmlNodeArray* create(Collector& collector, uint32_t capacity) {
        return collector.allocWithExtra<XmlNodeArray>(size_t{capacity} * sizeof(GCMember<XmlNode>),
                                                      kAllocZero | kAllocPointers, capacity);
    }

    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    XmlNode* at(uint32_t index) const { return slots()[index].get(); }
    void set(uint32_t index, XmlNode* node) { slots()[index] = node; }

    // Opens a gap of n slots at index (count + n <= capacity).
    void openGap(uint32_t index, uint32_t n) {
        for (uint32_t i = m_count; i > index; --i)
            slots()[i - 1 + n] = slots()[i - 1].get();
        m_count += n;
    }
    // Removes the slot at index, moving the later ones down.
    void erase(uint32_t index) {
        for (uint32_t i = index + 1; i < m_count; ++i)
            slots()[i - 1] = slots()[i].get();
        slots()[--m_count] = nullptr;
    }
    void append(XmlNode* node) { slots()[m_count++] = node; }
    // Copies every reference of from (which must fit).
    void copyFrom(const XmlNodeArray& from) {
        for (uint32_t i = 0; i < from.m_count; ++i)
            slots()[i] = from.at(i);
        m_count = from.m_count;
    }

private:
    GCMember<XmlNode>* slots() { return reinterpret_cast<GCMember<XmlNode>*>(this + 1); }
    const GCMember<XmlNode>* slots() const { return reinterpret_cast<const GCMember<XmlNode>*>(this + 1); }

    uint32_t m_count = 0;
    uint32_t m_capacity;
};

static_assert(sizeof(XmlNodeArray) == 8, "slots follow the 8-byte header");

} // namespace korvex
