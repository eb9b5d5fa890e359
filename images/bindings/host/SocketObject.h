// SocketObject: the instances of nimbra.net::Socket. Besides the
// ScriptInstance header it holds one counted field, the interned string its
// native init was given (null until then), which the `inited` getter
// answers.
#pragma once

#include "memory/RCMember.h"
#include "objects/ScriptInstance.h"

namespace korvex {

class String;

class SocketObject final : public ScriptInstance {
public:
    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    String* inited() const { return m_inited.get(); }
    void setInited(String* name) { m_inited = name; }

    void finalize() override;
    SocketObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    RCMember<String> m_inited;
};

} // namespace korvex
