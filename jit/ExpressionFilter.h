// The expression filter: constant folding and algebraic simplification of
// the intermediate form as it is written.
//
// The rules, applied in order to (op, a, b):
//  1. CMOV/DCMOV (c, pair(t, f)): t when t and f are one instruction; t or f
//     when c is an integer immediate (non-zero picks t).
//  2. a and b the same instruction: SUB, XOR, LT, GT, ULT, UGT give 0; AND, OR
//     give a; LE, GE, ULE, UGE give 1 (EQ is left alone).
//  3. Both IMM64: DEQ, DLT, DGT, DLE, DGE fold to 0 or 1 (NaN compares false).
//  4. Both integer immediates: ADD folds unless it overflows 32 signed bits;
//     SUB and MUL unless the exact result does not fit 32 signed bits; AND,
//     OR, XOR; shifts with the count modulo 32; the comparisons (signed or
//     unsigned); JOIN becomes the IMM64 of the two halves.
//  5. Only a is an integer immediate: commutative opcodes swap their operands,
//     the ordered comparisons swap them and mirror the relation.
//  6. b is an integer immediate k: reassociation of ADD/SUB over ADD with an
//     immediate; ULT of a CMOV between two immediates; SAR (SHL x, 16) 16 of a
//     16-bit-safe x; identities for k = -1, 1 (on a condition) and 0.
//  7. JOIN (LOW_HALF v, HIGH_HALF v) gives v.
// One-operand rules fold halves of IMM64 and JOIN, NEG and NOT of immediates,
// and double negation or complement. Conditional exits with an immediate
// condition become EXIT or vanish; conditional jumps and exits on
// EQ(comparison, 0) test the comparison with the opposite sense.
//
// The 64-bit integer forms (Q*) are never folded.
#pragma once

#include "jit/LirWriter.h"

namespace korvex {

class ExpressionFilter : public LirWriter {
 public:
  explicit ExpressionFilter(LirWriter* out) : LirWriter(out) {}

  LirIns* ins1(LirOpcode op, LirIns* a) override;
  LirIns* ins2(LirOpcode op, LirIns* a, LirIns* b) override;
  LirIns* insBranch(LirOpcode op, LirIns* cond, LirIns* target) override;
};

}  // namespace korvex
