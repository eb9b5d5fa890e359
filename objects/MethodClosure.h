// MethodClosure: a method read as a value, bound to its receiver.
//
// Fields after the object header: the bound MethodContext and the saved
// receiver (a counted tagged value). Calls invoke the context with the saved
// receiver in place of the given one; constructing one is TypeError 1064.
// The engine keeps one closure per (receiver, method) so closures keep their
// identity.
#pragma once

#include "memory/TaggedMember.h"
#include "objects/ScriptInstance.h"

namespace korvex {

class MethodClosure : public ScriptInstance {
public:
    static MethodClosure* create(DispatchTable* closureTable, ScriptInstance* delegate,
                                 MethodContext* context, TaggedValue savedThis);

    MethodContext* context() const { return m_context.get(); }
    TaggedValue savedThis() const { return m_savedThis.raw(); }
    uint32_t length() const;

    TaggedValue call(uint32_t argc, TaggedValue* args) override;
    TaggedValue construct(uint32_t argc, TaggedValue* args) override;

    MethodClosure(DispatchTable* table, ScriptInstance* delegate, MethodContext* context,
                  TaggedValue savedThis)
        : ScriptInstance(table, delegate), m_context(context), m_savedThis(savedThis) {}

private:
    GCMember<MethodContext> m_context;
    TaggedMember m_savedThis;
};

} // namespace korvex
