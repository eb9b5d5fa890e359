/*
 * Supplies the class object of Date and its answer to a plain function call, the current time
 * formatted in the system's time zone.
 */
#include "images/bindings/text/DateClass.h"

#include "library/date/DateFields.h"
#include "library/date/DateFormatter.h"
#include "library/date/TimeZone.h"
#include "values/String.h"

namespace korvex {

ClassClosure* DateClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<DateClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue DateClass::call(uint32_t, TaggedValue*) {
    String* result = nullptr;
    {
        // The inner block frees the text's buffer before the raise below, which needs only the
        // result pointer.
        std::u16string text =
            DateFormatter::format(DateFields::now(), DateFormat::String, SystemTimeZone::instance());
        result = String::fromUtf16(runtime().collector(), text.data(), text.size());
    }
    if (!result) raise(ErrorClass::Error, 1000);
    return withTag(result, StringTag);
}

} // namespace korvex
