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

    // Raises Error 1000 when the array cannot be allocated.
    TaggedValue createArray(const TaggedValue* values, uint32_t count) override;
    // Not built yet: raises Error 1000.
    TaggedValue concatXml(TaggedValue a, TaggedValue b) override;

private:
    ObjectRuntime& m_runtime;
};

} // namespace korvex
