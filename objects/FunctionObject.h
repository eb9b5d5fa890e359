// FunctionObject: a closure made by the function-creation instruction.
//
// Its DispatchTable is that of the method's function type, whose call
// context is the MethodContext of the function's body; the scope captured
// when it was made is the table's. It adds the prototype for `new` on the
// function (counted), created on first need.
#pragma once

#include "objects/ScriptInstance.h"

namespace korvex {

class FunctionObject : public ScriptInstance {
public:
    static FunctionObject* create(DispatchTable* functionTable, ScriptInstance* delegate);

    MethodContext* callContext() const { return table()->callContext(); }
    // Function.prototype get: the prototype, or undefined.
    TaggedValue prototypeValue() const;
    // Function.prototype set: null or undefined clears, an object replaces,
    // anything else is TypeError 1049.
    void setPrototypeValue(TaggedValue value);
    // Function.length: the parameter count of the function's method.
    uint32_t length() const;

    // A null or undefined receiver becomes the global object of the
    // function's scope; the receiver is coerced to the method's receiver
    // type and the method invoked.
    TaggedValue call(uint32_t argc, TaggedValue* args) override;
    // A new plain object whose delegate is the prototype (created when
    // missing); the call's result when it is an object or null, else the
    // new object.
    TaggedValue construct(uint32_t argc, TaggedValue* args) override;

    FunctionObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    ScriptInstance* ensurePrototype();

    RCMember<ScriptInstance> m_prototype;
};

} // namespace korvex
