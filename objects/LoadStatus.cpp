#include "objects/LoadStatus.h"

namespace korvex {

const char* errorClassName(ErrorClass errorClass) {
    switch (errorClass) {
    case ErrorClass::Error:
        return "Error";
    case ErrorClass::TypeError:
        return "TypeError";
    case ErrorClass::ReferenceError:
        return "ReferenceError";
    case ErrorClass::ArgumentError:
        return "ArgumentError";
    case ErrorClass::RangeError:
        return "RangeError";
    case ErrorClass::VerifyError:
        return "VerifyError";
    }
    return "Error";
}

std::string LoadStatus::describe() const {
    if (ok()) return "ok";
    std::string text = errorClassName(m_errorClass);
    text += ' ';
    text += std::to_string(m_code);
    if (!m_detail.empty()) {
        text += ": ";
        text += m_detail;
    }
    return text;
}

} // namespace korvex
