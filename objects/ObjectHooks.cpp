/*
 * Answers the value layer's questions about objects by unpacking the tagged pointer and asking the
 * instance, the namespace or its type. The casts are unchecked, so callers must pass a value of
 * the kind each hook expects.
 */
#include "objects/ObjectHooks.h"

#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"

namespace korvex {

ObjectModelHooks::ObjectKind ObjectHooks::kindOf(TaggedValue object) {
    TypeDescriptor* type = pointerOf<ScriptInstance>(object)->type();
    TypeDescriptor* function = m_runtime.builtinType(BuiltinType::Function);
    TypeDescriptor* closure = m_runtime.builtinType(BuiltinType::MethodClosure);
    // Either table entry is null until it has been recorded, and is then skipped, so an object
    // asked about before that counts as Plain.
    if ((function && type->isSubtypeOf(function)) || (closure && type->isSubtypeOf(closure)))
        return ObjectKind::Function;
    return ObjectKind::Plain;
}

TaggedValue ObjectHooks::defaultValueNumber(TaggedValue object) {
    return pointerOf<ScriptInstance>(object)->defaultValueNumber();
}

String* ObjectHooks::defaultValueString(TaggedValue object) {
    return pointerOf<ScriptInstance>(object)->defaultValueString();
}

String* ObjectHooks::namespaceUri(TaggedValue ns) {
    return pointerOf<Namespace>(ns)->uri();
}

BuiltinType ObjectHooks::builtinTypeOf(const TypeDescriptor* type) {
    return type ? type->builtin() : BuiltinType::NoBuiltin;
}

bool ObjectHooks::objectIsOfType(TaggedValue object, const TypeDescriptor* type) {
    return pointerOf<ScriptInstance>(object)->type()->isSubtypeOf(type);
}

bool ObjectHooks::builtinIsOfType(BuiltinType builtin, const TypeDescriptor* type) {
    TypeDescriptor* builtinType = m_runtime.builtinType(builtin);
    // A builtin code without a recorded type matches nothing.
    return builtinType && builtinType->isSubtypeOf(type);
}

} // namespace korvex
