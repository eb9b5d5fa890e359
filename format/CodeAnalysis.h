// Static limits of a method body computed from the instruction table: the
// deepest operand stack and own scope stack reached on any path from the
// entry or from an exception handler (which starts with the exception on the
// stack and an empty own scope stack), and the registers the code names.
// Unreachable code is not counted, as the verifier skips it too.
#pragma once

#include "format/UnitModel.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace korvex::kvb {

struct CodeLimits {
    uint32_t maxStack = 0;
    uint32_t maxScope = 0;      // own scope depth, above the initial depth
    uint32_t registersUsed = 0; // highest register named + 1
    // Empty when every path decoded and the depths agree where paths meet;
    // otherwise the first problem found (the limits are still upper bounds of
    // what was seen).
    std::string problem;
};

// `runtimeParts` gives the runtime parts (0-2) of a name index.
CodeLimits analyzeCode(std::span<const uint8_t> code, std::span<const ExceptionRecord> handlers,
                       const std::function<int(uint32_t)>& runtimeParts);

} // namespace korvex::kvb
