/*
 * Stores the script and class definitions of a domain and looks names up through its chain of
 * bases. Both add methods search first and return false without touching the existing entry, but
 * they differ in how far they search.
 */
#include "objects/DomainContext.h"

#include "memory/Collector.h"
#include "objects/ObjectRuntime.h"

namespace korvex {

DomainContext* DomainContext::create(ObjectRuntime& runtime, DomainContext* base) {
    Collector& gc = runtime.collector();
    DomainContext* domain = gc.alloc<DomainContext>(kAllocPointers | kAllocZero, runtime, base);
    if (!domain) return nullptr;
    // The constructor does not set up the tables, so they must be initialized here before the
    // domain is handed out.
    domain->m_scripts.initialize(gc, 16);
    domain->m_classes.initialize(gc, 16);
    return domain;
}

TypeDescriptor* DomainContext::findScript(const String* name, const Namespace* ns) const {
    // The recursion reaches the root domain before any own table is read, so the definition
    // nearest the root wins.
    if (m_base) {
        if (TypeDescriptor* found = m_base->findScript(name, ns)) return found;
    }
    return reinterpret_cast<TypeDescriptor*>(m_scripts.get(name, ns));
}

TypeDescriptor* DomainContext::findClass(const String* name, const Namespace* ns) const {
    if (m_base) {
        if (TypeDescriptor* found = m_base->findClass(name, ns)) return found;
    }
    return findOwnClass(name, ns);
}

TypeDescriptor* DomainContext::findOwnClass(const String* name, const Namespace* ns) const {
    return reinterpret_cast<TypeDescriptor*>(m_classes.get(name, ns));
}

bool DomainContext::addScript(String* name, Namespace* ns, TypeDescriptor* script) {
    if (findScript(name, ns)) return false;
    m_scripts.add(m_runtime->collector(), name, ns, reinterpret_cast<uintptr_t>(script));
    return true;
}

bool DomainContext::addClass(String* name, Namespace* ns, TypeDescriptor* instanceType) {
    // Only this domain's table is checked, unlike in addScript. A class whose name a base also
    // defines is added, yet findClass keeps returning the base's type and only findOwnClass
    // returns this one.
    if (findOwnClass(name, ns)) return false;
    m_classes.add(m_runtime->collector(), name, ns, reinterpret_cast<uintptr_t>(instanceType));
    return true;
}

} // namespace korvex
