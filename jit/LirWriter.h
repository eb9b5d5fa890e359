// The writer interface through which the intermediate form is written.
//
// A method's instructions travel through a chain of writers: the expression
// filter, then (with CSE on) the CSE filter and the load filter, then the
// BufferWriter that appends them to a LirBuffer. Every writer offers the same
// operations and forwards to the next what it does not replace itself; an
// operation returns the instruction that stands for the result, which may be
// an earlier instruction (CSE) or a constant (folding). A conditional exit
// folded away returns null.
//
// Forward branches are written with a null target and bound later with
// setTarget once their label exists.
#pragma once

#include <cstdint>

#include "jit/LirBuffer.h"

namespace korvex {

class LirWriter {
 public:
  explicit LirWriter(LirWriter* out) : out_(out) {}
  virtual ~LirWriter() = default;
  LirWriter(const LirWriter&) = delete;
  LirWriter& operator=(const LirWriter&) = delete;

  // LABEL, LOOP and EXIT.
  virtual LirIns* ins0(LirOpcode op) { return out_->ins0(op); }
  virtual LirIns* ins1(LirOpcode op, LirIns* a) { return out_->ins1(op, a); }
  virtual LirIns* ins2(LirOpcode op, LirIns* a, LirIns* b) { return out_->ins2(op, a, b); }
  virtual LirIns* insLoad(LirOpcode op, LirIns* base, int32_t disp) { return out_->insLoad(op, base, disp); }
  virtual LirIns* insStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp) {
    return out_->insStore(op, value, base, disp);
  }
  // JUMP (cond null), JUMP_IF_TRUE, JUMP_IF_FALSE; target may be null.
  virtual LirIns* insBranch(LirOpcode op, LirIns* cond, LirIns* target) { return out_->insBranch(op, cond, target); }
  virtual LirIns* insParam(LirOpcode op, int32_t index, uint8_t kind) { return out_->insParam(op, index, kind); }
  virtual LirIns* insImm(int32_t value) { return out_->insImm(value); }
  virtual LirIns* insImmQ(int64_t value) { return out_->insImmQ(value); }
  virtual LirIns* insImmDBits(uint64_t bits) { return out_->insImmDBits(bits); }
  // A call of ci with ci->argCount() arguments; an indirect call takes one
  // more, the target address, last.
  virtual LirIns* insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) {
    return out_->insCall(ci, args, indirect);
  }
  virtual LirIns* insAlloc(int32_t size) { return out_->insAlloc(size); }

  // Conveniences built on the operations above.
  LirIns* insLabel() { return ins0(LirOpcode::LABEL); }
  LirIns* insImmD(double value);
  LirIns* insCall(const SupportCallInfo* ci, LirIns* const* args) { return insCall(ci, args, false); }
  // CMOV, QCMOV or DCMOV of cond between ifTrue and ifFalse.
  LirIns* insChoose(LirOpcode op, LirIns* cond, LirIns* ifTrue, LirIns* ifFalse) {
    return ins2(op, cond, ins2(LirOpcode::PAIR, ifTrue, ifFalse));
  }
  static void setTarget(LirIns* branch, LirIns* label) {
    if (branch) branch->target = label;
  }

 protected:
  LirWriter* out_;
};

// The end of the chain: appends records to a buffer. Chooses IMM16 or IMM32
// by the value, and the _NEAR forms of the stores when the displacement fits
// one signed byte.
class BufferWriter : public LirWriter {
 public:
  explicit BufferWriter(LirBuffer& buffer) : LirWriter(nullptr), buffer_(buffer) {}
  using LirWriter::insCall;

  LirIns* ins0(LirOpcode op) override;
  LirIns* ins1(LirOpcode op, LirIns* a) override;
  LirIns* ins2(LirOpcode op, LirIns* a, LirIns* b) override;
  LirIns* insLoad(LirOpcode op, LirIns* base, int32_t disp) override;
  LirIns* insStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp) override;
  LirIns* insBranch(LirOpcode op, LirIns* cond, LirIns* target) override;
  LirIns* insParam(LirOpcode op, int32_t index, uint8_t kind) override;
  LirIns* insImm(int32_t value) override;
  LirIns* insImmQ(int64_t value) override;
  LirIns* insImmDBits(uint64_t bits) override;
  LirIns* insCall(const SupportCallInfo* ci, LirIns* const* args, bool indirect) override;
  LirIns* insAlloc(int32_t size) override;

  LirBuffer& buffer() { return buffer_; }

 private:
  LirBuffer& buffer_;
};

}  // namespace korvex
