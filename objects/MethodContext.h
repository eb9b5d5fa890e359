// MethodContext: one method bound to one DispatchTable; what a call finally
// goes through.
//
// Fields: the table it belongs to, the MethodDescriptor, the declaring type,
// the entry word (owned by the engine: 0 until the first call prepares the
// method, then the interpreter or compiled entry) and, for a method that
// needs an activation object and has an activation type, a linked
// DispatchTable of that type. Inherited, unchanged methods share the base
// table's context, so a method is prepared once per domain.
#pragma once

#include "memory/GCMember.h"
#include "objects/LoadStatus.h"

#include <cstdint>

namespace korvex {

class DispatchTable;
class MethodDescriptor;
class TypeDescriptor;

class MethodContext {
public:
    // VerifyError 1107 when the method is declared by another type than the
    // table's (a corrupt unit).
    static LoadStatus create(MethodDescriptor* method, DispatchTable* table, MethodContext** out);

    DispatchTable* table() const { return m_table.get(); }
    MethodDescriptor* method() const { return m_method.get(); }
    TypeDescriptor* declaringType() const { return m_declaringType.get(); }
    DispatchTable* activationTable() const { return m_activationTable.get(); }
    uintptr_t entry() const { return m_entry; }
    void setEntry(uintptr_t entry) { m_entry = entry; }

    MethodContext(DispatchTable* table, MethodDescriptor* method, TypeDescriptor* declaring)
        : m_table(table), m_method(method), m_declaringType(declaring) {}

private:
    GCMember<DispatchTable> m_table;
    GCMember<MethodDescriptor> m_method;
    GCMember<TypeDescriptor> m_declaringType;
    uintptr_t m_entry = 0;
    GCMember<DispatchTable> m_activationTable;
};

} // namespace korvex
