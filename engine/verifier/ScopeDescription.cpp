#include "engine/verifier/ScopeDescription.h"

#include "objects/TypeDescriptor.h"

namespace korvex {

const ScopeDescription* ScopeRegistry::find(const TypeDescriptor* type) const {
    auto found = m_descriptions.find(type);
    if (found == m_descriptions.end() || found->second.serial != type->serial())
        return nullptr;
    return &found->second.description;
}

bool ScopeRegistry::record(const TypeDescriptor* type, ScopeDescription description) {
    auto [it, added] = m_descriptions.emplace(type, Recorded{type->serial(), description});
    if (added)
        return true;
    if (it->second.serial != type->serial()) {
        // The entry of a collected type that had this address. Whatever
        // still points at its description belongs to that type's dead
        // methods, so it is replaced in place.
        it->second = Recorded{type->serial(), std::move(description)};
        return true;
    }
    return it->second.description == description;
}

} // namespace korvex
