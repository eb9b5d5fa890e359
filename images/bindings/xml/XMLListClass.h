// XMLListClass: the class object of XMLList. Called: ToXMLList of the argument (a list comes back unchanged). Constructed: a shallow copy of a list (same target and items), ToXMLList of anything else. No argument, null or undefined give an empty list.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class XMLListClass final : public ClassClosure {
public:
    // The class creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    XMLListClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(XMLListClass) == sizeof(ClassClosure), "the class object adds no fields");

} // namespace korvex
