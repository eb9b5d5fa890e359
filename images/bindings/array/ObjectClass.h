// ObjectClass: the class object of Object. Called without an argument, or
// with null or undefined, it makes a new object as construction does;
// called with any other value it gives that value (there are no wrapper
// objects for primitives). Constructed with an object argument it gives that
// object, with a primitive that primitive, and otherwise a new object.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class ObjectClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    ObjectClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(ObjectClass) == sizeof(ClassClosure), "Object's class object adds no fields");

} // namespace korvex
