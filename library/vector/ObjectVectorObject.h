// ObjectVectorObject: the vectors of script values, Vector$object (any
// element, written Vector.<*>) and every Vector.<T> made for a class T.
//
// The elements live in one collected block (scanned for pointers, not
// counted itself) that the vector points to; every store goes through the
// tagged write barrier and vacated slots are set to 0, so nothing past the
// length is kept alive. A 0 slot reads as null. The element type is the
// instance type's element type (null for Vector$object): stores coerce to
// it, TypeError 1034 when the value is not of it.
//
// The element class (the class object of the element type, null for
// Vector.<*>) is what the `type` accessor answers; the class object that
// makes the vector gives it (see VectorTypeClass), and newLike copies it.
#pragma once

#include "library/vector/VectorObject.h"
#include "memory/RCMember.h"
#include "objects/ClassClosure.h"

#include <cstdint>

namespace korvex {

class ObjectVectorObject final : public VectorObject {
public:
    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);
    static ObjectVectorObject* asThis(TaggedValue value);

    // The element type, null for any value.
    TypeDescriptor* elementType() const;
    // The class object of the element type, null for any value.
    ClassClosure* elementClass() const { return m_elementClass.get(); }
    void setElementClass(ClassClosure* elementClass) { m_elementClass = elementClass; }
    // Element i (< length); null for a cleared slot.
    TaggedValue at(uint32_t index) const {
        TaggedValue v = m_data[index];
        return v == 0 ? nullObjectValue : v;
    }
    // Stores an already coerced value at index < length.
    void put(uint32_t index, TaggedValue value);
    // The value coerced to the element type (may run script, TypeError 1034).
    TaggedValue coerce(TaggedValue value);

    TaggedValue element(uint32_t index) override { return at(index); }
    uint64_t convertToElement(TaggedValue value) override { return coerce(value); }
    void storeElement(uint32_t index, uint64_t word) override { put(index, static_cast<TaggedValue>(word)); }
    uint64_t elementWord(uint32_t index) const override { return at(index); }
    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;
    void finalize() override;

    ObjectVectorObject(DispatchTable* table, ScriptInstance* delegate) : VectorObject(table, delegate, Kind::Object) {}
    ~ObjectVectorObject() override;

protected:
    bool reallocate(uint32_t capacity) override;
    void moveElements(uint32_t from, uint32_t to, uint32_t count) override;
    void clearElements(uint32_t from, uint32_t count) override;
    void reverseElements() override;

private:
    void releaseStorage();
    void storeSlot(uint32_t index, TaggedValue value);

    TaggedValue* m_data = nullptr;
    RCMember<ClassClosure> m_elementClass;
};

} // namespace korvex
