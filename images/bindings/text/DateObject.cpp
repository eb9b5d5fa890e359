/*
 * Allocates date instances and recognises them among tagged values. createInstance turns a null
 * result of createInstanceObject into an Error, so only direct callers of the latter must check
 * for null.
 */
#include "images/bindings/text/DateObject.h"

#include <typeinfo>

namespace korvex {

ScriptInstance* DateObject::createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<DateObject>(instanceTable, prototype, kPlainCapacity);
}

DateObject* DateObject::asDate(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    ScriptInstance* object = pointerOf<ScriptInstance>(value);
    // An exact type match is enough because the class is final.
    return typeid(*object) == typeid(DateObject) ? static_cast<DateObject*>(object) : nullptr;
}

ScriptInstance* DateObject::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ScriptInstance* object = createInstanceObject(instanceTable, prototype);
    if (!object) raise(ErrorClass::Error, 1000);
    return object;
}

} // namespace korvex
