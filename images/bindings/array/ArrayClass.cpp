#include "images/bindings/array/ArrayClass.h"

#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"

namespace korvex {

ClassClosure* ArrayClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<ArrayClass>(classTable, delegate, kPlainCapacity);
}

ScriptInstance* ArrayClass::createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return ArrayObject::create(instanceTable, prototype);
}

TaggedValue ArrayClass::construct(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    return array_natives::construct(runtime(), argc, args + 1);
}

TaggedValue ArrayClass::call(uint32_t argc, TaggedValue* args) {
    return construct(argc, args);
}

} // namespace korvex
