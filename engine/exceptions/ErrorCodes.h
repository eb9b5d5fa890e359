// ErrorCodes: the builtin error classes and the table of error codes.
//
// Both come from ErrorCodes.def, the single list. ErrorType names the twelve
// builtin Error classes in a fixed order (Error first); every code has the
// class it is normally raised with and, where the same code has a second use
// (the verifier, the loader, the native stack overflow), the class of that
// use. The message of every code is "Error #" followed by the code in
// decimal: no other texts exist. A code that is not in the table still has
// that message and is raised as Error.
#pragma once

#include "objects/ErrorClass.h"

#include <cstdint>
#include <string>

namespace korvex {

class Collector;
class String;

enum class ErrorType : uint8_t {
#define KORVEX_ERROR_CLASS(name) name,
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
};

inline constexpr uint32_t kErrorTypeCount = 0
#define KORVEX_ERROR_CLASS(name) +1
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
    ;

// The code numbers, so call sites say ErrorCode::k1009 rather than a bare
// literal where they want the compiler to check that the code exists.
namespace ErrorCode {
#define KORVEX_ERROR_CODE(code, primary, secondary, situation) inline constexpr int k##code = code;
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CODE
} // namespace ErrorCode

struct ErrorCodeInfo {
    int code;
    ErrorType primaryClass;
    ErrorType secondaryClass;
    const char* situation;
};

// The class name ("TypeError").
const char* errorTypeName(ErrorType type);
// The type with that class name; false when there is none.
bool errorTypeFromName(const char* name, ErrorType* type);
// The object model's error classes are a subset of the builtin ones.
ErrorType errorTypeOf(ErrorClass errorClass);

// The table entry of a code, or null for a code that is not in the table.
const ErrorCodeInfo* findErrorCode(int code);
// The whole table in ascending code order.
const ErrorCodeInfo* errorCodeTable(uint32_t* count);
// The class a code is raised with (Error for unknown codes).
ErrorType errorTypeForCode(int code);

// "Error #" followed by the code: the message text of every code.
std::string errorMessageText(int code);
// The same as a new String; null when allocation fails.
String* errorMessage(Collector& collector, int code);

} // namespace korvex
