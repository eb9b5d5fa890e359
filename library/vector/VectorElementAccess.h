// VectorElementAccess: the typed element reads and writes that compiled code
// calls on the vectors, as plain functions over the storage.
//
// Each takes the vector as its own C++ type (the caller has checked the
// receiver's class), the index as a uint32 (a negative int index arrives as
// a value >= 2^31 and is out of range) and the element in its machine form:
// no boxing for int, uint and Number. The fast path is the in-range access;
// out of range the function follows the script rules (a read raises
// RangeError 1125; a write at the length of a vector that is not fixed
// appends, anything else raises 1125). The raising paths do not return.
// The object-vector store coerces to the element type (may run script,
// TypeError 1034); the numeric stores never run script.
#pragma once

#include "library/vector/NumericVectorObject.h"
#include "library/vector/ObjectVectorObject.h"

#include <cstdint>

namespace korvex::vector_access {

template <class T>
inline T getNumeric(NumericVectorObject<T>* vector, uint32_t index) {
    if (index < vector->length()) [[likely]]
        return vector->at(index);
    vector->raise(ErrorClass::RangeError, VectorObject::kIndexOutOfRange);
}

template <class T>
inline void setNumeric(NumericVectorObject<T>* vector, uint32_t index, T value) {
    if (index < vector->length()) [[likely]] {
        vector->put(index, value);
        return;
    }
    if (index != vector->length() || vector->isFixed())
        vector->raise(ErrorClass::RangeError, VectorObject::kIndexOutOfRange);
    vector->ensureCapacity(uint64_t{index} + 1, false);
    vector->resizeWithinCapacity(index + 1);
    vector->put(index, value);
}

inline int32_t getInt(IntVectorObject* vector, uint32_t index) { return getNumeric(vector, index); }
inline void setInt(IntVectorObject* vector, uint32_t index, int32_t value) { setNumeric(vector, index, value); }
inline uint32_t getUint(UIntVectorObject* vector, uint32_t index) { return getNumeric(vector, index); }
inline void setUint(UIntVectorObject* vector, uint32_t index, uint32_t value) { setNumeric(vector, index, value); }
inline double getDouble(DoubleVectorObject* vector, uint32_t index) { return getNumeric(vector, index); }
inline void setDouble(DoubleVectorObject* vector, uint32_t index, double value) { setNumeric(vector, index, value); }

inline TaggedValue getObject(ObjectVectorObject* vector, uint32_t index) {
    if (index < vector->length()) [[likely]]
        return vector->at(index);
    return vector->getElementChecked(index);
}

inline void setObject(ObjectVectorObject* vector, uint32_t index, TaggedValue value) {
    vector->setElementChecked(index, value);
}

} // namespace korvex::vector_access
