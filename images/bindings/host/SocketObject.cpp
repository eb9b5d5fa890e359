#include "images/bindings/host/SocketObject.h"

#include "memory/Collector.h"
#include "values/String.h"

namespace korvex {

ScriptInstance* SocketObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<SocketObject>(instanceTable, prototype, kPlainCapacity);
}

void SocketObject::finalize() {
    // Dying in a sweep, the string may be gone already.
    Collector* gc = Collector::owning(this);
    if (gc && !gc->isCollecting()) m_inited = nullptr;
    ScriptInstance::finalize();
}

} // namespace korvex
