// The two cooperating common-subexpression filters.
//
// CseFilter keeps the expression table: immediates by value, the pure
// instructions (flag kCse: comparisons, conditional moves, arithmetic and
// logic, conversions, the _CONST loads) by opcode and operand identity, and
// direct calls of pure support routines by descriptor and arguments. A hit
// returns the earlier instruction instead of writing a new one.
//
// LoadCseFilter keeps the load table: plain LOAD, LOAD64 and QLOAD of the
// same base and displacement are shared, except loads from the two frame
// bases the generator names for its own areas, which are never shared. The
// table is emptied by a store through any other base, by every call of an
// impure routine and at every label.
//
// Both tables are emptied at every label: a value computed in one block is
// not known to be available in the next.
#pragma once

#include "jit/CseTable.h"
#include "jit/LirWriter.h"

namespace korvex {

class CseFilter : public LirWriter {
 public:
  explicit CseFilter(LirWriter* out) : LirWriter(out) {}
  using LirWriter::insCall;

  LirIns* ins0(LirOpcode op) override;
  LirIns* ins1(LirOpcode op, LirIns* a) override;
  LirIns* ins2(LirOpcode op, LirIns* a, LirIns* b) override;
  LirIns* insLoad(LirOpcode op, LirIns* base, int32_t disp) override;
  LirIns* insImm(int32_t value) override;
  LirIns* insImmQ(int64_t value) override;
  LirIns* insImmDBits(uint64_t bits) override;
  LirIns* insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) override;

 private:
  LirIns* share(const CseKey& key, LirIns* (*write)(LirWriter*, const CseKey&));
  CseTable table_;
};

class LoadCseFilter : public LirWriter {
 public:
  explicit LoadCseFilter(LirWriter* out) : LirWriter(out) {}
  using LirWriter::insCall;

  // The generator's two frame-area bases: loads from them are never shared
  // and stores through them leave the table alone.
  void setFrameBases(LirIns* first, LirIns* second) {
    frameBases_[0] = first;
    frameBases_[1] = second;
  }

  LirIns* ins0(LirOpcode op) override;
  LirIns* insLoad(LirOpcode op, LirIns* base, int32_t disp) override;
  LirIns* insStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp) override;
  LirIns* insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) override;

 private:
  bool isFrameBase(const LirIns* base) const {
    return base != nullptr && (base == frameBases_[0] || base == frameBases_[1]);
  }
  LirIns* frameBases_[2] = {nullptr, nullptr};
  CseTable table_;
};

}  // namespace korvex
