/*
 * Creates Domain objects, sets their instance and Toplevel as a pair, and releases the Toplevel
 * when they are finalized.
 */
#include "images/bindings/host/DomainObject.h"

#include "loader/DomainInstance.h"
#include "loader/Toplevel.h"
#include "memory/Collector.h"

namespace korvex {

ScriptInstance* DomainObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<DomainObject>(instanceTable, prototype, kPlainCapacity);
}

Toplevel* DomainObject::toplevel() const {
    // The member is held as a ScriptInstance, and the cast needs the full Toplevel type included
    // here.
    return static_cast<Toplevel*>(m_toplevel.get());
}

void DomainObject::set(DomainInstance* instance, Toplevel* toplevel) {
    m_instance = instance;
    m_toplevel = toplevel;
}

void DomainObject::finalize() {
    // Dying in a sweep, the Toplevel may be gone already.
    Collector* gc = Collector::owning(this);
    // Outside a collection, the counted reference is dropped here.
    if (gc && !gc->isCollecting()) m_toplevel = nullptr;
    ScriptInstance::finalize();
}

} // namespace korvex
