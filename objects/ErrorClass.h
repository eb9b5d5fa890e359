// ErrorClass: the script error classes the object model and the loader
// report failures in. Every failure carries one of these classes and a
// numeric code; the engine turns the pair into an error object whose message
// is "Error #" followed by the code.
//
// The classes come from the one list of builtin Error classes,
// engine/exceptions/ErrorCodes.def (only its class section is read here), so
// ErrorClass and the engine's ErrorType have the same twelve members in the
// same order and convert by value.
#pragma once

#include <cstdint>

namespace korvex {

enum class ErrorClass : uint8_t {
#define KORVEX_ERROR_CLASS(name) name,
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
};

inline constexpr uint32_t kErrorClassCount = 0
#define KORVEX_ERROR_CLASS(name) +1
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
    ;

// The class name ("TypeError"); "Error" for a value outside the list.
const char* errorClassName(ErrorClass errorClass);

} // namespace korvex
