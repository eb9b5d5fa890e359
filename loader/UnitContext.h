// UnitContext: one run of one unit.
//
// It keeps the unit, the DomainInstance the run exports into, the host's
// DomainTag (may be null), the scripts' states by script index and the
// exports whose namespace is private (visible only inside the unit). A
// collected object scanned conservatively; its tables are collected too.
#pragma once

#include "memory/GCMember.h"
#include "values/BindingTable.h"

#include <cstdint>

namespace korvex {

class BytecodeUnit;
class DomainInstance;
class RuntimeCore;
struct ScriptState;

// Opaque to the runtime: what the host attaches to a run (the shell's
// Domain object).
class DomainTag;

class UnitContext {
public:
    // Null when the collector cannot allocate.
    static UnitContext* create(RuntimeCore& runtime, BytecodeUnit* unit, DomainInstance* domain,
                               DomainTag* tag);

    BytecodeUnit* unit() const { return m_unit.get(); }
    DomainInstance* domain() const { return m_domain.get(); }
    DomainTag* tag() const { return m_tag; }
    uint32_t scriptCount() const { return m_scriptCount; }
    ScriptState* script(uint32_t index) const {
        return index < m_scriptCount ? m_scripts.get()[index].get() : nullptr;
    }
    const BindingTable& privateExports() const { return m_private; }
    BindingTable& privateExports() { return m_private; }

    UnitContext(BytecodeUnit* unit, DomainInstance* domain, DomainTag* tag, uint32_t scriptCount);

private:
    GCMember<BytecodeUnit> m_unit;
    GCMember<DomainInstance> m_domain;
    DomainTag* m_tag;
    uint32_t m_scriptCount;
    GCMember<GCMember<ScriptState>> m_scripts; // collected array of scriptCount entries
    BindingTable m_private;
};

} // namespace korvex
