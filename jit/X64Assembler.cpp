/*
 * Translates a buffer of LIR instructions into x86-64 machine code in one backward pass, from the
 * last instruction to the first, with code growing towards lower addresses. Inside a method, what
 * is emitted first therefore runs last. Before that pass a forward scan validates the buffer,
 * marks unreachable instructions and lays out the frame. Walking backward, a value is met at its
 * last use first: that use reserves it, registers and slots follow on demand, and its definition
 * ends the reservation. The prologue and epilogue are written last, because they depend on the
 * registers and slots the body turned out to need. The pass shares its state through members such
 * as owner_, active_ and locked_, so an assembler handles one buffer at a time.
 */
#include "jit/X64Assembler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jit/X64AssemblerRules.h"

namespace korvex {

namespace {

using Op = LirOpcode;
using RegMask = uint32_t;
using x64rules::forEachOperand;
using x64rules::isUnconditional;

using x64rules::bit;
using x64rules::kCallerSaved;
using x64rules::kCalleeSaved;
using x64rules::kGpr;
using x64rules::kXmm;

// Integer argument registers in System V order. asmCall hands them out in this order and
// emitPrologue indexes them by parameter position, so the seventh integer argument, position 6, is
// the first one on the stack.
constexpr Reg kIntArgs[6] = {RDI, RSI, RDX, RCX, R8, R9};
// Search order for a free general register. Caller-saved registers come first; RBX and R12 to R15
// come last, because using one of them costs a save in the prologue and a reload in the epilogue.
// R11 is not listed: the emitting code uses it as scratch between instructions.
constexpr Reg kGprOrder[13] = {RAX, RCX, RDX, RSI, RDI, R8, R9, R10, RBX, R12, R13, R14, R15};
// writeEpilogue needs at most five 4-byte reloads plus two bytes for leave and ret, 22 bytes, so
// the reserved 32 bytes hold it in the worst case.
constexpr size_t kEpilogueBytes = 32;
constexpr size_t kMaxPoolConstants = 128;  // more double constants are built with MOVABS
// Five callee-saved registers of 8 bytes, saved at rbp - 8 down to rbp - 40. Parameter homes begin
// right below, so the first one lies at rbp - 48.
constexpr int32_t kSaveBytes = 40;
constexpr int64_t kMaxFixedFrame = 1 << 20;  // homes and stack areas together

// Most x86-64 instructions take at most a 32-bit immediate, which they sign-extend for 64-bit
// operands. A wider constant has to go through a register.
bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool isCondUser(Op op) {
  return op == Op::JUMP_IF_TRUE || op == Op::JUMP_IF_FALSE || op == Op::EXIT_IF_TRUE || op == Op::EXIT_IF_FALSE;
}

bool isCmovOp(Op op) { return op == Op::CMOV || op == Op::QCMOV || op == Op::DCMOV; }

// These two conditions do not read the result of their arithmetic operand but the processor flags
// it would set.
bool isFlagCond(Op op) { return op == Op::OVERFLOW || op == Op::CARRY; }


// An AND of a value and an immediate, tested as TEST value, imm.
bool isMaskTest(const LirIns* c) {
  // Only the right operand is checked for an immediate; an AND with the constant on the left is
  // computed as an ordinary value and then tested.
  if (c->op != Op::AND && c->op != Op::QAND) return false;
  const LirIns* b = c->b;
  return b->isIntImm() || (b->isQuadImm() && fitsInt32(b->imm));
}

// The values a condition reads when it is tested in place.
template <typename Fn>
void forEachConditionUse(LirIns* c, Fn&& fn) {
  // The cases here follow the same order as prepareCondition and must stay in step with it. A
  // constant condition is decided while assembling, so it reads nothing.
  if (c->isIntImm()) return;
  if (isMaskTest(c)) {
    fn(c->a);
    return;
  }
  // The arithmetic is repeated at the place of the condition, so its operands have to be live
  // there, not its result. NEG has one operand, hence the count check.
  if (isFlagCond(c->op)) {
    LirIns* t = c->a;
    fn(t->a);
    if (lirInfo(t->op).operands == 2) fn(t->b);
    return;
  }
  if (c->isComparison()) {
    fn(c->a);
    fn(c->b);
    return;
  }
  fn(c);
}

// The values an instruction's code reads, exactly as the assembler reserves
// them.
template <typename Fn>
void forEachValueUse(LirIns* ins, Fn&& fn) {
  // prescan builds the carried lists from these uses, so one left out here could let a value lose
  // its slot across a backward jump. A PAIR reads nothing itself; the conditional move that owns
  // it reads both halves.
  Op op = ins->op;
  if (ins->isCall()) {
    for (unsigned i = 0; i < ins->argc; i++) fn(ins->args[i]);
  } else if (isCondUser(op)) {
    forEachConditionUse(ins->a, fn);
  } else if (isCmovOp(op)) {
    forEachConditionUse(ins->a, fn);
    fn(ins->b->a);
    fn(ins->b->b);
  } else if (isFlagCond(op)) {
    forEachConditionUse(ins, fn);
  } else if (op == Op::PAIR || op == Op::JUMP) {
  } else {
    unsigned n = lirInfo(op).operands;
    if (n >= 1) fn(ins->a);
    if (n >= 2) fn(ins->b);
  }
}

bool isGprKind(const LirIns* v) {
  LirKind k = v->resultKind();
  return k == LirKind::I || k == LirKind::C || k == LirKind::Q;
}
bool isIntKind(const LirIns* v) {
  LirKind k = v->resultKind();
  return k == LirKind::I || k == LirKind::C;
}
bool isQuadOperand(const LirIns* v) { return v->resultKind() == LirKind::Q || v->isIntImm(); }
bool isDoubleKind(const LirIns* v) { return v->resultKind() == LirKind::D; }

// Each operand has the kind its instruction reads, so that no value reaches
// a register of the wrong class.
bool operandKindsValid(const LirIns* ins) {
  Op op = ins->op;
  const LirIns* a = ins->a;
  const LirIns* b = ins->b;
  switch (op) {
    case Op::ADD: case Op::SUB: case Op::MUL: case Op::AND: case Op::OR: case Op::XOR:
    case Op::SHL: case Op::SAR: case Op::SHR: case Op::JOIN:
    case Op::EQ: case Op::LT: case Op::GT: case Op::LE: case Op::GE:
    case Op::ULT: case Op::UGT: case Op::ULE: case Op::UGE:
      return isIntKind(a) && isIntKind(b);
    case Op::NEG: case Op::NOT: case Op::INT_TO_DOUBLE: case Op::UINT_TO_DOUBLE: case Op::I2Q: case Op::UI2Q:
    case Op::RET:
      return isIntKind(a);
    case Op::QADD: case Op::QSUB: case Op::QMUL: case Op::QAND: case Op::QOR: case Op::QXOR:
    case Op::QEQ: case Op::QLT: case Op::QGT: case Op::QLE: case Op::QGE:
    case Op::QULT: case Op::QUGT: case Op::QULE: case Op::QUGE:
      return isQuadOperand(a) && isQuadOperand(b);
    case Op::QSHL: case Op::QSAR: case Op::QSHR:
      return isQuadOperand(a) && isGprKind(b);
    case Op::Q2I: case Op::QRET:
      return isQuadOperand(a);
    case Op::ADDR_ADD:
      return isGprKind(a) && isGprKind(b);
    case Op::DADD: case Op::DSUB: case Op::DMUL: case Op::DDIV:
    case Op::DEQ: case Op::DLT: case Op::DGT: case Op::DLE: case Op::DGE:
      return isDoubleKind(a) && isDoubleKind(b);
    case Op::DNEG: case Op::LOW_HALF: case Op::HIGH_HALF: case Op::DRET:
      return isDoubleKind(a);
    case Op::LOAD: case Op::LOAD_CONST: case Op::QLOAD: case Op::QLOAD_CONST: case Op::LOAD_BYTE_CONST:
    case Op::LOAD64: case Op::LOAD64_CONST:
      return a->resultKind() == LirKind::Q;
    case Op::STORE: case Op::STORE_NEAR:
      return isIntKind(a) && b->resultKind() == LirKind::Q;
    case Op::QSTORE:
      return isQuadOperand(a) && b->resultKind() == LirKind::Q;
    case Op::STORE64: case Op::STORE64_NEAR:
      // The value may also be a 64-bit word: asmStore then uses an integer store, which writes the
      // same eight bytes without an XMM register.
      return (isDoubleKind(a) || a->resultKind() == LirKind::Q) && b->resultKind() == LirKind::Q;
    case Op::CMOV: case Op::QCMOV: case Op::DCMOV: {
      if (!isGprKind(a)) return false;
      bool (*fits)(const LirIns*) = op == Op::CMOV ? isIntKind : op == Op::QCMOV ? isQuadOperand : isDoubleKind;
      return fits(b->a) && fits(b->b);
    }
    case Op::JUMP_IF_TRUE: case Op::JUMP_IF_FALSE: case Op::EXIT_IF_TRUE: case Op::EXIT_IF_FALSE:
      return isGprKind(a);
    case Op::CALL_HIGH:
      // The upper half is taken from the 64-bit integer result of a call, so the operand must be a
      // call that does not return a double.
      return a->isCall() && !isDoubleKind(a);
    case Op::PAIR:
      return a->resultKind() != LirKind::V && a->resultKind() != LirKind::P && b->resultKind() != LirKind::V &&
             b->resultKind() != LirKind::P;
    case Op::LIVE:
      return a->resultKind() != LirKind::V && a->resultKind() != LirKind::P;
    default:
      return true;
  }
}

Cond intCond(Op op) {
  // Opcodes from 0x80 up are the 64-bit forms of those below, so clearing the top bit lets one
  // switch serve both widths. Signed relations map to the L and G conditions, unsigned ones to B
  // and A.
  switch (static_cast<Op>(static_cast<uint8_t>(op) & 0x7F)) {
    case Op::EQ: return CC_E;
    case Op::LT: return CC_L;
    case Op::GT: return CC_G;
    case Op::LE: return CC_LE;
    case Op::GE: return CC_GE;
    case Op::ULT: return CC_B;
    case Op::UGT: return CC_A;
    case Op::ULE: return CC_BE;
    default: return CC_AE;  // UGE
  }
}

}  // namespace

const char* assembleStatusText(AssembleStatus status) {
  switch (status) {
    case AssembleStatus::Ok: return "ok";
    case AssembleStatus::OutOfCodeMemory: return "out of code memory";
    case AssembleStatus::TooManySlots: return "too many stack slots";
    case AssembleStatus::Malformed: return "malformed intermediate form";
    case AssembleStatus::Unsupported: return "unsupported construct";
    case AssembleStatus::ProtectFailed: return "code pages could not be made executable";
  }
  return "unknown";
}

X64Assembler::X64Assembler(CodeAllocator& code, AssemblerOptions options) : code_(code), options_(options) {}

// Gives back the pages of one compilation. A shared first page also holds code of an earlier
// compilation and stays. The allocator's tail is cleared before its page is released, or the next
// assemble would continue in a freed page. Resetting the record makes a second call find no pages.
void X64Assembler::release(CodeAllocator& code, CompiledCode& compiled) {
  for (size_t k = 0; k < compiled.pages.size(); k++) {
    if (k == 0 && compiled.sharesFirstPage) continue;
    if (code.tail().page == compiled.pages[k]) code.clearTail();
    code.releasePage(compiled.pages[k]);
  }
  compiled = CompiledCode{};
}

// ---------------------------------------------------------------------------
// Forward scan: reachability, frame layout, exits, loop-carried values.

bool X64Assembler::prescan() {
  size_t n = buffer_->size();
  // These tables are indexed by instruction index and sized afresh for each buffer, so nothing of
  // the previous compilation remains in them.
  dead_.assign(n, false);
  frameOffset_.assign(n, 0);
  exitNumber_.assign(n, 0);
  labelAddress_.assign(n, nullptr);
  pending_.assign(n, {});
  carried_.assign(n, {});
  res_.assign(n, Reservation{});

  int32_t homes = 0;
  std::vector<LirIns*> allocs;
  uint32_t exits = 0;
  bool deadRegion = false;
  for (size_t i = 0; i < n; i++) {
    LirIns* ins = buffer_->at(i);
    if (!isValidLirOpcode(static_cast<uint8_t>(ins->op))) return false;
    // A label may be reached by a jump, so it ends an unreachable stretch. This comes before the
    // dead mark is stored, so the label itself counts as live.
    if (ins->op == Op::LABEL) deadRegion = false;
    dead_[i] = deadRegion;
    bool ok = true;
    forEachOperand(ins, [&](LirIns* o) {
      // An operand must stand earlier in this same buffer. The backward pass depends on it: it
      // must meet the uses of a value before its definition, where the reservation ends.
      if (!o || o->index >= i || buffer_->at(o->index) != o) ok = false;
    });
    if (!ok) return false;
    // Checked before the operand kinds, because that check and the later code read both halves
    // through ins->b.
    if (isCmovOp(ins->op) && ins->b->op != Op::PAIR) return false;
    if (!operandKindsValid(ins)) return false;
    if (isFlagCond(ins->op)) {
      // Only these four operations can be repeated by emitConditionCode to produce their flags
      // again; the mask folds the 64-bit forms onto them.
      Op t = static_cast<Op>(static_cast<uint8_t>(ins->a->op) & 0x7F);
      if (t != Op::ADD && t != Op::SUB && t != Op::MUL && t != Op::NEG) {
        fail(AssembleStatus::Unsupported);
        return false;
      }
    }
    if (lirHasFlag(ins->op, lirflags::kBranch)) {
      LirIns* t = ins->target;
      if (!t || t->op != Op::LABEL || t->index >= n || buffer_->at(t->index) != t) return false;
    }
    switch (ins->op) {
      case Op::PARAM:
      case Op::QPARAM:
        if (ins->disp < 0 || ins->disp > 255) return false;
        // The first six parameters arrive in registers and get a home in the frame: the first one
        // met lies at -(40 + 8) = -48, the next at -56. Later ones stay where the caller pushed
        // them, above the saved RBP and the return address: position 6 at rbp + 16, position 7 at
        // rbp + 24.
        if (ins->disp < 6) frameOffset_[i] = -(kSaveBytes + 8 * ++homes);
        else frameOffset_[i] = 16 + 8 * (ins->disp - 6);
        break;
      case Op::DPARAM:
        // Only XMM0 to XMM7 carry double arguments, and double parameters on the stack are not
        // handled.
        if (ins->disp < 0 || ins->disp >= 8) {
          fail(AssembleStatus::Unsupported);
          return false;
        }
        frameOffset_[i] = -(kSaveBytes + 8 * ++homes);
        break;
      case Op::STACK_ALLOC:
        if (ins->disp < 0 || ins->disp > (1 << 20)) return false;
        allocs.push_back(ins);
        break;
      case Op::EXIT:
      case Op::EXIT_IF_TRUE:
      case Op::EXIT_IF_FALSE:
        // Exits are numbered in program order, unreachable ones included, so a number depends only
        // on the position among the exits in the buffer.
        exitNumber_[i] = exits++;
        break;
      default:
        break;
    }
    if (ins->isCall()) {
      // An indirect call carries one argument more than its signature declares: the address to
      // call, in last place.
      unsigned expected = ins->callInfo ? ins->callInfo->argCount() : 0;
      bool indirect = ins->op == Op::CALL_INDIRECT || ins->op == Op::QCALL_INDIRECT || ins->op == Op::DCALL_INDIRECT;
      if (!ins->callInfo || ins->argc != expected + (indirect ? 1 : 0)) return false;
      if (!indirect && !ins->callInfo->address) return false;
    }
    // Set after the instruction's own mark, so the jump or return that starts the unreachable
    // stretch is still assembled.
    if (!deadRegion && isUnconditional(ins->op)) deadRegion = true;
  }

  // Stack areas lie below the homes, each 8-aligned.
  int64_t offset = kSaveBytes + 8 * int64_t{homes};
  for (LirIns* a : allocs) {
    // The area's address is its lowest byte, so the size is added before the offset is taken. With
    // two homes the offset starts at 40 + 16 = 56; an area of 12 bytes is rounded to 16 and lies
    // at rbp - 72.
    offset += (a->disp + 7) & ~7;
    if (offset > kMaxFixedFrame) {
      fail(AssembleStatus::Unsupported);
      return false;
    }
    frameOffset_[a->index] = static_cast<int32_t>(-offset);
  }
  fixedBytes_ = static_cast<int32_t>(offset);

  planLoops();

  // Values that must keep a slot across each backward jump. seenAt marks a
  // value with the jump it was last collected for. A load or store of a
  // loop item does not read its base.
  std::vector<uint32_t> seenAt(n, UINT32_MAX);
  for (size_t j = 0; j < n; j++) {
    LirIns* ins = buffer_->at(j);
    if (dead_[j] || !lirHasFlag(ins->op, lirflags::kBranch) || ins->target->index > j) continue;
    uint32_t l = ins->target->index;
    std::vector<LirIns*>& list = carried_[j];
    // Walks the loop from its label to the jump and collects values defined before the label. With
    // the label at 10 and the jump at 20, value 4 read at 15 is listed for jump 20. Going backward
    // the jump comes first, so without the list nothing there would show that the next iteration
    // still needs value 4.
    for (size_t u = l; u <= j; u++) {
      if (dead_[u]) continue;
      LirIns* user = buffer_->at(u);
      bool promoted = accessItem_[u] >= 0;
      forEachValueUse(user, [&](LirIns* v) {
        if (promoted && v == (x64rules::isPlainLoad(user->op) ? user->a : user->b)) return;
        if (v->index >= l || isRemat(v) || seenAt[v->index] == j) return;
        seenAt[v->index] = static_cast<uint32_t>(j);
        list.push_back(v);
      });
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reservations, registers and slots.

bool X64Assembler::isRemat(const LirIns* v) const {
  // Constants and stack area addresses can be produced again at any point, and parameters reloaded
  // from their frame locations, which stay valid for the whole body. None of these takes a spill
  // slot.
  switch (v->op) {
    case Op::IMM16: case Op::IMM32: case Op::QIMM: case Op::IMM64: case Op::STACK_ALLOC:
    case Op::PARAM: case Op::QPARAM: case Op::DPARAM:
      return true;
    default:
      return false;
  }
}

X64Assembler::RegMask X64Assembler::classOf(const LirIns* v) const {
  return v->resultKind() == LirKind::D ? kXmm : kGpr;
}

// Marks a value as live from here back to its definition; a second call changes nothing. The used
// flag survives deactivate, because emitPrologue reads it at the end to see which parameters need
// a home.
X64Assembler::Reservation& X64Assembler::reserve(LirIns* ins) {
  Reservation& r = res(ins);
  r.used = true;
  if (!r.active) {
    r.active = true;
    r.activePos = static_cast<uint32_t>(active_.size());
    active_.push_back(ins);
  }
  return r;
}

// Ends the live range at the definition and frees register and slot, so instructions further up
// may reuse them. The last entry of active_ moves into the gap and its stored position is updated,
// which removes an entry without a search; it also works when the value is itself the last entry.
void X64Assembler::deactivate(LirIns* ins) {
  Reservation& r = res(ins);
  if (r.reg >= 0) unassign(static_cast<Reg>(r.reg));
  if (r.slot) {
    slotUsed_[r.slot] = false;
    r.slot = 0;
  }
  if (r.active) {
    LirIns* lastIns = active_.back();
    active_[r.activePos] = lastIns;
    res(lastIns).activePos = r.activePos;
    active_.pop_back();
    r.active = false;
  }
}

// Does not clean up an older pairing: callers free the register and the value's previous register
// first. usedRegs_ only gathers bits during the pass, since one use anywhere in the body is enough
// to require saving a callee-saved register.
void X64Assembler::assign(LirIns* v, Reg r) {
  owner_[r] = v;
  res(v).reg = static_cast<int8_t>(r);
  usedRegs_ |= bit(r);
  stamp_[r] = ++clock_;
}

void X64Assembler::unassign(Reg r) {
  if (owner_[r]) res(owner_[r]).reg = -1;
  owner_[r] = nullptr;
}

// Slots count from 1, and 0 means none. The lowest free one is taken to keep the frame small.
// Giving a value a slot here is enough to have it filled: its definition comes later in the pass
// and stores the result when it sees the slot. When no slot is left, the returned 1 merely lets
// the caller finish before the pass stops.
uint16_t X64Assembler::ensureSlot(LirIns* v) {
  Reservation& r = res(v);
  if (r.slot) return r.slot;
  for (uint16_t s = 1; s <= kMaxSlots; s++) {
    if (!slotUsed_[s]) {
      slotUsed_[s] = true;
      r.slot = s;
      if (s > maxSlot_) maxSlot_ = s;
      return s;
    }
  }
  fail(AssembleStatus::TooManySlots);
  return 1;
}

// Returns a register from allow that is neither locked by the current instruction nor pinned by a
// loop, evicting its value if none is free. The register comes back unassigned and unlocked, so
// the caller must claim it before asking for another. On failure the result is a placeholder in
// code that assemble discards.
Reg X64Assembler::allocReg(RegMask allow, int prefer) {
  RegMask mask = allow & ~locked_ & ~pinned_;
  if (mask == 0) {
    fail(AssembleStatus::Unsupported);
    return (allow & kXmm) ? XMM0 : RAX;
  }
  RegMask occupied = 0;
  for (int r = 0; r < 32; r++)
    if (owner_[r]) occupied |= bit(r);
  RegMask free = mask & ~occupied;
  if (prefer >= 0 && (free & bit(prefer))) return static_cast<Reg>(prefer);
  if (free) {
    if (free & kGpr) {
      for (Reg r : kGprOrder)
        if (free & bit(r)) return r;
    }
    for (int r = 16; r < 32; r++)
      if (free & bit(r)) return static_cast<Reg>(r);
  }
  // Evict the value whose register was touched longest ago; constants and
  // other rematerialisable values go first since they cost no slot.
  int victim = -1;
  // The 2^32 added for values that need a slot outweighs the touch counter. A constant touched at
  // 900 scores 900, while a computed value touched at 5 scores 4294967301, so the constant is
  // evicted although it is the more recent.
  uint64_t best = UINT64_MAX;
  for (int r = 0; r < 32; r++) {
    if (!(mask & bit(r))) continue;
    uint64_t score = stamp_[r] + (isRemat(owner_[r]) ? 0 : (uint64_t{1} << 32));
    if (score < best) {
      best = score;
      victim = r;
    }
  }
  evict(static_cast<Reg>(victim));
  return static_cast<Reg>(victim);
}

// The reload emitted here runs after the current instruction and gives the code below the value in
// r again. Above this point the value no longer occupies the register and waits in its slot or
// home, or is produced anew.
void X64Assembler::evict(Reg r) {
  LirIns* v = owner_[r];
  if (!v) return;
  emitRestore(v, r);
  unassign(r);
}

void X64Assembler::evictAll(RegMask which) {
  for (int r = 0; r < 32; r++)
    if ((which & bit(r)) && owner_[r]) evict(static_cast<Reg>(r));
}

// Gives v a register from allow for the current instruction and locks it, so that finding the next
// operand cannot take it away. Locks last until assembleIns starts the next instruction. The
// preferred register is only a wish: it is used when free, mostly to avoid a copy into the result
// register.
Reg X64Assembler::findRegFor(LirIns* v, RegMask allow, int prefer) {
  // A call's result arrives in RAX or XMM0; living there saves a move.
  if (prefer < 0 && v->isCall()) prefer = v->resultKind() == LirKind::D ? XMM0 : RAX;
  Reservation& r = reserve(v);
  if (r.reg >= 0) {
    Reg current = static_cast<Reg>(r.reg);
    if (allow & bit(current)) {
      stamp_[current] = ++clock_;
      locked_ |= bit(current);
      return current;
    }
    // In a register this use cannot take: the value lives in a new register
    // up to here and is copied to the old one right after the instruction.
    Reg n = allocReg(allow, prefer);
    emitMove(v, current, n);
    unassign(current);
    assign(v, n);
    locked_ |= bit(n);
    return n;
  }
  if (current_ >= 0) {
    int loan = loanRegister(v, allow & ~locked_);
    if (loan < 0 && prefer >= 0 && (allow & ~locked_ & bit(prefer))) loan = resultLoan(v, static_cast<Reg>(prefer));
    if (loan >= 0) {
      assign(v, static_cast<Reg>(loan));
      locked_ |= bit(loan);
      return static_cast<Reg>(loan);
    }
  }
  Reg n = allocReg(allow, prefer);
  assign(v, n);
  locked_ |= bit(n);
  return n;
}

// For a commutative operation computed into rr: true when the operands are
// better taken the other way round, so that the one computed into rr is the
// one not held elsewhere (no copy into rr).
bool X64Assembler::preferSwap(LirIns* a, LirIns* b, Reg rr, RegMask allow) {
  if (a == b) return false;
  // Where each operand will be: its register, the loop register it can
  // borrow, or -1 (anywhere).
  auto where = [&](LirIns* v) -> int {
    if (res(v).reg >= 0) return res(v).reg;
    return current_ >= 0 ? loanRegister(v, allow) : -1;
  };
  int wa = where(a);
  int wb = where(b);
  // With rr = RAX, a in RCX and b in no register, the swap lets b be produced directly in RAX
  // while RCX is read as the other operand. Without it, a would have to be copied from RCX to RAX
  // first.
  return wb == rr || (wa >= 0 && wa != rr && wb < 0);
}

Reg X64Assembler::findFixedRegFor(LirIns* v, Reg want) {
  Reservation& r = reserve(v);
  if (r.reg == want) {
    locked_ |= bit(want);
    return want;
  }
  // The eviction comes first, so its reload of want runs last. The copy from want to the value's
  // old register, emitted next, runs before that reload and still reads the right value. Reversing
  // the two would copy the reloaded value instead.
  if (owner_[want]) evict(want);
  if (r.reg >= 0) {
    Reg current = static_cast<Reg>(r.reg);
    emitMove(v, current, want);
    unassign(current);
  }
  assign(v, want);
  locked_ |= bit(want);
  return want;
}

// For uses whose code is already emitted (call arguments, return values): a
// value that lives elsewhere is copied into `want` in front of that code and
// stays where it is.
void X64Assembler::setupFixedReg(LirIns* v, Reg want) {
  Reservation& r = reserve(v);
  if (r.reg == want) {
    locked_ |= bit(want);
    return;
  }
  // The register must be free already, since evicting here would put a reload between this copy
  // and the call or return. asmCall clears the caller-saved registers beforehand.
  if (owner_[want]) {
    fail(AssembleStatus::Unsupported);
    return;
  }
  // If one value is passed twice, the first argument makes it live in RDI, and the second then
  // copies RDI to RSI.
  if (r.reg >= 0) emitMove(v, want, static_cast<Reg>(r.reg));
  else assign(v, want);
  locked_ |= bit(want);
}

// Picks the register an instruction writes its result to and ends the result's live range. The
// register is free again on return, so an operand may share it; a caller that writes rr before
// reading an operand must keep that operand out of rr. The caller has to emit the code that fills
// rr.
Reg X64Assembler::prepareResultReg(LirIns* ins, RegMask allow) {
  Reservation& r = res(ins);
  Reg rr;
  if (r.reg >= 0 && (allow & bit(r.reg))) {
    rr = static_cast<Reg>(r.reg);
  } else {
    rr = allocReg(allow, -1);
    if (r.reg >= 0) {
      emitMove(ins, static_cast<Reg>(r.reg), rr);
      unassign(static_cast<Reg>(r.reg));
    }
  }
  // Emitted before the computation, so it runs right after it. Uses that reload the value from its
  // slot depend on this one store.
  if (r.slot && !isRemat(ins)) emitStoreSlot(ins, r.slot, rr);
  if (owner_[rr] == ins) unassign(rr);
  deactivate(ins);
  usedRegs_ |= bit(rr);
  return rr;
}

// ---------------------------------------------------------------------------
// Moving values.

void X64Assembler::emitRestore(LirIns* v, Reg r) {
  switch (v->op) {
    case Op::IMM16:
    case Op::IMM32:
      emitter_->movRI32(r, static_cast<uint32_t>(v->immI()));
      return;
    case Op::QIMM:
      emitter_->movRI(r, v->immBits());
      return;
    case Op::IMM64:
      // The pool is tried first. Zero is not put there, since XORPD makes it without memory.
      // Constants that did not fit in the pool pass through R11, whose load is emitted second and
      // so runs first.
      if (const uint8_t* at = poolAddress(v->immBits())) {
        emitter_->movsdRip(r, at);
      } else if (v->immBits() == 0) {
        emitter_->xorpd(r, r);
      } else {
        emitter_->movqToXmm(r, R11);
        emitter_->movRI(R11, v->immBits());
      }
      return;
    case Op::STACK_ALLOC:
      emitter_->lea(r, RBP, frameOffset_[v->index]);
      return;
    case Op::PARAM:
    case Op::QPARAM:
      emitter_->load(true, r, RBP, frameOffset_[v->index]);
      return;
    case Op::DPARAM:
      emitter_->movsdLoad(r, RBP, frameOffset_[v->index]);
      return;
    default:
      break;
  }
  // A value without a slot gets one here, which also tells its definition to store there.
  uint16_t slot = ensureSlot(v);
  if (r >= XMM0) emitter_->movsdLoad(r, RBP, slotOffset(slot));
  else emitter_->load(true, r, RBP, slotOffset(slot));
}

// Compares bit patterns, not numbers, so 0.0 and -0.0 stay distinct and a NaN finds itself.
// Returns null when the constant is not in the pool.
const uint8_t* X64Assembler::poolAddress(uint64_t bits) const {
  for (size_t k = 0; k < poolBits_.size(); k++)
    if (poolBits_[k] == bits) return poolStart_ + 8 * k;
  return nullptr;
}

// Integers are moved as full 64-bit registers whatever their kind, so an upper half is kept;
// CALL_HIGH, for one, needs the whole result of its call.
void X64Assembler::emitMove(const LirIns* v, Reg dst, Reg src) {
  if (dst == src) return;
  if (classOf(v) == kXmm) emitter_->movsdRR(dst, src);
  else emitter_->movRR(true, dst, src);
}

void X64Assembler::emitStoreSlot(const LirIns* v, uint16_t slot, Reg src) {
  if (classOf(v) == kXmm) emitter_->movsdStore(src, RBP, slotOffset(slot));
  else emitter_->store(true, src, RBP, slotOffset(slot));
}

// ---------------------------------------------------------------------------
// Conditions.

X64Assembler::CondPlan X64Assembler::prepareCondition(LirIns* c, RegMask exclude) {
  // Reserves the registers a condition reads and describes the test, but leaves the compare to
  // emitConditionCode. The split is needed because the caller must emit the instructions that
  // consume the flags in between. A register in exclude is one the caller writes before the test
  // runs, so no operand may live there.
  CondPlan plan;
  if (c->isIntImm()) {
    plan.kind = CondPlan::Const;
    plan.value = c->immI() != 0;
    return plan;
  }
  if (isFlagCond(c->op)) {
    LirIns* t = c->a;
    plan.kind = CondPlan::Flags;
    plan.cc = c->op == Op::OVERFLOW ? CC_O : CC_B;
    plan.wide = t->resultKind() == LirKind::Q;
    plan.arith = static_cast<Op>(static_cast<uint8_t>(t->op) & 0x7F);
    if (plan.arith != Op::NEG && t->b->isIntImm()) {
      plan.bImm = true;
      plan.k = t->b->immI();
      plan.ra = findRegFor(t->a, kGpr & ~exclude);
    } else if (plan.arith == Op::NEG) {
      plan.ra = findRegFor(t->a, kGpr & ~exclude);
    } else {
      // Both operands get a register here; when they are the same value one register serves for
      // both.
      plan.rb = findRegFor(t->b, kGpr & ~exclude);
      plan.ra = t->a == t->b ? plan.rb : findRegFor(t->a, kGpr & ~exclude);
    }
    return plan;
  }
  if (isDoubleComparison(c->op)) {
    plan.kind = CondPlan::DoubleCompare;
    Reg ra = findRegFor(c->a, kXmm & ~exclude);
    Reg rb = c->a == c->b ? ra : findRegFor(c->b, kXmm & ~exclude);
    // UCOMISD x, y sets CF for x < y and for unordered operands, so every
    // relation is phrased as "above" or "above or equal" to be false on NaN.
    switch (c->op) {
      // Equal and unordered operands both set ZF, and only the unordered case sets PF. Equality
      // thus needs two tests, and isDeq tells the users of the plan to add the parity check.
      case Op::DEQ: plan.isDeq = true; plan.cc = CC_E; plan.ra = ra; plan.rb = rb; break;
      // a < b is tested as b above a. For 1 < 2 the compare is 2 with 1, which is above; with a
      // NaN on either side the carry flag is set and the answer is false.
      case Op::DLT: plan.cc = CC_A; plan.ra = rb; plan.rb = ra; break;
      case Op::DGT: plan.cc = CC_A; plan.ra = ra; plan.rb = rb; break;
      case Op::DLE: plan.cc = CC_AE; plan.ra = rb; plan.rb = ra; break;
      default: plan.cc = CC_AE; plan.ra = ra; plan.rb = rb; break;  // DGE
    }
    return plan;
  }
  if (c->isComparison()) {
    plan.kind = CondPlan::Compare;
    plan.cc = intCond(c->op);
    plan.wide = static_cast<uint8_t>(c->op) >= 0x80;
    LirIns* b = c->b;
    if (b->isIntImm() || (plan.wide && b->isQuadImm() && fitsInt32(b->imm))) {
      plan.bImm = true;
      plan.k = static_cast<int32_t>(b->imm);
      plan.ra = findRegFor(c->a, kGpr & ~exclude);
    } else {
      plan.rb = findRegFor(b, kGpr & ~exclude);
      plan.ra = c->a == b ? plan.rb : findRegFor(c->a, kGpr & ~exclude);
    }
    return plan;
  }
  if (classOf(c) == kXmm) {
    fail(AssembleStatus::Malformed);
    return plan;
  }
  plan.cc = CC_NE;
  plan.wide = c->resultKind() == LirKind::Q;
  if (isMaskTest(c)) {
    plan.kind = CondPlan::TestImm;
    plan.k = static_cast<int32_t>(c->b->imm);
    plan.ra = findRegFor(c->a, kGpr & ~exclude);
    return plan;
  }
  plan.kind = CondPlan::Test;
  plan.ra = findRegFor(c, kGpr & ~exclude);
  return plan;
}

// Must come after the code that reads the flags has been emitted, so that the test runs just
// before it. A constant plan emits nothing; callers that can get one settle it themselves.
void X64Assembler::emitConditionCode(const CondPlan& plan) {
  switch (plan.kind) {
    case CondPlan::Const:
      return;
    case CondPlan::Compare:
      if (plan.bImm) emitter_->aluImm(AluOp::Cmp, plan.wide, plan.ra, plan.k);
      else emitter_->alu(AluOp::Cmp, plan.wide, plan.ra, plan.rb);
      return;
    case CondPlan::DoubleCompare:
      emitter_->ucomisd(plan.ra, plan.rb);
      return;
    case CondPlan::Test:
      emitter_->test(plan.wide, plan.ra, plan.ra);
      return;
    case CondPlan::TestImm:
      emitter_->testImm(plan.wide, plan.ra, plan.k);
      return;
    case CondPlan::Flags:
      // The arithmetic is repeated into R11 to produce its flags here.
      switch (plan.arith) {
        case Op::ADD:
          if (plan.bImm) emitter_->aluImm(AluOp::Add, plan.wide, R11, plan.k);
          else emitter_->alu(AluOp::Add, plan.wide, R11, plan.rb);
          break;
        case Op::SUB:
          if (plan.bImm) emitter_->aluImm(AluOp::Sub, plan.wide, R11, plan.k);
          else emitter_->alu(AluOp::Sub, plan.wide, R11, plan.rb);
          break;
        case Op::MUL:
          if (plan.bImm) emitter_->imulImm(plan.wide, R11, R11, plan.k);
          else emitter_->imul(plan.wide, R11, plan.rb);
          break;
        default:
          emitter_->neg(plan.wide, R11);
          break;
      }
      // Runs first although emitted last: R11 receives the left operand, then the operation above
      // overwrites R11 and sets the flags. The operand registers stay unchanged for their other
      // users.
      emitter_->movRR(true, R11, plan.ra);
      return;
  }
}

// ---------------------------------------------------------------------------
// The instructions.

void X64Assembler::asmRemat(LirIns* ins) {
  // Reached once the uses below have been handled. If the value still holds a register it is
  // loaded here; otherwise no code is needed, since the uses that lost it reload it themselves.
  Reservation& r = res(ins);
  // A borrowed loop constant is in its register already.
  if (r.reg >= 0 && !(pinned_ & bit(r.reg))) emitRestore(ins, static_cast<Reg>(r.reg));
  deactivate(ins);
}

void X64Assembler::asmArith(LirIns* ins) {
  Op base = static_cast<Op>(static_cast<uint8_t>(ins->op) & 0x7F);
  bool wide = ins->resultKind() == LirKind::Q;
  LirIns* a = ins->a;
  LirIns* b = ins->b;
  Reg rr = prepareResultReg(ins, kGpr);
  // The address of a stack area is a fixed distance from RBP, so the addition folds into one LEA.
  // An area at rbp - 72 plus 8 becomes rbp - 64, and the area's address needs no register.
  if (wide && base == Op::ADD && a->op == Op::STACK_ALLOC && b->isIntImm()) {
    emitter_->lea(rr, RBP, frameOffset_[a->index] + b->immI());
    return;
  }
  AluOp alu = base == Op::ADD ? AluOp::Add
              : base == Op::SUB ? AluOp::Sub
              : base == Op::AND ? AluOp::And
              : base == Op::OR ? AluOp::Or
                               : AluOp::Xor;
  bool bImm = b->isIntImm() || (wide && b->isQuadImm() && fitsInt32(b->imm));
  if (bImm) {
    int32_t k = static_cast<int32_t>(b->imm);
    Reg ra = findRegFor(a, kGpr, rr);
    // IMUL with an immediate has separate source and destination registers, so the copy the other
    // operations need is left out.
    if (base == Op::MUL) {
      emitter_->imulImm(wide, rr, ra, k);
      return;
    }
    emitter_->aluImm(alu, wide, rr, k);
    if (ra != rr) emitter_->movRR(true, rr, ra);
    return;
  }
  if (base != Op::SUB && preferSwap(a, b, rr, kGpr)) std::swap(a, b);
  // In running order ra is copied to rr and then rb is applied to it. The copy would destroy rb if
  // it shared rr, so rb is kept out of it, while ra is welcome there and then needs no copy.
  // Subtraction keeps its operand order.
  Reg rb = findRegFor(b, kGpr & ~bit(rr));
  Reg ra = a == b ? rb : findRegFor(a, kGpr, rr);
  if (base == Op::MUL) emitter_->imul(wide, rr, rb);
  else emitter_->alu(alu, wide, rr, rb);
  if (ra != rr) emitter_->movRR(true, rr, ra);
}

// Adds in 64 bits and sign-extends a 32-bit operand first, so an int offset of -8 moves an address
// back by eight bytes instead of forward by almost 4 GB.
void X64Assembler::asmAddrAdd(LirIns* ins) {
  LirIns* a = ins->a;
  LirIns* b = ins->b;
  Reg rr = prepareResultReg(ins, kGpr);
  auto extendInto = [&](LirIns* v, Reg dst, Reg src) {
    if (v->resultKind() != LirKind::Q) emitter_->movsxd(dst, src);
    else if (dst != src) emitter_->movRR(true, dst, src);
  };
  if (b->isIntImm() || (b->isQuadImm() && fitsInt32(b->imm))) {
    int32_t k = static_cast<int32_t>(b->imm);
    if (a->op == Op::STACK_ALLOC) {
      emitter_->lea(rr, RBP, frameOffset_[a->index] + k);
      return;
    }
    Reg ra = findRegFor(a, kGpr, rr);
    if (k != 0) emitter_->aluImm(AluOp::Add, true, rr, k);
    extendInto(a, rr, ra);
    return;
  }
  Reg rb = findRegFor(b, kGpr & ~bit(rr));
  Reg ra = a == b ? rb : findRegFor(a, kGpr, rr);
  // The offset is extended into R11 rather than in place, because its own register may still serve
  // other uses as a 32-bit value.
  if (b->resultKind() != LirKind::Q) {
    emitter_->alu(AluOp::Add, true, rr, R11);
    emitter_->movsxd(R11, rb);
  } else {
    emitter_->alu(AluOp::Add, true, rr, rb);
  }
  extendInto(a, rr, ra);
}

void X64Assembler::asmUnary(LirIns* ins) {
  Reg rr = prepareResultReg(ins, kGpr);
  Reg ra = findRegFor(ins->a, kGpr, rr);
  if (ins->op == Op::NEG) emitter_->neg(false, rr);
  else emitter_->notOp(false, rr);
  if (ra != rr) emitter_->movRR(true, rr, ra);
}

void X64Assembler::asmShift(LirIns* ins) {
  Op base = static_cast<Op>(static_cast<uint8_t>(ins->op) & 0x7F);
  bool wide = ins->resultKind() == LirKind::Q;
  ShiftOp sop = base == Op::SHL ? ShiftOp::Shl : base == Op::SAR ? ShiftOp::Sar : ShiftOp::Shr;
  LirIns* a = ins->a;
  LirIns* b = ins->b;
  if (b->isIntImm() || (b->isQuadImm() && fitsInt32(b->imm))) {
    Reg rr = prepareResultReg(ins, kGpr);
    Reg ra = findRegFor(a, kGpr, rr);
    // The count is masked as the processor does for a count in CL: a 32-bit shift by 33 shifts by
    // 1, a 64-bit one by 33.
    emitter_->shiftImm(sop, wide, rr, static_cast<uint8_t>(b->imm & (wide ? 63 : 31)));
    if (ra != rr) emitter_->movRR(true, rr, ra);
    return;
  }
  // A variable count must be in CL. The result stays out of RCX because the copy of the left
  // operand into rr runs before the shift and would overwrite the count.
  Reg rr = prepareResultReg(ins, kGpr & ~bit(RCX));
  findFixedRegFor(b, RCX);
  Reg ra = a == b ? RCX : findRegFor(a, kGpr & ~bit(RCX), rr);
  emitter_->shiftCl(sop, wide, rr);
  if (ra != rr) emitter_->movRR(true, rr, ra);
}

void X64Assembler::asmCondValue(LirIns* ins) {
  // Runs as test, set byte, zero-extend. The upper bits are cleared afterwards, since zeroing rr
  // beforehand could destroy an operand of the test that shares the register.
  Reg rr = prepareResultReg(ins, kGpr);
  CondPlan plan = prepareCondition(ins, 0);
  emitter_->movzxByte(rr, rr);
  // With a NaN, ZF and PF are both set: rr becomes 1, R11 becomes 0, and the AND gives 0.
  if (plan.isDeq) {
    emitter_->aluByte(AluOp::And, rr, R11);
    emitter_->setcc(CC_NP, R11);
    emitter_->setcc(CC_E, rr);
  } else {
    emitter_->setcc(plan.cc, rr);
  }
  emitConditionCode(plan);
}

// Runs as rr = false value, test, then a conditional move of the true value. Since rr is written
// before the test, both values and the condition's operands are kept out of it.
void X64Assembler::asmCmov(LirIns* ins) {
  bool wide = ins->op == Op::QCMOV;
  LirIns* t = ins->b->a;
  LirIns* f = ins->b->b;
  Reg rr = prepareResultReg(ins, kGpr);
  Reg rt = findRegFor(t, kGpr & ~bit(rr));
  Reg rf = f == t ? rt : findRegFor(f, kGpr & ~bit(rr));
  CondPlan plan = prepareCondition(ins->a, bit(rr));
  if (plan.kind == CondPlan::Const) {
    emitter_->movRR(true, rr, plan.value ? rt : rf);
    return;
  }
  // For unordered operands both moves fire: the first brings in the true value, the second, on
  // parity, puts the false value back.
  if (plan.isDeq) {
    emitter_->cmovcc(CC_P, wide, rr, rf);
    emitter_->cmovcc(CC_E, wide, rr, rt);
  } else {
    emitter_->cmovcc(plan.cc, wide, rr, rt);
  }
  emitConditionCode(plan);
  emitter_->movRR(true, rr, rf);
}

void X64Assembler::asmDcmov(LirIns* ins) {
  LirIns* t = ins->b->a;
  LirIns* f = ins->b->b;
  Reg rr = prepareResultReg(ins, kXmm);
  Reg rt = findRegFor(t, kXmm & ~bit(rr));
  Reg rf = f == t ? rt : findRegFor(f, kXmm & ~bit(rr));
  CondPlan plan = prepareCondition(ins->a, bit(rr));
  if (plan.kind == CondPlan::Const) {
    emitter_->movsdRR(rr, plan.value ? rt : rf);
    return;
  }
  // SSE2 has no conditional move, so a jump skips the copy of the true value. The cursor now
  // points at the code that follows this instruction, which is where the jump has to land.
  uint8_t* skip = emitter_->cursor();
  emitter_->movsdRR(rr, rt);
  if (plan.isDeq) {
    emitter_->jcc(CC_NE, skip);
    emitter_->jcc(CC_P, skip);
  } else {
    emitter_->jcc(negate(plan.cc), skip);
  }
  emitConditionCode(plan);
  emitter_->movsdRR(rr, rf);
}

void X64Assembler::asmLoad(LirIns* ins) {
  if (const LoopItem* item = loopItem(ins)) {
    asmLoopLoad(ins, *item);
    return;
  }
  bool dbl = ins->resultKind() == LirKind::D;
  Reg rr = prepareResultReg(ins, dbl ? kXmm : kGpr);
  LirIns* base = ins->a;
  Reg rb = RBP;
  int32_t disp = ins->disp;
  // A stack area is addressed straight from RBP: displacement 16 in an area at rbp - 72 reads rbp
  // - 56. Any other base may share the result register, since the load reads the address before it
  // writes.
  if (base->op == Op::STACK_ALLOC) disp += frameOffset_[base->index];
  else rb = findRegFor(base, kGpr);
  switch (ins->op) {
    case Op::LOAD: case Op::LOAD_CONST: emitter_->load(false, rr, rb, disp); break;
    case Op::QLOAD: case Op::QLOAD_CONST: emitter_->load(true, rr, rb, disp); break;
    case Op::LOAD_BYTE_CONST: emitter_->loadByte(rr, rb, disp); break;
    default: emitter_->movsdLoad(rr, rb, disp); break;
  }
}

void X64Assembler::asmStore(LirIns* ins) {
  if (accessItem_[ins->index] >= 0) {
    asmLoopStore(ins, accessItem_[ins->index]);
    return;
  }
  LirIns* v = ins->a;
  LirIns* base = ins->b;
  Op op = ins->op;
  bool store64 = op == Op::STORE64 || op == Op::STORE64_NEAR;
  bool wide = op == Op::QSTORE;
  int32_t disp = ins->disp;
  // Adjusts disp as a side effect, so it must be called once per store and before disp is used.
  auto baseReg = [&]() -> Reg {
    if (base->op == Op::STACK_ALLOC) {
      disp += frameOffset_[base->index];
      return RBP;
    }
    return findRegFor(base, kGpr);
  };
  if (!store64 && (v->isIntImm() || (wide && v->isQuadImm() && fitsInt32(v->imm)))) {
    Reg rb = baseReg();
    emitter_->storeImm(wide, rb, disp, static_cast<int32_t>(v->imm));
    return;
  }
  // A double constant is written as its 64 bits through R11, which costs neither an XMM register
  // nor a pool read.
  if (store64 && v->isDoubleImm()) {
    Reg rb = baseReg();
    emitter_->store(true, R11, rb, disp);
    emitter_->movRI(R11, v->immBits());
    return;
  }
  bool dblValue = classOf(v) == kXmm;
  if (dblValue && !store64) {
    fail(AssembleStatus::Malformed);
    return;
  }
  Reg rv = findRegFor(v, dblValue ? kXmm : kGpr);
  Reg rb = baseReg();
  if (dblValue) emitter_->movsdStore(rv, rb, disp);
  else emitter_->store(store64 || wide, rv, rb, disp);
}

void X64Assembler::asmRet(LirIns* ins) {
  // The return whose code lies directly in front of the epilogue falls into it; other returns need
  // the jump.
  if (emitter_->cursor() != epilogue_) emitter_->jmp(epilogue_);
  bool dbl = ins->op == Op::DRET;
  if ((classOf(ins->a) == kXmm) != dbl) {
    fail(AssembleStatus::Malformed);
    return;
  }
  setupFixedReg(ins->a, dbl ? XMM0 : RAX);
}

// Works from the end of the call sequence to its start. In running order: make room on the stack,
// store the stack arguments, fill the argument registers, call, drop the room, then put the result
// and the values that survived the call in place. Everything living in a caller-saved register
// must be moved or evicted before the arguments are set up.
void X64Assembler::asmCall(LirIns* ins) {
  const SupportCallInfo* ci = ins->callInfo;
  bool indirect = ins->op == Op::CALL_INDIRECT || ins->op == Op::QCALL_INDIRECT || ins->op == Op::DCALL_INDIRECT;
  bool dblResult = ins->resultKind() == LirKind::D;
  Reg retReg = dblResult ? XMM0 : RAX;

  // The result, then everything the call clobbers.
  Reservation& r = res(ins);
  int rr = -1;
  bool used = r.active;
  if (current_ >= 0) loopCallAfter(ins, used ? r.reg : -1);
  if (used && r.reg >= 0) {
    rr = r.reg;
    unassign(static_cast<Reg>(rr));
  }
  // Integer values live across the call move to free callee-saved registers
  // (a register move after the call instead of a store and a reload); the
  // rest are evicted. The result's own register is not a candidate: the
  // result is copied into it right after the call, before these moves.
  for (int reg = 0; reg < 16; reg++) {
    LirIns* v = owner_[reg];
    // A value that can be produced again is not worth a callee-saved register; it is evicted below
    // without taking a slot.
    if (!(kCallerSaved & bit(reg)) || !v || isRemat(v)) continue;
    for (Reg keep : kCalleeSaved) {
      if (owner_[keep] || keep == rr || (pinned_ & bit(keep))) continue;
      emitMove(v, static_cast<Reg>(reg), keep);
      unassign(static_cast<Reg>(reg));
      assign(v, keep);
      break;
    }
  }
  evictAll(kCallerSaved);
  // The store to the slot reads the return register directly, so the order of store and copy does
  // not matter. An unused result needs neither.
  if (used) {
    if (r.slot) emitStoreSlot(ins, r.slot, retReg);
    if (rr >= 0) emitMove(ins, static_cast<Reg>(rr), retReg);
    deactivate(ins);
  }

  // Classify the arguments.
  unsigned declared = ci->argCount();
  Reg argReg[32];
  int stackIndex[32];
  unsigned ints = 0, dbls = 0, stackArgs = 0;
  for (unsigned i = 0; i < declared; i++) {
    LirIns* v = ins->args[i];
    bool dbl = ci->arg(i) == ArgKind::Double;
    if (dbl != (classOf(v) == kXmm)) {
      fail(AssembleStatus::Malformed);
      return;
    }
    stackIndex[i] = -1;
    // Integers and doubles use separate counters: for (int, double, int) the registers are RDI,
    // XMM0 and RSI. What finds no register goes to the stack in argument order.
    if (dbl && dbls < 8) argReg[i] = static_cast<Reg>(XMM0 + dbls++);
    else if (!dbl && ints < 6) argReg[i] = kIntArgs[ints++];
    else stackIndex[i] = static_cast<int>(stackArgs++);
  }
  // System V wants RSP 16-byte aligned at a call. The frame itself keeps it so, and three stack
  // arguments, 24 bytes, are rounded to 32 to preserve it.
  int32_t stackBytes = static_cast<int32_t>((stackArgs * 8 + 15) & ~15u);

  if (stackBytes) emitter_->addRspImm(stackBytes);
  if (indirect) emitter_->callReg(R10);
  else emitter_->call(ci->address);

  // Register arguments, copied in front of the call.
  for (unsigned i = 0; i < declared; i++)
    if (stackIndex[i] < 0) setupFixedReg(ins->args[i], argReg[i]);
  // The address of an indirect call travels in R10, which carries none of the arguments and is not
  // preserved by the callee.
  if (indirect) setupFixedReg(ins->args[declared], R10);

  // Stack arguments, stored through R11 unless already in a register.
  for (unsigned i = 0; i < declared; i++) {
    if (stackIndex[i] < 0) continue;
    LirIns* v = ins->args[i];
    int32_t at = 8 * stackIndex[i];
    // These stores are emitted after the register arguments and so run before them. A value
    // without a register is not given one; it passes through R11.
    Reservation& vr = reserve(v);
    if (vr.reg >= 0) {
      Reg src = static_cast<Reg>(vr.reg);
      if (src >= XMM0) emitter_->movsdStore(src, RSP, at);
      else emitter_->store(true, src, RSP, at);
      continue;
    }
    emitter_->store(true, R11, RSP, at);
    // emitRestore would treat these two as XMM values, so their bits are loaded into the general
    // register R11 here instead.
    if (v->op == Op::IMM64) emitter_->movRI(R11, v->immBits());
    else if (v->op == Op::DPARAM) emitter_->load(true, R11, RBP, frameOffset_[v->index]);
    else if (isRemat(v)) emitRestore(v, R11);
    else emitter_->load(true, R11, RBP, slotOffset(ensureSlot(v)));
  }
  if (stackBytes) emitter_->subRspImm(stackBytes);
  if (current_ >= 0) loopCallBefore();
}

void X64Assembler::asmBranch(LirIns* ins) {
  uint32_t target = ins->target->index;
  // The target of a backward jump has not been emitted yet, so its address is unknown. The jump's
  // displacement field is noted in pending_ and filled in by asmLabel. A forward target has its
  // address already.
  bool backward = target < ins->index;
  if (backward) {
    // Values defined before the loop that the pass holds in registers are
    // used after it: they are reloaded after the jump, not at every
    // iteration.
    for (int r = 0; r < 32; r++) {
      LirIns* v = owner_[r];
      if (v && v->index < target && !(pinned_ & bit(r))) evict(static_cast<Reg>(r));
    }
    // Values the loop reads from outside get their slot now, before the pass enters the loop body.
    // Otherwise a value inside the loop could take that slot and overwrite what the next iteration
    // reads.
    for (LirIns* v : carried_[ins->index]) {
      reserve(v);
      ensureSlot(v);
    }
    // Values needed only after the loop must keep their slots as well, since the body runs between
    // their definition and that use.
    for (size_t k = 0; k < active_.size(); k++) {
      LirIns* v = active_[k];
      if (v->index < target && !isRemat(v)) ensureSlot(v);
    }
  }
  uint8_t* address = backward ? nullptr : labelAddress_[target];
  auto jump = [&](Cond cc, bool always) {
    uint8_t* field = always ? emitter_->jmp(address) : emitter_->jcc(cc, address);
    if (backward) pending_[target].push_back(field);
  };
  // An edge into or out of a loop moves its items: the jump goes through a
  // stub that does it (program order: stores, loads, JMP target).
  int from = regionAt_[ins->index];
  int to = regionAt_[target];
  bool edge = edgeNeedsCode(from, to);
  auto edgeJump = [&]() {
    jump(CC_E, true);
    emitEdgeCode(from, to);
  };
  if (ins->op == Op::JUMP) {
    edgeJump();
    return;
  }
  bool onTrue = ins->op == Op::JUMP_IF_TRUE;
  CondPlan plan = prepareCondition(ins->a, 0);
  // A constant condition becomes a plain jump or no code at all.
  if (plan.kind == CondPlan::Const) {
    if (plan.value == onTrue) edgeJump();
    return;
  }
  if (edge) {
    // Program order: the inverted test jumps past the stub.
    uint8_t* skip = emitter_->cursor();
    edgeJump();
    jumpPastStub(plan, onTrue, skip);
  } else if (plan.isDeq) {
    // Runs as test, jump on parity over the next jump, jump if equal. For unordered operands the
    // parity jump wins and the branch is not taken.
    if (onTrue) {
      uint8_t* skip = emitter_->cursor();
      jump(CC_E, false);
      emitter_->jcc(CC_P, skip);
    } else {
      // Not equal and unordered both take the branch, so each gets its own jump and, for a
      // backward target, its own pending entry.
      jump(CC_NE, false);
      jump(CC_P, false);
    }
  } else {
    jump(onTrue ? plan.cc : negate(plan.cc), false);
  }
  emitConditionCode(plan);
}

// The test that jumps past a stub just emitted (skip: the code after it),
// so that the stub runs exactly when the condition is onTrue. An unordered
// double equality (parity set) counts as not equal.
void X64Assembler::jumpPastStub(const CondPlan& plan, bool onTrue, uint8_t* skip) {
  if (plan.isDeq) {
    if (onTrue) {
      emitter_->jcc(CC_NE, skip);
      emitter_->jcc(CC_P, skip);
    } else {
      // The stub has to run for unordered operands too, although ZF is set for them. The parity
      // jump runs first and goes straight to the start of the stub, past the equality jump that
      // would skip it.
      uint8_t* stub = emitter_->cursor();
      emitter_->jcc(CC_E, skip);
      emitter_->jcc(CC_P, stub);
    }
  } else {
    emitter_->jcc(onTrue ? negate(plan.cc) : plan.cc, skip);
  }
}

// Empties the registers: below a label, values are expected in their slots or homes, or are
// produced again. Jumps from different places can therefore meet here without agreeing on register
// contents. Jumps that were waiting for this address are patched.
void X64Assembler::asmLabel(LirIns* ins) {
  for (int r = 0; r < 32; r++) {
    if (!owner_[r]) continue;
    // Inside a loop its constants stay in their registers; no borrowed
    // word value reaches a label.
    if (pinned_ & bit(r)) {
      if (owner_[r]->op != Op::IMM64) fail(AssembleStatus::Unsupported);
      unassign(static_cast<Reg>(r));
      continue;
    }
    evict(static_cast<Reg>(r));
  }
  uint8_t* here = emitter_->cursor();
  labelAddress_[ins->index] = here;
  for (uint8_t* field : pending_[ins->index]) emitter_->patchRel32(field, here);
  pending_[ins->index].clear();
  if (current_ >= 0 && regions_[current_].head == ins->index) leaveLoop(ins);
}

// With an exit routine, the exit number is its first argument and whatever it leaves in RAX is
// returned. Without one, the number itself is the return value.
void X64Assembler::asmExitStub(uint32_t number) {
  emitter_->jmp(epilogue_);
  if (options_.exitRoutine) {
    emitter_->call(options_.exitRoutine);
    emitter_->movRI32(RDI, number);
  } else {
    emitter_->movRI32(RAX, number);
  }
}

void X64Assembler::asmExit(LirIns* ins) {
  uint32_t number = exitNumber_[ins->index];
  if (ins->op == Op::EXIT) {
    asmExitStub(number);
    return;
  }
  bool onTrue = ins->op == Op::EXIT_IF_TRUE;
  CondPlan plan = prepareCondition(ins->a, 0);
  if (plan.kind == CondPlan::Const) {
    if (plan.value == onTrue) asmExitStub(number);
    return;
  }
  // The stub is emitted before the test, and this address behind it is where execution continues
  // when the exit is not taken.
  uint8_t* skip = emitter_->cursor();
  asmExitStub(number);
  jumpPastStub(plan, onTrue, skip);
  emitConditionCode(plan);
}

void X64Assembler::asmDouble(LirIns* ins) {
  Reg rr = prepareResultReg(ins, kXmm);
  LirIns* a = ins->a;
  // Negation flips bit 63, which also turns 0.0 into -0.0; subtracting from zero would not. The
  // mask is built in R11 and moved to XMM15 before the XOR.
  if (ins->op == Op::DNEG) {
    Reg ra = findRegFor(a, kXmm, rr);
    emitter_->xorpd(rr, XMM15);
    emitter_->movqToXmm(XMM15, R11);
    emitter_->movRI(R11, uint64_t{1} << 63);
    if (ra != rr) emitter_->movsdRR(rr, ra);
    return;
  }
  LirIns* b = ins->b;
  SseOp op = ins->op == Op::DADD ? SseOp::Add
             : ins->op == Op::DSUB ? SseOp::Sub
             : ins->op == Op::DMUL ? SseOp::Mul
                                   : SseOp::Div;
  if ((op == SseOp::Add || op == SseOp::Mul) && preferSwap(a, b, rr, kXmm)) std::swap(a, b);
  Reg rb = findRegFor(b, kXmm & ~bit(rr));
  Reg ra = a == b ? rb : findRegFor(a, kXmm, rr);
  emitter_->sse(op, rr, rb);
  if (ra != rr) emitter_->movsdRR(rr, ra);
}

void X64Assembler::asmConvert(LirIns* ins) {
  LirIns* a = ins->a;
  switch (ins->op) {
    case Op::INT_TO_DOUBLE: {
      Reg rr = prepareResultReg(ins, kXmm);
      Reg ra = findRegFor(a, kGpr);
      emitter_->cvtsi2sd(false, rr, ra);
      // CVTSI2SD leaves the upper half of its destination unchanged and so depends on its old
      // content. Clearing the register first, which runs before the conversion, removes that
      // dependency.
      emitter_->xorpd(rr, rr);
      return;
    }
    case Op::UINT_TO_DOUBLE: {
      Reg rr = prepareResultReg(ins, kXmm);
      Reg ra = findRegFor(a, kGpr);
      // The value is zero-extended into R11 and converted as a signed 64-bit number, so 0xFFFFFFFF
      // becomes 4294967295.0 and not -1.0.
      emitter_->cvtsi2sd(true, rr, R11);
      emitter_->movRR(false, R11, ra);
      emitter_->xorpd(rr, rr);
      return;
    }
    case Op::LOW_HALF:
    case Op::HIGH_HALF: {
      Reg rr = prepareResultReg(ins, kGpr);
      Reg ra = findRegFor(a, kXmm);
      // The move brings over all 64 bits. For the high half they are shifted down by 32; for the
      // low half the upper bits remain and 32-bit users do not read them.
      if (ins->op == Op::HIGH_HALF) emitter_->shiftImm(ShiftOp::Shr, true, rr, 32);
      emitter_->movqFromXmm(rr, ra);
      return;
    }
    case Op::JOIN: {
      Reg rr = prepareResultReg(ins, kXmm);
      Reg lo = findRegFor(a, kGpr);
      Reg hi = ins->b == a ? lo : findRegFor(ins->b, kGpr);
      // PUNPCKLDQ interleaves the low 32-bit words of both registers, which leaves lo in bits 0 to
      // 31 and hi in bits 32 to 63.
      emitter_->punpckldq(rr, XMM15);
      emitter_->movdToXmm(XMM15, hi);
      emitter_->movdToXmm(rr, lo);
      return;
    }
    case Op::I2Q: {
      Reg rr = prepareResultReg(ins, kGpr);
      Reg ra = findRegFor(a, kGpr, rr);
      emitter_->movsxd(rr, ra);
      return;
    }
    default: {  // Q2I, UI2Q: a 32-bit move clears the upper half
      Reg rr = prepareResultReg(ins, kGpr);
      Reg ra = findRegFor(a, kGpr, rr);
      emitter_->movRR(false, rr, ra);
      return;
    }
  }
}

void X64Assembler::assembleIns(LirIns* ins) {
  locked_ = 0;
  Op op = ins->op;
  // Uses come before definitions in this pass, so an instruction that is not active here has no
  // reader. Without an effect of its own it is dropped, and its operands are not reserved, which
  // can drop them too.
  if (!lirHasFlag(op, lirflags::kEffect) && !res(ins).active) return;
  // A pure routine changes nothing: a call whose result is not used is
  // left out.
  if ((op == Op::CALL || op == Op::QCALL || op == Op::DCALL) && ins->callInfo && ins->callInfo->pure &&
      !res(ins).active)
    return;
  switch (op) {
    case Op::IMM16: case Op::IMM32: case Op::QIMM: case Op::IMM64: case Op::STACK_ALLOC:
    case Op::PARAM: case Op::QPARAM: case Op::DPARAM:
      asmRemat(ins);
      break;
    case Op::ADD: case Op::SUB: case Op::MUL: case Op::AND: case Op::OR: case Op::XOR:
    case Op::QADD: case Op::QSUB: case Op::QMUL: case Op::QAND: case Op::QOR: case Op::QXOR:
      asmArith(ins);
      break;
    case Op::ADDR_ADD: asmAddrAdd(ins); break;
    case Op::NEG: case Op::NOT: asmUnary(ins); break;
    case Op::SHL: case Op::SAR: case Op::SHR: case Op::QSHL: case Op::QSAR: case Op::QSHR:
      asmShift(ins);
      break;
    case Op::CMOV: case Op::QCMOV: asmCmov(ins); break;
    case Op::DCMOV: asmDcmov(ins); break;
    case Op::LOAD: case Op::LOAD_CONST: case Op::QLOAD: case Op::QLOAD_CONST: case Op::LOAD_BYTE_CONST:
    case Op::LOAD64: case Op::LOAD64_CONST:
      asmLoad(ins);
      break;
    case Op::STORE: case Op::STORE_NEAR: case Op::QSTORE: case Op::STORE64: case Op::STORE64_NEAR:
      asmStore(ins);
      break;
    case Op::RET: case Op::QRET: case Op::DRET: asmRet(ins); break;
    case Op::LIVE:
      // Emits no code: it keeps the value in its slot from its definition up to this point, even
      // if nothing reads it later.
      reserve(ins->a);
      if (!isRemat(ins->a)) ensureSlot(ins->a);
      break;
    case Op::CALL: case Op::QCALL: case Op::DCALL:
    case Op::CALL_INDIRECT: case Op::QCALL_INDIRECT: case Op::DCALL_INDIRECT:
      asmCall(ins);
      break;
    case Op::JUMP: case Op::JUMP_IF_TRUE: case Op::JUMP_IF_FALSE: asmBranch(ins); break;
    case Op::LABEL: asmLabel(ins); break;
    case Op::LOOP:
      // Jumps to the start of the body, behind the prologue, so the existing frame is used again.
      // That address is known only at the end of the pass, so the jump is patched in assemble.
      loopPatches_.push_back(emitter_->jmp(nullptr));
      emitEdgeCode(current_, -1);
      break;
    case Op::EXIT: case Op::EXIT_IF_TRUE: case Op::EXIT_IF_FALSE: asmExit(ins); break;
    case Op::CALL_HIGH: {
      Reg rr = prepareResultReg(ins, kGpr);
      Reg rc = findRegFor(ins->a, kGpr, rr);
      emitter_->shiftImm(ShiftOp::Shr, true, rr, 32);
      if (rc != rr) emitter_->movRR(true, rr, rc);
      break;
    }
    case Op::DNEG: case Op::DADD: case Op::DSUB: case Op::DMUL: case Op::DDIV: asmDouble(ins); break;
    case Op::INT_TO_DOUBLE: case Op::UINT_TO_DOUBLE: case Op::LOW_HALF: case Op::HIGH_HALF: case Op::JOIN:
    case Op::Q2I: case Op::I2Q: case Op::UI2Q:
      asmConvert(ins);
      break;
    case Op::PAIR:
      break;
    default:
      if (ins->isComparison()) asmCondValue(ins);
      else fail(AssembleStatus::Unsupported);
      break;
  }
}

// ---------------------------------------------------------------------------
// Prologue, epilogue and the whole pass.

void X64Assembler::emitPrologue() {
  // Program order: push rbp; mov rbp, rsp; sub rsp, frame; save the
  // callee-saved registers in use; store register arguments to their homes.
  size_t n = buffer_->size();
  // Can run only after the body, when usedRegs_ and maxSlot_ are final. The homes are emitted
  // first and so are stored last, directly before the body, which is free to overwrite the
  // argument registers.
  for (size_t i = 0; i < n; i++) {
    LirIns* ins = buffer_->at(i);
    if (!res_[i].used) continue;  // a parameter nothing reads needs no home
    if (ins->op == Op::DPARAM) emitter_->movsdStore(static_cast<Reg>(XMM0 + ins->disp), RBP, frameOffset_[i]);
    else if ((ins->op == Op::PARAM || ins->op == Op::QPARAM) && ins->disp < 6)
      emitter_->store(true, kIntArgs[ins->disp], RBP, frameOffset_[i]);
  }
  for (int k = 0; k < 5; k++)
    if (usedRegs_ & bit(kCalleeSaved[k])) emitter_->store(true, kCalleeSaved[k], RBP, -8 * (k + 1));
  // After the push RSP is 16-byte aligned, and rounding the frame keeps it so for calls. With 56
  // fixed bytes and three slots, 80 bytes are needed and 80 reserved; a fourth slot raises that to
  // 96.
  int32_t frame = (fixedBytes_ + 8 * maxSlot_ + 15) & ~15;
  if (frame) emitter_->subRspImm(frame);
  emitter_->movRbpRsp();
  emitter_->push(RBP);
}

// Written forward into the space reserved at the top of the first page, since returns and exits
// already jump to its start. The offsets must match the saves in emitPrologue. A reload of RBX
// from rbp - 8 is encoded as 48 8B 5D F8; R12 to R15 need the extra REX bit. LEAVE drops the frame
// whatever its size.
void X64Assembler::writeEpilogue() {
  uint8_t* p = epilogue_;
  for (int k = 0; k < 5; k++) {
    Reg r = kCalleeSaved[k];
    if (!(usedRegs_ & bit(r))) continue;
    *p++ = static_cast<uint8_t>(0x48 | ((r & 8) ? 4 : 0));
    *p++ = 0x8B;
    *p++ = static_cast<uint8_t>(0x40 | ((r & 7) << 3) | 5);
    *p++ = static_cast<uint8_t>(-8 * (k + 1));
  }
  *p++ = 0xC9;  // leave
  *p++ = 0xC3;  // ret
}

// Compiles one buffer. On success out describes the code and its pages; on failure it stays empty,
// new pages are released and a reopened page becomes executable again. The steps depend on each
// other: scan, reserve epilogue and pool, body, prologue and epilogue, then page protection.
AssembleStatus X64Assembler::assemble(const LirBuffer& buffer, CompiledCode& out) {
  out = CompiledCode{};
  buffer_ = &buffer;
  status_ = AssembleStatus::Ok;
  active_.clear();
  loopPatches_.clear();
  slotUsed_.assign(kMaxSlots + 1, false);
  std::memset(owner_, 0, sizeof owner_);
  std::memset(stamp_, 0, sizeof stamp_);
  clock_ = 0;
  usedRegs_ = 0;
  maxSlot_ = 0;
  poolBits_.clear();
  if (!prescan()) {
    fail(AssembleStatus::Malformed);
    return status_;
  }

  // Continue in the free space of the last compilation's page when there is
  // one; it is writable only until this compilation ends.
  CodeAllocator::Tail tail = code_.tail();
  bool reopened = tail.page && code_.makeWritable(tail.page);
  X64Emitter emitter(code_);
  emitter_ = &emitter;
  // Double constants lie in a pool after the epilogue, in the area the
  // emitter keeps at the top of the first page, read RIP-relative.
  std::vector<uint64_t> pool;
  for (size_t i = 0; i < buffer.size() && pool.size() < kMaxPoolConstants; i++) {
    const LirIns* ins = buffer.at(i);
    if (dead_[i] || ins->op != Op::IMM64 || ins->immBits() == 0) continue;
    // Equal constants share one pool entry, compared by their bits.
    if (std::find(pool.begin(), pool.end(), ins->immBits()) == pool.end()) pool.push_back(ins->immBits());
  }
  // The extra 8 bytes leave room to align the pool. Three constants reserve 32 + 8 + 24 = 64
  // bytes.
  epilogue_ = emitter.begin(kEpilogueBytes + (pool.empty() ? 0 : 8 + 8 * pool.size()), reopened ? tail.page : nullptr,
                            tail.low);
  // The emitter may have turned the offered page down. It is then made executable again at once,
  // before the check for failure, because the cleanup below handles only pages the emitter holds.
  if (reopened && !emitter.sharesFirstPage()) {
    code_.makeExecutable(tail.page);
    reopened = false;
  }
  if (!epilogue_) {
    emitter_ = nullptr;
    return AssembleStatus::OutOfCodeMemory;
  }
  poolBits_ = std::move(pool);
  poolStart_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(epilogue_) + kEpilogueBytes + 7) & ~uintptr_t{7});
  if (!poolBits_.empty()) std::memcpy(poolStart_, poolBits_.data(), 8 * poolBits_.size());

  try {
    for (size_t i = buffer.size(); i-- > 0;) {
      if (dead_[i]) continue;
      pos_ = static_cast<uint32_t>(i);
      if (regionAt_[i] >= 0 && regions_[regionAt_[i]].end == i) enterLoop(regionAt_[i]);
      assembleIns(buffer.at(i));
      // Stopping at the first failure matters because the helpers return placeholder registers and
      // slots after calling fail.
      if (status_ != AssembleStatus::Ok || emitter.failed()) break;
    }
    if (status_ == AssembleStatus::Ok && !emitter.failed()) {
      // At the top of the body every live range must have ended at its definition. A value still
      // active was used but its definition was not assembled, for example because it lies in an
      // unreachable stretch.
      if (!active_.empty()) fail(AssembleStatus::Malformed);
      for (int r = 0; r < 32; r++)
        if (owner_[r]) fail(AssembleStatus::Malformed);
    }
    if (status_ == AssembleStatus::Ok && !emitter.failed()) {
      // Taken before the prologue is emitted, so that LOOP jumps do not push a second frame.
      bodyStart_ = emitter.cursor();
      for (uint8_t* field : loopPatches_) emitter.patchRel32(field, bodyStart_);
      emitPrologue();
      writeEpilogue();
    }
  } catch (const std::bad_alloc&) {
    // The bookkeeping could not grow: give up like any other failure, so
    // that the shared page is made executable again below.
    fail(AssembleStatus::OutOfCodeMemory);
  }
  if (status_ == AssembleStatus::Ok && emitter.failed()) status_ = AssembleStatus::OutOfCodeMemory;
  if (status_ == AssembleStatus::Ok) {
    for (uint8_t* page : emitter.pages()) {
      if (!code_.makeExecutable(page)) status_ = AssembleStatus::ProtectFailed;
    }
  }
  const std::vector<uint8_t*>& pages = emitter.pages();
  if (status_ != AssembleStatus::Ok) {
    for (size_t k = 0; k < pages.size(); k++) {
      // The shared page holds working code of an earlier compilation, so it is made executable
      // again rather than released.
      if (k == 0 && emitter.sharesFirstPage()) code_.makeExecutable(pages[0]);
      else code_.releasePage(pages[k]);
    }
    emitter_ = nullptr;
    return status_;
  }
  // The prologue was emitted last, so the cursor points at its first byte.
  out.entry = emitter.cursor();
  out.pages = pages;
  out.sharesFirstPage = emitter.sharesFirstPage();
  out.codeBytes = emitter.bytesEmitted();
  for (const LoopRegion& loop : regions_) out.loopItems += static_cast<unsigned>(loop.items.size());
  // The free space below the entry in the last page is offered to the next compilation.
  code_.setTail(pages.back(), emitter.cursor());
  emitter_ = nullptr;
  return AssembleStatus::Ok;
}

}  // namespace korvex
