// The x86-64 back end: register allocation and code generation in one
// backward pass over a LirBuffer.
//
// The assembler reads the buffer from its last instruction to its first and
// emits code backwards (X64Emitter). A value gets a reservation when its last
// use in program order is met: a register of the class its use allows, and,
// once it is evicted or must survive a label, a stack slot. When its defining
// instruction is met the value is computed into its register, stored to its
// slot if it has one, and the register and slot become free again.
//
// Invariants that make the single pass sound:
//  - At every label all registers are empty but the loop registers: each
//    live value is reloaded from its slot (or rematerialised) right after
//    the label, so every jump to it needs nothing but the slots and, inside
//    an innermost loop, the registers that hold the loop's frame words and
//    constants (X64LoopRegisters.cpp); edges into and out of the loop load
//    and store those registers.
//  - A slot, once given, holds its value from the definition on; it is only
//    reused once the value's live range has been passed.
//  - Before a backward jump (a loop), every value defined before the target
//    label and used between label and jump gets its slot, so no value of the
//    loop body can share that slot; such values held in registers for uses
//    after the loop are reloaded after the jump, not in the loop.
//  - Immediates, stack areas and parameters are never spilled: they are
//    rematerialised (MOV, LEA, a load from the parameter's home slot).
//  - At a call, integer values live across it move to free callee-saved
//    registers; the others (and every double: System V has no callee-saved
//    XMM register) are evicted.
//  - Comparisons used as branch, exit or move conditions are re-evaluated at
//    each use; OVERFLOW and CARRY recompute their arithmetic into R11 next to
//    the flag use, so no flags live across other code.
//
// Frame (below RBP): five 8-byte save slots for RBX and R12-R15, parameter
// homes, STACK_ALLOC areas, then 8-byte spill slots (at most kMaxSlots).
// Calls follow System V: integer arguments in RDI, RSI, RDX, RCX, R8, R9,
// doubles in XMM0-7, the rest on the stack; RSP is 16-aligned at every call.
// R11 and XMM15 are scratch registers and never allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jit/LirBuffer.h"
#include "jit/X64Emitter.h"

namespace korvex {

enum class AssembleStatus : uint8_t {
  Ok,
  OutOfCodeMemory,  // no code page could be obtained
  TooManySlots,     // more than kMaxSlots spill slots live at once
  Malformed,        // the buffer breaks a rule of the intermediate form
  Unsupported,      // a construct this back end does not assemble
  ProtectFailed,    // the pages could not be made executable
};

const char* assembleStatusText(AssembleStatus status);

// Code produced by one compilation. Its pages are read-execute. The first
// page may hold code of earlier compilations too (sharesFirstPage); the
// others belong to this compilation alone, although the last one may later
// receive code of the next compilation.
struct CompiledCode {
  void* entry = nullptr;
  std::vector<uint8_t*> pages;
  bool sharesFirstPage = false;
  size_t codeBytes = 0;
  // Frame words and constants that registers held through loops.
  unsigned loopItems = 0;

  template <typename Fn>
  Fn* as() const {
    return reinterpret_cast<Fn*>(entry);
  }
};

struct AssemblerOptions {
  // Called by the exit stubs with the exit's number (its position among the
  // buffer's exits, from 0); the method returns the routine's result. Without
  // a routine an exit returns its number.
  const void* exitRoutine = nullptr;
};

class X64Assembler {
 public:
  static constexpr unsigned kMaxSlots = 256;

  explicit X64Assembler(CodeAllocator& code, AssemblerOptions options = {});

  // Assembles the buffer. On failure no page stays allocated and out is
  // left empty.
  AssembleStatus assemble(const LirBuffer& buffer, CompiledCode& out);

  // Gives the pages this compilation owns back to their allocator. The
  // runtime never frees compiled code; tests release every compilation of an
  // allocator together, since later code may live on an earlier page.
  static void release(CodeAllocator& code, CompiledCode& compiled);

 private:
  struct Reservation {
    int8_t reg = -1;
    uint16_t slot = 0;
    bool used = false;
    bool active = false;
    uint32_t activePos = 0;
  };

  // How a condition is tested, decided before its code is emitted.
  struct CondPlan {
    enum Kind : uint8_t { Const, Compare, DoubleCompare, Flags, Test, TestImm } kind = Const;
    bool value = false;  // Const
    Cond cc = CC_E;      // the condition code that means true
    bool isDeq = false;  // DEQ: ZF and not PF
    bool wide = false;
    bool bImm = false;
    int32_t k = 0;
    Reg ra = RAX;
    Reg rb = RAX;
    LirOpcode arith = LirOpcode::ADD;  // Flags
  };

  using RegMask = uint32_t;

  // A frame word (a 4- or 8-byte word of a STACK_ALLOC area) or a double
  // constant that one register holds through a whole loop.
  struct LoopItem {
    const LirIns* area = nullptr;  // null for a constant
    int32_t offset = 0;            // the word's byte offset in its area
    uint8_t size = 8;
    bool xmm = false;
    uint64_t bits = 0;  // a constant's bit pattern
    Reg reg = RAX;
    bool stored = false;  // the loop writes the word
    bool sync = false;    // in memory across each call: stored before it (when written), reloaded after it
    uint32_t uses = 0;
  };
  // An innermost loop: from its first label to its last backward jump.
  struct LoopRegion {
    uint32_t head = 0;
    uint32_t end = 0;
    RegMask regs = 0;
    std::vector<LoopItem> items;
  };

  void fail(AssembleStatus status) {
    if (status_ == AssembleStatus::Ok) status_ = status;
  }
  bool prescan();
  void assembleIns(LirIns* ins);

  // Loop registers (X64LoopRegisters.cpp).
  void planLoops();
  int loanRegister(LirIns* v, RegMask allow);
  int resultLoan(LirIns* v, Reg result);
  bool preferSwap(LirIns* a, LirIns* b, Reg rr, RegMask allow);
  bool itemUndisturbed(uint32_t from, uint32_t to, int item, bool write) const;
  void enterLoop(int region);
  void leaveLoop(const LirIns* label);
  void emitItemLoad(const LoopItem& item);
  void emitItemStore(const LoopItem& item);
  bool edgeNeedsCode(int from, int to) const;
  void emitEdgeCode(int from, int to);
  void asmLoopLoad(LirIns* ins, const LoopItem& item);
  void asmLoopStore(LirIns* ins, int item);
  void loopCallAfter(LirIns* call, int resultReg);
  void loopCallBefore();
  const LoopItem* loopItem(const LirIns* ins) const {
    int k = accessItem_[ins->index];
    return k < 0 ? nullptr : &regions_[regionAt_[ins->index]].items[k];
  }

  // Register and slot bookkeeping.
  Reservation& res(const LirIns* ins) { return res_[ins->index]; }
  Reservation& reserve(LirIns* ins);
  void deactivate(LirIns* ins);
  void assign(LirIns* v, Reg r);
  void unassign(Reg r);
  Reg allocReg(RegMask allow, int prefer);
  void evict(Reg r);
  void evictAll(RegMask which);
  uint16_t ensureSlot(LirIns* v);
  int32_t slotOffset(uint16_t slot) const { return -(fixedBytes_ + 8 * static_cast<int32_t>(slot)); }
  Reg findRegFor(LirIns* v, RegMask allow, int prefer = -1);
  Reg findFixedRegFor(LirIns* v, Reg r);
  void setupFixedReg(LirIns* v, Reg r);
  Reg prepareResultReg(LirIns* ins, RegMask allow);
  RegMask classOf(const LirIns* v) const;
  bool isRemat(const LirIns* v) const;

  // Code for moving values.
  void emitRestore(LirIns* v, Reg r);
  void emitMove(const LirIns* v, Reg dst, Reg src);
  const uint8_t* poolAddress(uint64_t bits) const;  // null: not in the pool
  void emitStoreSlot(const LirIns* v, uint16_t slot, Reg src);

  // Conditions.
  CondPlan prepareCondition(LirIns* cond, RegMask exclude);
  void emitConditionCode(const CondPlan& plan);
  void jumpPastStub(const CondPlan& plan, bool onTrue, uint8_t* skip);

  // Instruction groups.
  void asmRemat(LirIns* ins);
  void asmArith(LirIns* ins);
  void asmAddrAdd(LirIns* ins);
  void asmUnary(LirIns* ins);
  void asmShift(LirIns* ins);
  void asmCondValue(LirIns* ins);
  void asmCmov(LirIns* ins);
  void asmDcmov(LirIns* ins);
  void asmLoad(LirIns* ins);
  void asmStore(LirIns* ins);
  void asmRet(LirIns* ins);
  void asmCall(LirIns* ins);
  void asmBranch(LirIns* ins);
  void asmLabel(LirIns* ins);
  void asmExit(LirIns* ins);
  void asmExitStub(uint32_t number);
  void asmDouble(LirIns* ins);
  void asmConvert(LirIns* ins);
  void emitPrologue();
  void writeEpilogue();

  CodeAllocator& code_;
  AssemblerOptions options_;
  X64Emitter* emitter_ = nullptr;
  const LirBuffer* buffer_ = nullptr;
  AssembleStatus status_ = AssembleStatus::Ok;

  std::vector<Reservation> res_;
  std::vector<bool> dead_;
  std::vector<int32_t> frameOffset_;  // PARAM homes and STACK_ALLOC areas
  std::vector<uint32_t> exitNumber_;
  std::vector<uint8_t*> labelAddress_;
  std::vector<std::vector<uint8_t*>> pending_;  // rel32 fields waiting for a label
  std::vector<std::vector<LirIns*>> carried_;   // per backward jump
  std::vector<LirIns*> active_;
  std::vector<uint8_t*> loopPatches_;
  std::vector<bool> slotUsed_;
  LirIns* owner_[32] = {};
  uint32_t stamp_[32] = {};
  uint32_t clock_ = 0;
  RegMask locked_ = 0;
  RegMask usedRegs_ = 0;
  int32_t fixedBytes_ = 0;
  uint16_t maxSlot_ = 0;
  uint8_t* epilogue_ = nullptr;
  uint8_t* bodyStart_ = nullptr;
  std::vector<uint64_t> poolBits_;  // the double constants' pool, from poolStart_
  uint8_t* poolStart_ = nullptr;

  std::vector<LoopRegion> regions_;
  std::vector<int32_t> regionAt_;    // per instruction: the loop holding it, or -1
  std::vector<int32_t> accessItem_;  // per load or store: the loop item it accesses, or -1
  int current_ = -1;                 // the loop the pass is in
  RegMask pinned_ = 0;               // its items' registers
  uint32_t pos_ = 0;                 // the instruction being assembled
};

}  // namespace korvex
