// ClassClass: the class object of Class. Calling it is the general class
// call (one argument, coerced to Class); constructing it is TypeError 1115,
// since class objects come only from class definitions.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class ClassClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;

    ClassClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(ClassClass) == sizeof(ClassClosure), "Class's class object adds no fields");

} // namespace korvex
