// A readable listing of a LirBuffer for debugging and test failure messages.
//
// One line per instruction: "v12 = ADD v10, v11", "v3 = IMM16 7",
// "STORE v4, [v2+8]", "v9: LABEL", "JUMP_IF_TRUE v8 -> v9",
// "v14 = CALL name(v12, v13)".
#pragma once

#include <string>

#include "jit/LirBuffer.h"

namespace korvex {

std::string formatLirIns(const LirIns* ins);
std::string formatLir(const LirBuffer& buffer);

}  // namespace korvex
