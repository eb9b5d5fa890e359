// DefinitionResolver: how the operations find the script that defines a
// global name.
//
// The domains and their script globals belong to the start-up code, which
// implements this interface: findDefinition searches the domain's
// definitions for the name and returns the global object of the defining
// script (creating it and running its initializer first when the script has
// not run yet), or 0 when no script defines it. An ambiguous name raises
// ReferenceError 1008 there. It may allocate and run script.
#pragma once

#include "values/TaggedValue.h"

namespace korvex {

class NameQuery;

class DefinitionResolver {
public:
    virtual ~DefinitionResolver() = default;
    virtual TaggedValue findDefinition(const NameQuery& name) = 0;
};

} // namespace korvex
