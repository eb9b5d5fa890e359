/*
 * Keeps one export table per instance and resolves names along the parent chain. Both lookups
 * recurse to the outermost instance and try their own table on the way back, and add() runs the
 * same lookup before it writes.
 */
#include "loader/DomainInstance.h"

#include "loader/RuntimeCore.h"
#include "memory/Collector.h"

namespace korvex {

DomainInstance* DomainInstance::create(RuntimeCore& runtime, DomainContext* domain, DomainInstance* parent) {
    Collector& gc = runtime.collector();
    DomainInstance* instance = gc.alloc<DomainInstance>(kAllocPointers | kAllocZero, runtime, domain, parent);
    if (!instance) return nullptr;
    // The constructor does not set up the table, so instances have to come from create() before
    // find() or add() is used.
    instance->m_exports.initialize(gc, 16);
    // Taken once, at creation: a Toplevel set on the parent later does not reach existing
    // children.
    if (parent) instance->m_toplevel = parent->m_toplevel;
    return instance;
}

DomainInstance::DomainInstance(RuntimeCore& runtime, DomainContext* domain, DomainInstance* parent)
    : m_runtime(&runtime), m_domain(domain), m_parent(parent) {}

ScriptState* DomainInstance::find(const String* name, const Namespace* ns) const {
    if (m_parent) {
        if (ScriptState* found = m_parent->find(name, ns)) return found;
    }
    // The cast relies on the table answering 0 for a missing name, which becomes null.
    return reinterpret_cast<ScriptState*>(m_exports.get(name, ns));
}

ScriptState* DomainInstance::find(const String* name, const Namespace* const* namespaces, size_t count,
                                  bool* ambiguous) const {
    if (m_parent) {
        ScriptState* found = m_parent->find(name, namespaces, count, ambiguous);
        // Ambiguity in an outer instance ends the search too. The flag is only ever set, so the
        // caller must clear it first.
        if (found || *ambiguous) return found;
    }
    uintptr_t value = m_exports.get(name, namespaces, count);
    // Tested before the cast, or the marker would be returned as if it were a pointer.
    if (value == BindingTable::kAmbiguous) {
        *ambiguous = true;
        return nullptr;
    }
    return reinterpret_cast<ScriptState*>(value);
}

bool DomainInstance::add(String* name, Namespace* ns, ScriptState* state) {
    // Looks at this instance and its parents, not at children. A name added later to a parent
    // therefore takes over from a child's existing entry.
    if (find(name, ns)) return false;
    m_exports.add(m_runtime->collector(), name, ns, reinterpret_cast<uintptr_t>(state));
    return true;
}

} // namespace korvex
