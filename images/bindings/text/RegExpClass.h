// RegExpClass: the class object of RegExp. Constructing runs the native
// constructor on a new RegExpObject; calling it with a RegExp and no flags
// answers that RegExp itself, and every other call constructs.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class RegExpClass final : public ClassClosure {
public:
    // The native creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    RegExpClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(RegExpClass) == sizeof(ClassClosure), "RegExp's class object adds no fields");

} // namespace korvex
