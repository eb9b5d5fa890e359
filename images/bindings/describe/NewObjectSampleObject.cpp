/*
 * Allocates a NewObjectSampleObject on the given instance table and prototype, with kPlainCapacity
 * as its capacity.
 */
#include "images/bindings/describe/NewObjectSampleObject.h"

namespace korvex {

ScriptInstance* NewObjectSampleObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<NewObjectSampleObject>(instanceTable, prototype, kPlainCapacity);
}

} // namespace korvex
