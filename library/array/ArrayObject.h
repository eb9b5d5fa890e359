// ArrayObject: the instances of Array, with dense and sparse element storage.
//
// Layout: the ScriptInstance header, then
//   m_dense           ValueList: elements 0 .. count-1, no holes (a stored
//                     value may be undefined)
//   m_lowSparseIndex  the smallest element index stored in the dynamic
//                     property table, or 0 when the table holds none
//   m_length          the script-visible length, always >= dense count
// then the type's slots and its inline PropertyHashtable.
//
// Invariants kept by every operation (only while the type is dynamic; a
// sealed subclass has plain property behaviour):
//   - every element index stored in the table is >= dense count and
//     < length, and m_lowSparseIndex is exactly the smallest of them;
//   - an element index lives in the table under the integer key below 2^28
//     and under the interned decimal string above (the object model's keying);
//   - when a write fills the gap up to m_lowSparseIndex, the run of table
//     elements that follows is pulled back into the dense list.
// Length arithmetic is 64-bit; valid indices are 0 .. 4294967294. Changing
// the length or deleting on a sparse array walks the stored keys, never every
// index below the length.
//
// Enumeration positions 1 .. d (d = dense count) name the indices 0 .. d-1;
// later positions continue with the table's own enumeration, shifted by d.
#pragma once

#include "library/array/ValueList.h"
#include "objects/ScriptInstance.h"

#include <cstdint>
#include <typeinfo>

namespace korvex {

class ArrayObject : public ScriptInstance {
public:
    static constexpr uint32_t kMaxIndex = 4294967294u;
    static constexpr uint32_t kMaxLength = 4294967295u;

    // A new empty array of the table's type, or null when the collector has
    // no memory (or the type's native size is too small for an array).
    static ArrayObject* create(DispatchTable* table, ScriptInstance* prototype, uint32_t denseHint = 0);
    // A new empty array of Array's instance table (the one its class object
    // recorded in the runtime, else Array.prototype's) whose delegate is
    // Array.prototype; raises Error 1000 when it cannot be made.
    static ArrayObject* createDefault(ObjectRuntime& runtime, uint32_t denseHint = 0);
    // Any ArrayObject, sealed subclasses included (their length is recorded
    // by the length accessor, their elements are ordinary properties).
    static ArrayObject* asAnyArray(TaggedValue value) {
        if (!isObject(value)) return nullptr;
        ScriptInstance* object = pointerOf<ScriptInstance>(value);
        return typeid(*object) == typeid(ArrayObject) ? static_cast<ArrayObject*>(object)
                                                      : dynamic_cast<ArrayObject*>(object);
    }
    // The receiver as an array that keeps the element rules (dynamic type).
    static ArrayObject* asArray(TaggedValue value) {
        ArrayObject* array = asAnyArray(value);
        return array && array->m_elementRules ? array : nullptr;
    }

    uint32_t length() const { return m_length; }
    uint32_t denseCount() const { return m_dense.count(); }
    uint32_t lowSparseIndex() const { return m_lowSparseIndex; }
    bool hasElementRules() const { return m_elementRules; }
    // Every element 0 .. length-1 is in the dense list.
    bool isFullyDense() const { return hasElementRules() && m_dense.count() == m_length; }
    const ValueList& dense() const { return m_dense; }

    // Setting the length deletes the elements at or above it.
    void setLength(uint32_t length);
    // Appends to a fully dense array (one capacity check); raises Error 1000
    // without memory.
    void appendDense(const TaggedValue* values, uint32_t n);
    // Dense-list edits for the fast paths of fully dense arrays; the length
    // follows the dense count.
    void insertDenseAtFront(const TaggedValue* values, uint32_t n);
    void replaceDense(uint32_t index, uint32_t removeCount, const TaggedValue* values, uint32_t n);
    TaggedValue removeFirstDense();
    TaggedValue removeLastDense();
    void reverseDense() { m_dense.reverse(); }

    // ---- virtual operations ---------------------------------------------------------
    void finalize() override;
    TaggedValue getByKey(TaggedValue key) override;
    // Index keys see the dense elements of array delegates too.
    TaggedValue getByKeyFromDelegates(TaggedValue key, ScriptInstance* first, TypeDescriptor* type) override;
    void setByKey(TaggedValue key, TaggedValue value) override;
    bool deleteByKey(TaggedValue key) override;
    bool hasOwnKey(TaggedValue key) override;
    bool propertyIsEnumerable(TaggedValue key) override;
    TaggedValue getByIndex(uint32_t index) override;
    void setByIndex(uint32_t index, TaggedValue value) override;
    bool deleteByIndex(uint32_t index) override;
    bool hasByIndex(uint32_t index) override;
    TaggedValue nextNameAt(uint32_t index) override;
    TaggedValue nextValueAt(uint32_t index) override;
    uint32_t nextIndex(uint32_t index) override;
    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;

    ArrayObject(DispatchTable* table, ScriptInstance* delegate);
    ~ArrayObject() override;

private:
    enum class KeyKind { Index, Length, Other };
    // Classifies a key; for an index, *index is its value.
    KeyKind classify(TaggedValue key, uint32_t* index) const;
    // Pulls the table elements that continue the dense list into it.
    void migrate();
    // The smallest element index in the table (0 when none), by walking its keys.
    void recomputeLowSparseIndex();
    static bool keyIndex(TaggedValue key, uint32_t* index);
    // Element `index` (table key `key`) along the delegate chain from `first`.
    static bool findInChain(ScriptInstance* first, uint32_t index, TaggedValue key, TaggedValue* value);

    ValueList m_dense;
    uint32_t m_lowSparseIndex = 0;
    uint32_t m_length = 0;
    // The type is dynamic with a table (fixed for the object's life).
    bool m_elementRules = false;
};

} // namespace korvex
