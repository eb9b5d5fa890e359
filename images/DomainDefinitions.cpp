/*
 * Turns a name query into one runtime lookup along a domain's chain. A namespace set is passed on
 * whole, a single namespace as an array of one.
 */
#include "images/DomainDefinitions.h"

#include "loader/RuntimeCore.h"
#include "objects/NameQuery.h"
#include "objects/NamespaceSet.h"
#include "objects/ScriptInstance.h"

namespace korvex {

TaggedValue DomainDefinitions::findDefinition(const NameQuery& name) {
    DomainInstance* domain = m_domain ? m_domain : m_runtime.builtinInstance();
    if (!domain || !name.name()) return 0;
    ScriptInstance* global = nullptr;
    if (const NamespaceSet* set = name.namespaceSet()) {
        global = m_runtime.findDefinition(domain, name.name(), set->data(), set->count());
    } else {
        const Namespace* ns = name.singleNamespace();
        // With neither a set nor a single namespace there is nothing to search in, so it counts as
        // not found.
        if (!ns) return 0;
        global = m_runtime.findDefinition(domain, name.name(), &ns, 1);
    }
    return global ? global->asValue() : 0;
}

} // namespace korvex
