// BuiltinErrorFactory: the engine's error objects made with the real Error
// classes of the builtin image.
//
// createError finds the class by its name among the builtin definitions
// (initialising the script that defines it on first use) and constructs it
// with (message, id) or (message). It may allocate and run script. When the
// class cannot be had (an error while the builtin script defining it runs,
// or while an error object is being made) the message string itself is the
// thrown value, so making an error never recurses.
#pragma once

#include "engine/exceptions/ErrorFactory.h"

namespace korvex {

class Operations;
class RuntimeCore;

class BuiltinErrorFactory final : public ErrorFactory {
public:
    BuiltinErrorFactory(RuntimeCore& runtime, Operations& operations)
        : m_runtime(runtime), m_operations(operations) {}
    TaggedValue createError(ErrorType type, String* message, bool withId, int32_t id) override;

private:
    TaggedValue make(ErrorType type, String* message, bool withId, int32_t id);

    RuntimeCore& m_runtime;
    Operations& m_operations;
    bool m_creating = false;
};

} // namespace korvex
