// LibraryHooks: the operations' access to the library's Array and XML
// classes (NEW_ARRAY, rest arrays, arguments objects, XML addition).
//
// One object per runtime, installed on its Operations. createArray makes a
// fully dense ArrayObject like Array.prototype holding the values in order;
// the values stay on the caller's stack (scanned) while the array grows.
#pragma once

#include "engine/operations/OperationHooks.h"

namespace korvex {

class ObjectRuntime;

class LibraryHooks final : public OperationHooks {
public:
    explicit LibraryHooks(ObjectRuntime& runtime) : m_runtime(runtime) {}
    // Uninstalls the runtime's XML support, which lives as long as these hooks.
    ~LibraryHooks() override;

    // Raises Error 1000 when the array cannot be allocated.
    TaggedValue createArray(const TaggedValue* values, uint32_t count) override;
    // A new XMLList of a's items (or a) followed by b's.
    TaggedValue concatXml(TaggedValue a, TaggedValue b) override;
    // The XML literal text of a value (images/bindings/xml/XmlSupport).
    TaggedValue escapeXml(TaggedValue value, bool attribute) override;

private:
    ObjectRuntime& m_runtime;
};

} // namespace korvex
