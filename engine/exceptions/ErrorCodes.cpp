/*
 * Builds the error class names and the error code table at compile time from one list, and answers
 * lookups over them. Names are indexed by ErrorType and codes are found by binary search. Static
 * checks tie the tables to the enumerations, so a list that breaks the order fails to compile.
 */
#include "engine/exceptions/ErrorCodes.h"

#include "values/String.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

constexpr const char* kTypeNames[] = {
#define KORVEX_ERROR_CLASS(name) #name,
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
};

constexpr ErrorCodeInfo kTable[] = {
#define KORVEX_ERROR_CODE(code, primary, secondary, situation) \
    {code, ErrorType::primary, ErrorType::secondary, situation},
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CODE
};

constexpr uint32_t kTableSize = sizeof(kTable) / sizeof(kTable[0]);

// The comparison is strict, so a code listed twice fails as well as one out of order.
constexpr bool ascending() {
    for (uint32_t i = 1; i < kTableSize; ++i) {
        if (kTable[i - 1].code >= kTable[i].code)
            return false;
    }
    return true;
}

// The binary search in findErrorCode depends on this order.
static_assert(ascending(), "ErrorCodes.def lists every code once, in ascending order");
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == kErrorTypeCount);

} // namespace

const char* errorTypeName(ErrorType type) {
    auto index = static_cast<uint32_t>(type);
    return index < kErrorTypeCount ? kTypeNames[index] : "Error";
}

// The match is exact, case included; when no name matches, *type keeps its old value.
bool errorTypeFromName(const char* name, ErrorType* type) {
    for (uint32_t i = 0; i < kErrorTypeCount; ++i) {
        if (std::strcmp(kTypeNames[i], name) == 0) {
            *type = static_cast<ErrorType>(i);
            return true;
        }
    }
    return false;
}

// Both enumerations are generated from the class section of ErrorCodes.def.
static_assert(kErrorClassCount == kErrorTypeCount, "one list of error classes");
// Equal numbering of each class is what lets errorTypeOf convert with a plain cast.
#define KORVEX_ERROR_CLASS(name)                                                                     \
    static_assert(static_cast<uint32_t>(ErrorClass::name) == static_cast<uint32_t>(ErrorType::name), \
                  "error classes in one order");
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS

ErrorType errorTypeOf(ErrorClass errorClass) {
    auto index = static_cast<uint32_t>(errorClass);
    return index < kErrorTypeCount ? static_cast<ErrorType>(index) : ErrorType::Error;
}

const ErrorCodeInfo* findErrorCode(int code) {
    const ErrorCodeInfo* end = kTable + kTableSize;
    // lower_bound stops at the first entry whose code is not smaller. For a missing code that is
    // the next larger entry or the end, so both are ruled out before the entry is returned.
    const ErrorCodeInfo* found =
        std::lower_bound(kTable, end, code, [](const ErrorCodeInfo& e, int c) { return e.code < c; });
    return found != end && found->code == code ? found : nullptr;
}

const ErrorCodeInfo* errorCodeTable(uint32_t* count) {
    *count = kTableSize;
    return kTable;
}

ErrorType errorTypeForCode(int code) {
    const ErrorCodeInfo* info = findErrorCode(code);
    return info ? info->primaryClass : ErrorType::Error;
}

std::string errorMessageText(int code) { return "Error #" + std::to_string(code); }

String* errorMessage(Collector& collector, int code) { return String::errorMessage(collector, code); }

} // namespace korvex
