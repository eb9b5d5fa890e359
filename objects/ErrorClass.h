// ErrorClass: the script error classes the object model and the loader
// report failures in. Every failure carries one of these classes and a
// numeric code; the engine turns the pair into an error object whose message
// is "Error #" followed by the code.
#pragma once

#include <cstdint>

namespace korvex {

enum class ErrorClass : uint8_t {
    Error,
    TypeError,
    ReferenceError,
    ArgumentError,
    RangeError,
    VerifyError,
};

const char* errorClassName(ErrorClass errorClass);

} // namespace korvex
