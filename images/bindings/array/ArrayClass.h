// ArrayClass: the class object of Array. Called or constructed, it makes
// the array of its arguments, or of one Number argument's length (RangeError
// 1005 unless that is a uint32). Its instances, and those of script
// subclasses, are ArrayObjects (the instance creator below). Creating it
// records Array's instance table in the runtime (arrays made by natives and
// literals use it) and makes Array.prototype, a plain object.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class ArrayClass final : public ClassClosure {
public:
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);
    // The native creators named in Natives.def.
    static ScriptInstance* createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    ArrayClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(ArrayClass) == sizeof(ClassClosure), "Array's class object adds no fields");

} // namespace korvex
