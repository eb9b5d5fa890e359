/*
 * Stores script values in a collector-owned block and keeps their reference counts balanced while
 * that block is filled, shifted, resized or dropped. Changes to single slots go through storeSlot,
 * while reallocate and releaseStorage work on whole blocks and settle the counts themselves. A
 * value is expected to have passed coerce before it reaches put.
 */
#include "library/vector/ObjectVectorObject.h"

#include "memory/AllocFlags.h"
#include "memory/Collector.h"
#include "memory/WriteBarrier.h"
#include "objects/MethodInvoker.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace korvex {

ScriptInstance* ObjectVectorObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<ObjectVectorObject>(instanceTable, prototype, kPlainCapacity);
}

ObjectVectorObject* ObjectVectorObject::asThis(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    return dynamic_cast<ObjectVectorObject*>(pointerOf<ScriptInstance>(value));
}

ScriptInstance* ObjectVectorObject::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ScriptInstance* made = createObject(instanceTable, prototype);
    if (!made) raise(ErrorClass::Error, 1000);
    // A vector made like this one (newLike) has its element class.
    if (instanceTable == table()) static_cast<ObjectVectorObject*>(made)->setElementClass(elementClass());
    return made;
}

TypeDescriptor* ObjectVectorObject::elementType() const {
    // The nearest specialised type on the chain: a Vector.<T> or a script
    // subclass of one; Vector$object and its subclasses hold any value.
    for (TypeDescriptor* t = type(); t; t = t->base()) {
        if (t->kind() == TypeKind::Specialized) return t->elementType();
    }
    return nullptr;
}

TaggedValue ObjectVectorObject::coerce(TaggedValue value) {
    TypeDescriptor* element = elementType();
    // Without an element type any value is accepted, so this path needs no invoker.
    if (!element) return value;
    MethodInvoker* invoker = runtime().invoker();
    if (!invoker) raise(ErrorClass::Error, 1000);
    return invoker->coerce(value, element);
}

ObjectVectorObject::~ObjectVectorObject() {
    releaseStorage();
}

void ObjectVectorObject::finalize() {
    releaseStorage();
    VectorObject::finalize();
}

void ObjectVectorObject::releaseStorage() {
    if (!m_data) return;
    Collector* gc = Collector::owning(m_data);
    TaggedValue* old = m_data;
    // The length is read before the fields are cleared because the loop below still needs it.
    // Clearing first means the vector no longer points at slots that are being released.
    uint32_t n = length();
    m_data = nullptr;
    setCapacity(0);
    setLengthField(0);
    // In a sweep the block may already be gone with this vector.
    if (!gc || gc->isCollecting()) return;
    for (uint32_t i = 0; i < n; ++i) {
        WriteBarrier::releaseTagged(&old[i]);
        old[i] = 0;
    }
    gc->free(old);
}

void ObjectVectorObject::storeSlot(uint32_t index, TaggedValue value) {
    TaggedValue* slot = &m_data[index];
    // A plain store is enough only when no marking runs and neither the old nor the new value is
    // counted; otherwise the barrier has to see both.
    if (!WriteBarrier::anyMarking() && !isCountedTag(*slot) && !isCountedTag(value)) {
        *slot = value;
        return;
    }
    WriteBarrier::storeTagged(m_data, slot, value);
}

void ObjectVectorObject::put(uint32_t index, TaggedValue value) {
    // Null is kept as 0, and at() turns it back, so readers see no difference.
    storeSlot(index, value == nullObjectValue ? 0 : value);
}

bool ObjectVectorObject::reallocate(uint32_t newCapacity) {
    Collector& collector = runtime().collector();
    auto* fresh = static_cast<TaggedValue*>(collector.allocateArray(
        sizeof(TaggedValue), std::max<uint32_t>(newCapacity, 1), kAllocPointers | kAllocZero));
    // Nothing has been changed yet, so the vector keeps its old block after a failure.
    if (!fresh) return false;
    TaggedValue* old = m_data;
    uint32_t n = std::min(length(), newCapacity);
    // While marking, each kept value is stored through the barrier and then all old slots are
    // released. Otherwise the kept values are copied as raw words and only the cut tail is
    // released: going from length 5 to capacity 3 moves slots 0 to 2 and releases 3 and 4.
    if (WriteBarrier::anyMarking()) {
        for (uint32_t i = 0; i < n; ++i)
            WriteBarrier::storeTagged(fresh, &fresh[i], old[i]);
        for (uint32_t i = 0; i < length(); ++i)
            WriteBarrier::releaseTagged(&old[i]);
    } else {
        // The references move with their counts.
        if (n > 0) std::memcpy(fresh, old, size_t{n} * sizeof(TaggedValue));
        for (uint32_t i = n; i < length(); ++i)
            WriteBarrier::releaseTagged(&old[i]);
    }
    WriteBarrier::storePointer(this, reinterpret_cast<void**>(&m_data), fresh);
    if (old) {
        // The old slots no longer own their references, so they are zeroed before the block is
        // freed.
        std::memset(static_cast<void*>(old), 0, size_t{length()} * sizeof(TaggedValue));
        collector.free(old);
    }
    return true;
}

void ObjectVectorObject::moveElements(uint32_t from, uint32_t to, uint32_t count) {
    if (count == 0 || from == to) return;
    // Through the barrier, in the order that reads every slot before it is
    // overwritten.
    if (to > from) {
        // Moving slots 0 to 2 up by one copies 2, 1, 0; ascending order would spread slot 0 over
        // all targets.
        for (uint32_t i = count; i-- > 0;)
            storeSlot(to + i, m_data[from + i]);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            storeSlot(to + i, m_data[from + i]);
    }
}

void ObjectVectorObject::clearElements(uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        storeSlot(from + i, 0);
}

void ObjectVectorObject::reverseElements() {
    // The test compares j and then lowers it, so inside the body j is the mirror slot of i: length
    // 4 swaps 0 with 3 and 1 with 2. Lengths 0 and 1 fail the first test, so the wrapped j of an
    // empty vector is never used.
    for (uint32_t i = 0, j = length(); i + 1 < j--; ++i) {
        TaggedValue a = m_data[i];
        TaggedValue b = m_data[j];
        storeSlot(i, b);
        storeSlot(j, a);
    }
}

} // namespace korvex
