// LoadStatus: the result type of the loader and of type resolution.
//
// Parsing a unit and resolving a type run before (or outside) any script
// frame, so their failures are returned rather than thrown: a LoadStatus is
// either success or an error class, a code and a detail text for humans
// (offset, field, index). The engine raises the matching script error from
// a failed status (see ScriptErrorSink); nothing below it throws.
//
// KORVEX_TRY(expr) returns a failed status from the enclosing function.
#pragma once

#include "objects/ErrorClass.h"

#include <string>
#include <utility>

namespace korvex {

class [[nodiscard]] LoadStatus {
public:
    LoadStatus() = default;
    static LoadStatus success() { return LoadStatus(); }
    static LoadStatus failure(ErrorClass errorClass, int code, std::string detail) {
        LoadStatus status;
        status.m_errorClass = errorClass;
        status.m_code = code;
        status.m_detail = std::move(detail);
        return status;
    }
    static LoadStatus verifyError(int code, std::string detail) {
        return failure(ErrorClass::VerifyError, code, std::move(detail));
    }

    bool ok() const { return m_code == 0; }
    explicit operator bool() const { return ok(); }
    ErrorClass errorClass() const { return m_errorClass; }
    int code() const { return m_code; }
    const std::string& detail() const { return m_detail; }
    // "VerifyError 1107: detail"
    std::string describe() const;

private:
    ErrorClass m_errorClass = ErrorClass::VerifyError;
    int m_code = 0;
    std::string m_detail;
};

} // namespace korvex

#define KORVEX_TRY(expr)                                                                                     \
    do {                                                                                                     \
        ::korvex::LoadStatus korvexTryStatus_ = (expr);                                                      \
        if (!korvexTryStatus_.ok()) return korvexTryStatus_;                                                 \
    } while (0)
