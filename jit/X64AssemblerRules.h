// Small facts about intermediate instructions that the back end's files
// share: which instructions end a path, which read or write memory at a base
// plus a displacement, and how to visit an instruction's operands.
#pragma once

#include "jit/LirInstruction.h"
#include "jit/X64Emitter.h"

namespace korvex::x64rules {

// Register sets, one bit per Reg number.
constexpr uint32_t bit(int r) { return uint32_t{1} << r; }
constexpr uint32_t kGpr = 0xFFFF & ~(bit(RSP) | bit(RBP) | bit(R11));  // allocatable general registers
constexpr uint32_t kXmm = 0x7FFF0000u;                                  // XMM0-14; XMM15 is scratch
constexpr uint32_t kCallerSaved = bit(RAX) | bit(RCX) | bit(RDX) | bit(RSI) | bit(RDI) | bit(R8) | bit(R9) |
                                  bit(R10) | bit(R11) | 0xFFFF0000u;
constexpr Reg kCalleeSaved[5] = {RBX, R12, R13, R14, R15};

// Control never falls through to the next instruction.
inline bool isUnconditional(LirOpcode op) {
  using Op = LirOpcode;
  return op == Op::JUMP || op == Op::RET || op == Op::QRET || op == Op::DRET || op == Op::LOOP || op == Op::EXIT;
}

// Loads that read `size` bytes at a + disp into a register of their kind.
inline bool isPlainLoad(LirOpcode op) {
  return op == LirOpcode::LOAD || op == LirOpcode::QLOAD || op == LirOpcode::LOAD64;
}

// Stores of a to b + disp.
inline bool isPlainStore(LirOpcode op) {
  using Op = LirOpcode;
  return op == Op::STORE || op == Op::STORE_NEAR || op == Op::QSTORE || op == Op::STORE64 || op == Op::STORE64_NEAR;
}

// The bytes a plain load or store accesses.
inline int32_t accessBytes(LirOpcode op) {
  return op == LirOpcode::LOAD || op == LirOpcode::STORE || op == LirOpcode::STORE_NEAR ? 4 : 8;
}

// Every instruction operand (a call's arguments, a and b otherwise).
template <typename Fn>
void forEachOperand(LirIns* ins, Fn&& fn) {
  if (ins->isCall()) {
    for (unsigned i = 0; i < ins->argc; i++) fn(ins->args[i]);
    return;
  }
  if (ins->op == LirOpcode::JUMP) return;
  unsigned n = lirInfo(ins->op).operands;
  if (n >= 1) fn(ins->a);
  if (n >= 2) fn(ins->b);
}

}  // namespace korvex::x64rules
