// DomainContext: the definitions of one domain, with its base domain.
//
// Two BindingTables keyed by (interned name, namespace): the script table
// maps a global name to the script TypeDescriptor that defines it, the class
// table maps a class name to its instance TypeDescriptor. Lookups walk the
// base chain first, so a name a base domain defines can never be shadowed.
// The loader commits a unit's definitions only after the whole unit parsed,
// so a failed parse leaves no trace here.
//
// A collected object (traced); the table arrays are collected too, and the
// values are TypeDescriptor pointers, which the scan sees in the arrays.
#pragma once

#include "memory/GCMember.h"
#include "values/BindingTable.h"

#include <cstdint>

namespace korvex {

class NameQuery;
class Namespace;
class ObjectRuntime;
class String;
class TypeDescriptor;

class DomainContext {
public:
    // A new domain over base (none for the builtin domain); null when the
    // collector cannot allocate.
    static DomainContext* create(ObjectRuntime& runtime, DomainContext* base);

    ObjectRuntime& runtime() const { return *m_runtime; }
    DomainContext* base() const { return m_base.get(); }

    // The script that defines (name, ns) here or in a base domain, or null.
    TypeDescriptor* findScript(const String* name, const Namespace* ns) const;
    // The instance type named (name, ns) here or in a base domain, or null.
    TypeDescriptor* findClass(const String* name, const Namespace* ns) const;
    // Only this domain's own class table.
    TypeDescriptor* findOwnClass(const String* name, const Namespace* ns) const;

    // Adds the definition unless it is already present; true when added.
    bool addScript(String* name, Namespace* ns, TypeDescriptor* script);
    bool addClass(String* name, Namespace* ns, TypeDescriptor* instanceType);

    const BindingTable& scripts() const { return m_scripts; }
    const BindingTable& classes() const { return m_classes; }

    DomainContext(ObjectRuntime& runtime, DomainContext* base) : m_runtime(&runtime), m_base(base) {}

private:
    ObjectRuntime* m_runtime;
    GCMember<DomainContext> m_base;
    BindingTable m_scripts;
    BindingTable m_classes;
};

} // namespace korvex
