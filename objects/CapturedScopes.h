// CapturedScopes: the scope chain captured when a class or a function object
// is made, with the default XML namespace in force at that point.
//
// Layout: the default XML namespace (a counted tagged value, a Namespace or
// null), the scope count, then that many scope values inline (counted tagged
// values, outermost first). Immutable after creation; script initialisers
// share one empty CapturedScopes whose default namespace is the public one.
#pragma once

#include "memory/GCFinalizedObject.h"
#include "memory/TaggedMember.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class Collector;

class CapturedScopes final : public GCFinalizedObject {
public:
    // Null when the collector cannot allocate.
    static CapturedScopes* create(Collector& collector, TaggedValue defaultXmlNamespace,
                                  const TaggedValue* scopes, uint32_t count);

    uint32_t count() const { return m_count; }
    TaggedValue scope(uint32_t index) const { return values()[index].raw(); }
    TaggedValue defaultXmlNamespace() const { return m_defaultXmlNamespace.raw(); }
    // The scope values as one array, outermost first (read-only: a counted
    // member is one plain word), valid while this object lives.
    const TaggedValue* scopeValues() const { return reinterpret_cast<const TaggedValue*>(values()); }

    explicit CapturedScopes(uint32_t count) : m_count(count) {}
    ~CapturedScopes() override;

private:
    TaggedMember* values() const {
        return reinterpret_cast<TaggedMember*>(const_cast<CapturedScopes*>(this) + 1);
    }

    TaggedMember m_defaultXmlNamespace;
    uint32_t m_count;
};

static_assert(sizeof(CapturedScopes) % alignof(TaggedMember) == 0, "scope values follow the header");
static_assert(sizeof(TaggedMember) == sizeof(TaggedValue), "a counted member is one plain word");

} // namespace korvex
