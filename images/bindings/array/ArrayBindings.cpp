// The handlers of Array's length accessors and its static natives. Each
// native takes the receiver first and forwards to library/array, which
// takes the fast path for arrays and works through `length` and indexed
// access for anything else.
#include "images/ConsoleNatives.h"
#include "images/bindings/array/Natives.h"
#include "library/array/ArrayNatives.h"
#include "library/array/ArraySortHost.h"
#include "loader/RuntimeCore.h"

namespace korvex {

namespace {

ObjectRuntime& runtimeOf(MethodContext* context) {
    return nativeRuntime(context);
}

// The values of an argument array (a rest array, so normally fully dense);
// any other array is first copied into a dense one by slice. The values stay
// reachable through the array, which the caller's frame holds.
const TaggedValue* valuesOf(ObjectRuntime& runtime, ScriptInstance* args, uint32_t* count) {
    *count = 0;
    if (!args) return nullptr;
    ArrayObject* array = ArrayObject::asArray(args->asValue());
    if (!array || !array->isFullyDense()) {
        TaggedValue copy = array_natives::slice(runtime, args->asValue(), 0, 4294967295.0);
        array = ArrayObject::asArray(copy);
        if (!array) return nullptr;
    }
    *count = array->denseCount();
    return array->dense().data();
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
    uint32_t count = 0;
    const TaggedValue* values = valuesOf(runtime, args, &count);
    TaggedValue result = array_natives::push(runtime, o, count, values);
    return isObject(o) ? toUint32(runtime, result) : 0;
}

uint32_t Array_static__unshift(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    uint32_t count = 0;
    const TaggedValue* values = valuesOf(runtime, args, &count);
    TaggedValue result = array_natives::unshift(runtime, o, count, values);
    return isObject(o) ? toUint32(runtime, result) : 0;
}

TaggedValue Array_static__reverse(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::reverse(runtimeOf(context), o);
}

ScriptInstance* Array_static__concat(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    uint32_t count = 0;
    const TaggedValue* values = valuesOf(runtime, args, &count);
    return objectOf(array_natives::concat(runtime, o, count, values));
}

TaggedValue Array_static__shift(MethodContext* context, TaggedValue, TaggedValue o) {
    return array_natives::shift(runtimeOf(context), o);
}

ScriptInstance* Array_static__slice(MethodContext* context, TaggedValue, TaggedValue o, double a, double b) {
    return objectOf(array_natives::slice(runtimeOf(context), o, a, b));
}

TaggedValue Array_static__splice(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    uint32_t count = 0;
    const TaggedValue* values = valuesOf(runtime, args, &count);
    return array_natives::splice(runtime, o, count, values);
}

TaggedValue Array_static__sort(MethodContext* context, TaggedValue, TaggedValue o, ScriptInstance* args) {
    ObjectRuntime& runtime = runtimeOf(context);
    uint32_t count = 0;
    const TaggedValue* values = valuesOf(runtime, args, &count);
    return array_natives::sort(runtime, o, count, values);
}

TaggedValue Array_static__sortOn(MethodContext* context, TaggedValue, TaggedValue o, TaggedValue names,
                                 TaggedValue options) {
    return array_natives::sortOn(runtimeOf(context), o, names, options);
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
    return array_natives::toLocaleString(runtimeOf(context), o);
}

} // namespace korvex
