/*
 * Interprets a LirBuffer by moving a program counter over its records, with one 64-bit slot per
 * record in v holding that record's latest result. Small lambdas read an operand's slot in the
 * width and signedness an opcode needs, so integers, pointers and doubles share one storage. A
 * first pass numbers the exits; the main loop then runs until a return, a taken exit or an error
 * fills the Result. Conditions of branches, exits and conditional moves go through truth, which
 * works out overflow and carry afresh from the operands of the arithmetic instruction.
 */
#include "jit/LirEvaluator.h"

#include <cstring>

namespace korvex {

namespace {

using Op = LirOpcode;

// Copies the bit pattern instead of converting the number: 0x3FF0000000000000 becomes 1.0.
double toD(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

uint64_t fromD(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

}  // namespace

LirEvaluator::Result LirEvaluator::run(const std::vector<uint64_t>& intArgs, const std::vector<double>& doubleArgs,
                                       uint64_t stepLimit) {
  Result result;
  size_t n = buffer_.size();
  // Slots are never reset during a run, so values survive LOOP. The zero start matters to
  // STACK_ALLOC, which takes 0 to mean not yet allocated.
  std::vector<uint64_t> v(n, 0);
  std::vector<std::unique_ptr<uint8_t[]>> areas;
  std::vector<uint32_t> exitNumber(n, 0);
  uint32_t exits = 0;
  // Exits are numbered in buffer order before anything runs, conditional ones included, so an
  // exit's number does not depend on the path taken.
  for (size_t i = 0; i < n; i++) {
    Op op = buffer_.at(i)->op;
    if (op == Op::EXIT || op == Op::EXIT_IF_TRUE || op == Op::EXIT_IF_FALSE) exitNumber[i] = exits++;
  }

  auto u32 = [&](const LirIns* x) { return static_cast<uint32_t>(v[x->index]); };
  auto i32 = [&](const LirIns* x) { return static_cast<int32_t>(static_cast<uint32_t>(v[x->index])); };
  auto q = [&](const LirIns* x) { return v[x->index]; };
  auto sq = [&](const LirIns* x) { return static_cast<int64_t>(v[x->index]); };
  auto d = [&](const LirIns* x) { return toD(v[x->index]); };
  // A 32-bit operand sign-extended, a 64-bit one as it is.
  auto wideOf = [&](const LirIns* x) -> int64_t { return x->resultKind() == LirKind::Q ? sq(x) : i32(x); };
  // The displacement is sign-extended before the addition, so -8 steps back eight bytes from the
  // base.
  auto address = [&](const LirIns* base, int32_t disp) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(q(base) + static_cast<int64_t>(disp)));
  };
  // c is an OVERFLOW or CARRY whose operand a is the arithmetic instruction. No flags are saved
  // when that instruction runs; they are derived here from the slots of its operands.
  auto flags = [&](const LirIns* c) -> bool {
    const LirIns* t = c->a;
    bool overflow = c->op == Op::OVERFLOW;
    bool wide = t->resultKind() == LirKind::Q;
    // Clearing bit 7 maps a 64-bit opcode to its 32-bit counterpart, so both switches can use the
    // same case labels.
    Op base = static_cast<Op>(static_cast<uint8_t>(t->op) & 0x7F);
    if (wide) {
      int64_t x = sq(t->a);
      int64_t y = base == Op::NEG ? 0 : sq(t->b);
      int64_t r;
      switch (base) {
        case Op::ADD: return overflow ? __builtin_add_overflow(x, y, &r) : (uint64_t(x) + uint64_t(y) < uint64_t(x));
        case Op::SUB: return overflow ? __builtin_sub_overflow(x, y, &r) : (uint64_t(x) < uint64_t(y));
        case Op::MUL: return __builtin_mul_overflow(x, y, &r);
        default: return overflow ? x == INT64_MIN : x != 0;
      }
    }
    int32_t x = i32(t->a);
    // NEG is written with one operand and its b is null, so b must not be read.
    int32_t y = base == Op::NEG ? 0 : i32(t->b);
    int32_t r;
    switch (base) {
      // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 1 gives 0, so
      // carry is set, while the signed view, -1 + 1, does not overflow.
      case Op::ADD: return overflow ? __builtin_add_overflow(x, y, &r) : (uint32_t(x) + uint32_t(y) < uint32_t(x));
      case Op::SUB: return overflow ? __builtin_sub_overflow(x, y, &r) : (uint32_t(x) < uint32_t(y));
      // MUL answers OVERFLOW and CARRY alike: whether the signed product fails to fit.
      case Op::MUL: return __builtin_mul_overflow(x, y, &r);
      // For NEG, which is 0 - x, only the most negative value overflows, and every nonzero x
      // borrows.
      default: return overflow ? x == INT32_MIN : x != 0;
    }
  };
  // The truth of a branch or move condition.
  auto truth = [&](const LirIns* c) -> bool {
    if (c->op == Op::OVERFLOW || c->op == Op::CARRY) return flags(c);
    // A 64-bit condition is tested whole: 0x100000000 is true, though its low half is 0.
    return c->resultKind() == LirKind::Q ? q(c) != 0 : u32(c) != 0;
  };

  size_t pc = 0;
  while (pc < n) {
    // The step is counted before it executes, so a limit of 10 lets ten instructions run and stops
    // at the eleventh. This is what ends a LOOP that never exits.
    if (++result.steps > stepLimit) {
      result.error = "step limit reached";
      return result;
    }
    const LirIns* ins = buffer_.at(pc);
    // out is bound to this record's slot before pc advances, and jumps later overwrite the
    // advanced pc. v is never resized, so the reference stays valid.
    uint64_t& out = v[pc];
    pc++;
    Op op = ins->op;
    switch (op) {
      // 32-bit results are kept zero-extended: -1 is stored as 0x00000000FFFFFFFF, and i32
      // restores the sign when it is needed.
      case Op::IMM16: case Op::IMM32: out = static_cast<uint32_t>(ins->immI()); break;
      case Op::QIMM: case Op::IMM64: out = ins->immBits(); break;
      case Op::PARAM:
      case Op::QPARAM:
        // The cast turns a negative index into a huge one, so this single test rejects both ends
        // of the range.
        if (static_cast<size_t>(ins->disp) >= intArgs.size()) {
          result.error = "missing argument";
          return result;
        }
        out = op == Op::PARAM ? static_cast<uint32_t>(intArgs[ins->disp]) : intArgs[ins->disp];
        break;
      case Op::DPARAM:
        if (static_cast<size_t>(ins->disp) >= doubleArgs.size()) {
          result.error = "missing argument";
          return result;
        }
        out = fromD(doubleArgs[ins->disp]);
        break;
      case Op::STACK_ALLOC: {
        // One area per instruction and run, kept when LOOP comes back to it,
        // as the frame keeps it in compiled code.
        if (out == 0) {
          // areas owns the block and frees it when run returns, so result bits that point into it
          // are dead by then.
          areas.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(ins->disp) + 8));
          std::memset(areas.back().get(), 0, static_cast<size_t>(ins->disp) + 8);
          out = reinterpret_cast<uintptr_t>(areas.back().get());
        }
        break;
      }
      case Op::ADDR_ADD: out = static_cast<uint64_t>(wideOf(ins->a) + wideOf(ins->b)); break;
      case Op::ADD: out = u32(ins->a) + u32(ins->b); break;
      case Op::SUB: out = static_cast<uint32_t>(u32(ins->a) - u32(ins->b)); break;
      case Op::MUL: out = static_cast<uint32_t>(u32(ins->a) * u32(ins->b)); break;
      case Op::AND: out = u32(ins->a) & u32(ins->b); break;
      case Op::OR: out = u32(ins->a) | u32(ins->b); break;
      case Op::XOR: out = u32(ins->a) ^ u32(ins->b); break;
      // C++ leaves shifts by the full width or more undefined; the mask makes a count of 33 shift
      // by 1. The 64-bit shifts mask with 63 for the same reason.
      case Op::SHL: out = static_cast<uint32_t>(u32(ins->a) << (u32(ins->b) & 31)); break;
      case Op::SAR: out = static_cast<uint32_t>(i32(ins->a) >> (u32(ins->b) & 31)); break;
      case Op::SHR: out = u32(ins->a) >> (u32(ins->b) & 31); break;
      case Op::NEG: out = static_cast<uint32_t>(0u - u32(ins->a)); break;
      case Op::NOT: out = static_cast<uint32_t>(~u32(ins->a)); break;
      // The second operand may be 32-bit and is then sign-extended, so a 32-bit 0xFFFFFFFF adds -1
      // rather than 4294967295.
      case Op::QADD: out = q(ins->a) + static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QSUB: out = q(ins->a) - static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QMUL: out = q(ins->a) * static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QAND: out = q(ins->a) & static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QOR: out = q(ins->a) | static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QXOR: out = q(ins->a) ^ static_cast<uint64_t>(wideOf(ins->b)); break;
      case Op::QSHL: out = q(ins->a) << (q(ins->b) & 63); break;
      case Op::QSAR: out = static_cast<uint64_t>(sq(ins->a) >> (q(ins->b) & 63)); break;
      case Op::QSHR: out = q(ins->a) >> (q(ins->b) & 63); break;
      case Op::EQ: out = u32(ins->a) == u32(ins->b); break;
      case Op::LT: out = i32(ins->a) < i32(ins->b); break;
      case Op::GT: out = i32(ins->a) > i32(ins->b); break;
      case Op::LE: out = i32(ins->a) <= i32(ins->b); break;
      case Op::GE: out = i32(ins->a) >= i32(ins->b); break;
      case Op::ULT: out = u32(ins->a) < u32(ins->b); break;
      case Op::UGT: out = u32(ins->a) > u32(ins->b); break;
      case Op::ULE: out = u32(ins->a) <= u32(ins->b); break;
      case Op::UGE: out = u32(ins->a) >= u32(ins->b); break;
      case Op::QEQ: out = wideOf(ins->a) == wideOf(ins->b); break;
      case Op::QLT: out = wideOf(ins->a) < wideOf(ins->b); break;
      case Op::QGT: out = wideOf(ins->a) > wideOf(ins->b); break;
      case Op::QLE: out = wideOf(ins->a) <= wideOf(ins->b); break;
      case Op::QGE: out = wideOf(ins->a) >= wideOf(ins->b); break;
      // Widening comes before the unsigned view, so a 32-bit -1 compares as the largest 64-bit
      // value.
      case Op::QULT: out = uint64_t(wideOf(ins->a)) < uint64_t(wideOf(ins->b)); break;
      case Op::QUGT: out = uint64_t(wideOf(ins->a)) > uint64_t(wideOf(ins->b)); break;
      case Op::QULE: out = uint64_t(wideOf(ins->a)) <= uint64_t(wideOf(ins->b)); break;
      case Op::QUGE: out = uint64_t(wideOf(ins->a)) >= uint64_t(wideOf(ins->b)); break;
      // Comparing as doubles rather than bits makes 0.0 equal to -0.0 and NaN unequal to itself.
      case Op::DEQ: out = d(ins->a) == d(ins->b); break;
      case Op::DLT: out = d(ins->a) < d(ins->b); break;
      case Op::DGT: out = d(ins->a) > d(ins->b); break;
      case Op::DLE: out = d(ins->a) <= d(ins->b); break;
      case Op::DGE: out = d(ins->a) >= d(ins->b); break;
      case Op::OVERFLOW: case Op::CARRY: out = flags(ins); break;
      case Op::PAIR: break;
      // PAIR stores no value of its own; the move reaches through it to the two arms, both of
      // which were evaluated earlier.
      case Op::CMOV: out = truth(ins->a) ? u32(ins->b->a) : u32(ins->b->b); break;
      case Op::QCMOV: case Op::DCMOV: out = truth(ins->a) ? q(ins->b->a) : q(ins->b->b); break;
      // memcpy permits unaligned addresses, and going through w clears the slot's upper half.
      case Op::LOAD: case Op::LOAD_CONST: {
        uint32_t w;
        std::memcpy(&w, address(ins->a, ins->disp), 4);
        out = w;
        break;
      }
      case Op::LOAD_BYTE_CONST: out = *address(ins->a, ins->disp); break;
      case Op::QLOAD: case Op::QLOAD_CONST: case Op::LOAD64: case Op::LOAD64_CONST:
        std::memcpy(&out, address(ins->a, ins->disp), 8);
        break;
      case Op::STORE: case Op::STORE_NEAR: {
        uint32_t w = u32(ins->a);
        std::memcpy(address(ins->b, ins->disp), &w, 4);
        break;
      }
      case Op::QSTORE: case Op::STORE64: case Op::STORE64_NEAR: {
        uint64_t w = q(ins->a);
        std::memcpy(address(ins->b, ins->disp), &w, 8);
        break;
      }
      // Negation flips the sign of zero as well, which 0.0 - x would not do for x = 0.0.
      case Op::DNEG: out = fromD(-d(ins->a)); break;
      case Op::DADD: out = fromD(d(ins->a) + d(ins->b)); break;
      case Op::DSUB: out = fromD(d(ins->a) - d(ins->b)); break;
      case Op::DMUL: out = fromD(d(ins->a) * d(ins->b)); break;
      case Op::DDIV: out = fromD(d(ins->a) / d(ins->b)); break;
      case Op::INT_TO_DOUBLE: out = fromD(static_cast<double>(i32(ins->a))); break;
      case Op::UINT_TO_DOUBLE: out = fromD(static_cast<double>(u32(ins->a))); break;
      case Op::LOW_HALF: out = static_cast<uint32_t>(q(ins->a)); break;
      case Op::HIGH_HALF: out = static_cast<uint32_t>(q(ins->a) >> 32); break;
      // a supplies the low half and b the high one: a = 1, b = 2 gives 0x200000002 - 1. Widening b
      // first keeps the shift by 32 defined.
      case Op::JOIN: out = uint64_t{u32(ins->a)} | (uint64_t{u32(ins->b)} << 32); break;
      case Op::Q2I: out = static_cast<uint32_t>(q(ins->a)); break;
      case Op::I2Q: out = static_cast<uint64_t>(static_cast<int64_t>(i32(ins->a))); break;
      case Op::UI2Q: out = u32(ins->a); break;
      case Op::CALL_HIGH: out = q(ins->a) >> 32; break;
      case Op::LIVE: case Op::LABEL: break;
      case Op::CALL: case Op::QCALL: case Op::DCALL:
      case Op::CALL_INDIRECT: case Op::QCALL_INDIRECT: case Op::DCALL_INDIRECT: {
        if (!handler_) {
          result.error = "call without a handler";
          return result;
        }
        uint64_t args[32];
        for (unsigned k = 0; k < ins->argc && k < 32; k++) args[k] = v[ins->args[k]->index];
        // The handler's bits are stored whole, even for a 32-bit CALL, so that CALL_HIGH can take
        // the upper half afterwards.
        out = handler_(ins, args, ins->argc);
        break;
      }
      case Op::RET: result.ok = true; result.bits = u32(ins->a); return result;
      case Op::QRET: case Op::DRET: result.ok = true; result.bits = q(ins->a); return result;
      // The target must have been bound by now. Execution resumes at the LABEL itself, which does
      // nothing but counts as a step.
      case Op::JUMP: pc = ins->target->index; break;
      case Op::JUMP_IF_TRUE: if (truth(ins->a)) pc = ins->target->index; break;
      case Op::JUMP_IF_FALSE: if (!truth(ins->a)) pc = ins->target->index; break;
      // Restarting at 0 runs the parameter instructions again, while slots and stack areas keep
      // their contents.
      case Op::LOOP: pc = 0; break;
      case Op::EXIT:
        result.ok = true;
        result.exited = true;
        result.exitNumber = exitNumber[ins->index];
        return result;
      case Op::EXIT_IF_TRUE:
      case Op::EXIT_IF_FALSE:
        // One comparison serves both opcodes: EXIT_IF_FALSE leaves when truth is false, because
        // false == false.
        if (truth(ins->a) == (op == Op::EXIT_IF_TRUE)) {
          result.ok = true;
          result.exited = true;
          result.exitNumber = exitNumber[ins->index];
          return result;
        }
        break;
      default:
        result.error = "unknown opcode";
        return result;
    }
  }
  // Reached when pc passes the last record without a return or exit, and at once for an empty
  // buffer.
  result.error = "ran off the end";
  return result;
}

}  // namespace korvex
