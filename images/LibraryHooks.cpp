#include "images/LibraryHooks.h"

#include "library/array/ArrayObject.h"
#include "objects/ScriptErrorSink.h"

#include <cstdlib>

namespace korvex {

TaggedValue LibraryHooks::createArray(const TaggedValue* values, uint32_t count) {
    ArrayObject* array = ArrayObject::createDefault(m_runtime, count);
    if (count > 0) array->appendDense(values, count);
    return array->asValue();
}

TaggedValue LibraryHooks::concatXml(TaggedValue, TaggedValue) {
    // FIXME: the XMLList of both operands, once XMLList is bound.
    if (ScriptErrorSink* sink = m_runtime.errorSink()) sink->raise(ErrorClass::Error, 1000);
    std::abort();
}

} // namespace korvex
