// XMLClass: the class object of XML. Called: ToXML of the argument. Constructed: XML and XMLList values are converted and the node deep-copied; anything else goes through ToXML. No argument, null or undefined give an empty text node.
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class XMLClass final : public ClassClosure {
public:
    // The class creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    XMLClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(XMLClass) == sizeof(ClassClosure), "the class object adds no fields");

} // namespace korvex
