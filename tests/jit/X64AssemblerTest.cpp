// Functions written in the intermediate form, compiled and called.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <deque>
#include <cstddef>

#include "JitTestSupport.h"
#include "jit/CodeListing.h"
#include "memory/MemoryStatistics.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the raw bits, so a comparison of results can tell -0.0 from 0.0, which == treats as
// equal. The same bits give the expected low and high halves of a double.
uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Fixture for the tests of single operations and whole functions. It adds a way to build a
// two-operand integer function in a chosen operand form, and it owns the buffers those functions
// are written into.
class JitAssemblerTest : public JitTest {
 protected:
  // How the two operands of a binary instruction are written.
  enum Form { Registers, ImmediateSecond, ImmediateFirst, SameOperand };

  // int32 f(int32 a, int32 b) computing op in the given form, written without
  // the filters so that every form reaches the back end.
  using IntFn = int32_t(int32_t, int32_t);
  // Writes straight into the buffer with BufferWriter, so a constant operand stays in the position
  // the form asks for. Both parameters are declared in each form, although only Registers reads b;
  // k matters only in the two immediate forms. With ImmediateFirst and k = 5 the function computes
  // 5 op a, with ImmediateSecond a op 5, with SameOperand a op a.
  IntFn* intBinary(Op op, Form form, int32_t k) {
    LirBuffer& buffer = buffers_.emplace_back();
    BufferWriter w(buffer);
    LirIns* a = w.insParam(Op::PARAM, 0, 0);
    LirIns* b = w.insParam(Op::PARAM, 1, 0);
    LirIns* lhs = form == ImmediateFirst ? w.insImm(k) : a;
    LirIns* rhs = form == ImmediateSecond ? w.insImm(k) : form == Registers ? b : a;
    w.ins1(Op::RET, w.ins2(op, lhs, rhs));
    return compileAs<IntFn>(buffer);
  }

  // One buffer per call of intBinary, kept until the fixture is destroyed. Growing a deque at its
  // end leaves the earlier elements where they are, so references to older buffers stay valid; a
  // vector could move them.
  std::deque<LirBuffer> buffers_;
};

// The expected value of a 32-bit operation, computed in C++. Sums, differences and products go
// through unsigned so that they wrap instead of overflowing a signed type. Shift counts are masked
// to five bits, as x86 does for 32-bit shifts: 1 shifted left by 33 gives 2, and a count of -1
// shifts by 31. Comparisons give 0 or 1. An operation without a case yields 0, so a test that adds
// an operation must add a case here too.
int32_t reference(Op op, int32_t x, int32_t y) {
  uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  switch (op) {
    case Op::ADD: return static_cast<int32_t>(ux + uy);
    case Op::SUB: return static_cast<int32_t>(ux - uy);
    case Op::MUL: return static_cast<int32_t>(ux * uy);
    case Op::AND: return x & y;
    case Op::OR: return x | y;
    case Op::XOR: return x ^ y;
    case Op::SHL: return static_cast<int32_t>(ux << (uy & 31));
    case Op::SAR: return x >> (uy & 31);
    case Op::SHR: return static_cast<int32_t>(ux >> (uy & 31));
    case Op::EQ: return x == y;
    case Op::LT: return x < y;
    case Op::GT: return x > y;
    case Op::LE: return x <= y;
    case Op::GE: return x >= y;
    case Op::ULT: return ux < uy;
    case Op::UGT: return ux > uy;
    case Op::ULE: return ux <= uy;
    case Op::UGE: return ux >= uy;
    default: return 0;
  }
}

// Edge values used for both operands, and thus also as shift counts: 31, 32 and 33 surround the
// width of the word, 127, 128 and -128 surround the range of a signed byte, and the extremes make
// sums and products wrap.
const int32_t kInts[] = {0, 1, -1, 2, 31, 32, 33, 127, 128, -128, 0x7FFF, -0x8000, 65536, 123456789,
                         INT32_MAX, INT32_MIN, INT32_MIN + 1, -7};

TEST_F(JitAssemblerTest, IntegerArithmeticAndComparisonsInEveryOperandForm) {
  const Op ops[] = {Op::ADD, Op::SUB, Op::MUL, Op::AND, Op::OR, Op::XOR, Op::SHL, Op::SAR, Op::SHR,
                    Op::EQ, Op::LT, Op::GT, Op::LE, Op::GE, Op::ULT, Op::UGT, Op::ULE, Op::UGE};
  for (Op op : ops) {
    // Neither of these forms uses the constant, hence the 0. SameOperand still receives y, but the
    // expected value takes x on both sides, so a y that leaks into the result shows up as a
    // mismatch.
    for (Form form : {Registers, SameOperand}) {
      IntFn* fn = intBinary(op, form, 0);
      ASSERT_NE(fn, nullptr);
      for (int32_t x : kInts)
        for (int32_t y : kInts)
          ASSERT_EQ(fn(x, y), reference(op, x, form == SameOperand ? x : y))
              << lirName(op) << " form " << form << " x=" << x << " y=" << y;
    }
    // As shift counts these also cover values outside 0 to 31: 200 masks to 8, -300 to 20, 65537
    // to 1 and INT32_MIN to 0. Each constant is tried on both sides, which matters for operations
    // that do not commute, such as SUB and the shifts.
    for (int32_t k : {0, 1, -1, 5, 31, 200, -300, 65537, INT32_MIN}) {
      IntFn* second = intBinary(op, ImmediateSecond, k);
      IntFn* first = intBinary(op, ImmediateFirst, k);
      ASSERT_NE(second, nullptr);
      ASSERT_NE(first, nullptr);
      for (int32_t x : kInts) {
        // The second argument is ignored by the immediate forms, so 0 is passed. The operand order
        // of the expected value is swapped for the function with the constant first.
        ASSERT_EQ(second(x, 0), reference(op, x, k)) << lirName(op) << " x=" << x << " k=" << k;
        ASSERT_EQ(first(x, 0), reference(op, k, x)) << lirName(op) << " k=" << k << " x=" << x;
      }
    }
  }
}

TEST_F(JitAssemblerTest, UnaryIntegerOperationsAndQuadConversions) {
  struct Case {
    Op op;
    int64_t (*expect)(int32_t);
  };
  // The expected results are 64 bits wide so that the two widenings differ: -1 stays -1 with I2Q
  // but becomes 4294967295 with UI2Q. NEG is computed by unsigned subtraction because INT32_MIN
  // has no positive counterpart; it wraps back to itself.
  const Case cases[] = {
      {Op::NEG, [](int32_t x) -> int64_t { return static_cast<int32_t>(0u - static_cast<uint32_t>(x)); }},
      {Op::NOT, [](int32_t x) -> int64_t { return ~x; }},
      {Op::I2Q, [](int32_t x) -> int64_t { return x; }},
      {Op::UI2Q, [](int32_t x) -> int64_t { return static_cast<uint32_t>(x); }},
  };
  for (const Case& c : cases) {
    Method m;
    LirWriter* w = m.w();
    LirIns* r = w->ins1(c.op, w->insParam(Op::PARAM, 0, 0));
    // One 64-bit signature serves all four operations. A result that is already a quad is returned
    // as it is, and a 32-bit result is sign-extended first, since QRET takes a 64-bit value.
    if (r->resultKind() == LirKind::Q) w->ins1(Op::QRET, r);
    else w->ins1(Op::QRET, w->ins1(Op::I2Q, r));
    auto* fn = compileAs<int64_t(int32_t)>(m.buffer);
    ASSERT_NE(fn, nullptr);
    for (int32_t x : kInts) EXPECT_EQ(fn(x), c.expect(x)) << lirName(c.op) << " " << x;
  }
}

TEST_F(JitAssemblerTest, QuadArithmeticShiftsAndComparisons) {
  struct Case {
    Op op;
    int64_t x, y, expect;
  };
  // Bit 40 lies outside the low word, so an operation that wrongly worked on 32 bits would see 0
  // here.
  const int64_t big = int64_t{1} << 40;
  // The operands are picked so that the upper half or the sign decides the result. The QEQ pair
  // differs only in bit 32 and has equal low words. -big is below 1 for QLT but a huge number for
  // QULT, so the answers are 1 and 0. QSAR of -2^40 by 38 keeps the sign and gives -4, while QSHR
  // of -1 by 60 shifts zeros in and leaves 15.
  const Case cases[] = {
      {Op::QADD, big, big, 2 * big},
      {Op::QSUB, 5, big, 5 - big},
      {Op::QMUL, big, 3, 3 * big},
      {Op::QAND, -1, big | 7, big | 7},
      {Op::QOR, big, 1, big | 1},
      {Op::QXOR, -1, big, ~big},
      {Op::QSHL, 3, 40, int64_t{3} << 40},
      {Op::QSAR, -big, 38, -4},
      {Op::QSHR, -1, 60, 15},
      {Op::QLT, -big, 1, 1},
      {Op::QULT, -big, 1, 0},
      {Op::QEQ, big, big + (int64_t{1} << 32), 0},
      {Op::QGE, big, big, 1},
      {Op::QUGT, -1, big, 1},
  };
  for (const Case& c : cases) {
    Method m;
    LirWriter* w = m.w();
    LirIns* r = w->ins2(c.op, w->insParam(Op::QPARAM, 0, 0), w->insParam(Op::QPARAM, 1, 0));
    // Comparing two quads gives a 32-bit truth value, which has to be widened before QRET can
    // return it.
    if (r->isComparison()) r = w->ins1(Op::UI2Q, r);
    w->ins1(Op::QRET, r);
    auto* fn = compileAs<int64_t(int64_t, int64_t)>(m.buffer);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(c.x, c.y), c.expect) << lirName(c.op);
  }
}

// Includes both zeros, both infinities and NaN. The large and small magnitudes push results out of
// range: 1e300 times itself becomes infinity, and -1e-300 times itself underflows to zero.
const double kDoubles[] = {0.0, -0.0, 1.0, -1.5, 3.25, 1e300, -1e-300, kInf, -kInf, kNaN};

TEST_F(JitAssemblerTest, DoubleArithmetic) {
  struct Case {
    Op op;
    double (*expect)(double, double);
  };
  const Case cases[] = {
      {Op::DADD, [](double x, double y) { return x + y; }},
      {Op::DSUB, [](double x, double y) { return x - y; }},
      {Op::DMUL, [](double x, double y) { return x * y; }},
      {Op::DDIV, [](double x, double y) { return x / y; }},
      {Op::DNEG, [](double x, double) { return -x; }},
  };
  for (const Case& c : cases) {
    for (bool constant : {false, true}) {
      // The second operand as a parameter, or as the constant 0.75.
      Method m;
      LirWriter* w = m.w();
      LirIns* x = w->insParam(Op::DPARAM, 0, 0);
      // With the constant form the compiled function never declares its second double parameter.
      // The caller still passes one, and the expected value uses 0.75 in its place.
      LirIns* y = constant ? w->insImmD(0.75) : w->insParam(Op::DPARAM, 1, 0);
      // DNEG takes a single operand, so y is written to the buffer but not used by it.
      w->ins1(Op::DRET, c.op == Op::DNEG ? w->ins1(Op::DNEG, x) : w->ins2(c.op, x, y));
      auto* fn = compileAs<double(double, double)>(m.buffer);
      ASSERT_NE(fn, nullptr);
      for (double a : kDoubles)
        for (double b : kDoubles) {
          double want = c.expect(a, constant ? 0.75 : b);
          double got = fn(a, b);
          // Which NaN an operation produces is not compared, only that it is one. Other results
          // must match bit for bit, so negating 0.0 has to give -0.0; a negation done as 0 - x
          // would give 0.0 and fail here.
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << lirName(c.op) << " " << a << " " << b;
          else EXPECT_EQ(bitsOf(got), bitsOf(want)) << lirName(c.op) << " " << a << " " << b;
        }
    }
  }
}

TEST_F(JitAssemblerTest, ConversionsAndHalves) {
  Method m;
  LirWriter* w = m.w();
  // Integer and double parameters are numbered separately: the pointer is integer 0, the int is
  // integer 1 and the double is double 0, matching the separate register classes of the System V
  // convention.
  LirIns* out = w->insParam(Op::QPARAM, 0, 0);
  LirIns* i = w->insParam(Op::PARAM, 1, 0);
  LirIns* d = w->insParam(Op::DPARAM, 0, 0);
  w->insStore(Op::STORE64, w->ins1(Op::INT_TO_DOUBLE, i), out, 0);
  w->insStore(Op::STORE64, w->ins1(Op::UINT_TO_DOUBLE, i), out, 8);
  w->insStore(Op::STORE, w->ins1(Op::LOW_HALF, d), out, 16);
  w->insStore(Op::STORE, w->ins1(Op::HIGH_HALF, d), out, 20);
  // JOIN takes the low word first and the high word second. With d = 1.5, whose high half is
  // 0x3FF80000, and i = -1 the stored bits are 0xFFFFFFFF3FF80000.
  w->insStore(Op::STORE64, w->ins2(Op::JOIN, w->ins1(Op::HIGH_HALF, d), i), out, 24);
  w->ins1(Op::RET, w->insImm(0));
  auto* fn = compileAs<int32_t(void*, int32_t, double)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  for (int32_t x : {0, 1, -1, INT32_MIN, INT32_MAX, -123456})
    for (double y : {0.0, -0.0, 1.5, -kInf, 1e-310}) {
      // The layout must match the store offsets above: the two doubles at 0 and 8, the halves at
      // 16 and 20, the joined value at 24. The last one is read as an integer because its bits
      // need not form a meaningful double.
      struct {
        double asInt, asUint;
        uint32_t low, high;
        uint64_t join;
      } r;
      fn(&r, x, y);
      EXPECT_EQ(r.asInt, static_cast<double>(x));
      EXPECT_EQ(r.asUint, static_cast<double>(static_cast<uint32_t>(x)));
      EXPECT_EQ(r.low, static_cast<uint32_t>(bitsOf(y)));
      EXPECT_EQ(r.high, static_cast<uint32_t>(bitsOf(y) >> 32));
      EXPECT_EQ(r.join, (bitsOf(y) >> 32) | (uint64_t{static_cast<uint32_t>(x)} << 32));
    }
}

// Every double comparison used in each way a condition can be used.
TEST_F(JitAssemblerTest, DoubleComparisonsWithNaNInEveryUse) {
  // The ways a condition is consumed. They are tried separately because a comparison with NaN is
  // false for all five operators, so the false side cannot be had by flipping the operator: with a
  // NaN, a < b and a >= b are both false, and JumpFalse must still jump.
  enum Use { Value, JumpTrue, JumpFalse, Cmov, Dcmov, ExitTrue, ExitFalse };
  const Op ops[] = {Op::DEQ, Op::DLT, Op::DGT, Op::DLE, Op::DGE};
  auto truth = [](Op op, double a, double b) {
    switch (op) {
      case Op::DEQ: return a == b;
      case Op::DLT: return a < b;
      case Op::DGT: return a > b;
      case Op::DLE: return a <= b;
      default: return a >= b;
    }
  };
  for (Op op : ops) {
    for (Use use : {Value, JumpTrue, JumpFalse, Cmov, Dcmov, ExitTrue, ExitFalse}) {
      Method m;
      LirWriter* w = m.w();
      LirIns* c = w->ins2(op, w->insParam(Op::DPARAM, 0, 0), w->insParam(Op::DPARAM, 1, 0));
      // Every use answers 1 when the comparison holds, else 0.
      switch (use) {
        case Value: w->ins1(Op::RET, c); break;
        case JumpTrue:
        case JumpFalse: {
          // The branch is written with no target, since its label comes later, and setTarget binds
          // it once the label exists. The fall-through path returns the answer for the branch not
          // being taken: 0 for JumpTrue and 1 for JumpFalse.
          LirIns* j = w->insBranch(use == JumpTrue ? Op::JUMP_IF_TRUE : Op::JUMP_IF_FALSE, c, nullptr);
          w->ins1(Op::RET, w->insImm(use == JumpTrue ? 0 : 1));
          LirWriter::setTarget(j, w->insLabel());
          w->ins1(Op::RET, w->insImm(use == JumpTrue ? 1 : 0));
          break;
        }
        case Cmov: w->ins1(Op::RET, w->insChoose(Op::CMOV, c, w->insImm(1), w->insImm(0))); break;
        case Dcmov: {
          LirIns* v = w->insChoose(Op::DCMOV, c, w->insImmD(1.0), w->insImmD(0.0));
          // Reduces the chosen double to an int that tells the two apart. The high half of 1.0 is
          // 0x3FF00000 and that of 0.0 is 0; the low halves are both 0 and would show nothing.
          w->ins1(Op::RET, w->ins1(Op::HIGH_HALF, v));
          break;
        }
        case ExitTrue:
        case ExitFalse:
          // Exit 0 is taken for true with EXIT_IF_TRUE; exits return their
          // number, so a fall-through returns 7.
          w->ins1(use == ExitTrue ? Op::EXIT_IF_TRUE : Op::EXIT_IF_FALSE, c);
          w->ins1(Op::RET, w->insImm(7));
          break;
      }
      auto* fn = compileAs<int32_t(double, double)>(m.buffer);
      ASSERT_NE(fn, nullptr);
      for (double a : kDoubles)
        for (double b : kDoubles) {
          bool t = truth(op, a, b);
          int32_t want = t ? 1 : 0;
          if (use == Dcmov) want = t ? 0x3FF00000 : 0;
          // A taken exit returns its number, 0, so for these two uses 0 means the exit was taken
          // and 7 that control fell through. ExitTrue therefore returns 0 when the comparison
          // holds, and ExitFalse returns 7.
          if (use == ExitTrue) want = t ? 0 : 7;
          if (use == ExitFalse) want = t ? 7 : 0;
          ASSERT_EQ(fn(a, b), want) << lirName(op) << " use " << use << " a=" << a << " b=" << b;
        }
    }
  }
}

TEST_F(JitAssemblerTest, IntegerConditionsInBranchesMovesAndExits) {
  const Op ops[] = {Op::EQ, Op::LT, Op::GT, Op::LE, Op::GE, Op::ULT, Op::UGT, Op::ULE, Op::UGE};
  for (Op op : ops) {
    for (int use = 0; use < 3; use++) {
      Method m;
      LirWriter* w = m.w();
      // The condition has two parameters as operands, and reference supplies its expected truth
      // value, so the same table serves all three uses.
      LirIns* c = w->ins2(op, w->insParam(Op::PARAM, 0, 0), w->insParam(Op::PARAM, 1, 0));
      if (use == 0) {
        LirIns* j = w->insBranch(Op::JUMP_IF_FALSE, c, nullptr);
        w->ins1(Op::RET, w->insImm(1));
        LirWriter::setTarget(j, w->insLabel());
        w->ins1(Op::RET, w->insImm(0));
      } else if (use == 1) {
        // The value chosen when the condition holds is also an operand of the comparison, so it
        // must survive the test. -99 is not among kInts, so the false result cannot be mistaken
        // for a passed-through x.
        w->ins1(Op::RET, w->insChoose(Op::CMOV, c, w->insParam(Op::PARAM, 0, 0), w->insImm(-99)));
      } else {
        // Leaves with exit number 0 when the condition is false, which is why the branch and the
        // exit share the expected values 1 and 0.
        w->ins1(Op::EXIT_IF_FALSE, c);
        w->ins1(Op::RET, w->insImm(1));
      }
      auto* fn = compileAs<int32_t(int32_t, int32_t)>(m.buffer);
      ASSERT_NE(fn, nullptr);
      for (int32_t x : kInts)
        for (int32_t y : kInts) {
          bool t = reference(op, x, y) != 0;
          int32_t want = use == 1 ? (t ? x : -99) : (t ? 1 : 0);
          ASSERT_EQ(fn(x, y), want) << lirName(op) << " use " << use << " " << x << " " << y;
        }
    }
  }
}

TEST_F(JitAssemblerTest, OverflowAndCarryConditions) {
  for (Op arith : {Op::ADD, Op::SUB, Op::MUL}) {
    for (Op flag : {Op::OVERFLOW, Op::CARRY}) {
      Method m;
      LirWriter* w = m.w();
      LirIns* x = w->insParam(Op::PARAM, 0, 0);
      LirIns* y = w->insParam(Op::PARAM, 1, 0);
      // The result is used twice: its flags decide the branch and its value is returned on the
      // fall-through path. Testing the flags must therefore leave the value intact.
      LirIns* t = w->ins2(arith, x, y);
      LirIns* j = w->insBranch(Op::JUMP_IF_TRUE, w->ins1(flag, t), nullptr);
      w->ins1(Op::RET, t);
      LirWriter::setTarget(j, w->insLabel());
      w->ins1(Op::RET, w->insImm(-12345));
      auto* fn = compileAs<int32_t(int32_t, int32_t)>(m.buffer);
      ASSERT_NE(fn, nullptr);
      for (int32_t a : kInts)
        for (int32_t b : kInts) {
          int32_t r;
          bool taken;
          if (arith == Op::ADD) {
            // An unsigned sum has carried exactly when it wrapped below an operand. Carry and
            // overflow are different answers: -1 + 1 carries but does not overflow, and INT32_MAX
            // + 1 overflows but does not carry.
            taken = flag == Op::OVERFLOW ? __builtin_add_overflow(a, b, &r)
                                         : static_cast<uint32_t>(a) + static_cast<uint32_t>(b) < static_cast<uint32_t>(a);
          } else if (arith == Op::SUB) {
            // For a subtraction the carry flag is the borrow, set when a is below b as unsigned
            // numbers: 0 - 1 borrows without a signed overflow.
            taken = flag == Op::OVERFLOW ? __builtin_sub_overflow(a, b, &r)
                                         : static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
          } else {
            // Both flags are expected to agree for MUL, because the x86 signed multiply sets carry
            // and overflow together when the product does not fit.
            taken = __builtin_mul_overflow(a, b, &r);
          }
          // The value comes from reference rather than r, since r is written only by the overflow
          // builtins and not on the carry paths.
          ASSERT_EQ(fn(a, b), taken ? -12345 : reference(arith, a, b))
              << lirName(arith) << " " << lirName(flag) << " " << a << " " << b;
        }
    }
  }
}

// sum(n) = 1 + 2 + ... + n with the running sum kept in a frame area, and a
// nested loop that adds i * j for j below i.
TEST_F(JitAssemblerTest, LoopsWithValuesLiveAcrossTheBackEdge) {
  Method m;
  LirWriter* w = m.w();
  LirIns* n = w->insParam(Op::PARAM, 0, 0);
  LirIns* k = w->insParam(Op::PARAM, 1, 0);  // live across both loops
  // The frame area holds what changes from one round to the next: the sum at offset 0, i at 4 and
  // j at 8. Each round loads these again after its label, while n and k are defined once before
  // the loops and must keep their values through both back edges.
  LirIns* frame = w->insAlloc(16);
  w->insStore(Op::STORE, w->insImm(0), frame, 0);
  w->insStore(Op::STORE, w->insImm(1), frame, 4);
  LirIns* outer = w->insLabel();
  LirIns* i = w->insLoad(Op::LOAD, frame, 4);
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), w->ins2(Op::MUL, i, k)), frame, 0);
  w->insStore(Op::STORE, w->insImm(0), frame, 8);
  LirIns* inner = w->insLabel();
  LirIns* j = w->insLoad(Op::LOAD, frame, 8);
  // Leaves the inner loop once j reaches i, so round i adds 0 + 1 + ... + (i - 1). The target is
  // bound below, after the inner jump back.
  LirIns* exitInner = w->insBranch(Op::JUMP_IF_FALSE, w->ins2(Op::LT, j, w->insLoad(Op::LOAD, frame, 4)), nullptr);
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), j), frame, 0);
  w->insStore(Op::STORE, w->ins2(Op::ADD, j, w->insImm(1)), frame, 8);
  w->insBranch(Op::JUMP, nullptr, inner);
  LirWriter::setTarget(exitInner, w->insLabel());
  LirIns* next = w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 4), w->insImm(1));
  w->insStore(Op::STORE, next, frame, 4);
  // The outer test stands at the end, so the body runs at least once, even for n = 0; the counts
  // tried below start at 1 for that reason.
  w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LE, next, n), outer);
  w->insLabel();
  w->ins1(Op::RET, w->insLoad(Op::LOAD, frame, 0));
  auto* fn = compileAs<int32_t(int32_t, int32_t)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  for (int32_t count : {1, 2, 10, 1000}) {
    // Recomputes the sum with k = 3. For a count of 2 the rounds add 3 + 0 and 6 + 0 + 1, which
    // makes 10. The largest count gives 168168000, which still fits in 32 bits.
    int64_t want = 0;
    for (int64_t a = 1; a <= count; a++) {
      want += a * 3;
      for (int64_t b = 0; b < a; b++) want += b;
    }
    EXPECT_EQ(fn(count, 3), static_cast<int32_t>(want)) << count;
  }
}

TEST_F(JitAssemblerTest, LoopBackToTheStartWithAnExit) {
  // A countdown through memory: LOOP jumps to the first instruction, the
  // conditional exit leaves with exit number 0 through the exit routine.
  Method m;
  LirWriter* w = m.w();
  LirIns* cell = w->insParam(Op::QPARAM, 0, 0);
  // The whole state lives in the caller's two cells, because LOOP returns to the first instruction
  // and the values must be loaded anew: cell 0 is the number left, cell 1 the running sum.
  LirIns* left = w->ins2(Op::SUB, w->insLoad(Op::LOAD, cell, 0), w->insImm(1));
  w->insStore(Op::STORE, left, cell, 0);
  // The new count is stored before the exit is tested, and the sum is updated after it. That order
  // is why the count ends at 0: starting from 5, the rounds add 4, 3, 2 and 1, and the round that
  // reaches 0 leaves first.
  w->ins1(Op::EXIT_IF_TRUE, w->ins2(Op::LE, left, w->insImm(0)));
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, cell, 4), left), cell, 4);
  w->ins0(Op::LOOP);
  AssemblerOptions options;
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer whose
  // address can be stored. The routine receives the exit number and its result becomes the
  // function's result, so exit 0 returns 1000.
  options.exitRoutine = reinterpret_cast<const void*>(+[](int32_t number) -> int32_t { return 1000 + number; });
  auto* fn = compileAs<int32_t(int32_t*)>(m.buffer, options);
  ASSERT_NE(fn, nullptr);
  int32_t cells[2] = {5, 0};
  EXPECT_EQ(fn(cells), 1000);
  EXPECT_EQ(cells[0], 0);
  EXPECT_EQ(cells[1], 4 + 3 + 2 + 1);
}

// Support routines with every kind of argument.
int64_t mixed(int32_t a, double b, const int32_t* p, int64_t q, double c, uint32_t u) {
  // The part in parentheses is computed as a double and truncated before u is added. u arrives as
  // an unsigned word: an argument of -1 has to count as 4294967295, so a sign-extended u would
  // change the result.
  return static_cast<int64_t>(a * 10 + b * 100 + *p + q * 1000 + c) + u;
}
// Overflows both register classes of the System V convention, which passes six integers and eight
// doubles in registers: a7, a8, d9 and d10 travel on the stack. The doubles have the weights 1 to
// 10, so swapping two unequal ones changes the sum.
double manyArgs(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7, int64_t a8,
                double d1, double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9,
                double d10) {
  return a1 - a2 + a3 * 2 - a4 + a5 * 3 - a6 + a7 * 5 + static_cast<double>(a8) * 7 + d1 + d2 * 2 + d3 * 3 + d4 * 4 +
         d5 * 5 + d6 * 6 + d7 * 7 + d8 * 8 + d9 * 9 + d10 * 10;
}
// Fills both halves of the 64-bit return register with different values: the argument in the upper
// word and 0x1234 in the lower.
int64_t wide(int32_t a) { return (int64_t{a} << 32) | 0x1234; }
int32_t calls = 0;
void note(int32_t) { calls++; }

constexpr ArgKind W = ArgKind::Word, D = ArgKind::Double, Q = ArgKind::Quad, N = ArgKind::None;
// The result kind comes first, then the arguments in order. The pointer is described as a quad.
// These descriptions must match the C++ signatures, because the reinterpret_cast removes any
// checking by the compiler.
const SupportCallInfo kMixed{reinterpret_cast<const void*>(&mixed), makeSignature(Q, {W, D, Q, Q, D, W}), false,
                             CallConvention::SystemV, "mixed"};
const SupportCallInfo kMany{reinterpret_cast<const void*>(&manyArgs),
                            makeSignature(D, {W, W, W, W, W, W, W, Q, D, D, D, D, D, D, D, D, D, D}), false,
                            CallConvention::SystemV, "many"};
// Declared as returning a word although the routine returns 64 bits; the upper word is fetched
// separately through CALL_HIGH.
const SupportCallInfo kWide{reinterpret_cast<const void*>(&wide), makeSignature(W, {W}), true,
                            CallConvention::SystemV, "wide"};
const SupportCallInfo kNote{reinterpret_cast<const void*>(&note), makeSignature(N, {W}), false,
                            CallConvention::SystemV, "note"};
// Has the signature of mixed but no address. The target is passed as one extra argument after the
// six described here, and insCall is told so by its last parameter.
const SupportCallInfo kIndirect{nullptr, makeSignature(Q, {W, D, Q, Q, D, W}), false, CallConvention::SystemV,
                                "indirect"};

TEST_F(JitAssemblerTest, CallsWithMixedArgumentsStackArgumentsAndIndirectTargets) {
  Method m;
  LirWriter* w = m.w();
  LirIns* out = w->insParam(Op::QPARAM, 0, 0);
  LirIns* x = w->insParam(Op::PARAM, 1, 0);
  LirIns* d = w->insParam(Op::DPARAM, 0, 0);
  // The area's address is passed as the pointer argument, so the callee reads from the compiled
  // function's own frame. The 9 must be in memory before the call.
  LirIns* cell = w->insAlloc(8);
  w->insStore(Op::STORE, w->insImm(9), cell, 0);
  LirIns* mixedArgs[] = {x, d, cell, w->insImmQ(int64_t{1} << 33), w->insImmD(0.5), w->insImm(-1)};
  w->insStore(Op::QSTORE, w->insCall(&kMixed, mixedArgs), out, 0);
  LirIns* manyList[18];
  // Fills the seven word arguments with x to x + 6, entry 7 with a value wider than 32 bits, and
  // the ten doubles with d * 8 to d * 17. With d = 1.25 the products are exact, so the sums can be
  // compared for equality.
  for (int k = 0; k < 7; k++) manyList[k] = w->ins2(Op::ADD, x, w->insImm(k));
  manyList[7] = w->insImmQ(int64_t{1} << 40);
  for (int k = 8; k < 18; k++) manyList[k] = w->ins2(Op::DMUL, d, w->insImmD(k));
  w->insStore(Op::STORE64, w->insCall(&kMany, manyList), out, 8);
  LirIns* wideArgs[] = {x};
  LirIns* call = w->insCall(&kWide, wideArgs);
  w->insStore(Op::STORE, call, out, 16);
  // Takes the call instruction itself as operand and yields the upper word of its result. For x =
  // 3 the routine returns 3 in the upper word and 0x1234 in the lower, which are stored side by
  // side.
  w->insStore(Op::STORE, w->ins1(Op::CALL_HIGH, call), out, 20);
  // Six arguments for mixed, then the address to call.
  LirIns* indirectArgs[] = {x, d, cell, w->insImmQ(2), d, x, w->insImmQ(reinterpret_cast<intptr_t>(&mixed))};
  w->insStore(Op::QSTORE, w->insCall(&kIndirect, indirectArgs, true), out, 24);
  LirIns* noteArgs[] = {x};
  w->insCall(&kNote, noteArgs);
  w->ins1(Op::RET, x);
  auto* fn = compileAs<int32_t(void*, int32_t, double)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  struct {
    int64_t mixed;
    double many;
    uint32_t low, high;
    int64_t indirect;
  } r;
  calls = 0;
  EXPECT_EQ(fn(&r, 3, 1.25), 3);
  int32_t nine = 9;
  // The expected values come from calling the same routines natively with the same arguments, so
  // only the passing of arguments and results is under test.
  EXPECT_EQ(r.mixed, mixed(3, 1.25, &nine, int64_t{1} << 33, 0.5, 0xFFFFFFFFu));
  EXPECT_EQ(r.many, manyArgs(3, 4, 5, 6, 7, 8, 9, int64_t{1} << 40, 1.25 * 8, 1.25 * 9, 1.25 * 10, 1.25 * 11,
                             1.25 * 12, 1.25 * 13, 1.25 * 14, 1.25 * 15, 1.25 * 16, 1.25 * 17));
  EXPECT_EQ(r.low, 0x1234u);
  EXPECT_EQ(r.high, 3u);
  EXPECT_EQ(r.indirect, mixed(3, 1.25, &nine, 2, 1.25, 3));
  EXPECT_EQ(calls, 1);
}

// A pure routine changes nothing, so a call whose result is never used is
// left out; used results and impure calls are kept. (The routine counts
// its calls only so that the test can see which ones ran.)
int32_t pureCalls = 0;
int32_t countedSquare(int32_t a) {
  pureCalls++;
  return a * a;
}
const SupportCallInfo kCountedSquare{reinterpret_cast<const void*>(&countedSquare), makeSignature(W, {W}), true,
                                     CallConvention::SystemV, "square"};

TEST_F(JitAssemblerTest, UnusedResultsOfPureCallsAreLeftOut) {
  Method m;
  LirWriter* w = m.w();
  LirIns* x = w->insParam(Op::PARAM, 0, 0);
  // The argument of the dropped call is an addition that nothing else uses. Only the second call
  // to the routine may run, so its counter must end at 1, while the impure note runs although it
  // returns nothing.
  LirIns* unusedArgs[] = {w->ins2(Op::ADD, x, w->insImm(1))};
  w->insCall(&kCountedSquare, unusedArgs);
  LirIns* usedArgs[] = {x};
  LirIns* used = w->insCall(&kCountedSquare, usedArgs);
  LirIns* noteArgs[] = {x};
  w->insCall(&kNote, noteArgs);
  w->ins1(Op::RET, used);
  auto* fn = compileAs<int32_t(int32_t)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  pureCalls = 0;
  calls = 0;
  EXPECT_EQ(fn(7), 49);
  EXPECT_EQ(pureCalls, 1);
  EXPECT_EQ(calls, 1);
}

// Far more values live at once than there are registers, across calls.
TEST_F(JitAssemblerTest, SpillsUnderRegisterPressureAcrossCalls) {
  Method m;
  LirWriter* w = m.w();
  LirIns* x = w->insParam(Op::PARAM, 0, 0);
  LirIns* d = w->insParam(Op::DPARAM, 0, 0);
  std::vector<LirIns*> ints, dbls;
  // These 40 products and the 24 sums below are computed before the call and used after it. System
  // V preserves no XMM register across a call, so the doubles have to be kept in memory, as do the
  // integers that exceed the callee-saved registers.
  for (int k = 0; k < 40; k++) ints.push_back(w->ins2(Op::MUL, x, w->insImm(k + 1)));
  for (int k = 0; k < 24; k++) dbls.push_back(w->ins2(Op::DADD, d, w->insImmD(k)));
  LirIns* noteArgs[] = {x};
  w->insCall(&kNote, noteArgs);
  LirIns* acc = w->insImm(0);
  // Multiplying by 31 between the steps makes the result depend on the order, so two spilled
  // values that get swapped are noticed. A plain XOR of all values would hide that.
  for (int k = 0; k < 40; k++) acc = w->ins2(Op::XOR, w->ins2(Op::MUL, acc, w->insImm(31)), ints[k]);
  LirIns* dacc = w->insImmD(0);
  for (int k = 0; k < 24; k++) dacc = w->ins2(Op::DADD, w->ins2(Op::DMUL, dacc, w->insImmD(0.5)), dbls[k]);
  // Folds the double result into the returned int through its low word, where the last bits of the
  // mantissa are, so even a small difference in dacc changes the answer.
  w->ins1(Op::RET, w->ins2(Op::ADD, acc, w->ins1(Op::LOW_HALF, dacc)));
  auto* fn = compileAs<int32_t(int32_t, double)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  for (int32_t a : {1, -7, 123456}) {
    uint32_t want = 0;
    for (int k = 0; k < 40; k++) want = (want * 31) ^ (static_cast<uint32_t>(a) * static_cast<uint32_t>(k + 1));
    double dwant = 0;
    for (int k = 0; k < 24; k++) dwant = dwant * 0.5 + (2.5 + k);
    EXPECT_EQ(static_cast<uint32_t>(fn(a, 2.5)), want + static_cast<uint32_t>(bitsOf(dwant)));
  }
}

TEST_F(JitAssemblerTest, MemoryAccessThroughPointersAndFrameAreas) {
  Method m;
  LirWriter* w = m.w();
  LirIns* p = w->insParam(Op::QPARAM, 0, 0);
  LirIns* area = w->insAlloc(24);
  w->insStore(Op::QSTORE, w->insLoad(Op::QLOAD, p, 8), area, 0);
  w->insStore(Op::STORE64, w->insLoad(Op::LOAD64_CONST, p, 16), area, 8);
  // The byte is widened without its sign: 0xAB must come out as 171, not as -85.
  w->insStore(Op::STORE, w->insLoad(Op::LOAD_BYTE_CONST, p, 3), area, 16);
  // An address computed from the frame area: offset 0 from here is offset 8 of the area, and
  // offset 8 is offset 16, where the byte was stored.
  LirIns* inner = w->ins2(Op::ADDR_ADD, area, w->insImm(8));
  w->insStore(Op::QSTORE, w->insLoad(Op::QLOAD, area, 0), p, 24);
  w->insStore(Op::STORE64, w->insLoad(Op::LOAD64, inner, 0), p, 32);
  w->insStore(Op::STORE, w->insLoad(Op::LOAD, inner, 8), p, 40);
  w->insStore(Op::QSTORE, w->insImmQ(-2), p, 48);
  w->insStore(Op::STORE64, w->insImmD(-0.0), p, 56);
  // The offset is known only at run time, so the address is the pointer plus a 32-bit parameter.
  w->insStore(Op::STORE, w->insImm(77), w->ins2(Op::ADDR_ADD, p, w->insParam(Op::PARAM, 1, 0)), 0);
  w->ins1(Op::RET, w->insImm(0));
  auto* fn = compileAs<int32_t(void*, int32_t)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  // The offsets in the compiled code follow this layout: bytes at 0, q at 8, d at 16, qOut at 24,
  // dOut at 32, bOut at 40, imm at 48, immD at 56 and tail at 64. The padding word keeps imm at
  // 48; moving a member means changing the offsets above.
  struct {
    uint8_t bytes[8];
    int64_t q;
    double d;
    int64_t qOut;
    double dOut;
    int32_t bOut, pad;
    int64_t imm;
    double immD;
    int32_t tail[4];
  } s{};
  s.bytes[3] = 0xAB;
  s.q = int64_t{-5} << 36;
  s.d = 6.5;
  // Passes 64 + 4 = 68, the offset of tail[1], where the 77 is expected.
  fn(&s, static_cast<int32_t>(offsetof(decltype(s), tail) + 4));
  EXPECT_EQ(s.qOut, s.q);
  EXPECT_EQ(s.dOut, 6.5);
  EXPECT_EQ(s.bOut, 0xAB);
  EXPECT_EQ(s.imm, -2);
  EXPECT_EQ(bitsOf(s.immD), bitsOf(-0.0));
  EXPECT_EQ(s.tail[1], 77);
}

TEST_F(JitAssemblerTest, ParametersBeyondTheRegistersComeFromTheStack) {
  Method m;
  LirWriter* w = m.w();
  LirIns* acc = w->insImm(0);
  // Appends each parameter as a decimal digit, so 1 to 9 in the right order give 123456789 and a
  // swapped pair shows in the number. The seventh to ninth integers are beyond the six argument
  // registers.
  for (int k = 0; k < 9; k++)
    acc = w->ins2(Op::ADD, w->ins2(Op::MUL, acc, w->insImm(10)), w->insParam(Op::PARAM, k, 0));
  LirIns* dsum = w->insImmD(0);
  // Eight doubles just fill the XMM argument registers, so the stack holds only integers. The
  // quarters add up to exactly 2.0, whose high half 0x40000000 is then added to the digits.
  for (int k = 0; k < 8; k++) dsum = w->ins2(Op::DADD, dsum, w->insParam(Op::DPARAM, k, 0));
  w->ins1(Op::RET, w->ins2(Op::ADD, acc, w->ins1(Op::HIGH_HALF, dsum)));
  auto* fn = compileAs<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double,
                               double, double, double, double, double, double, double)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(1, 2, 3, 4, 5, 6, 7, 8, 9, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25),
            123456789 + static_cast<int32_t>(bitsOf(2.0) >> 32));
}

// Code pages taken, given back and unmapped with their allocator are the
// "jit" row of the memory statistics.
TEST(JitCodeMemoryTest, CodePagesAreCountedInTheMemoryStatistics) {
  // The counter is not local to this allocator, so the test compares against its value at the
  // start.
  size_t before = MemoryStatistics::codePages();
  {
    MmapCodeAllocator code(8);
    uint8_t* a = code.allocatePage();
    uint8_t* b = code.allocatePage();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MemoryStatistics::codePages(), before + 2);
    code.releasePage(a);
    EXPECT_EQ(MemoryStatistics::codePages(), before + 1);
    // Two pages are still held when the scope ends; the allocator's destructor must take them off
    // the count, which the last check confirms.
    ASSERT_NE(code.allocatePage(), nullptr);
    EXPECT_EQ(MemoryStatistics::codePages(), before + 2);
  }
  EXPECT_EQ(MemoryStatistics::codePages(), before);
}

// The entry page is mapped read-execute, never writable.
TEST_F(JitAssemblerTest, CodePagesAreReadExecuteOnly) {
  Method m;
  m.w()->ins1(Op::RET, m.w()->insImm(42));
  void* entry = compile(m.buffer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(entry)(), 42);
  uintptr_t at = reinterpret_cast<uintptr_t>(entry);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    uintptr_t lo, hi;
    char perms[5] = {};
    // Reads the address range and the four permission characters; the fifth byte of perms is for
    // the terminator. Lines that do not parse are skipped.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (at >= lo && at < hi) {
      found = true;
      EXPECT_STREQ(perms, "r-xp") << line;
    }
  }
  // Without this check the test would pass even if no mapping contained the entry, since the
  // permission check sits inside the loop.
  EXPECT_TRUE(found);
}

// Failures leave no page behind, and the allocator stays usable.
TEST_F(JitAssemblerTest, FailuresReleaseTheirPages) {
  // The same assembler and the same two pages serve all the cases below, so state or pages left
  // over from one failure would disturb the next.
  MmapCodeAllocator small(2);
  X64Assembler assembler(small);
  // Too large for two pages.
  {
    Method m;
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::PARAM, 0, 0);
    LirIns* cell = w->insParam(Op::QPARAM, 1, 0);
    // Two thousand additions with their stores need more code than two pages hold. The offsets
    // cycle through 0 to 28; the function is only assembled, not called.
    for (int k = 0; k < 2000; k++) w->insStore(Op::STORE, w->ins2(Op::ADD, x, w->insImm(k)), cell, 4 * (k % 8));
    w->ins1(Op::RET, x);
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::OutOfCodeMemory);
    EXPECT_EQ(out.entry, nullptr);
    EXPECT_EQ(small.pagesInUse(), 0u);
  }
  // More values live at once than there are slots.
  {
    Method m;
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::PARAM, 0, 0);
    std::vector<LirIns*> live;
    // All 300 products are computed before the first is added up, so they are live together.
    for (int k = 0; k < 300; k++) live.push_back(w->ins2(Op::MUL, x, w->insImm(k + 3)));
    LirIns* acc = x;
    for (LirIns* v : live) acc = w->ins2(Op::ADD, acc, v);
    w->ins1(Op::RET, acc);
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::TooManySlots);
    EXPECT_EQ(small.pagesInUse(), 0u);
  }
  // A branch that was never bound to a label.
  {
    Method m;
    LirWriter* w = m.w();
    // The null target is never replaced by setTarget. The function is otherwise well formed, so
    // the unbound branch is what makes it fail.
    w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, w->insParam(Op::PARAM, 0, 0), w->insImm(3)), nullptr);
    w->ins1(Op::RET, w->insImm(0));
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::Malformed);
  }
  // Stack areas beyond the frame limit.
  {
    Method m;
    LirWriter* w = m.w();
    // Each area is 819200 bytes, together 1638400. Both are stored to, so both are really needed
    // in the frame.
    LirIns* a = w->insAlloc(800 << 10);
    LirIns* b = w->insAlloc(800 << 10);
    w->insStore(Op::STORE, w->insImm(1), a, 0);
    w->insStore(Op::STORE, w->insImm(2), b, 0);
    w->ins1(Op::RET, w->insImm(0));
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::Unsupported);
  }
  EXPECT_EQ(small.pagesInUse(), 0u);
  // After all that, a small function still compiles in the same memory.
  Method m;
  m.w()->ins1(Op::RET, m.w()->ins2(Op::SUB, m.w()->insParam(Op::PARAM, 0, 0), m.w()->insImm(1)));
  CompiledCode out;
  ASSERT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::Ok);
  EXPECT_EQ(out.as<int32_t(int32_t)>()(10), 9);
  X64Assembler::release(small, out);
}

}  // namespace
}  // namespace korvex::jittest

namespace korvex::jittest {
namespace {

int32_t twice(int32_t v) { return 2 * v; }
const SupportCallInfo kTwice{reinterpret_cast<const void*>(&twice), makeSignature(ArgKind::Word, {ArgKind::Word}),
                             false, CallConvention::SystemV, "twice"};

// Code memory placed far from the program: support calls must go through a
// register instead of a rel32 displacement.
TEST(JitFarCodeTest, CallsBeyondRel32ReachGoThroughARegister) {
  MmapCodeAllocator far(16, uintptr_t{0x600000000000});
  // The address given to the allocator may not be the one it gets, so the distance is measured.
  // Within 2 GiB either way a rel32 call would reach the routine and the test would prove nothing,
  // so it is skipped.
  int64_t distance = reinterpret_cast<intptr_t>(&twice) - reinterpret_cast<intptr_t>(far.base());
  if (distance > -(int64_t{1} << 31) && distance < (int64_t{1} << 31)) GTEST_SKIP() << "no far range available";
  Method m;
  LirWriter* w = m.w();
  LirIns* args[] = {w->ins2(Op::ADD, w->insParam(Op::PARAM, 0, 0), w->insImm(1))};
  w->ins1(Op::RET, w->insCall(&kTwice, args));
  X64Assembler assembler(far);
  CompiledCode out;
  ASSERT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::Ok);
  EXPECT_EQ(out.as<int32_t(int32_t)>()(20), 42);
  // The right result alone would not show which form of call was used, so the bytes of the
  // register call are looked for in the listing.
  EXPECT_NE(formatCode(out).find("41 ff d3"), std::string::npos) << "expected CALL R11\n" << formatCode(out);
  X64Assembler::release(far, out);
}

}  // namespace
}  // namespace korvex::jittest

namespace korvex::jittest {
namespace {

// Operands of the wrong kind are refused before any code is emitted.
TEST(JitMalformedTest, IllKindedInstructionsAreRejected) {
  // Each case writes one ill-kinded instruction from the three ready-made values: i is a 32-bit
  // int, q a quad and d a double.
  struct Case {
    const char* name;
    void (*write)(LirWriter*, LirIns* i, LirIns* q, LirIns* d);
  };
  const Case cases[] = {
      {"dadd of ints", [](LirWriter* w, LirIns* i, LirIns*, LirIns*) { w->ins1(Op::DRET, w->ins2(Op::DADD, i, i)); }},
      {"add of a double", [](LirWriter* w, LirIns* i, LirIns*, LirIns* d) { w->ins1(Op::RET, w->ins2(Op::ADD, d, i)); }},
      {"load through an int", [](LirWriter* w, LirIns* i, LirIns*, LirIns*) { w->ins1(Op::RET, w->insLoad(Op::LOAD, i, 0)); }},
      {"store of a double",
       [](LirWriter* w, LirIns* i, LirIns* q, LirIns* d) {
         w->insStore(Op::STORE, d, q, 0);
         w->ins1(Op::RET, i);
       }},
      {"ret of a double", [](LirWriter* w, LirIns*, LirIns*, LirIns* d) { w->ins1(Op::RET, d); }},
      {"dret of an int", [](LirWriter* w, LirIns* i, LirIns*, LirIns*) { w->ins1(Op::DRET, i); }},
      {"qadd of a 32-bit value", [](LirWriter* w, LirIns* i, LirIns* q, LirIns*) { w->ins1(Op::QRET, w->ins2(Op::QADD, q, i)); }},
      {"branch on a double",
       [](LirWriter* w, LirIns* i, LirIns*, LirIns* d) {
         // The label is written before the branch, so the target is bound and only the kind of the
         // condition is wrong.
         LirIns* l = w->insLabel();
         w->insBranch(Op::JUMP_IF_TRUE, d, l);
         w->ins1(Op::RET, i);
       }},
      {"call_high of a non-call", [](LirWriter* w, LirIns* i, LirIns*, LirIns*) { w->ins1(Op::RET, w->ins1(Op::CALL_HIGH, i)); }},
      {"cmov without a pair",
       [](LirWriter* w, LirIns* i, LirIns*, LirIns*) { w->ins1(Op::RET, w->ins2(Op::CMOV, w->ins2(Op::LT, i, i), i)); }},
      {"double passed as a word",
       [](LirWriter* w, LirIns* i, LirIns*, LirIns* d) {
         // Static because the function is assembled after this lambda has returned, and the call
         // is given the address of this description, not a copy made here.
         static const SupportCallInfo ci{reinterpret_cast<const void*>(&twice),
                                         makeSignature(ArgKind::Word, {ArgKind::Word}), false, CallConvention::SystemV,
                                         "twice"};
         LirIns* args[] = {d};
         w->ins1(Op::RET, w->insCall(&ci, args));
         (void)i;
       }},
  };
  // Shared by all cases, so a page kept by one rejected function would also show in the counts
  // after it.
  MmapCodeAllocator code(4);
  for (const Case& c : cases) {
    LirBuffer buffer;
    BufferWriter w(buffer);
    LirIns* i = w.insParam(Op::PARAM, 0, 0);
    LirIns* q = w.insParam(Op::QPARAM, 1, 0);
    LirIns* d = w.insParam(Op::DPARAM, 0, 0);
    c.write(&w, i, q, d);
    X64Assembler assembler(code);
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(buffer, out), AssembleStatus::Malformed) << c.name;
    EXPECT_EQ(code.pagesInUse(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace korvex::jittest

namespace korvex::jittest {
namespace {

// A fixture of its own, which gives the test below a separate suite name.
class JitConstantConditionTest : public JitTest {};

// Conditions that are constants or plain values reach the back end when the
// filters are bypassed; every use must still follow them.
TEST_F(JitConstantConditionTest, ImmediateAndValueConditionsAndQuadMoves) {
  // Any nonzero constant counts as true, hence -5 next to 1.
  for (int32_t k : {0, 1, -5}) {
    LirBuffer buffer;
    BufferWriter w(buffer);
    LirIns* x = w.insParam(Op::PARAM, 0, 0);
    LirIns* q = w.insParam(Op::QPARAM, 1, 0);
    LirIns* c = w.insImm(k);
    LirIns* cell = w.insAlloc(8);
    w.ins1(Op::LIVE, q);
    w.insStore(Op::STORE, w.insChoose(Op::CMOV, c, x, w.insImm(7)), cell, 0);
    LirIns* skip = w.insBranch(Op::JUMP_IF_FALSE, c, nullptr);
    // Runs only when the constant is nonzero and adds 100 to the value just stored, so the cell
    // records both the conditional move and the branch.
    w.insStore(Op::STORE, w.ins2(Op::ADD, w.insLoad(Op::LOAD, cell, 0), w.insImm(100)), cell, 0);
    LirWriter::setTarget(skip, w.insLabel());
    // A 32-bit value as a condition, and a 64-bit conditional move on it.
    LirIns* picked = w.insChoose(Op::QCMOV, x, q, w.insImmQ(int64_t{-1} << 40));
    w.ins1(Op::QRET, w.ins2(Op::QADD, picked, w.ins1(Op::I2Q, w.insLoad(Op::LOAD, cell, 0))));
    auto* fn = compileAs<int64_t(int32_t, int64_t)>(buffer);
    ASSERT_NE(fn, nullptr);
    for (int32_t x0 : {0, 3}) {
      // For k = -5 and x0 = 3 the move stores 3 and the branch falls through to make it 103; for k
      // = 0 the move stores 7 and the addition is skipped. The quad move follows x0 alone and adds
      // either 2^35 or -2^40.
      int64_t stored = (k ? x0 : 7) + (k ? 100 : 0);
      int64_t want = (x0 ? int64_t{1} << 35 : int64_t{-1} << 40) + stored;
      EXPECT_EQ(fn(x0, int64_t{1} << 35), want) << "k=" << k << " x=" << x0;
    }
  }
}

}  // namespace
}  // namespace korvex::jittest

namespace korvex::jittest {
namespace {

// Looks up the mapping that contains p and returns its four permission characters, or an empty
// string if none does. The list is read again on each call, so the answer reflects the current
// protection. The upper end of a range is exclusive.
std::string permissionsOf(const void* p) {
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t lo, hi;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && at >= lo && at < hi) return perms;
  }
  return "";
}

// Small methods are packed into shared pages; a page that receives more code
// is writable only while that compilation runs, also when it fails.
TEST(JitSharedPageTest, SmallMethodsSharePagesAndStayCallable) {
  MmapCodeAllocator code(8);
  std::vector<CompiledCode> done;
  for (int k = 0; k < 40; k++) {
    Method m;
    // Method k multiplies by k + 2, so each of the 40 gives a different answer and an entry that
    // points into another method is noticed.
    m.w()->ins1(Op::RET, m.w()->ins2(Op::MUL, m.w()->insParam(Op::PARAM, 0, 0), m.w()->insImm(k + 2)));
    X64Assembler assembler(code);
    CompiledCode out;
    ASSERT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::Ok) << k;
    done.push_back(out);
  }
  EXPECT_LE(code.pagesInUse(), 2u);
  EXPECT_TRUE(done[1].sharesFirstPage);
  // A compilation that fails after reopening the shared page.
  {
    Method m;
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::PARAM, 0, 0);
    std::vector<LirIns*> live;
    // More live values than there are slots, as in the failure test above, so this compilation
    // stops with an error while the earlier methods are still in use.
    for (int k = 0; k < 300; k++) live.push_back(w->ins2(Op::MUL, x, w->insImm(k + 3)));
    LirIns* acc = x;
    for (LirIns* v : live) acc = w->ins2(Op::ADD, acc, v);
    w->ins1(Op::RET, acc);
    X64Assembler assembler(code);
    CompiledCode out;
    EXPECT_EQ(assembler.assemble(m.buffer, out), AssembleStatus::TooManySlots);
  }
  // Checked after the failed compilation: all earlier methods must still compute their own
  // product, and their pages must be executable and no longer writable.
  for (int k = 0; k < 40; k++) {
    EXPECT_EQ(done[k].as<int32_t(int32_t)>()(5), 5 * (k + 2)) << k;
    EXPECT_EQ(permissionsOf(done[k].entry), "r-xp") << k;
  }
  for (CompiledCode& c : done) X64Assembler::release(code, c);
  EXPECT_EQ(code.pagesInUse(), 0u);
}

}  // namespace
}  // namespace korvex::jittest

namespace korvex::jittest {
namespace {

class JitRecursionTest : public JitTest {};

// fib through an indirect call of its own entry: values live across the calls
// sit in callee-saved registers, which every activation must give back.
TEST_F(JitRecursionTest, RecursiveCallsKeepCalleeSavedRegisters) {
  // The entry address is known only after compile returns, so the code loads it from this variable
  // at run time. It must be set before the first call.
  static void* self = nullptr;
  static const SupportCallInfo kSelf{nullptr, makeSignature(ArgKind::Word, {ArgKind::Word}), false,
                                     CallConvention::SystemV, "fib"};
  Method m;
  LirWriter* w = m.w();
  LirIns* n = w->insParam(Op::PARAM, 0, 0);
  LirIns* small = w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, n, w->insImm(2)), nullptr);
  // Loaded once and used by both calls, so the target is live across the first call, together with
  // n.
  LirIns* target = w->insLoad(Op::QLOAD_CONST, w->insImmQ(reinterpret_cast<intptr_t>(&self)), 0);
  LirIns* first[] = {w->ins2(Op::SUB, n, w->insImm(1)), target};
  LirIns* a = w->insCall(&kSelf, first, true);
  LirIns* second[] = {w->ins2(Op::SUB, n, w->insImm(2)), target};
  LirIns* b = w->insCall(&kSelf, second, true);
  // n - n adds nothing to the sum but makes n live across the second call as well, next to a. If
  // an activation failed to restore a callee-saved register, its caller would continue with wrong
  // values.
  w->ins1(Op::RET, w->ins2(Op::ADD, w->ins2(Op::ADD, a, b), w->ins2(Op::SUB, n, n)));
  LirWriter::setTarget(small, w->insLabel());
  // The base case returns n itself, so fib(0) is 0 and fib(1) is 1, and the recursion ends here.
  w->ins1(Op::RET, n);
  self = compile(m.buffer);
  ASSERT_NE(self, nullptr);
  auto* fib = reinterpret_cast<int32_t (*)(int32_t)>(self);
  EXPECT_EQ(fib(1), 1);
  EXPECT_EQ(fib(10), 55);
  EXPECT_EQ(fib(24), 46368);
}

}  // namespace
}  // namespace korvex::jittest
