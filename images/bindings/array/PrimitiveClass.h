// PrimitiveClass: the class objects of String, Boolean, Number, int and uint.
//
// Their values are unboxed, so calling and constructing do the same thing:
// no argument gives the type's zero ("", false or 0), otherwise the first
// argument converted to the class's type (later arguments are ignored; null
// gives the text "null"). The class is told apart by its instance type's
// builtin code.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class PrimitiveClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    PrimitiveClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(PrimitiveClass) == sizeof(ClassClosure), "the primitive class objects add no fields");

} // namespace korvex
