// XmlNamespaceArray: an element's namespace declarations in collected memory.
//
// Layout after the object header (vtable): the count and the capacity, then
// `capacity` RCMember<Namespace> slots. Namespaces are counted objects, so the
// slots are counted references and the finalizer releases them. As with
// XmlNodeArray the owner replaces a full array with a larger one.
#pragma once

#include "memory/AllocFlags.h"
#include "memory/Collector.h"
#include "memory/GCFinalizedObject.h"
#include "memory/RCMember.h"
#include "objects/Namespace.h"

#include <cstdint>

namespace korvex {

class XmlNamespaceArray final : public GCFinalizedObject {
public:
    explicit XmlNamespaceArray(uint32_t capacity) noexcept : m_capacity(capacity) {}
    ~XmlNamespaceArray() override {
        for (uint32_t i = 0; i < m_count; ++i)
            slots()[i] = nullptr;
    }

    static XmlNamespaceArray* create(Collector& collector, uint32_t capacity) {
        return collector.allocWithExtra<XmlNamespaceArray>(size_t{capacity} * sizeof(RCMember<Namespace>),
                                                           kAllocZero | kAllocPointers, capacity);
    }

    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    Namespace* at(uint32_t index) const { return slots()[index].get(); }
    void set(uint32_t index, Namespace* ns) { slots()[index] = ns; }
    void append(Namespace* ns) { slots()[m_count++] = ns; }
    void erase(uint32_t index) {
        for (uint32_t i = index + 1; i < m_count; ++i)
            slots()[i - 1] = slots()[i].get();
        slots()[--m_count] = nullptr;
    }
    void copyFrom(const XmlNamespaceArray& from) {
        for (uint32_t i = 0; i < from.m_count; ++i)
            slots()[i] = from.at(i);
        m_count = from.m_count;
    }

private:
    RCMember<Namespace>* slots() { return reinterpret_cast<RCMember<Namespace>*>(this + 1); }
    const RCMember<Namespace>* slots() const { return reinterpret_cast<const RCMember<Namespace>*>(this + 1); }

    uint32_t m_count = 0;
    uint32_t m_capacity;
};

static_assert(sizeof(XmlNamespaceArray) == 16, "slots follow the vtable and the 8-byte header");

} // namespace korvex
