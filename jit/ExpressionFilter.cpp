/*
 * Simplifies each instruction on its way to out_, so the caller must go on with the returned
 * instruction: it may be an existing operand, a new immediate, a rewritten form, or null for an
 * exit that cannot be taken. ins2 moves a lone constant to second place before the rules that look
 * for it only there. What no rule settles goes to out_, while a merged sum passes through ins2
 * again. The filter keeps no state of its own between calls.
 */
#include "jit/ExpressionFilter.h"

#include <cstdint>
#include <utility>

namespace korvex {

namespace {

using Op = LirOpcode;

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool fits16(int64_t v) { return v >= -32768 && v <= 32767; }

bool isCommutative(Op op) {
  switch (op) {
    case Op::ADDR_ADD: case Op::ADD: case Op::MUL: case Op::AND: case Op::OR:
    case Op::XOR: case Op::EQ: case Op::DADD: case Op::DMUL:
      return true;
    default:
      return false;
  }
}

// The relation with its operands exchanged, or the opcode itself when the
// opcode is not an ordered integer comparison.
Op mirrored(Op op) {
  switch (op) {
    case Op::LT: return Op::GT;
    case Op::GT: return Op::LT;
    case Op::LE: return Op::GE;
    case Op::GE: return Op::LE;
    case Op::ULT: return Op::UGT;
    case Op::UGT: return Op::ULT;
    case Op::ULE: return Op::UGE;
    case Op::UGE: return Op::ULE;
    default: return op;
  }
}

bool isOrderedIntComparison(Op op) { return mirrored(op) != op; }

// x survives SHL 16 then SAR 16 unchanged.
bool survivesShift16(const LirIns* x) {
  // A comparison yields 0 or 1 and so passes. The constant 40000 fails: its low half,
  // sign-extended, is -25536. A CMOV needs both arms to pass.
  if (x->isComparison()) return true;
  if (x->isIntImm()) return fits16(x->immI());
  if (x->op == Op::CMOV && x->b->op == Op::PAIR) return survivesShift16(x->b->a) && survivesShift16(x->b->b);
  return false;
}

}  // namespace

LirIns* ExpressionFilter::ins2(LirOpcode op, LirIns* a, LirIns* b) {
  // 1. Conditional moves.
  if ((op == Op::CMOV || op == Op::DCMOV) && b->op == Op::PAIR) {
    LirIns* t = b->a;
    LirIns* f = b->b;
    if (t == f) return t;
    if (a->isIntImm()) return a->immI() != 0 ? t : f;
  }

  // 2. Both operands the same instruction.
  if (a == b) {
    // DEQ goes to the default branch because a NaN is not equal to itself, so x == x cannot become
    // 1.
    switch (op) {
      case Op::SUB: case Op::XOR: case Op::LT: case Op::GT: case Op::ULT: case Op::UGT:
        return out_->insImm(0);
      case Op::AND: case Op::OR:
        return a;
      case Op::LE: case Op::GE: case Op::ULE: case Op::UGE:
        return out_->insImm(1);
      default:
        break;
    }
  }

  // 3. Double comparisons of two constants.
  if (a->isDoubleImm() && b->isDoubleImm()) {
    double x = a->immD();
    double y = b->immD();
    switch (op) {
      case Op::DEQ: return out_->insImm(x == y);
      case Op::DLT: return out_->insImm(x < y);
      case Op::DGT: return out_->insImm(x > y);
      case Op::DLE: return out_->insImm(x <= y);
      case Op::DGE: return out_->insImm(x >= y);
      default: break;
    }
  }

  // 4. Two integer constants.
  if (a->isIntImm() && b->isIntImm()) {
    int32_t x = a->immI();
    int32_t y = b->immI();
    uint32_t ux = static_cast<uint32_t>(x);
    uint32_t uy = static_cast<uint32_t>(y);
    switch (op) {
      case Op::ADD: {
        // The exact sum is formed in 64 bits. 2147483647 + 1 does not fit 32 signed bits, so that
        // ADD stays an instruction instead of folding to -2147483648.
        int64_t r = int64_t{x} + y;
        if (fits32(r)) return out_->insImm(static_cast<int32_t>(r));
        break;
      }
      case Op::SUB: {
        int64_t r = int64_t{x} - y;
        if (fits32(r)) return out_->insImm(static_cast<int32_t>(r));
        break;
      }
      case Op::MUL: {
        int64_t r = int64_t{x} * y;
        if (fits32(r)) return out_->insImm(static_cast<int32_t>(r));
        break;
      }
      case Op::AND: return out_->insImm(x & y);
      case Op::OR: return out_->insImm(x | y);
      case Op::XOR: return out_->insImm(x ^ y);
      // The low five bits of the count decide: 33 shifts by 1, and -1 by 31. The unsigned copy
      // avoids signed overflow in C++.
      case Op::SHL: return out_->insImm(static_cast<int32_t>(ux << (uy & 31)));
      case Op::SAR: return out_->insImm(x >> (uy & 31));
      case Op::SHR: return out_->insImm(static_cast<int32_t>(ux >> (uy & 31)));
      case Op::EQ: return out_->insImm(x == y);
      case Op::LT: return out_->insImm(x < y);
      case Op::GT: return out_->insImm(x > y);
      case Op::LE: return out_->insImm(x <= y);
      case Op::GE: return out_->insImm(x >= y);
      case Op::ULT: return out_->insImm(ux < uy);
      case Op::UGT: return out_->insImm(ux > uy);
      case Op::ULE: return out_->insImm(ux <= uy);
      case Op::UGE: return out_->insImm(ux >= uy);
      // a is the low half: 0 and 0x3FF00000 join to the bits of 1.0.
      case Op::JOIN: return out_->insImmDBits(uint64_t{ux} | (uint64_t{uy} << 32));
      default: break;
    }
  }

  // 5. A constant first operand moves to the second place.
  if (a->isIntImm() && !b->isIntImm()) {
    if (isCommutative(op)) {
      std::swap(a, b);
    } else if (isOrderedIntComparison(op)) {
      std::swap(a, b);
      // 3 < x becomes x > 3. SUB and the shifts belong to neither group and keep their operand
      // order.
      op = mirrored(op);
    }
  }

  // 6. A constant second operand.
  if (b->isIntImm()) {
    int32_t k = b->immI();
    if (op == Op::ADD && a->op == Op::ADD && a->b->isIntImm()) {
      // (x + 5) + 7 becomes x + 12. The constants are added unsigned so that an overflow wraps as
      // two 32-bit additions would.
      uint32_t sum = static_cast<uint32_t>(a->b->immI()) + static_cast<uint32_t>(k);
      return ins2(Op::ADD, a->a, out_->insImm(static_cast<int32_t>(sum)));
    }
    if (op == Op::SUB && a->op == Op::ADD && a->b->isIntImm()) {
      // (x + 5) - 7 becomes x + (-2).
      uint32_t diff = static_cast<uint32_t>(a->b->immI()) - static_cast<uint32_t>(k);
      return ins2(Op::ADD, a->a, out_->insImm(static_cast<int32_t>(diff)));
    }
    if (op == Op::ULT && a->op == Op::CMOV && a->b->op == Op::PAIR && a->b->a->isIntImm() &&
        a->b->b->isIntImm()) {
      uint32_t uk = static_cast<uint32_t>(k);
      bool m = static_cast<uint32_t>(a->b->a->immI()) < uk;
      bool n = static_cast<uint32_t>(a->b->b->immI()) < uk;
      // Arms 3 and 5 are both below k = 10, so the answer is 1 whatever the condition. Arms 3 and
      // 20 differ, and the ULT stays.
      if (m == n) return out_->insImm(m);
    }
    if (op == Op::SAR && k == 16 && a->op == Op::SHL && a->b->isImmValue(16) && survivesShift16(a->a)) {
      return a->a;
    }
    // -1 has all bits set, so OR gives -1 and AND changes nothing. For a comparison, which is 0 or
    // 1, k = 1 covers all the bits in use and acts the same way.
    if (k == -1 || (k == 1 && a->isComparison())) {
      if (op == Op::OR) return b;
      if (op == Op::AND) return a;
    }
    if (k == 0) {
      switch (op) {
        case Op::ADDR_ADD: case Op::ADD: case Op::SUB: case Op::OR: case Op::XOR:
        case Op::SHL: case Op::SAR: case Op::SHR:
          return a;
        case Op::MUL: case Op::AND:
          return b;
        case Op::EQ:
          // OR with a non-zero constant leaves at least one bit set, so the value cannot equal 0.
          if (a->op == Op::OR && a->b->isIntImm() && a->b->immI() != 0) return out_->insImm(0);
          break;
        default:
          break;
      }
    }
  }

  // 7. Rejoining the two halves of one value.
  if (op == Op::JOIN && a->op == Op::LOW_HALF && b->op == Op::HIGH_HALF && a->a == b->a) return a->a;

  return out_->ins2(op, a, b);
}

LirIns* ExpressionFilter::ins1(LirOpcode op, LirIns* a) {
  switch (op) {
    case Op::LOW_HALF:
      if (a->isDoubleImm()) return out_->insImm(static_cast<int32_t>(a->immBits() & 0xFFFFFFFFu));
      if (a->op == Op::JOIN) return a->a;
      break;
    case Op::HIGH_HALF:
      if (a->isDoubleImm()) return out_->insImm(static_cast<int32_t>(a->immBits() >> 32));
      if (a->op == Op::JOIN) return a->b;
      break;
    case Op::NEG:
      // Unsigned negation wraps: -2147483648 gives itself.
      if (a->isIntImm()) return out_->insImm(static_cast<int32_t>(0u - static_cast<uint32_t>(a->immI())));
      if (a->op == Op::NEG) return a->a;
      break;
    case Op::NOT:
      if (a->isIntImm()) return out_->insImm(~a->immI());
      if (a->op == Op::NOT) return a->a;
      break;
    case Op::DNEG:
      if (a->op == Op::DNEG) return a->a;
      break;
    case Op::EXIT_IF_TRUE:
    case Op::EXIT_IF_FALSE: {
      bool onTrue = op == Op::EXIT_IF_TRUE;
      // EQ with 0 around a comparison is a logical not. Each one peeled flips the sense, so two
      // cancel: EQ(EQ(LT, 0), 0) tests LT with the sense it began with.
      while (a->op == Op::EQ && a->a->isComparison() && a->b->isImmValue(0)) {
        a = a->a;
        onTrue = !onTrue;
      }
      if (a->isIntImm()) {
        bool taken = (a->immI() != 0) == onTrue;
        // Null means nothing was written, as for EXIT_IF_TRUE on the constant 0.
        return taken ? out_->ins0(Op::EXIT) : nullptr;
      }
      return out_->ins1(onTrue ? Op::EXIT_IF_TRUE : Op::EXIT_IF_FALSE, a);
    }
    default:
      break;
  }
  return out_->ins1(op, a);
}

LirIns* ExpressionFilter::insBranch(LirOpcode op, LirIns* cond, LirIns* target) {
  // An unconditional jump may carry a null cond, so the opcode is tested before cond is read. A
  // constant condition is not folded here; the jump is still written.
  if (op == Op::JUMP_IF_TRUE || op == Op::JUMP_IF_FALSE) {
    while (cond->op == Op::EQ && cond->a->isComparison() && cond->b->isImmValue(0)) {
      cond = cond->a;
      op = op == Op::JUMP_IF_TRUE ? Op::JUMP_IF_FALSE : Op::JUMP_IF_TRUE;
    }
  }
  return out_->insBranch(op, cond, target);
}

}  // namespace korvex
