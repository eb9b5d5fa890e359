// One instruction of the intermediate form.
//
// Records are fixed-size and never move once written (the buffer hands them
// out from pages), so operands are plain pointers to earlier records. Fields
// by opcode:
//   two-operand and one-operand instructions  a, b
//   IMM16, IMM32                               imm (sign-extended 32-bit value)
//   QIMM, IMM64                                imm (the 64 bits; a double's bit pattern)
//   LOAD*, STORE*                              a = base (STOREs: b = base, a = value), disp
//   PARAM, QPARAM, DPARAM                      disp = index within its register class,
//                                              kind (0: an incoming argument)
//   STACK_ALLOC                                disp = size in bytes
//   JUMP, JUMP_IF_*                            a = condition, target = the LABEL
//   calls                                      callInfo, args[argc]
//   CMOV, QCMOV, DCMOV                         a = condition, b = PAIR (a = true, b = false)
// index is the position in the buffer, counted from 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "jit/LirOpcode.h"
#include "jit/SupportCallInfo.h"

namespace korvex {

struct LirIns {
  LirOpcode op;
  uint8_t kind = 0;
  uint8_t argc = 0;
  uint32_t index = 0;
  int32_t disp = 0;
  int64_t imm = 0;
  LirIns* a = nullptr;
  LirIns* b = nullptr;
  LirIns* target = nullptr;
  const SupportCallInfo* callInfo = nullptr;
  LirIns** args = nullptr;

  LirKind resultKind() const { return lirResultKind(op); }
  bool isIntImm() const { return isIntImmOpcode(op); }
  bool isQuadImm() const { return op == LirOpcode::QIMM; }
  bool isDoubleImm() const { return op == LirOpcode::IMM64; }
  bool isComparison() const { return isComparisonOpcode(op); }
  bool isCall() const { return isCallOpcode(op); }
  int32_t immI() const { return static_cast<int32_t>(imm); }
  uint64_t immBits() const { return static_cast<uint64_t>(imm); }
  double immD() const {
    double d;
    uint64_t bits = immBits();
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  bool isImmValue(int32_t v) const { return isIntImm() && immI() == v; }
};

}  // namespace korvex
