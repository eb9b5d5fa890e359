// Set-up for the name tests: the value runtime of the values tests plus a
// namespace intern table with the public namespace installed.
#pragma once

#include "objects/Namespace.h"
#include "objects/NamespaceInternTable.h"
#include "objects/NamespaceSet.h"
#include "tests/values/ValuesTestSupport.h"

#include <initializer_list>
#include <vector>

namespace korvex::test {

class NamesTest : public ValuesTest {
protected:
    NamesTest() { publicNs = namespaces.installPublicNamespace(runtime); }

    Namespace* ns(std::string_view uri, NamespaceKind kind = NamespaceKind::Public) {
        return namespaces.intern(runtime, str(uri), kind);
    }
    NamespaceSet* set(std::initializer_list<Namespace*> members) {
        std::vector<const Namespace*> list(members.begin(), members.end());
        return NamespaceSet::create(gc, list.data(), static_cast<uint32_t>(list.size()));
    }

    NamespaceInternTable namespaces{gc};
    Namespace* publicNs = nullptr;
};

} // namespace korvex::test
