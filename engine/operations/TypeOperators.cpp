// Values and their governing classes, the type operators and the
// declared-type coercions.

#include "engine/operations/OperationErrors.h"
#include "engine/operations/Operations.h"
#include "memory/WeakRef.h"
#include "objects/ClassClosure.h"
#include "objects/FunctionObject.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"

namespace korvex {

namespace {

// The index of a governing type in the primitive table.
int primitiveSlot(BuiltinType type) {
    // The slots run from 0 to 4 and index m_tables.primitive, so that array must have room for a
    // new slot before one is added. Types without a slot give -1.
    switch (type) {
    case BuiltinType::String:
        return 0;
    case BuiltinType::Boolean:
        return 1;
    case BuiltinType::Number:
        return 2;
    case BuiltinType::Int:
        return 3;
    case BuiltinType::Namespace:
        return 4;
    default:
        return -1;
    }
}

} // namespace

void Operations::setPrimitiveTable(BuiltinType type, DispatchTable* table) {
    int slot = primitiveSlot(type);
    // A type without a slot is ignored silently.
    if (slot >= 0)
        m_tables.primitive[slot] = table;
}

BuiltinType Operations::governingType(TaggedValue value) {
    // Null is tested before the tag is read, so a value isNull accepts gives NoBuiltin whatever
    // its tag. Objects also end in NoBuiltin, which is why callers take the object path first.
    if (isNull(value))
        return BuiltinType::NoBuiltin;
    switch (tagOf(value)) {
    case StringTag:
        return BuiltinType::String;
    case NamespaceTag:
        return BuiltinType::Namespace;
    case BooleanTag:
        return BuiltinType::Boolean;
    case IntegerTag:
        return BuiltinType::Int;
    case DoubleTag:
        return BuiltinType::Number;
    default:
        return BuiltinType::NoBuiltin;
    }
}

// A nullptr result means a primitive, never null or undefined, as those have already raised. The
// lookups below rely on this to choose between the object's own data and the builtin tables.
ScriptInstance* Operations::objectOrRaise(TaggedValue value) {
    checkNotNullOrUndefined(m_runtime, value);
    return isObject(value) ? pointerOf<ScriptInstance>(value) : nullptr;
}

TypeDescriptor* Operations::typeOfValue(TaggedValue value) {
    if (ScriptInstance* object = objectOrRaise(value))
        return object->type();
    return m_runtime.builtinType(governingType(value));
}

ScriptInstance* Operations::prototypeOf(TaggedValue value) {
    if (ScriptInstance* object = objectOrRaise(value))
        return object->delegate();
    // Ints are Numbers for their prototype.
    BuiltinType type = governingType(value);
    if (type == BuiltinType::Int)
        type = BuiltinType::Number;
    return m_runtime.builtinPrototype(type);
}

DispatchTable* Operations::dispatchTableOf(TaggedValue value) {
    if (ScriptInstance* object = objectOrRaise(value))
        return object->table();
    // An integer such as 7 uses slot 3, its own table, although prototypeOf treats it as a Number.
    return m_tables.primitive[primitiveSlot(governingType(value))];
}

String* Operations::typeOfString(TaggedValue value) { return typeOf(m_runtime, value); }

bool Operations::isType(TaggedValue value, const TypeDescriptor* type) { return isOfType(m_runtime, value, type); }

TaggedValue Operations::asType(TaggedValue value, const TypeDescriptor* type) {
    // A mismatch gives null rather than an error, for primitives too.
    return isType(value, type) ? value : nullObjectValue;
}

// Null and undefined raise in objectOrRaise. A primitive arrives here as nullptr, fails the cast
// and raises 1041, as does a class closure without an instance table.
TypeDescriptor* Operations::lateType(TaggedValue classValue) {
    ScriptInstance* object = objectOrRaise(classValue);
    auto* cls = dynamic_cast<ClassClosure*>(object);
    if (!cls || !cls->instanceTable())
        raise(ErrorClass::TypeError, 1041);
    return cls->instanceType();
}

// The right operand is checked first, so null tested against a plain number raises 1040 rather
// than giving false.
bool Operations::instanceOf(TaggedValue value, TaggedValue c) {
    ScriptInstance* prototype = nullptr;
    ScriptInstance* object = isObject(c) ? pointerOf<ScriptInstance>(c) : nullptr;
    if (auto* cls = dynamic_cast<ClassClosure*>(object)) {
        prototype = cls->prototype();
    } else if (auto* function = dynamic_cast<FunctionObject*>(object)) {
        TaggedValue p = function->prototypeValue();
        // A function whose prototype value is not an object leaves prototype null, which makes the
        // answer false instead of an error.
        prototype = isObject(p) ? pointerOf<ScriptInstance>(p) : nullptr;
    } else if (!object || m_runtime.hooks()->kindOf(c) != ObjectModelHooks::ObjectKind::Function) {
        raise(ErrorClass::TypeError, 1040);
    }
    // Null must leave before prototypeOf, which would raise on it. Undefined raises even when
    // there is no prototype to compare with.
    if (isNull(value))
        return false;
    if (isUndefined(value))
        raise(ErrorClass::TypeError, 1010);
    if (!prototype)
        return false;
    // The walk starts at the value's prototype, so the value itself is never compared with the
    // target.
    for (ScriptInstance* p = prototypeOf(value); p; p = p->delegate()) {
        if (p == prototype)
            return true;
    }
    return false;
}

// Returns the value in the form the declared type requires, or raises 1034. A null type means no
// declared type, and the value passes unchanged.
TaggedValue Operations::coerceToType(TaggedValue value, TypeDescriptor* type) {
    if (!type)
        return value;
    // Object takes every value but undefined as it is (function receivers).
    if (type == m_runtime.objectType() && !isUndefined(value))
        return value;
    switch (m_runtime.hooks()->builtinTypeOf(type)) {
    case BuiltinType::Boolean:
        return toBooleanValue(value);
    case BuiltinType::Int:
        return toIntValue(m_runtime, value);
    case BuiltinType::Uint:
        return toUintValue(m_runtime, value);
    case BuiltinType::Number:
        // Values that are already numbers keep their representation; only the others are converted
        // and boxed again.
        return isNumber(value) ? value : m_runtime.doubleToValue(toNumber(m_runtime, value));
    case BuiltinType::Object:
        // Undefined is the one value the shortcut above lets through for Object, and it becomes
        // null here.
        return isUndefined(value) ? nullObjectValue : value;
    case BuiltinType::String:
        return coerceToStringValue(value);
    case BuiltinType::Void:
        if (isNullOrUndefined(value))
            return undefinedValue;
        break;
    default:
        // Null and undefined fit any type reaching this case, so they are answered before the type
        // test. Namespace has its own null value; the rest share the object null.
        if (isNullOrUndefined(value))
            return type->builtin() == BuiltinType::Namespace ? nullNamespaceValue : nullObjectValue;
        if (isOfType(m_runtime, value, type))
            return value;
        break;
    }
    raise(ErrorClass::TypeError, 1034);
}

// Null and undefined go through toString here like other values, whereas coerceToStringValue turns
// both into the null string.
TaggedValue Operations::convertToStringValue(TaggedValue value) {
    return m_runtime.stringValue(toString(m_runtime, value));
}

TaggedValue Operations::coerceToStringValue(TaggedValue value) {
    if (isNullOrUndefined(value))
        return nullStringValue;
    if (isString(value))
        return value;
    return m_runtime.stringValue(toString(m_runtime, value));
}

bool Operations::inOperator(TaggedValue name, TaggedValue object) {
    // A null or undefined right operand raises before the name is converted, so no conversion runs
    // for it.
    checkNotNullOrUndefined(m_runtime, object);
    TypeDescriptor* type = typeOfValue(object);
    TaggedValue key;
    // When the right operand's type has kObjectKeys, an object name is used as the key itself, and
    // the binding lookup is skipped. Other names become interned text, tried first as a public
    // binding and then as a key.
    if (isObject(name) && type && type->hasFlag(TypeDescriptor::kObjectKeys)) {
        key = name;
    } else {
        String* text = toInternedString(m_runtime, name);
        if (type && bindingKind(type->findBinding(text, m_runtime.publicNs())) != BindingKind::None)
            return true;
        key = ScriptInstance::keyForName(text);
    }
    // A primitive has no keys of its own, so its search begins at its prototype.
    ScriptInstance* first = isObject(object) ? pointerOf<ScriptInstance>(object) : prototypeOf(object);
    for (ScriptInstance* o = first; o; o = o->delegate()) {
        if (o->hasOwnKey(key))
            return true;
    }
    return false;
}

} // namespace korvex
