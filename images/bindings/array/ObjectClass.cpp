/*
 * Creates Object's class object and decides between handing back the first argument and making a
 * new object; call forwards to construct, so both behave alike.
 */
#include "images/bindings/array/ObjectClass.h"

namespace korvex {

ClassClosure* ObjectClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<ObjectClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue ObjectClass::construct(uint32_t argc, TaggedValue* args) {
    // Arguments start at args[1]: with argc 1, args[1] is the only one.
    if (argc > 0 && !isNullOrUndefined(args[1])) return args[1];
    return ClassClosure::construct(0, args);
}

TaggedValue ObjectClass::call(uint32_t argc, TaggedValue* args) {
    return construct(argc, args);
}

} // namespace korvex
