// NumericVectorObject<T>: the vectors of raw machine numbers, Vector$int
// (IntVectorObject, int32_t), Vector$uint (UIntVectorObject, uint32_t) and
// Vector$double (DoubleVectorObject, double).
//
// The elements live in a block outside the collector (the ExplicitAllocator),
// owned by the vector and freed with it; the collector never scans it and
// stores need no write barrier. The block's size is reported to the
// collector as external memory so that many or large vectors still trigger
// collections. m_data is null while the capacity is 0. Slots at and beyond
// the length are zero.
//
// The typed accessors at() / put() are what compiled code calls (see
// VectorElementAccess.h); values are converted only at the script boundary.
#pragma once

#include "library/vector/VectorObject.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korvex {

template <class T>
class NumericVectorObject final : public VectorObject {
public:
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, double>);
    static constexpr Kind kKind = std::is_same_v<T, int32_t>    ? Kind::Int
                                  : std::is_same_v<T, uint32_t> ? Kind::Uint
                                                                : Kind::Double;

    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);
    static NumericVectorObject* asThis(TaggedValue value);

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    // Element i, which must be below the length.
    T at(uint32_t index) const { return m_data[index]; }
    void put(uint32_t index, T value) { m_data[index] = value; }
    // The script-value conversion of the element type (may run valueOf).
    T convert(TaggedValue value);
    TaggedValue box(T value);

    TaggedValue element(uint32_t index) override { return box(m_data[index]); }
    // The in-range element paths without the generic rule dispatch.
    TaggedValue getByIndex(uint32_t index) override;
    void setByIndex(uint32_t index, TaggedValue value) override;
    uint64_t convertToElement(TaggedValue value) override;
    void storeElement(uint32_t index, uint64_t word) override;
    uint64_t elementWord(uint32_t index) const override;
    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;
    void finalize() override;

    NumericVectorObject(DispatchTable* table, ScriptInstance* delegate) : VectorObject(table, delegate, kKind) {}

    // The byte offset of m_data: compiled code loads and stores elements
    // below the length in place.
    static constexpr size_t dataFieldOffset();
    ~NumericVectorObject() override;

protected:
    bool reallocate(uint32_t capacity) override;
    void moveElements(uint32_t from, uint32_t to, uint32_t count) override;
    void clearElements(uint32_t from, uint32_t count) override;
    void reverseElements() override;

private:
    void releaseStorage();

    T* m_data = nullptr;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <class T>
constexpr size_t NumericVectorObject<T>::dataFieldOffset() {
    return offsetof(NumericVectorObject<T>, m_data);
}
#pragma GCC diagnostic pop

using IntVectorObject = NumericVectorObject<int32_t>;
using UIntVectorObject = NumericVectorObject<uint32_t>;
using DoubleVectorObject = NumericVectorObject<double>;

extern template class NumericVectorObject<int32_t>;
extern template class NumericVectorObject<uint32_t>;
extern template class NumericVectorObject<double>;

} // namespace korvex
