// QNameObject: the script object of a QName.
//
// Layout: the ScriptInstance header, then the name: the local name (null for
// the wildcard *), the namespace (null for any namespace) and whether it
// names attributes. localName gives "*" for the wildcard; uri gives null for
// any namespace.
#pragma once

#include "memory/RCMember.h"
#include "objects/Namespace.h"
#include "objects/ScriptInstance.h"
#include "values/String.h"

namespace korvex {

class QNameObject final : public ScriptInstance {
public:
    static QNameObject* create(DispatchTable* table, ScriptInstance* prototype, String* localName, Namespace* ns,
                               bool attribute);
    static ScriptInstance* createInstanceObject(DispatchTable* table, ScriptInstance* prototype);

    String* localName() const { return m_localName.get(); }
    Namespace* nameNamespace() const { return m_namespace.get(); }
    bool isAttribute() const { return m_attribute; }
    // The URI, or null for any namespace.
    String* uri() const { return m_namespace ? m_namespace->uri() : nullptr; }

    void finalize() override;

    QNameObject(DispatchTable* table, ScriptInstance* delegate, String* localName, Namespace* ns, bool attribute)
        : ScriptInstance(table, delegate), m_localName(localName), m_namespace(ns), m_attribute(attribute) {}

private:
    RCMember<String> m_localName;
    RCMember<Namespace> m_namespace;
    bool m_attribute;
};

} // namespace korvex
