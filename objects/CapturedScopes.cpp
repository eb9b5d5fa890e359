/*
 * Creates a captured scope chain by constructing counted members in the zeroed space behind the
 * header, and releases them again in the destructor.
 */
#include "objects/CapturedScopes.h"

#include "memory/Collector.h"

#include <new>

namespace korvex {

CapturedScopes* CapturedScopes::create(Collector& collector, TaggedValue defaultXmlNamespace,
                                       const TaggedValue* scopes, uint32_t count) {
    CapturedScopes* captured = collector.allocWithExtra<CapturedScopes>(
        static_cast<size_t>(count) * sizeof(TaggedMember), kAllocPointers | kAllocZero, count);
    if (!captured) return nullptr;
    captured->m_defaultXmlNamespace = defaultXmlNamespace;
    for (uint32_t i = 0; i < count; ++i)
        new (&captured->values()[i]) TaggedMember(scopes[i]);
    return captured;
}

CapturedScopes::~CapturedScopes() {
    // The inline values are not declared members, so C++ does not destroy them by itself;
    // m_defaultXmlNamespace is handled automatically.
    for (uint32_t i = 0; i < m_count; ++i)
        values()[i].~TaggedMember();
}

} // namespace korvex
