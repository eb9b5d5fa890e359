// ExceptionRecord: what a throw carries to the catch frame.
//
// A plain value record, copied into the runtime's current exception when it
// is thrown and copied out by the catch entry (so nested throws during
// clean-up never overwrite a record that an outer catcher still holds).
// Fields: the thrown value (any TaggedValue), the flags word (bit 0: not
// catchable by script handlers; the bit survives every re-throw), and, for
// errors raised by the runtime, the error class and code it was raised with
// (code 0 for values thrown by scripts) so native catchers and the shell can
// report an error without running script.
#pragma once

#include "engine/exceptions/ErrorCodes.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

struct ExceptionRecord {
    static constexpr uint32_t kNotCatchable = 0x01;

    TaggedValue value = undefinedValue;
    uint32_t flags = 0;
    int32_t code = 0;
    ErrorType errorType = ErrorType::Error;

    bool isCatchable() const { return (flags & kNotCatchable) == 0; }

    static ExceptionRecord ofValue(TaggedValue value) {
        ExceptionRecord record;
        record.value = value;
        return record;
    }
};

} // namespace korvex
