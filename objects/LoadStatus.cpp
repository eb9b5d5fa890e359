/*
 * Turns error classes and statuses into readable text.
 */
#include "objects/LoadStatus.h"

namespace korvex {

const char* errorClassName(ErrorClass errorClass) {
    // Built from the same list as the enum, so an ErrorClass value is its own index here.
    static constexpr const char* kNames[] = {
#define KORVEX_ERROR_CLASS(name) #name,
#include "engine/exceptions/ErrorCodes.def"
#undef KORVEX_ERROR_CLASS
    };
    auto index = static_cast<uint32_t>(errorClass);
    return index < kErrorClassCount ? kNames[index] : "Error";
}

std::string LoadStatus::describe() const {
    if (ok()) return "ok";
    std::string text = errorClassName(m_errorClass);
    text += ' ';
    text += std::to_string(m_code);
    // Without a detail the colon is left out, as in "VerifyError 1032".
    if (!m_detail.empty()) {
        text += ": ";
        text += m_detail;
    }
    return text;
}

} // namespace korvex
