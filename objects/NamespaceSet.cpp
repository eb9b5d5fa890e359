/*
 * Builds, searches and tears down a namespace list whose members lie directly behind the object,
 * which is why they are constructed and destroyed by hand.
 */
#include "objects/NamespaceSet.h"

#include "memory/Collector.h"

#include <new>

namespace korvex {

NamespaceSet* NamespaceSet::create(Collector& collector, const Namespace* const* namespaces, uint32_t count) {
    NamespaceSet* set = collector.allocWithExtra<NamespaceSet>(sizeof(RCMember<Namespace>) * count,
                                                                kAllocPointers | kAllocZero, count);
    if (!set)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        new (&set->members()[i]) RCMember<Namespace>(const_cast<Namespace*>(namespaces[i]));
    return set;
}

NamespaceSet::~NamespaceSet() {
    for (uint32_t i = 0; i < m_count; ++i)
        members()[i].~RCMember<Namespace>();
}

// Compares addresses, so a non-private namespace must be the interned one to match, and a private
// one matches only itself.
bool NamespaceSet::contains(const Namespace* ns) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (members()[i].get() == ns)
            return true;
    return false;
}

} // namespace korvex
