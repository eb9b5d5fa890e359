/*
 * Makes the strings and arrays that the text natives return, turning a null from the collector
 * into a raised Error 1000, so callers get a usable pointer back. Empty and one-character results
 * come from the runtime's constants and its character strings instead of new allocations.
 */
#include "images/bindings/text/TextSupport.h"

#include "library/array/ArrayObject.h"
#include "values/Conversions.h"

namespace korvex::text_support {

String* makeString(RuntimeCore& runtime, std::u16string_view units) {
    if (units.empty()) return runtime.constants().empty;
    if (units.size() == 1) {
        String* single = runtime.characterString(units[0]);
        if (!single) raise(runtime, ErrorClass::Error, 1000);
        return single;
    }
    if (units.size() > String::kMaxLength) raise(runtime, ErrorClass::Error, 1000);
    String* s = String::fromUtf16(runtime.collector(), units.data(), units.size());
    if (!s) raise(runtime, ErrorClass::Error, 1000);
    return s;
}

String* substringOf(RuntimeCore& runtime, String* s, uint32_t start, uint32_t end) {
    // Comes first so that a window over the whole string returns the same object.
    if (start == 0 && end == s->length()) return s;
    // Also keeps the unsigned subtraction below from wrapping when end lies before start.
    if (end <= start) return runtime.constants().empty;
    if (end - start == 1) {
        String* single = runtime.characterString(s->charAt(start));
        if (!single) raise(runtime, ErrorClass::Error, 1000);
        return single;
    }
    // Takes a start and a length, not an end: the window [2, 5) is passed as 2 and 3.
    String* part = s->substring(runtime.collector(), start, end - start);
    if (!part) raise(runtime, ErrorClass::Error, 1000);
    return part;
}

String* toStringValue(RuntimeCore& runtime, TaggedValue value) {
    String* s = toString(runtime, value);
    if (!s) raise(runtime, ErrorClass::Error, 1000);
    return s;
}

String* internUnits(RuntimeCore& runtime, std::u16string_view units) {
    String* s = runtime.strings().intern(units.data(), units.size());
    if (!s) raise(runtime, ErrorClass::Error, 1000);
    return s;
}

ArrayObject* newArray(RuntimeCore& runtime, uint32_t capacityHint) {
    return ArrayObject::createDefault(runtime, capacityHint);
}

void appendValue(ArrayObject* array, TaggedValue value) {
    array->appendDense(&value, 1);
}

} // namespace korvex::text_support
