// DateClass: the class object of Date. Constructing runs the native
// constructor on a new DateObject; calling Date as a function answers the
// toString text of the current time, whatever the arguments.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class DateClass final : public ClassClosure {
public:
    // The native creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    DateClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(DateClass) == sizeof(ClassClosure), "Date's class object adds no fields");

} // namespace korvex
