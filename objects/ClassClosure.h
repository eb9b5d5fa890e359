// ClassClosure: the object a class name evaluates to.
//
// Its DispatchTable is the class type's, whose instance table is the table
// of the class's instances; its fixed slots are the class's static slots. It
// adds the prototype of its instances (counted), created on the first
// construct or the first explicit need.
#pragma once

#include "objects/ScriptInstance.h"

namespace korvex {

class ClassClosure : public ScriptInstance {
public:
    // A class object of the class type's table, with the instance table set.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable,
                                ScriptInstance* delegate);

    DispatchTable* instanceTable() const { return table()->instanceTable(); }
    TypeDescriptor* instanceType() const { return instanceTable()->type(); }
    // Class.prototype: the prototype, or undefined before it exists.
    TaggedValue prototypeValue() const;
    ScriptInstance* prototype() const { return m_prototype.get(); }
    // Creates the prototype when missing: a plain object whose delegate is
    // the Object prototype.
    ScriptInstance* ensurePrototype();
    void setPrototype(ScriptInstance* prototype) { m_prototype = prototype; }

    // A new instance (slot 34) with the prototype as delegate, on which the
    // instance initialiser runs with the arguments; the instance is the
    // result whatever the initialiser returns.
    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    // A class used as a function: exactly one argument (else ArgumentError
    // 1112), coerced to the instance type.
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    ClassClosure(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    RCMember<ScriptInstance> m_prototype;
};

static_assert(sizeof(ClassClosure) == TypeDescriptor::kPlainObjectSize + 8, "the class object's native size");

} // namespace korvex
