// DomainDefinitions: the global-name lookup of the operations over the
// runtime's domain instances.
//
// findDefinition looks the name up in the instance chain of the current
// domain (the user domain while units run, the builtin one before) and
// answers the global object of the defining script, initialising the script
// on first use; 0 when no script defines the name; ReferenceError 1008 when
// it is ambiguous. It may allocate and run script.
#pragma once

#include "engine/operations/DefinitionResolver.h"

namespace korvex {

class DomainInstance;
class RuntimeCore;

class DomainDefinitions final : public DefinitionResolver {
public:
    explicit DomainDefinitions(RuntimeCore& runtime) : m_runtime(runtime) {}
    TaggedValue findDefinition(const NameQuery& name) override;

    // The instance whose chain is searched (null: the builtin instance).
    void setDomain(DomainInstance* domain) { m_domain = domain; }

private:
    RuntimeCore& m_runtime;
    DomainInstance* m_domain = nullptr;
};

} // namespace korvex
