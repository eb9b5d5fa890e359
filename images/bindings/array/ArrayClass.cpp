#include "images/bindings/array/ArrayClass.h"

#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"

namespace korvex {

ClassClosure* ArrayClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    ObjectRuntime& runtime = classTable->type()->runtime();
    // Array.prototype is a plain object: the public methods are bindings of
    // Array's instances, and the prototype holds the generic functions of
    // the same names. Class creation takes the prototype recorded here.
    if (!runtime.builtinPrototype(BuiltinType::Array)) {
        ScriptInstance* prototype = ScriptInstance::create(runtime.objectTable(), runtime.objectPrototype());
        if (!prototype) return nullptr;
        runtime.setBuiltinPrototype(BuiltinType::Array, prototype);
    }
    runtime.setBuiltinInstanceTable(BuiltinType::Array, instanceTable);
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
