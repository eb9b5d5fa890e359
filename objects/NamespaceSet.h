// NamespaceSet: an immutable list of namespaces, the namespace part of a
// multiname. Built once by the loader: a count, then that many counted
// Namespace references stored inline after the header.
#pragma once

#include "memory/GCFinalizedObject.h"
#include "memory/RCMember.h"
#include "objects/Namespace.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;

class NamespaceSet final : public GCFinalizedObject {
public:
    // A set of `count` namespaces; null when the collector cannot allocate.
    static NamespaceSet* create(Collector& collector, const Namespace* const* namespaces, uint32_t count);

    uint32_t count() const { return m_count; }
    Namespace* at(uint32_t index) const { return members()[index].get(); }
    bool contains(const Namespace* ns) const;
    // The members as a plain pointer array (RCMember<Namespace> is one word).
    const Namespace* const* data() const { return reinterpret_cast<const Namespace* const*>(members()); }

    explicit NamespaceSet(uint32_t count) : m_count(count) {}
    ~NamespaceSet() override;

private:
    RCMember<Namespace>* members() { return reinterpret_cast<RCMember<Namespace>*>(this + 1); }
    const RCMember<Namespace>* members() const { return reinterpret_cast<const RCMember<Namespace>*>(this + 1); }

    uint32_t m_count;
};

static_assert(sizeof(RCMember<Namespace>) == sizeof(Namespace*), "set members are read as a pointer array");
static_assert(sizeof(NamespaceSet) % alignof(RCMember<Namespace>) == 0, "members follow the header");

} // namespace korvex
