/*
 * Implements the end of the writer chain, where each operation appends one record and sets only
 * the fields its opcode uses. The others keep the defaults given by LirBuffer::append, and the
 * returned pointer serves as an operand for later instructions.
 */
#include "jit/LirWriter.h"

#include <cstring>

namespace korvex {

// Hands the constant on as bits, so 0.0 and -0.0 remain distinct to the writers that receive it.
LirIns* LirWriter::insImmD(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return insImmDBits(bits);
}

LirIns* BufferWriter::ins0(LirOpcode op) { return buffer_.append(op); }

LirIns* BufferWriter::ins1(LirOpcode op, LirIns* a) {
  LirIns* ins = buffer_.append(op);
  ins->a = a;
  return ins;
}

LirIns* BufferWriter::ins2(LirOpcode op, LirIns* a, LirIns* b) {
  LirIns* ins = buffer_.append(op);
  ins->a = a;
  ins->b = b;
  return ins;
}

LirIns* BufferWriter::insLoad(LirOpcode op, LirIns* base, int32_t disp) {
  LirIns* ins = buffer_.append(op);
  ins->a = base;
  ins->disp = disp;
  return ins;
}

LirIns* BufferWriter::insStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp) {
  // A displacement of 127 still takes the near form and 128 does not. QSTORE keeps its opcode
  // either way.
  bool near = disp >= -128 && disp <= 127;
  if (op == LirOpcode::STORE && near) op = LirOpcode::STORE_NEAR;
  if (op == LirOpcode::STORE64 && near) op = LirOpcode::STORE64_NEAR;
  LirIns* ins = buffer_.append(op);
  ins->a = value;
  ins->b = base;
  ins->disp = disp;
  return ins;
}

LirIns* BufferWriter::insBranch(LirOpcode op, LirIns* cond, LirIns* target) {
  LirIns* ins = buffer_.append(op);
  ins->a = cond;
  ins->target = target;
  return ins;
}

LirIns* BufferWriter::insParam(LirOpcode op, int32_t index, uint8_t kind) {
  LirIns* ins = buffer_.append(op);
  ins->disp = index;
  ins->kind = kind;
  return ins;
}

LirIns* BufferWriter::insImm(int32_t value) {
  // 32767 becomes IMM16 and 32768 becomes IMM32; both keep the value in imm, so immI reads either.
  LirIns* ins = buffer_.append(value >= -32768 && value <= 32767 ? LirOpcode::IMM16 : LirOpcode::IMM32);
  ins->imm = value;
  return ins;
}

LirIns* BufferWriter::insImmQ(int64_t value) {
  LirIns* ins = buffer_.append(LirOpcode::QIMM);
  ins->imm = value;
  return ins;
}

LirIns* BufferWriter::insImmDBits(uint64_t bits) {
  LirIns* ins = buffer_.append(LirOpcode::IMM64);
  ins->imm = static_cast<int64_t>(bits);
  return ins;
}

LirIns* BufferWriter::insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) {
  LirOpcode op;
  switch (ci->result()) {
    case ArgKind::Double: op = indirect ? LirOpcode::DCALL_INDIRECT : LirOpcode::DCALL; break;
    case ArgKind::Quad: op = indirect ? LirOpcode::QCALL_INDIRECT : LirOpcode::QCALL; break;
    // Every result kind other than Double and Quad takes the 32-bit call opcode.
    default: op = indirect ? LirOpcode::CALL_INDIRECT : LirOpcode::CALL; break;
  }
  // An indirect call with two declared arguments gets n = 3, with the target address in args[2].
  unsigned n = ci->argCount() + (indirect ? 1 : 0);
  LirIns* ins = buffer_.append(op);
  ins->callInfo = ci;
  ins->argc = static_cast<uint8_t>(n);
  ins->args = buffer_.allocateArgs(n);
  // The pointers are copied, so the caller may reuse its array. With n = 0 args stays null and the
  // copy is skipped.
  if (n) std::memcpy(ins->args, args, n * sizeof(LirIns*));
  return ins;
}

LirIns* BufferWriter::insAlloc(int32_t size) {
  LirIns* ins = buffer_.append(LirOpcode::STACK_ALLOC);
  ins->disp = size;
  return ins;
}

}  // namespace korvex
