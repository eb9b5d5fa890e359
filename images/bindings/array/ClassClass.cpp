/*
 * Sets up the class object of Class: create links the instance table before allocating, and
 * construct raises TypeError 1115 whatever the arguments.
 */
#include "images/bindings/array/ClassClass.h"

namespace korvex {

ClassClosure* ClassClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<ClassClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue ClassClass::construct(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1115);
}

} // namespace korvex
