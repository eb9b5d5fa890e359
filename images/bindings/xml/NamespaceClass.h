// NamespaceClass: the class object of Namespace. Called or constructed, it makes the namespace value of (), (uri) or (prefix, uri): TypeError 1098 for a non-empty prefix with an empty URI.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class NamespaceClass final : public ClassClosure {
public:
    // The class creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    NamespaceClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(NamespaceClass) == sizeof(ClassClosure), "the class object adds no fields");

} // namespace korvex
