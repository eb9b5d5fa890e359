// RuntimeConfig: the run-time switches the shell writes before any unit is
// loaded, and that the loader, verifier, interpreter and compiler read.
//
// RunMode decides which methods become machine code:
//   Mixed         every method except class and script initialisers;
//   JitAlways     every method;
//   InterpretOnly none.
// The numeric values are part of the configuration's contract.
#pragma once

#include <cstdint>

namespace korvex {

enum class RunMode : int32_t {
    Mixed = 0,
    JitAlways = 1,
    InterpretOnly = 2,
};

struct RuntimeConfig {
    RunMode runMode = RunMode::Mixed;
    bool cseEnabled = true;
    bool sse2Enabled = true;
    bool timeoutEnabled = false;
};

} // namespace korvex
