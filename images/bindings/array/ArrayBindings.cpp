// The handlers of Array's length accessors and its static natives. Each
// native takes the receiver first and forwards to library/array, which
// takes the fast path for arrays and works through `length` and indexed
// access for anything else.
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "images/ConsoleNatives.h"
#include "images/bindings/array/Natives.h"
#include "library/array/ArrayNatives.h"
#include "library/array/ArraySortHost.h"
#include "loader/RuntimeCore.h"
#include "objects/NameQuery.h"
#include "objects/ScriptErrorSink.h"

#include <cstdlib>

namespace korvex {

namespace {

ObjectRuntime& runtimeOf(MethodContext* context) {
    return nativeRuntime(context);
}

// The values of an argument array, as a private dense copy: the array came
// from script (a rest array, or anything passed to the static natives), and
// the operation may run script that changes it, or may be asked to change
// it itself (Array._push(a, a)), so its own buffer is never read from while
// the operation runs. The copy stays reachable through `holder`, which the
// caller keeps alive across the operation with keepReachable.
struct ArgumentValues {
    ArrayObject* holder = nullptr;
    const TaggedValue* values = nullptr;
    uint32_t count = 0;
};

ArgumentValues valuesOf(ObjectRuntime& runtime, ScriptInstance* args) {
    ArgumentValues out;
    if (!args) return out;
    out.holder = ArrayObject::asArray(array_natives::slice(runtime, args->asValue(), 0, 4294967295.0));
    if (!out.holder) return out;
    out.count = out.holder->denseCount();
    out.values = out.holder->dense().data();
    return out;
}

// Keeps the pointer live (in a register or on the stack, where the
// collector's scan sees it) up to this point.
inline void keepReachable(const ArgumentValues& args) {
    asm volatile("" : : "g"(args.holder) : "memory");
}

Operations& operationsOf(ObjectRuntime& runtime) {
    auto* engine = dynamic_cast<ExecutionEngine*>(runtime.invoker());
    if (!engine) {
        if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(ErrorClass::Error, 1000);
        std::abort();
    }
    return engine->operations();
}

// sortOn's read of a field declared by the element's type: the engine's
// public property read (slots, getters, method closures).
TaggedValue readDeclaredField(ObjectRuntime& runtime, TaggedValue object, String* name) {
    return operationsOf(runtime).getProperty(object, NameQuery::qualified(name, runtime.publicNs()));
}

// toLocaleString's call of each element's own method, declared or dynamic.
TaggedValue callElementMethod(ObjectRuntime& runtime, TaggedValue object, String* name) {
    TaggedValue args[1] = {object};
    return operationsOf(runtime).callProperty(object, NameQuery::qualified(name, runtime.publicNs()), 0, args);
}

ScriptInstance* objectOf(TaggedValue value) {
    return isObject(value) ? pointerOf<ScriptInstance>(value) : nullptr;
}

} // namespace

uint32_t Array_get_length(ScriptInstance* self) {
    ArrayObject* array = ArrayObject::asAnyArray(self->asValue());
    return array ? array->length() : 0;
}

void Array_set_length(ScriptInstance* self, uint32_t length) {
    if (ArrayObject* array = ArrayObject::asAnyArray(self->asValue())) array->setLength(length);
}

TaggedValue Array_pop(MethodContext* context, ScriptInstance* self) {
    return array_natives::pop(runtimeOf(context), self->asValue());
}

uint32_t Array_push(MethodContext* context, ScriptInstance* self, NativeRest args) {
    ObjectRuntime& runtime = runtimeOf(context);
    return toUint32(runtime, array_natives::push(runtime, self->asValue(), args.count, args.values));
}

uint32_t Array_unshift(MethodContext* context, ScriptInstance* self, NativeRest args) {
    ObjectRuntime& runtime = runtimeOf(context);
    return toUint32(runtime, array_natives::unshift(runtime, self->asValue(), args.count, args.values));
}

ScriptInstance* Array_concat(MethodContext* context, ScriptInstance* self, NativeRest args) {
    return objectOf(array_natives::concat(runtimeOf(context), self->asValue(), args.count, args.values));
}

TaggedValue Array_shift(MethodContext* context, ScriptInstance* self) {
    return array_natives::shift(runtimeOf(context), self->asValue());
}

String* Array_static__join(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue sep) {
    return array_natives::join(runtimeOf(context), o, sep);
}

TaggedValue Array_static__pop(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::pop(runtimeOf(context), o);
}

uint32_t Array_static__push(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    ArgumentValues values = valuesOf(runtime, args);
    TaggedValue result = array_natives::push(runtime, o, values.count, values.values);
    keepReachable(values);
    return isObject(o) ? toUint32(runtime, result) : 0;
}

uint32_t Array_static__unshift(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    ArgumentValues values = valuesOf(runtime, args);
    TaggedValue result = array_natives::unshift(runtime, o, values.count, values.values);
    keepReachable(values);
    return isObject(o) ? toUint32(runtime, result) : 0;
}

TaggedValue Array_static__reverse(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::reverse(runtimeOf(context), o);
}

ScriptInstance* Array_static__concat(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    ArgumentValues values = valuesOf(runtime, args);
    TaggedValue result = array_natives::concat(runtime, o, values.count, values.values);
    keepReachable(values);
    return objectOf(result);
}

TaggedValue Array_static__shift(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::shift(runtimeOf(context), o);
}

ScriptInstance* Array_static__slice(MethodContext* context, TaggedValue, TaggedValue o, double a, double b) {
    return objectOf(array_natives::slice(runtimeOf(context), o, a, b));
}

TaggedValue Array_static__splice(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    ArgumentValues values = valuesOf(runtime, args);
    TaggedValue result = array_natives::splice(runtime, o, values.count, values.values);
    keepReachable(values);
    return result;
}

TaggedValue Array_static__sort(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    ArgumentValues values = valuesOf(runtime, args);
    TaggedValue result = array_natives::sort(runtime, o, values.count, values.values);
    keepReachable(values);
    return result;
}

TaggedValue Array_static__sortOn(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue names,
                                 TaggedValue options) {
    return array_natives::sortOn(runtimeOf(context), o, names, options, &readDeclaredField);
}

int32_t Array_static__indexOf(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue search, int32_t from) {
    return array_natives::indexOf(runtimeOf(context), o, search, from);
}

int32_t Array_static__lastIndexOf(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue search,
                                  int32_t from) {
    return array_natives::lastIndexOf(runtimeOf(context), o, search, from);
}

bool Array_static__every(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* callback,
                         TaggedValue thisObject) {
    return array_natives::every(runtimeOf(context), o, callback, thisObject);
}

ScriptInstance* Array_static__filter(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* callback,
                                     TaggedValue thisObject) {
    return objectOf(array_natives::filter(runtimeOf(context), o, callback, thisObject));
}

void Array_static__forEach(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* callback,
                           TaggedValue thisObject) {
    array_natives::forEach(runtimeOf(context), o, callback, thisObject);
}

ScriptInstance* Array_static__map(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* callback,
                                  TaggedValue thisObject) {
    return objectOf(array_natives::map(runtimeOf(context), o, callback, thisObject));
}

bool Array_static__some(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* callback,
                        TaggedValue thisObject) {
    return array_natives::some(runtimeOf(context), o, callback, thisObject);
}

String* Array_static__toString(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::toString(runtimeOf(context), o);
}

String* Array_static__toLocaleString(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::toLocaleString(runtimeOf(context), o, &callElementMethod);
}

} // namespace korvex
