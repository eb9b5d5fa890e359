/*
 * Makes the vectors of one vector class and converts other objects into them. A conversion checks
 * its argument, links the instance table, has createInstance make the vector and only then fills
 * it, so an object vector already knows its element class when the elements arrive.
 */
#include "images/bindings/vector/VectorTypeClass.h"

#include "library/vector/ObjectVectorObject.h"
#include "objects/DispatchTable.h"

namespace korvex {

ClassClosure* VectorTypeClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                      ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<VectorTypeClass>(classTable, delegate, kPlainCapacity);
}

ScriptInstance* VectorTypeClass::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ScriptInstance* made = ClassClosure::createInstance(instanceTable, prototype);
    if (ClassClosure* element = m_elementClass.get()) {
        // The cast gives null for a null result and for vectors of other storage, which are passed
        // on as they are.
        if (auto* vector = dynamic_cast<ObjectVectorObject*>(made)) vector->setElementClass(element);
    }
    return made;
}

TaggedValue VectorTypeClass::call(uint32_t argc, TaggedValue* args) {
    if (argc != 1) raise(ErrorClass::ArgumentError, 1112);
    // Slot 0 is not counted in argc, so the one argument is at index 1.
    TaggedValue value = args[1];
    if (!isObject(value)) raise(ErrorClass::TypeError, VectorObject::kConversionFailed);
    VectorObject* vector = VectorObject::asVector(value);
    if (vector && vector->table()->type() == instanceType()) return value;
    ScriptInstance* prototype = ensurePrototype();
    DispatchTable* instances = instanceTable();
    LoadStatus linked = instances->link();
    if (!linked.ok()) raise(linked.errorClass(), linked.code());
    ScriptInstance* made = createInstance(instances, prototype);
    VectorObject* result = made ? dynamic_cast<VectorObject*>(made) : nullptr;
    if (!result) raise(ErrorClass::Error, 1000);
    result->fillFrom(pointerOf<ScriptInstance>(value));
    return result->asValue();
}

} // namespace korvex
