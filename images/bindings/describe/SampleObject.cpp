/*
 * Allocates a SampleObject on the given instance table and prototype, using kPlainCapacity.
 */
#include "images/bindings/describe/SampleObject.h"

namespace korvex {

ScriptInstance* SampleObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<SampleObject>(instanceTable, prototype, kPlainCapacity);
}

} // namespace korvex
