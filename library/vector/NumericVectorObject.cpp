/*
 * Gives vectors of three raw number types their storage and conversions. Script values enter
 * through convert and leave through box, and elements can also cross the virtual interface as
 * plain 64-bit words. The block behind m_data comes from the explicit allocator, so reallocate and
 * releaseStorage must keep the collector's external byte count in step with it. A change to how
 * one of them counts has to be made in the other.
 */
#include "library/vector/NumericVectorObject.h"

#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "values/Conversions.h"
#include "values/ValueRuntime.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>

namespace korvex {

template <class T>
ScriptInstance* NumericVectorObject<T>::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<NumericVectorObject>(instanceTable, prototype, kPlainCapacity);
}

template <class T>
NumericVectorObject<T>* NumericVectorObject<T>::asThis(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    ScriptInstance* object = pointerOf<ScriptInstance>(value);
    // The class is final, so an exact type match misses no subclass; a vector of another element
    // type gives null.
    return typeid(*object) == typeid(NumericVectorObject) ? static_cast<NumericVectorObject*>(object) : nullptr;
}

template <class T>
ScriptInstance* NumericVectorObject<T>::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ScriptInstance* made = createObject(instanceTable, prototype);
    if (!made) raise(ErrorClass::Error, 1000);
    return made;
}

template <class T>
NumericVectorObject<T>::~NumericVectorObject() {
    releaseStorage();
}

template <class T>
void NumericVectorObject<T>::finalize() {
    releaseStorage();
    VectorObject::finalize();
}

template <class T>
void NumericVectorObject<T>::releaseStorage() {
    // Both finalize and the destructor come here. The first call nulls m_data, so the second
    // returns at once.
    if (!m_data) return;
    // Only the object's own fields and the process-wide allocator: in a
    // sweep the type and the runtime may already be gone.
    if (Collector* collector = Collector::owning(this)) collector->removeExternalMemory(size_t{capacity()} * sizeof(T));
    ExplicitAllocator::instance().free(m_data);
    m_data = nullptr;
    // Cleared only now, because the byte count given back above is read from the capacity.
    setCapacity(0);
    setLengthField(0);
}

template <class T>
T NumericVectorObject<T>::convert(TaggedValue value) {
    if constexpr (std::is_same_v<T, int32_t>) {
        if (isInteger(value)) return integerOf(value);
        if (isDouble(value)) return doubleToInt32(boxedDouble(value));
        return toInt32(runtime(), value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // The cast wraps modulo 2^32, so -1 is stored as 4294967295.
        if (isInteger(value)) return static_cast<uint32_t>(integerOf(value));
        if (isDouble(value)) return static_cast<uint32_t>(doubleToInt32(boxedDouble(value)));
        return toUint32(runtime(), value);
    } else {
        if (isInteger(value)) return integerOf(value);
        if (isDouble(value)) return boxedDouble(value);
        return toNumber(runtime(), value);
    }
}

template <class T>
TaggedValue NumericVectorObject<T>::box(T value) {
    ValueRuntime& rt = runtime();
    if constexpr (std::is_same_v<T, int32_t>) {
        return fitsImmediateInteger(value) ? immediateInteger(value) : rt.intToValue(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // Compared as unsigned before the cast: 4294967295 cast first would be -1 and pass for a
        // small integer.
        return value <= static_cast<uint32_t>(kMaxImmediateInteger) ? immediateInteger(static_cast<int32_t>(value))
                                                                     : rt.uintToValue(value);
    } else {
        return rt.doubleToValue(value);
    }
}

template <class T>
TaggedValue NumericVectorObject<T>::getByIndex(uint32_t index) {
    if (index < length()) [[likely]]
        return box(m_data[index]);
    return getElementChecked(index);
}

template <class T>
void NumericVectorObject<T>::setByIndex(uint32_t index, TaggedValue value) {
    // An integer or a double converts without running script, so the index
    // can be checked before the conversion.
    if (index < length() && (isInteger(value) || isDouble(value))) [[likely]] {
        m_data[index] = convert(value);
        return;
    }
    setElementChecked(index, value);
}

// The word holds a double's exact bits, or a 32-bit value with the upper half zero: int -1 travels
// as 0xFFFFFFFF and storeElement casts it back to -1. elementWord uses the same form.
template <class T>
uint64_t NumericVectorObject<T>::convertToElement(TaggedValue value) {
    T converted = convert(value);
    if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(converted);
    else
        return static_cast<uint32_t>(converted);
}

template <class T>
void NumericVectorObject<T>::storeElement(uint32_t index, uint64_t word) {
    if constexpr (std::is_same_v<T, double>)
        m_data[index] = std::bit_cast<double>(word);
    else
        m_data[index] = static_cast<T>(static_cast<uint32_t>(word));
}

template <class T>
uint64_t NumericVectorObject<T>::elementWord(uint32_t index) const {
    if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(m_data[index]);
    else
        return static_cast<uint32_t>(m_data[index]);
}

// Moves the elements to a zeroed block, or returns false with the old block and its contents
// untouched when no memory is found. It sets neither capacity nor length, so both keep their old
// values throughout, and recording the new capacity is left to the caller.
template <class T>
bool NumericVectorObject<T>::reallocate(uint32_t newCapacity) {
    ExplicitAllocator& allocator = ExplicitAllocator::instance();
    // A request for 0 still asks for one slot, so a null block means failure and not an empty
    // request.
    size_t bytes = size_t{std::max<uint32_t>(newCapacity, 1)} * sizeof(T);
    T* block = static_cast<T*>(allocator.allocateZeroed(bytes));
    if (!block) {
        // The explicit allocator does not collect: the storage of dead
        // vectors comes back only when the collector finalizes them. So
        // collect before failing, twice if need be: a collection that was
        // already marking keeps what died while it marked.
        if (Collector* collector = Collector::owning(this)) {
            for (int i = 0; i < 2 && !block; ++i) {
                collector->collect();
                block = static_cast<T*>(allocator.allocateZeroed(bytes));
            }
        }
        if (!block) return false;
    }
    // When shrinking, say from length 10 to capacity 4, only the first 4 elements are kept.
    uint32_t keep = std::min(length(), newCapacity);
    if (keep > 0) std::memcpy(block, m_data, size_t{keep} * sizeof(T));
    uint32_t oldCapacity = capacity();
    if (m_data) allocator.free(m_data);
    m_data = block;
    if (Collector* collector = Collector::owning(this)) {
        // Capacities are counted here, not the rounded-up size: a capacity of 0 counts as 0 bytes,
        // the same amount releaseStorage takes off for it.
        collector->removeExternalMemory(size_t{oldCapacity} * sizeof(T));
        collector->addExternalMemory(size_t{newCapacity} * sizeof(T));
    }
    return true;
}

template <class T>
void NumericVectorObject<T>::moveElements(uint32_t from, uint32_t to, uint32_t count) {
    // The ranges may overlap, which memcpy does not allow: moving 3 elements from 0 to 1 shares
    // slots 1 and 2.
    if (count > 0 && from != to) std::memmove(m_data + to, m_data + from, size_t{count} * sizeof(T));
}

template <class T>
void NumericVectorObject<T>::clearElements(uint32_t from, uint32_t count) {
    // All-zero bytes read as 0 in the integer types and as +0.0 in double.
    if (count > 0) std::memset(static_cast<void*>(m_data + from), 0, size_t{count} * sizeof(T));
}

template <class T>
void NumericVectorObject<T>::reverseElements() {
    std::reverse(m_data, m_data + length());
}

// The member bodies are in this source file and the header declares these three instantiations
// extern, so they have to be produced here.
template class NumericVectorObject<int32_t>;
template class NumericVectorObject<uint32_t>;
template class NumericVectorObject<double>;

} // namespace korvex
