// Loop registers: frame words and double constants that live in one register
// through an innermost loop.
//
// The generator keeps every local in its frame word at each label, so a
// loop-carried value would go through memory at every back edge. For each
// innermost loop (its first label to its last backward jump) the assembler
// picks the words of private frame areas the loop accesses, and the double
// constants it uses, and gives each a register of its own for the whole loop.
// Inside the loop that register, not the word, is where the value is:
//
//  - a load of the word is a move from the register (none when the loaded
//    value can borrow the register, see below); a store is a move into it;
//  - every edge into the loop from outside (the fall-in before its first
//    label, jumps to any of its labels) loads the registers from memory or
//    materialises the constants;
//  - every edge out of it (falling out after the last jump, jumps to labels
//    outside) stores the words the loop writes;
//  - a call stores those words before it and reloads the registers after it
//    when the register is caller-saved (doubles) or the area's address is
//    handed to routines (the callee may read or write the word).
//
// A frame area is private when its address is only used as the base of
// plain loads and stores (directly or through a constant offset), compared,
// or passed to calls; any other use (stored, added to a variable, selected)
// leaves all its words in memory. Words accessed in two sizes or kinds, or
// overlapping another accessed word, stay in memory too.
//
// Borrowing: a loaded value lives in the item's register instead of a copy
// when nothing between the load and the value's use writes the word, crosses
// a label or a call that reloads the register; a value stored to the word is
// computed straight into the register when nothing between its definition
// and the store reads or writes the word, jumps, or is a label or a syncing
// call. Constants are borrowed freely: their register never holds anything
// else inside the loop. Constants get registers only in loops without calls,
// where nothing has to reload them.
#include <algorithm>

#include "jit/X64Assembler.h"
#include "jit/X64AssemblerRules.h"

namespace korvex {

namespace {

using Op = LirOpcode;
using x64rules::bit;
using x64rules::isPlainLoad;
using x64rules::isPlainStore;

// Registers loop items take: general ones that no instruction demands by
// name (calls want the argument registers, shifts RCX, results RAX), the
// callee-saved ones first when the loop calls, and XMM8-14 for doubles.
constexpr Reg kItemGprNoCalls[6] = {R8, R9, R10, R12, R13, R14};
constexpr Reg kItemGprCalls[5] = {R12, R13, R14, R15, RBX};
constexpr Reg kItemXmm[7] = {XMM8, XMM9, XMM10, XMM11, XMM12, XMM13, XMM14};

// How far a borrow looks for a disturbance; longer ranges just copy.
constexpr uint32_t kBorrowScan = 512;

enum AreaUse : uint8_t { Private, PassedToCalls, Shared };

bool immOperand(const LirIns* v, int32_t* k) {
  if (v->isIntImm() || (v->isQuadImm() && v->imm >= INT32_MIN && v->imm <= INT32_MAX)) {
    *k = static_cast<int32_t>(v->imm);
    return true;
  }
  return false;
}

}  // namespace

void X64Assembler::planLoops() {
  size_t n = buffer_->size();
  regions_.clear();
  regionAt_.assign(n, -1);
  accessItem_.assign(n, -1);
  current_ = -1;
  pinned_ = 0;

  // Which areas may keep words in registers, and the constant-offset
  // addresses derived from them.
  std::vector<uint8_t> areaUse(n, Private);
  std::vector<int32_t> derivedArea(n, -1);
  std::vector<int32_t> derivedOffset(n, 0);
  auto areaOf = [&](const LirIns* v, int32_t* offset) -> int32_t {
    if (v->op == Op::STACK_ALLOC) {
      *offset = 0;
      return static_cast<int32_t>(v->index);
    }
    *offset = derivedOffset[v->index];
    return derivedArea[v->index];
  };
  auto share = [&](LirIns* v) {
    int32_t offset;
    int32_t area = areaOf(v, &offset);
    if (area >= 0) areaUse[area] = Shared;
  };
  bool anyArea = false;
  for (size_t i = 0; i < n; i++) {
    LirIns* ins = buffer_->at(i);
    if (dead_[i]) continue;
    Op op = ins->op;
    if (op == Op::STACK_ALLOC) anyArea = true;
    LirIns* base = isPlainLoad(op) ? ins->a : isPlainStore(op) ? ins->b : nullptr;
    if (base) {
      if (isPlainStore(op)) share(ins->a);
      int32_t offset;
      int32_t area = areaOf(base, &offset);
      int64_t at = int64_t{offset} + ins->disp;
      // An access outside its area could reach another one's words.
      if (area >= 0 && (at < 0 || at + x64rules::accessBytes(op) > buffer_->at(area)->disp)) return;
      continue;
    }
    if ((op == Op::ADDR_ADD || op == Op::QADD) && ins->a->op == Op::STACK_ALLOC) {
      int32_t k;
      if (immOperand(ins->b, &k)) {
        derivedArea[i] = static_cast<int32_t>(ins->a->index);
        derivedOffset[i] = k;
        continue;
      }
    }
    if (ins->isComparison()) continue;
    if (ins->isCall()) {
      for (unsigned k = 0; k < ins->argc; k++) {
        int32_t offset;
        int32_t area = areaOf(ins->args[k], &offset);
        if (area >= 0 && areaUse[area] == Private) areaUse[area] = PassedToCalls;
      }
      continue;
    }
    x64rules::forEachOperand(ins, share);
  }
  if (!anyArea) return;

  // Loops: each label's last backward jump; the smallest first, so that an
  // inner loop wins over the loops around it.
  std::vector<uint32_t> endOf(n, 0);
  for (size_t j = 0; j < n; j++) {
    LirIns* ins = buffer_->at(j);
    if (dead_[j] || !lirHasFlag(ins->op, lirflags::kBranch) || ins->target->index > j) continue;
    endOf[ins->target->index] = static_cast<uint32_t>(j);
  }
  std::vector<LoopRegion> loops;
  for (size_t h = 0; h < n; h++)
    if (endOf[h] > h) loops.push_back(LoopRegion{static_cast<uint32_t>(h), endOf[h], 0, {}});
  std::stable_sort(loops.begin(), loops.end(),
                   [](const LoopRegion& x, const LoopRegion& y) { return x.end - x.head < y.end - y.head; });

  for (LoopRegion& loop : loops) {
    bool overlaps = false;
    for (const LoopRegion& other : regions_)
      overlaps = overlaps || !(loop.end < other.head || loop.head > other.end);
    if (overlaps) continue;

    // The words the loop accesses and the constants it uses.
    struct Word {
      int32_t area;
      int32_t offset;
      uint8_t size;
      bool xmm;
      bool bad = false;
      bool stored = false;
      uint32_t uses = 0;
    };
    std::vector<Word> words;
    std::vector<LoopItem> constants;
    bool calls = false;
    for (uint32_t i = loop.head; i <= loop.end; i++) {
      if (dead_[i]) continue;
      LirIns* ins = buffer_->at(i);
      Op op = ins->op;
      calls = calls || ins->isCall();
      if (!isPlainStore(op)) {
        x64rules::forEachOperand(ins, [&](LirIns* v) {
          if (v->op != Op::IMM64) return;
          for (LoopItem& c : constants)
            if (c.bits == v->immBits()) {
              c.uses++;
              return;
            }
          LoopItem c;
          c.xmm = true;
          c.bits = v->immBits();
          c.uses = 1;
          constants.push_back(c);
        });
      }
      LirIns* base = isPlainLoad(op) ? ins->a : isPlainStore(op) ? ins->b : nullptr;
      if (!base) continue;
      int32_t offset;
      int32_t area = areaOf(base, &offset);
      if (area < 0 || areaUse[area] == Shared) continue;
      offset += ins->disp;
      uint8_t size = static_cast<uint8_t>(x64rules::accessBytes(op));
      bool xmm = op == Op::LOAD64 || (isPlainStore(op) && ins->a->resultKind() == LirKind::D);
      Word* word = nullptr;
      for (Word& w : words)
        if (w.area == area && w.offset == offset) word = &w;
      if (!word) {
        words.push_back(Word{area, offset, size, xmm});
        word = &words.back();
      }
      if (word->size != size || word->xmm != xmm) {
        // Accessed in two sizes: in memory, and as wide as its widest
        // access for the overlap test below.
        word->bad = true;
        word->size = std::max(word->size, size);
      }
      word->stored = word->stored || isPlainStore(op);
      word->uses++;
    }
    for (Word& a : words)
      for (Word& b : words)
        if (&a != &b && a.area == b.area && a.offset < b.offset + b.size && b.offset < a.offset + a.size)
          a.bad = b.bad = true;

    // The most used words and constants get the registers.
    std::vector<LoopItem> candidates;
    if (!calls) candidates = constants;
    for (const Word& w : words) {
      if (w.bad) continue;
      LoopItem item;
      item.area = buffer_->at(static_cast<size_t>(w.area));
      item.offset = w.offset;
      item.size = w.size;
      item.xmm = w.xmm;
      item.stored = w.stored;
      item.uses = w.uses;
      item.sync = calls && (w.xmm || areaUse[w.area] == PassedToCalls);
      candidates.push_back(item);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LoopItem& x, const LoopItem& y) { return x.uses > y.uses; });
    const Reg* gprPool = calls ? kItemGprCalls : kItemGprNoCalls;
    size_t gprCount = calls ? std::size(kItemGprCalls) : std::size(kItemGprNoCalls);
    size_t gprs = 0, xmms = 0;
    for (LoopItem& item : candidates) {
      if (item.xmm ? xmms == std::size(kItemXmm) : gprs == gprCount) continue;
      item.reg = item.xmm ? kItemXmm[xmms++] : gprPool[gprs++];
      loop.regs |= bit(item.reg);
      loop.items.push_back(item);
    }
    if (loop.items.empty()) continue;

    int32_t index = static_cast<int32_t>(regions_.size());
    for (uint32_t i = loop.head; i <= loop.end; i++) {
      regionAt_[i] = index;
      LirIns* ins = buffer_->at(i);
      if (dead_[i]) continue;
      LirIns* base = isPlainLoad(ins->op) ? ins->a : isPlainStore(ins->op) ? ins->b : nullptr;
      if (!base) continue;
      int32_t offset;
      int32_t area = areaOf(base, &offset);
      if (area < 0) continue;
      offset += ins->disp;
      for (size_t k = 0; k < loop.items.size(); k++)
        if (loop.items[k].area == buffer_->at(static_cast<size_t>(area)) && loop.items[k].offset == offset)
          accessItem_[i] = static_cast<int32_t>(k);
    }
    regions_.push_back(std::move(loop));
  }
}

// ---------------------------------------------------------------------------
// Moving items between their registers and memory.

void X64Assembler::emitItemLoad(const LoopItem& item) {
  if (!item.area) {
    if (const uint8_t* at = poolAddress(item.bits)) {
      emitter_->movsdRip(item.reg, at);
    } else if (item.bits == 0) {
      emitter_->xorpd(item.reg, item.reg);
    } else {
      emitter_->movqToXmm(item.reg, R11);
      emitter_->movRI(R11, item.bits);
    }
    return;
  }
  int32_t at = frameOffset_[item.area->index] + item.offset;
  if (item.xmm) emitter_->movsdLoad(item.reg, RBP, at);
  else emitter_->load(item.size == 8, item.reg, RBP, at);
}

void X64Assembler::emitItemStore(const LoopItem& item) {
  int32_t at = frameOffset_[item.area->index] + item.offset;
  if (item.xmm) emitter_->movsdStore(item.reg, RBP, at);
  else emitter_->store(item.size == 8, item.reg, RBP, at);
}

// An edge from loop `from` (or -1) to a label in loop `to` (or -1).
bool X64Assembler::edgeNeedsCode(int from, int to) const {
  if (from == to) return false;
  if (to >= 0) return true;
  for (const LoopItem& item : regions_[from].items)
    if (item.stored) return true;
  return false;
}

// Program order: the words the left loop wrote go to memory, then the
// registers of the loop entered are loaded (both loops may use a register).
void X64Assembler::emitEdgeCode(int from, int to) {
  if (from == to) return;
  if (to >= 0)
    for (const LoopItem& item : regions_[to].items) emitItemLoad(item);
  if (from >= 0)
    for (const LoopItem& item : regions_[from].items)
      if (item.stored) emitItemStore(item);
}

// The pass reaches the loop's last jump: from here back to its first label
// the items own their registers. Values after the loop that the pass kept in
// those registers are reloaded after the stores of the fall-out edge.
void X64Assembler::enterLoop(int region) {
  const LoopRegion& loop = regions_[region];
  for (int r = 0; r < 32; r++)
    if ((loop.regs & bit(r)) && owner_[r]) evict(static_cast<Reg>(r));
  if (buffer_->at(loop.end)->op != Op::JUMP)
    for (const LoopItem& item : loop.items)
      if (item.stored) emitItemStore(item);
  current_ = region;
  pinned_ = loop.regs;
  usedRegs_ |= loop.regs;
}

// The loop's first label is placed: code falling into it loads the items.
void X64Assembler::leaveLoop(const LirIns* label) {
  uint32_t h = label->index;
  bool fallIn = h == 0 || (!dead_[h - 1] && !x64rules::isUnconditional(buffer_->at(h - 1)->op));
  if (fallIn)
    for (const LoopItem& item : regions_[current_].items) emitItemLoad(item);
  current_ = -1;
  pinned_ = 0;
}

// True when no instruction strictly between `from` and `to` disturbs the
// item: a label, a call that reloads it, a store of the word; for a write
// borrow also any access of the word and any jump.
bool X64Assembler::itemUndisturbed(uint32_t from, uint32_t to, int item, bool write) const {
  const LoopItem& it = regions_[current_].items[item];
  if (from < regions_[current_].head || to - from > kBorrowScan) return false;
  for (uint32_t k = from + 1; k < to; k++) {
    if (dead_[k]) continue;
    const LirIns* x = buffer_->at(k);
    if (x->op == Op::LABEL) return false;
    if (x->isCall() && it.sync) return false;
    if (accessItem_[k] == item && (write || isPlainStore(x->op))) return false;
    // A value written early would reach the paths that skip its store.
    if (write && (lirHasFlag(x->op, lirflags::kBranch) || x->op == Op::LOOP)) return false;
  }
  return true;
}

// The register a use may take for v without a copy: a loop constant's, or
// the register of the word v was loaded from. -1: none.
int X64Assembler::loanRegister(LirIns* v, RegMask allow) {
  const LoopRegion& loop = regions_[current_];
  if (v->index < loop.head) return -1;
  if (v->op == Op::IMM64) {
    for (const LoopItem& item : loop.items)
      if (!item.area && item.bits == v->immBits() && (allow & bit(item.reg)) && !owner_[item.reg]) return item.reg;
    return -1;
  }
  if (!isPlainLoad(v->op)) return -1;
  int k = accessItem_[v->index];
  if (k < 0) return -1;
  Reg reg = loop.items[k].reg;
  if (!(allow & bit(reg)) || owner_[reg] || !itemUndisturbed(v->index, pos_, k, false)) return -1;
  return reg;
}

// An operand of an instruction whose result goes to a loop word's register
// may live in that register up to the instruction (computed in place) when
// nothing from its definition on needs the word there.
int X64Assembler::resultLoan(LirIns* v, Reg result) {
  if (!(pinned_ & bit(result)) || owner_[result] || isRemat(v)) return -1;
  const LoopRegion& loop = regions_[current_];
  for (size_t k = 0; k < loop.items.size(); k++) {
    const LoopItem& item = loop.items[k];
    if (item.reg != result) continue;
    if (!item.area || item.xmm != (classOf(v) == x64rules::kXmm)) return -1;
    return itemUndisturbed(v->index, pos_, static_cast<int>(k), true) ? result : -1;
  }
  return -1;
}

void X64Assembler::asmLoopLoad(LirIns* ins, const LoopItem& item) {
  Reg rr = prepareResultReg(ins, item.xmm ? x64rules::kXmm : x64rules::kGpr);
  if (rr == item.reg) return;
  if (item.xmm) emitter_->movsdRR(rr, item.reg);
  else emitter_->movRR(item.size == 8, rr, item.reg);
}

void X64Assembler::asmLoopStore(LirIns* ins, int k) {
  const LoopItem& item = regions_[current_].items[k];
  LirIns* v = ins->a;
  Reg w = item.reg;
  if (v->isIntImm() || v->isQuadImm()) {
    if (item.size == 4) emitter_->movRI32(w, static_cast<uint32_t>(v->imm));
    else emitter_->movRI(w, static_cast<uint64_t>(v->imm));
    return;
  }
  if (isRemat(v)) {
    emitRestore(v, w);
    return;
  }
  Reservation& r = res(v);
  if (!r.active && !owner_[w] && (classOf(v) == x64rules::kXmm) == item.xmm &&
      itemUndisturbed(v->index, pos_, k, true)) {
    reserve(v);
    assign(v, w);
    return;
  }
  Reg rv = findRegFor(v, item.xmm ? x64rules::kXmm : x64rules::kGpr);
  if (rv == w) return;
  if (item.xmm) emitter_->movsdRR(w, rv);
  else emitter_->movRR(item.size == 8, w, rv);
}

// Right after a call (emitted first): the items that live in memory across
// it are reloaded, except one whose register receives the call's result.
// Borrowed constants give their registers back; they are reloaded too.
void X64Assembler::loopCallAfter(LirIns* call, int resultReg) {
  for (int r = 0; r < 32; r++) {
    LirIns* o = owner_[r];
    if (!(pinned_ & bit(r)) || !o || o == call) continue;
    if (o->op == Op::IMM64) unassign(static_cast<Reg>(r));
    else if (x64rules::kCallerSaved & bit(r)) fail(AssembleStatus::Unsupported);
  }
  for (const LoopItem& item : regions_[current_].items)
    if (item.sync && item.reg != resultReg) emitItemLoad(item);
}

// Right before a call (emitted last): the words it may read go to memory.
void X64Assembler::loopCallBefore() {
  for (const LoopItem& item : regions_[current_].items)
    if (item.sync && item.stored) emitItemStore(item);
}

}  // namespace korvex
