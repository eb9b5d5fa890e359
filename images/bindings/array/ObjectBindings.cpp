// The handlers of Object's static natives, Function's accessors, call and
// apply, and MethodClosure's accessors.
#include "images/ConsoleNatives.h"
#include "images/bindings/array/Natives.h"
#include "loader/RuntimeCore.h"
#include "objects/ObjectNatives.h"
#include "values/PropertyHashtable.h"

namespace korvex {

namespace {

ObjectRuntime& runtimeOf(MethodContext* context) {
    return nativeRuntime(context);
}

} // namespace

// ---- Object -------------------------------------------------------------------------------

bool Object_static__hasOwnProperty(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue name) {
    return object_natives::hasOwnProperty(runtimeOf(context), o, name);
}

bool Object_static__propertyIsEnumerable(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue name) {
    return object_natives::propertyIsEnumerable(runtimeOf(context), o, name);
}

void Object_static__setPropertyIsEnumerable(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue name,
                                            bool flag) {
    object_natives::setPropertyIsEnumerable(runtimeOf(context), o, name, flag);
}

bool Object_static__isPrototypeOf(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue v) {
    return object_natives::isPrototypeOf(runtimeOf(context), o, v);
}

String* Object_static__toString(MethodContext* context, TaggedValue, TaggedValue o) {
    return object_natives::toString(runtimeOf(context), o);
}

// Clears the enumerable flag on the entries of o's dynamic table. The walk starts from
// nextIndex(0) and ends when 0 comes back, so index 0 serves as both the start value and the end
// mark and is never an entry.
void Object_static__dontEnumPrototype(MethodContext*, TaggedValue, TaggedValue o) {
    // A primitive has no ScriptInstance behind it, so pointerOf may only be applied after this
    // check.
    if (!isObject(o)) return;
    PropertyHashtable* table = pointerOf<ScriptInstance>(o)->dynamicTable();
    // An object without a dynamic table has nothing to hide, and the call ends quietly.
    if (!table) return;
    // Marking an entry keeps its position, so the walk goes on from it.
    for (uint32_t index = table->nextIndex(0); index != 0; index = table->nextIndex(index))
        table->setEnumerable(table->keyAt(index), false);
}

// ---- Function and MethodClosure -------------------------------------------------------------

TaggedValue Function_get_prototype(ScriptInstance* self) {
    // Reading is lenient where the setter is strict: a receiver that is not a FunctionObject
    // answers undefined instead of raising.
    if (auto* function = dynamic_cast<FunctionObject*>(self)) return function->prototypeValue();
    return undefinedValue;
}

void Function_set_prototype(ScriptInstance* self, TaggedValue prototype) {
    auto* function = dynamic_cast<FunctionObject*>(self);
    // The next line uses function unchecked, so this relies on raise not returning.
    if (!function) self->raise(ErrorClass::ReferenceError, 1074);
    function->setPrototypeValue(prototype);
}

// FunctionObject and MethodClosure each keep their own length, so both casts are tried in turn;
// any other receiver answers 0.
int32_t Function_get_length(ScriptInstance* self) {
    if (auto* function = dynamic_cast<FunctionObject*>(self)) return static_cast<int32_t>(function->length());
    if (auto* closure = dynamic_cast<MethodClosure*>(self)) return static_cast<int32_t>(closure->length());
    return 0;
}

// The rest arguments go on as a count and a pointer to their values. With none, callWithReceiver
// is used and args.values is not read.
TaggedValue Function_call(ScriptInstance* self, TaggedValue thisArg, NativeRest args) {
    if (args.count == 0) return self->callWithReceiver(thisArg);
    return self->callWithArguments(thisArg, args.count, args.values);
}

// Null or undefined in place of the array means no arguments, so apply(t, null) takes the same
// path as call(t). Any other value must pass asAnyArray, or TypeError 1116 is raised before the
// function runs.
TaggedValue Function_apply(ScriptInstance* self, TaggedValue thisArg, TaggedValue argArray) {
    if (isNullOrUndefined(argArray)) return self->callWithReceiver(thisArg);
    ArrayObject* array = ArrayObject::asAnyArray(argArray);
    if (!array) self->raise(ErrorClass::TypeError, 1116);
    return self->callWithArgumentArray(thisArg, array);
}

int32_t MethodClosure_get_length(ScriptInstance* self) {
    // The shared getter already has a branch for MethodClosure, so both length accessors give the
    // same answer.
    return Function_get_length(self);
}

TaggedValue MethodClosure_get_savedThis(ScriptInstance* self) {
    if (auto* closure = dynamic_cast<MethodClosure*>(self)) return closure->savedThis();
    return undefinedValue;
}

} // namespace korvex
