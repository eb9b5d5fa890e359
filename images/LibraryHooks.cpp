/*
 * Supplies arrays and XML results as tagged values. The XML work goes to a helper looked up by
 * runtime, which the destructor releases, so the runtime must still be alive then.
 */
#include "images/LibraryHooks.h"

#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XmlSupport.h"
#include "library/array/ArrayObject.h"

namespace korvex {

TaggedValue LibraryHooks::createArray(const TaggedValue* values, uint32_t count) {
    ArrayObject* array = ArrayObject::createDefault(m_runtime, count);
    // A zero count skips the append, so values is not read.
    if (count > 0) array->appendDense(values, count);
    return array->asValue();
}

LibraryHooks::~LibraryHooks() {
    XmlSupport::release(m_runtime);
}

TaggedValue LibraryHooks::concatXml(TaggedValue a, TaggedValue b) {
    return XmlSupport::of(m_runtime).concat(a, b)->asValue();
}

TaggedValue LibraryHooks::escapeXml(TaggedValue value, bool attribute) {
    return m_runtime.stringValue(XmlSupport::of(m_runtime).escapeForLiteral(value, attribute));
}

} // namespace korvex
