// CoreObjectHooks: the value layer's object hooks as the runtime installs
// them at start-up.
//
// The object model answers typeof, default values, namespace URIs and type
// tests (ObjectHooks). The XML and QName questions belong to the library's
// XML classes; until a host installs hooks that know them, no XML, XMLList
// or QName object can exist (their classes have no native parts yet), so no
// value is ever one of them and the answers below are exact.
#pragma once

#include "objects/ObjectHooks.h"

namespace korvex {

class CoreObjectHooks final : public ObjectHooks {
public:
    using ObjectHooks::ObjectHooks;
    bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return false; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    void qnameParts(TaggedValue, String** localName, Namespace** ns) override {
        *localName = nullptr;
        *ns = nullptr;
    }
};

} // namespace korvex
