#include "engine/verifier/ScopeDescription.h"

namespace korvex {

const ScopeDescription* ScopeRegistry::find(const TypeDescriptor* type) const {
    auto found = m_descriptions.find(type);
    return found == m_descriptions.end() ? nullptr : &found->second;
}

bool ScopeRegistry::record(const TypeDescriptor* type, ScopeDescription description) {
    auto [it, added] = m_descriptions.emplace(type, description);
    return added || it->second == description;
}

} // namespace korvex
