// DomainInstance: the running side of a domain.
//
// It serves one DomainContext, has a parent instance (none for the builtin
// one), knows the Toplevel once it exists, and maps every exported script
// definition (name, namespace) to the ScriptState of the script that
// defines it. Lookups walk the parent chain first, so a name that an outer
// instance exports is never shadowed; an existing entry keeps its first
// value. A collected object scanned conservatively, like DomainContext.
#pragma once

#include "memory/GCFinalizedObject.h"
#include "memory/GCMember.h"
#include "memory/RCMember.h"
#include "values/BindingTable.h"

#include <cstdint>

namespace korvex {

class DomainContext;
class MethodContext;
class Namespace;
class RuntimeCore;
class ScriptInstance;
class String;
class Toplevel;

// One script of a run unit: its initialiser context and, once the script has
// been initialised (or is being initialised), its global object. An empty
// global means the script has not run.
// A collected record; the global object is counted (released when the
// record is finalized).
struct ScriptState final : GCFinalizedObject {
    GCMember<MethodContext> initializer;
    RCMember<ScriptInstance> global;
};

class DomainInstance {
public:
    // Null when the collector cannot allocate.
    static DomainInstance* create(RuntimeCore& runtime, DomainContext* domain, DomainInstance* parent);

    DomainContext* domain() const { return m_domain.get(); }
    DomainInstance* parent() const { return m_parent.get(); }
    Toplevel* toplevel() const { return m_toplevel; }
    void setToplevel(Toplevel* toplevel) { m_toplevel = toplevel; }

    // The script state exporting (name, ns) here or in a parent, or null.
    ScriptState* find(const String* name, const Namespace* ns) const;
    // The same over a namespace set; *ambiguous is set when one instance
    // binds the name in more than one of the namespaces.
    ScriptState* find(const String* name, const Namespace* const* namespaces, size_t count,
                      bool* ambiguous) const;
    // Adds the export unless (name, ns) is already present; true when added.
    bool add(String* name, Namespace* ns, ScriptState* state);

    DomainInstance(RuntimeCore& runtime, DomainContext* domain, DomainInstance* parent);

private:
    RuntimeCore* m_runtime;
    GCMember<DomainContext> m_domain;
    GCMember<DomainInstance> m_parent;
    Toplevel* m_toplevel = nullptr; // kept alive by the runtime's roots
    BindingTable m_exports;
};

} // namespace korvex
