// DispatchTable: a TypeDescriptor bound to one running context.
//
// Fields: the domain instance whose globals created it, the toplevel
// (counted), the call context (function objects: the MethodContext of the
// function's body), the initialiser's context (made at linking), the
// CapturedScopes, the base table, for a class type the instance table, the
// type, the linked flag, seven interface slots and one MethodContext per
// method id, inline.
//
// Linking (on first use, idempotent, marked only once it succeeded):
// resolve the type; make the initialiser's context; per method id share the
// base table's context when the method is the base's, else make one; inherit
// the object-keys flag; fill the interface slots (a single method: its
// context; a conflict equal to the base's: the base's slot; any other
// conflict: a stub object bound to this table, tagged with bit 2).
//
// The scope is fixed at creation, with two exceptions. Class creation makes
// the instance table without a scope, makes the class object, and then gives
// the table the scope chain that ends in that class object (closeScope). A
// table takes such a late scope once, and only before it is linked, because
// linking hands the scope on to the activation tables of its methods. A
// script's table is made and linked before its global object exists; once
// the global is made it becomes the table's one captured scope
// (closeScriptScope), so the script's own functions and its initialiser run
// with the global as outer scope 0.
#pragma once

#include "memory/GCMember.h"
#include "objects/LoadStatus.h"
#include "objects/TypeDescriptor.h"

#include <cstdint>

namespace korvex {

class CapturedScopes;
class DomainInstance;
class MethodContext;
class MethodDescriptor;
class ScriptInstance;

class DispatchTable {
public:
    // A conflict slot: the table and the type's conflict list.
    struct ConflictStub {
        DispatchTable* table;
        uintptr_t entry;
    };

    // The method count comes from the type's layout, so the type is
    // resolved here if it was not yet (its errors are returned).
    static LoadStatus create(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                             DomainInstance* domain, ScriptInstance* toplevel, DispatchTable** out);

    TypeDescriptor* type() const { return m_type.get(); }
    DispatchTable* base() const { return m_base.get(); }
    CapturedScopes* scope() const { return m_scope.get(); }
    // The late scope of a table made without one (class creation): false,
    // and nothing changes, when the table already has a scope or is linked.
    bool closeScope(CapturedScopes* scope);
    // The global object's scope of a script table: false, and nothing
    // changes, unless the table is a script's and has no outer scope yet.
    bool closeScriptScope(CapturedScopes* scope);
    DomainInstance* domain() const { return m_domain; }
    ScriptInstance* toplevel() const { return m_toplevel; }
    void setToplevel(ScriptInstance* toplevel);
    MethodContext* callContext() const { return m_callContext.get(); }
    // The function object whose table this is (a function's arguments
    // object names it as callee), or null.
    ScriptInstance* callee() const { return m_callee; }
    void setCallee(ScriptInstance* callee);
    void setCallContext(MethodContext* context) { m_callContext = context; }
    MethodContext* initContext() const { return m_initContext.get(); }
    void setInitContext(MethodContext* context) { m_initContext = context; }
    DispatchTable* instanceTable() const { return m_instanceTable.get(); }
    void setInstanceTable(DispatchTable* table) { m_instanceTable = table; }
    bool isLinked() const { return m_linked; }
    uint32_t methodCount() const { return m_methodCount; }

    LoadStatus link();
    MethodContext* methodContext(uint32_t id) const {
        return id < m_methodCount ? contexts()[id].get() : nullptr;
    }
    uintptr_t interfaceSlot(uint32_t k) const { return m_interfaceSlots[k]; }
    // The context that implements an interface method (through its slot).
    MethodContext* interfaceMethodContext(const MethodDescriptor* method) const;

    DispatchTable(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope, DomainInstance* domain,
                  uint32_t methodCount);

private:
    GCMember<MethodContext>* contexts() const {
        return reinterpret_cast<GCMember<MethodContext>*>(const_cast<DispatchTable*>(this) + 1);
    }

    DomainInstance* m_domain;             // traced conservatively; owned by the domain machinery
    ScriptInstance* m_toplevel = nullptr; // counted, stored through the barrier
    ScriptInstance* m_callee = nullptr;   // counted, stored through the barrier
    GCMember<MethodContext> m_callContext;
    GCMember<MethodContext> m_initContext;
    GCMember<CapturedScopes> m_scope;
    GCMember<DispatchTable> m_base;
    GCMember<DispatchTable> m_instanceTable;
    GCMember<TypeDescriptor> m_type;
    uint32_t m_methodCount;
    bool m_linked = false;
    uintptr_t m_interfaceSlots[TypeDescriptor::kInterfaceMethodEntries] = {};
};

static_assert(sizeof(DispatchTable) % sizeof(void*) == 0, "method contexts follow the header");

} // namespace korvex
