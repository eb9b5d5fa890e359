/*
 * Drops repeated LIR instructions while they are being written. A method that can share builds a
 * CseKey and looks it up; a hit returns the earlier instruction, and a miss goes down to out_ and
 * is recorded. CseFilter handles values that depend only on their operands, while LoadCseFilter
 * handles memory reads and so also watches the stores and calls that may change them.
 */
#include "jit/CseFilter.h"

namespace korvex {

// The callback rebuilds the instruction from the key alone, so its lambdas capture nothing and
// convert to a plain function pointer.
LirIns* CseFilter::share(const CseKey& key, LirIns* (*write)(LirWriter*, const CseKey&)) {
  if (LirIns* found = table_.find(key)) return found;
  LirIns* ins = write(out_, key);
  // A filter further down may have answered with an existing instruction of
  // another shape; only a record of exactly this key may stand for it.
  if (ins && ins->op == key.op) table_.insert(key, ins);
  return ins;
}

LirIns* CseFilter::ins0(LirOpcode op) {
  if (op == LirOpcode::LABEL) table_.clear();
  return out_->ins0(op);
}

LirIns* CseFilter::ins1(LirOpcode op, LirIns* a) {
  if (!lirHasFlag(op, lirflags::kCse)) return out_->ins1(op, a);
  CseKey key{op, a};
  return share(key, [](LirWriter* w, const CseKey& k) { return w->ins1(k.op, k.a); });
}

LirIns* CseFilter::ins2(LirOpcode op, LirIns* a, LirIns* b) {
  if (!lirHasFlag(op, lirflags::kCse)) return out_->ins2(op, a, b);
  CseKey key{op, a, b};
  return share(key, [](LirWriter* w, const CseKey& k) { return w->ins2(k.op, k.a, k.b); });
}

LirIns* CseFilter::insLoad(LirOpcode op, LirIns* base, int32_t disp) {
  if (!lirHasFlag(op, lirflags::kCse)) return out_->insLoad(op, base, disp);
  CseKey key{op, base};
  key.disp = disp;
  return share(key, [](LirWriter* w, const CseKey& k) { return w->insLoad(k.op, k.a, k.disp); });
}

LirIns* CseFilter::insImm(int32_t value) {
  // The key has to name the opcode that will be written, or share would not record it: 32767 is
  // looked up as IMM16, 32768 as IMM32.
  CseKey key{value >= -32768 && value <= 32767 ? LirOpcode::IMM16 : LirOpcode::IMM32};
  key.imm = value;
  return share(key, [](LirWriter* w, const CseKey& k) { return w->insImm(static_cast<int32_t>(k.imm)); });
}

LirIns* CseFilter::insImmQ(int64_t value) {
  CseKey key{LirOpcode::QIMM};
  key.imm = value;
  return share(key, [](LirWriter* w, const CseKey& k) { return w->insImmQ(k.imm); });
}

LirIns* CseFilter::insImmDBits(uint64_t bits) {
  CseKey key{LirOpcode::IMM64};
  // Comparing bits instead of doubles keeps 0.0 and -0.0 apart and lets a NaN match itself.
  key.imm = static_cast<int64_t>(bits);
  return share(key, [](LirWriter* w, const CseKey& k) { return w->insImmDBits(static_cast<uint64_t>(k.imm)); });
}

LirIns* CseFilter::insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) {
  if (indirect || !ci->pure) return out_->insCall(ci, args, indirect);
  LirOpcode op = ci->result() == ArgKind::Double ? LirOpcode::DCALL
                 : ci->result() == ArgKind::Quad ? LirOpcode::QCALL
                                                 : LirOpcode::CALL;
  CseKey key{op};
  key.callInfo = ci;
  key.args = args;
  key.argc = static_cast<uint8_t>(ci->argCount());
  return share(key, [](LirWriter* w, const CseKey& k) { return w->insCall(k.callInfo, k.args, false); });
}

LirIns* LoadCseFilter::ins0(LirOpcode op) {
  if (op == LirOpcode::LABEL) table_.clear();
  return out_->ins0(op);
}

LirIns* LoadCseFilter::insLoad(LirOpcode op, LirIns* base, int32_t disp) {
  bool plain = op == LirOpcode::LOAD || op == LirOpcode::LOAD64 || op == LirOpcode::QLOAD;
  // Stores through a frame base do not clear the table, so a shared frame load could return a
  // stale value.
  if (!plain || isFrameBase(base)) return out_->insLoad(op, base, disp);
  CseKey key{op, base};
  key.disp = disp;
  if (LirIns* found = table_.find(key)) return found;
  LirIns* ins = out_->insLoad(op, base, disp);
  if (ins && ins->op == op) table_.insert(key, ins);
  return ins;
}

LirIns* LoadCseFilter::insStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp) {
  // Addresses are not compared: a store to one base also forgets loads from unrelated bases, since
  // two bases may point to the same memory.
  if (!isFrameBase(base)) table_.clear();
  return out_->insStore(op, value, base, disp);
}

LirIns* LoadCseFilter::insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) {
  // For an indirect call the pure flag is ignored and the loads are forgotten.
  if (indirect || !ci->pure) table_.clear();
  return out_->insCall(ci, args, indirect);
}

}  // namespace korvex
