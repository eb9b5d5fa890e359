// FunctionClass: the class object of Function. Called or constructed without
// arguments it gives a new function that takes no parameters and returns
// undefined (made by the class's static emptyCtor); with arguments it is
// EvalError 1066, because function bodies given as text are not compiled.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class FunctionClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    FunctionClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(FunctionClass) == sizeof(ClassClosure), "Function's class object adds no fields");

} // namespace korvex
