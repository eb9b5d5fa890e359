// DomainObject: the instances of korvex::Domain.
//
// Besides the ScriptInstance header it holds the DomainInstance it stands
// for and the Toplevel in which that domain's code runs (counted). Both are
// null until the constructor's native init has run; every native that needs
// them raises TypeError 1009 on such an object.
#pragma once

#include "memory/GCMember.h"
#include "memory/RCMember.h"
#include "objects/ScriptInstance.h"

namespace korvex {

class DomainInstance;
class Toplevel;

class DomainObject final : public ScriptInstance {
public:
    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    DomainInstance* instance() const { return m_instance.get(); }
    Toplevel* toplevel() const;
    void set(DomainInstance* instance, Toplevel* toplevel);

    void finalize() override;
    DomainObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    GCMember<DomainInstance> m_instance;
    RCMember<ScriptInstance> m_toplevel;
};

} // namespace korvex
