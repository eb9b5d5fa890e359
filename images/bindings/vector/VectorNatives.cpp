// The natives of the vector classes, shared by the four of them (the
// receiver's own kind decides the storage), the element class accessor of
// Vector$object and the registration native of Vector.
#include "images/bindings/vector/Natives.h"
#include "library/array/ArrayObject.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

// The index rule of slice, splice, indexOf and lastIndexOf: a negative v
// counts from the end (at least 0), a v past the bound is the bound, NaN is
// 0, anything else is truncated.
uint32_t clampIndex(double v, uint32_t bound) {
    if (std::isnan(v)) return 0;
    if (v < 0) return static_cast<uint32_t>(std::max(0.0, std::trunc(v + bound)));
    if (v > bound) return bound;
    return static_cast<uint32_t>(std::trunc(v));
}

} // namespace

namespace vector_natives {

uint32_t member_get_length(MethodContext*, VectorObject* self) {
    return self->length();
}

void member_set_length(MethodContext*, VectorObject* self, uint32_t length) {
    self->setLengthChecked(length);
}

bool member_get_fixed(MethodContext*, VectorObject* self) {
    return self->isFixed();
}

void member_set_fixed(MethodContext*, VectorObject* self, bool fixed) {
    self->setFixed(fixed);
}

uint32_t member_push(MethodContext*, VectorObject* self, NativeRest values) {
    return self->push(values.values, values.count);
}

TaggedValue member_pop(MethodContext*, VectorObject* self) {
    return self->pop();
}

uint32_t member_unshift(MethodContext*, VectorObject* self, NativeRest values) {
    return self->unshift(values.values, values.count);
}

TaggedValue member_shift(MethodContext*, VectorObject* self) {
    return self->shift();
}

TaggedValue member_concat(MethodContext*, VectorObject* self, NativeRest values) {
    // Every argument is checked before anything is made.
    for (uint32_t i = 0; i < values.count; ++i) {
        if (!self->sameClassAs(VectorObject::asVector(values.values[i])))
            self->raise(ErrorClass::TypeError, VectorObject::kConversionFailed);
    }
    VectorObject* result = self->newLike(0);
    result->appendRange(self, 0, self->length());
    for (uint32_t i = 0; i < values.count; ++i) {
        VectorObject* other = VectorObject::asVector(values.values[i]);
        result->appendRange(other, 0, other->length());
    }
    return result->asValue();
}

void member__reverse(MethodContext*, VectorObject* self) {
    self->reverse();
}

TaggedValue member__slice(MethodContext*, VectorObject* self, double start, double end) {
    uint32_t length = self->length();
    uint32_t from = clampIndex(start, length);
    uint32_t to = clampIndex(end, length);
    VectorObject* result = self->newLike(0);
    result->appendRange(self, from, to);
    return result->asValue();
}

TaggedValue member__splice(MethodContext*, VectorObject* self, double start, double deleteCount, ScriptInstance* items) {
    uint32_t length = self->length();
    uint32_t from = clampIndex(start, length);
    uint32_t count = clampIndex(deleteCount, length - from);
    ArrayObject* inserted = items ? ArrayObject::asAnyArray(items->asValue()) : nullptr;
    uint32_t insertCount = inserted ? inserted->length() : 0;
    // A fixed vector refuses a length change before anything is copied.
    if (insertCount != count && self->isFixed()) self->raise(ErrorClass::RangeError, VectorObject::kFixedLength);
    VectorObject* removed = self->newLike(0);
    removed->appendRange(self, from, from + count);
    self->spliceHelper(from, insertCount, count, inserted ? inserted->asValue() : nullObjectValue, 0);
    return removed->asValue();
}

void member__spliceHelper(MethodContext*, VectorObject* self, uint32_t insertPoint, uint32_t insertCount,
                          uint32_t deleteCount, TaggedValue source, uint32_t offset) {
    self->spliceHelper(insertPoint, insertCount, deleteCount, source, offset);
}

int32_t member__indexOf(MethodContext*, VectorObject* self, TaggedValue search, double from) {
    return self->indexOf(search, clampIndex(from, self->length()));
}

int32_t member__lastIndexOf(MethodContext*, VectorObject* self, TaggedValue search, double from) {
    return self->lastIndexOf(search, clampIndex(from, self->length()));
}

TaggedValue member__fromArray(MethodContext*, VectorObject* self, TaggedValue source) {
    if (!isObject(source)) self->raise(ErrorClass::TypeError, VectorObject::kConversionFailed);
    VectorObject* result = self->newLike(0);
    result->fillFrom(pointerOf<ScriptInstance>(source));
    return result->asValue();
}

} // namespace vector_natives

ScriptInstance* __KVQ___vec_Vector_object_get_type(ObjectVectorObject* self) {
    return self->elementClass();
}

void __KVQ___vec_Vector_object_set_type(ObjectVectorObject* self, ScriptInstance* value) {
    // Stores already in the vector were coerced to the element type and
    // typed code relies on it, so the element class never changes.
    if (value != self->elementClass()) self->raise(ErrorClass::TypeError, VectorObject::kConversionFailed);
}

void __KVQ___vec_Vector_static__register(ClassClosure* self, TaggedValue objectClass, TaggedValue intClass,
                                         TaggedValue uintClass, TaggedValue doubleClass) {
    // Only a class object made by Vector's class creator has the fields.
    auto* vectorClass = dynamic_cast<VectorClass*>(self);
    if (!vectorClass) self->raise(ErrorClass::Error, 1000);
    vectorClass->registerClasses(objectClass, intClass, uintClass, doubleClass);
}

} // namespace korvex
