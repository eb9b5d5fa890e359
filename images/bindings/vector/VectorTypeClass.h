// VectorTypeClass: the class object of every vector class (Vector$int,
// Vector$uint, Vector$double, Vector$object and each Vector.<T>).
//
// Constructed, it makes a vector of its instance type through the instance
// creator and runs the constructor (length, fixed). Called as a function it
// converts: exactly one argument (ArgumentError 1112); a vector of exactly
// this class is answered as it is; any other object gives a new vector
// filled with the object's elements 0 .. length-1, each converted to the
// element type; a value that is not an object is TypeError 1034.
//
// A class made for Vector.<T> holds T's class object (counted; null for the
// four implementation classes) and gives it to every vector it makes, which
// answers it from its `type` accessor.
#pragma once

#include "memory/RCMember.h"
#include "objects/ClassClosure.h"

namespace korvex {

class VectorTypeClass final : public ClassClosure {
public:
    // The native class creator named by the metadata of the four classes.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue call(uint32_t argc, TaggedValue* args) override;
    // The instance creator's vector, given this class's element class.
    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;

    ClassClosure* elementClass() const { return m_elementClass.get(); }
    void setElementClass(ClassClosure* elementClass) { m_elementClass = elementClass; }

    VectorTypeClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}

private:
    RCMember<ClassClosure> m_elementClass;
};

} // namespace korvex
