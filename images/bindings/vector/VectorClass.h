// VectorClass: the class object of the parameterised Vector.
//
// Its type application maps exactly one type argument (else TypeError
// 1128) to the class object of one implementation: null, undefined or *
// give Vector$object, int Vector$int, uint Vector$uint, Number
// Vector$double, and any other class K a class made from Vector$object
// whose element type is K ("Vector.<K>", the type that type annotations
// resolve to). The four implementation classes are registered by the
// class's own initialiser; the made classes are cached by the element
// class object, so each element type gets one class object for the life
// of the runtime.
//
// Layout: the class object, then the four registered class objects
// (counted) and the cache, a ValueList of (element class, vector class)
// pairs.
#pragma once

#include "library/array/ValueList.h"
#include "memory/RCMember.h"
#include "objects/ClassClosure.h"

namespace korvex {

class VectorClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    // The initialiser's registration of the four implementation classes.
    void registerClasses(TaggedValue objectClass, TaggedValue intClass, TaggedValue uintClass,
                         TaggedValue doubleClass);
    TaggedValue applyTypeArguments(uint32_t argc, TaggedValue* args) override;
    void finalize() override;

    VectorClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
    ~VectorClass() override;

private:
    // The class object of the vector of elements of class `element`.
    ClassClosure* specialise(ClassClosure* element);

    RCMember<ClassClosure> m_objectClass;
    RCMember<ClassClosure> m_intClass;
    RCMember<ClassClosure> m_uintClass;
    RCMember<ClassClosure> m_doubleClass;
    ValueList m_specialised;
};

} // namespace korvex
