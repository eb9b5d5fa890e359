// QNameClass: the class object of QName. Called with a QName, it returns it; otherwise, and constructed, it makes a new QName from (name) or (namespace, name).
#pragma once

#include "objects/ClassClosure.h"

namespace korvex {

class QNameClass final : public ClassClosure {
public:
    // The class creator named in Natives.def.
    static ClassClosure* create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    TaggedValue construct(uint32_t argc, TaggedValue* args) override;
    TaggedValue call(uint32_t argc, TaggedValue* args) override;

    QNameClass(DispatchTable* table, ScriptInstance* delegate) : ClassClosure(table, delegate) {}
};

static_assert(sizeof(QNameClass) == sizeof(ClassClosure), "the class object adds no fields");

} // namespace korvex
