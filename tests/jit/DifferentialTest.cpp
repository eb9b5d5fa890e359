// Randomly generated functions in the intermediate form, run by the reference
// evaluator and as compiled code, with and without CSE; every result and every
// value written to memory must agree bit for bit.
#include <cmath>
#include <cstring>
#include <random>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

// Support routines the generated functions call.
int64_t mixRoutine(int32_t a, double b, int64_t c) {
  // A non-finite b is replaced by 7 because fmod of an infinity is NaN, and converting NaN to an
  // integer is undefined. The remainder stays under 1000 in magnitude, so the cast fits. With a =
  // 2, b = 1002.5, c = 16 the result is 62 + 2 + 2 = 66.
  return static_cast<int64_t>(a) * 31 + static_cast<int64_t>(std::isfinite(b) ? std::fmod(b, 1000.0) : 7.0) + (c >> 3);
}
double blendRoutine(double a, int32_t k, double b) { return a * 0.5 + b * 0.25 + k; }
// Eight integers and ten doubles exceed the six integer and eight floating-point argument
// registers of System V, so two of each travel on the stack. Neighbouring arguments differ in
// weight or sign, so exchanging two unequal neighbours changes the sum.
double manyRoutine(int32_t i1, int32_t i2, int32_t i3, int32_t i4, int32_t i5, int32_t i6, int32_t i7, int32_t i8,
                   double d1, double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9,
                   double d10) {
  return i1 + 2.0 * i2 + 3.0 * i3 + 4.0 * i4 + 5.0 * i5 + 6.0 * i6 + 7.0 * i7 + 8.0 * i8 + d1 - d2 + d3 - d4 + d5 -
         d6 + d7 - d8 + d9 * 1.5 - d10 * 2.5;
}
// State shared by the evaluator's calls and the compiled code's calls. Both run helpers set it to
// zero first; without that the second run would start from the first one's total.
int32_t counter = 0;
// Returns the running total, so two calls with the same argument give different answers, and
// merging, dropping or repeating a call shows in the outcome.
int32_t bumpRoutine(int32_t k) { return counter += k; }

constexpr ArgKind W = ArgKind::Word, D = ArgKind::Double, Q = ArgKind::Quad;
// The signature must list the kinds in the routine's own parameter order, because callHandler
// reads the argument slots by the same positions.
const SupportCallInfo kMix{reinterpret_cast<const void*>(&mixRoutine), makeSignature(Q, {W, D, Q}), true,
                           CallConvention::SystemV, "mix"};
const SupportCallInfo kBlend{reinterpret_cast<const void*>(&blendRoutine), makeSignature(D, {D, W, D}), true,
                             CallConvention::SystemV, "blend"};
const SupportCallInfo kMany{reinterpret_cast<const void*>(&manyRoutine),
                            makeSignature(D, {W, W, W, W, W, W, W, W, D, D, D, D, D, D, D, D, D, D}), false,
                            CallConvention::SystemV, "many"};
const SupportCallInfo kBump{reinterpret_cast<const void*>(&bumpRoutine), makeSignature(W, {W}), false,
                            CallConvention::SystemV, "bump"};

// Copies the bit pattern instead of converting the number, so that -0.0 and NaN payloads survive.
double asDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Calls go through the routine's address, so that the evaluator runs the same
// machine code as the compiled function (an inlined copy could pick another
// NaN when two meet).
uint64_t callHandler(const LirIns* call, const uint64_t* a, unsigned) {
  const SupportCallInfo* ci = call->callInfo;
  // Keeps just the low 32 bits of the 64-bit slot, so whatever the upper half holds does not reach
  // the routine.
  auto i = [&](int k) { return static_cast<int32_t>(static_cast<uint32_t>(a[k])); };
  auto d = [&](int k) { return asDouble(a[k]); };
  // Routines are recognised by the address of their descriptor, so the generator must pass these
  // very objects and not copies.
  if (ci == &kMix) {
    auto fn = reinterpret_cast<decltype(&mixRoutine)>(const_cast<void*>(ci->address));
    return static_cast<uint64_t>(fn(i(0), d(1), static_cast<int64_t>(a[2])));
  }
  if (ci == &kBump) {
    auto fn = reinterpret_cast<decltype(&bumpRoutine)>(const_cast<void*>(ci->address));
    // The step through uint32_t clears the upper half of the result; converting int32_t directly
    // would sign-extend a negative one.
    return static_cast<uint32_t>(fn(i(0)));
  }
  double r;
  if (ci == &kBlend) {
    auto fn = reinterpret_cast<decltype(&blendRoutine)>(const_cast<void*>(ci->address));
    r = fn(d(0), i(1), d(2));
  } else {
    // Any descriptor not matched above is taken for kMany. A new routine needs its own branch
    // before this one, or it would be called with the wrong type.
    auto fn = reinterpret_cast<decltype(&manyRoutine)>(const_cast<void*>(ci->address));
    r = fn(i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7), d(8), d(9), d(10), d(11), d(12), d(13), d(14), d(15),
           d(16), d(17));
  }
  uint64_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  return bits;
}

// The frame is made of 8-byte slots: integers at 0 to 24, doubles at 32 and 40, loop counters at
// 48 and 56. The counters are not copied out, hence six output words.
constexpr int kIntVars = 4;
constexpr int kDoubleVars = 2;
// One counter for each depth at which statement() may open a loop, 0 and 1. Allowing deeper loops
// means raising this too.
constexpr int kCounters = 2;
constexpr int kOutWords = kIntVars + kDoubleVars;

// Writes one random function through a writer. The choices depend only on
// the random sequence, never on what the filters return, so the same seed
// gives the same function whatever the writer chain.
class Generator {
 public:
  // A statements value of 0 asks for a random length of 6 to 15 top-level statements.
  Generator(LirWriter* w, uint32_t seed, int statements = 0) : w_(w), rng_(seed), statements_(statements) {}

  void generate() {
    out_ = w_->insParam(Op::QPARAM, 0, 0);
    // The three integer parameters become ints_[0] to ints_[2] and stay there while statements are
    // generated; condition() and rarer() index them directly.
    for (int k = 1; k <= 3; k++) ints_.push_back(w_->insParam(Op::PARAM, k, 0));
    for (int k = 0; k < 2; k++) dbls_.push_back(w_->insParam(Op::DPARAM, k, 0));
    frame_ = w_->insAlloc(8 * (kIntVars + kDoubleVars + kCounters));
    // Each variable gets a value before any statement runs, since a load may pick any of them. The
    // fourth integer variable repeats the first parameter.
    for (int k = 0; k < kIntVars; k++) w_->insStore(Op::STORE, ints_[k % 3], frame_, intVar(k));
    for (int k = 0; k < kDoubleVars; k++) w_->insStore(Op::STORE64, dbls_[k], frame_, dblVar(k));
    block(0, statements_ ? statements_ : 6 + pick(10));
    // Results: every variable into the output words, and a checksum of the
    // values still in scope as the return value.
    for (int k = 0; k < kIntVars; k++)
      w_->insStore(Op::QSTORE, w_->ins1(Op::I2Q, w_->insLoad(Op::LOAD, frame_, intVar(k))), out_, 8 * k);
    for (int k = 0; k < kDoubleVars; k++)
      w_->insStore(Op::STORE64, w_->insLoad(Op::LOAD64, frame_, dblVar(k)), out_, 8 * (kIntVars + k));
    // The checksum multiplies before mixing in the next value, so it depends on the order of the
    // values as well as on their contents.
    LirIns* sum = w_->insImmQ(0x5bd1e995);
    // Only the most recent values, so that long functions stay within the
    // back end's slot limit.
    if (ints_.size() > 40) ints_.erase(ints_.begin(), ints_.end() - 40);
    if (dbls_.size() > 40) dbls_.erase(dbls_.begin(), dbls_.end() - 40);
    for (LirIns* v : ints_) sum = w_->ins2(Op::QXOR, w_->ins2(Op::QMUL, sum, w_->insImmQ(31)), w_->ins1(Op::I2Q, v));
    for (LirIns* v : dbls_) {
      // Rebuilds the double's 64 bits from its halves, so the checksum sees the exact pattern. The
      // low half is widened unsigned; sign extension would overwrite the high half in the OR.
      LirIns* join = w_->ins2(Op::QOR, w_->ins1(Op::UI2Q, w_->ins1(Op::LOW_HALF, v)),
                              w_->ins2(Op::QSHL, w_->ins1(Op::UI2Q, w_->ins1(Op::HIGH_HALF, v)), w_->insImm(32)));
      sum = w_->ins2(Op::QADD, w_->ins2(Op::QMUL, sum, w_->insImmQ(131)), join);
    }
    w_->ins1(Op::QRET, sum);
  }

 private:
  // Gives 0 to n - 1 and takes exactly one number from the sequence. n must be positive. Adding or
  // removing a call changes the functions that the existing seeds stand for.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  int32_t intVar(int k) const { return 8 * k; }
  int32_t dblVar(int k) const { return 8 * (kIntVars + k); }
  int32_t counterVar(int k) const { return 8 * (kIntVars + kDoubleVars + k); }

  // One time in six a constant, one in six a variable from the frame, otherwise a value already in
  // scope. The parameters keep ints_ from being empty.
  LirIns* anyInt() {
    switch (pick(6)) {
      case 0: {
        // Values at the edges of sign, shift count and 16-bit range. The 13 in the pick below is
        // the length of this table and must change with it.
        static const int32_t kConsts[] = {0, 1, -1, 2, 16, 31, 32, 0x7FFF, 0x8000, -0x8000, INT32_MAX, INT32_MIN, 12345};
        return w_->insImm(kConsts[pick(13)]);
      }
      case 1: return w_->insLoad(Op::LOAD, frame_, intVar(pick(kIntVars)));
      default: return ints_[rng_() % ints_.size()];
    }
  }

  LirIns* anyDouble() {
    switch (pick(6)) {
      case 0: {
        // Includes both zeros, an infinity, a NaN and a number whose square overflows. The pick
        // below must match the eight entries.
        static const double kConsts[] = {0.0, -0.0, 1.0, 0.5, -3.25, 1e300, std::numeric_limits<double>::infinity(),
                                         std::nan("")};
        return w_->insImmD(kConsts[pick(8)]);
      }
      case 1: return w_->insLoad(Op::LOAD64, frame_, dblVar(pick(kDoubleVars)));
      default: return dbls_[rng_() % dbls_.size()];
    }
  }

  LirIns* intComparison() {
    static const Op kOps[] = {Op::EQ, Op::LT, Op::GT, Op::LE, Op::GE, Op::ULT, Op::UGT, Op::ULE, Op::UGE};
    return w_->ins2(kOps[pick(9)], anyInt(), anyInt());
  }

  LirIns* doubleComparison() {
    static const Op kOps[] = {Op::DEQ, Op::DLT, Op::DGT, Op::DLE, Op::DGE};
    return w_->ins2(kOps[pick(5)], anyDouble(), anyDouble());
  }

  LirIns* condition() {
    switch (pick(6)) {
      case 0: return doubleComparison();
      case 1: {
        // Flags of arithmetic on two different parameters: nothing folds it.
        static const Op kArith[] = {Op::ADD, Op::SUB, Op::MUL};
        int p = pick(3);
        // Picks a parameter other than p: the offset is 1 or 2 modulo 3. With p = 2 and a pick of
        // 1, q = 4 % 3 = 1.
        int q = (p + 1 + pick(2)) % 3;
        LirIns* t = w_->ins2(kArith[pick(3)], ints_[p], ints_[q]);
        return w_->ins1(pick(2) ? Op::OVERFLOW : Op::CARRY, t);
      }
      // Comparing a 0-or-1 result with 0 negates it, a shape the expression filter removes in
      // front of branches and exits.
      case 2: return w_->ins2(Op::EQ, intComparison(), w_->insImm(0));
      default: return intComparison();
    }
  }

  LirIns* intExpr() {
    static const Op kBinary[] = {Op::ADD, Op::SUB, Op::MUL, Op::AND, Op::OR, Op::XOR, Op::SHL, Op::SAR, Op::SHR};
    switch (pick(12)) {
      case 0: return w_->ins1(pick(2) ? Op::NEG : Op::NOT, anyInt());
      case 1: return w_->insChoose(Op::CMOV, condition(), anyInt(), anyInt());
      case 2: return intComparison();
      case 3: return w_->ins1(Op::LOW_HALF, anyDouble());
      // Adding 2^33 does not touch the low 32 bits, while the constant itself needs more than 32.
      case 4: return w_->ins1(Op::Q2I, w_->ins2(Op::QADD, w_->ins1(Op::I2Q, anyInt()), w_->insImmQ(int64_t{1} << 33)));
      case 5:
        // Two times in three this case falls through to a plain binary operation, which keeps
        // calls infrequent.
        if (pick(3) == 0) {
          LirIns* args[] = {anyInt(), anyDouble(), w_->ins1(Op::I2Q, anyInt())};
          return w_->ins1(Op::Q2I, w_->insCall(&kMix, args));
        }
        [[fallthrough]];
      default: return w_->ins2(kBinary[pick(9)], anyInt(), anyInt());
    }
  }

  LirIns* doubleExpr() {
    static const Op kBinary[] = {Op::DADD, Op::DSUB, Op::DMUL, Op::DDIV};
    switch (pick(10)) {
      case 0: return w_->ins1(Op::DNEG, anyDouble());
      case 1: return w_->ins1(pick(2) ? Op::INT_TO_DOUBLE : Op::UINT_TO_DOUBLE, anyInt());
      case 2: return w_->insChoose(Op::DCMOV, condition(), anyDouble(), anyDouble());
      case 3: {
        LirIns* args[] = {anyDouble(), anyInt(), anyDouble()};
        return w_->insCall(&kBlend, args);
      }
      case 4:
        if (pick(4) == 0) {
          LirIns* args[18];
          for (int k = 0; k < 8; k++) args[k] = anyInt();
          for (int k = 8; k < 18; k++) args[k] = anyDouble();
          return w_->insCall(&kMany, args);
        }
        // The second operand is the high half. The mask clears the sign and the top exponent bit,
        // so the double is finite, non-negative and below 2; any bit pattern in the low half is
        // allowed.
        return w_->ins2(Op::JOIN, anyInt(), w_->ins2(Op::AND, anyInt(), w_->insImm(0x3FFFFFFF)));
      default: return w_->ins2(kBinary[pick(4)], anyDouble(), anyDouble());
    }
  }

  void statement(int depth) {
    // Choices 11 to 13 open a nested block. Leaving them out from depth 2 on bounds the recursion
    // and the number of loop counters.
    int choice = pick(depth < 2 ? 14 : 11);
    if (choice < 4) {
      ints_.push_back(intExpr());
    } else if (choice < 6) {
      dbls_.push_back(doubleExpr());
    } else if (choice == 6) {
      w_->insStore(Op::STORE, intExpr(), frame_, intVar(pick(kIntVars)));
    } else if (choice == 7) {
      w_->insStore(Op::STORE64, doubleExpr(), frame_, dblVar(pick(kDoubleVars)));
    } else if (choice == 8) {
      // The mask limits the step to 0 to 7, so the counter cannot go down and grows slowly.
      LirIns* arg[] = {w_->ins2(Op::AND, anyInt(), w_->insImm(7))};
      ints_.push_back(w_->insCall(&kBump, arg));
    } else if (choice == 10) {
      rarer();
    } else if (choice == 9) {
      // Many values live at once, to force spills.
      std::vector<LirIns*> live;
      // The distinct addends k * 7919 keep the twenty sums apart even when anyInt() returns the
      // same value. All are computed before the first is used below.
      for (int k = 0; k < 20; k++) live.push_back(w_->ins2(Op::ADD, anyInt(), w_->insImm(k * 7919)));
      LirIns* acc = anyInt();
      for (LirIns* v : live) acc = w_->ins2(Op::XOR, w_->ins2(Op::MUL, acc, w_->insImm(3)), v);
      ints_.push_back(acc);
    } else if (choice <= 12) {
      // if (cond) { ... }
      LirIns* skip = w_->insBranch(Op::JUMP_IF_FALSE, condition(), nullptr);
      scoped(depth + 1, 1 + pick(4));
      // The branch was written without a target because its label comes after the body; it is
      // filled in here.
      LirWriter::setTarget(skip, w_->insLabel());
    } else {
      // A counted loop of one to four iterations.
      int c = depth;
      // The count is kept in the frame, since a value computed in one iteration has to be read in
      // the next. Nested loops have different depths and therefore different slots.
      w_->insStore(Op::STORE, w_->insImm(1 + pick(4)), frame_, counterVar(c));
      LirIns* head = w_->insLabel();
      scoped(depth + 1, 1 + pick(5));
      LirIns* left = w_->ins2(Op::SUB, w_->insLoad(Op::LOAD, frame_, counterVar(c)), w_->insImm(1));
      w_->insStore(Op::STORE, left, frame_, counterVar(c));
      // The test comes after the body, so the body runs at least once. A count of 3 leaves 2, 1,
      // then 0, and the loop ends after three iterations.
      w_->insBranch(Op::JUMP_IF_TRUE, w_->ins2(Op::GT, left, w_->insImm(0)), head);
      w_->insLabel();
    }
  }

  // Derived pointers, 64-bit moves, call halves and exits.
  void rarer() {
    switch (pick(4)) {
      case 0: {
        int k = pick(kIntVars);
        // p names the same word as frame_ plus intVar(k). The store through p must be seen by
        // later loads through frame_, which a filter that reuses loads has to respect.
        LirIns* p = w_->ins2(Op::ADDR_ADD, frame_, w_->insImm(intVar(k)));
        w_->insStore(Op::STORE, w_->ins2(Op::ADD, w_->insLoad(Op::LOAD, p, 0), anyInt()), p, 0);
        break;
      }
      case 1: {
        LirIns* m = w_->insChoose(Op::QCMOV, condition(), w_->ins1(Op::I2Q, anyInt()), w_->insImmQ(int64_t{7} << 33));
        // The constant 7 << 33 has an empty low half; shifted right by 3 it becomes 7 << 30, whose
        // low half is 0xC0000000. A lost upper half would therefore change the result.
        ints_.push_back(w_->ins1(Op::Q2I, w_->ins2(Op::QSAR, m, w_->insImm(3))));
        break;
      }
      case 2: {
        // The shift by 20 less the routine's own shift by 3 leaves the value times 2^17, so
        // magnitudes from 2^15 up reach the half that CALL_HIGH takes.
        LirIns* args[] = {anyInt(), anyDouble(), w_->ins2(Op::QSHL, w_->ins1(Op::I2Q, anyInt()), w_->insImm(20))};
        ints_.push_back(w_->ins1(Op::CALL_HIGH, w_->insCall(&kMix, args)));
        break;
      }
      default: {
        // A test no filter can decide, so that raw and filtered functions
        // number their exits alike.
        LirIns* mixed = w_->ins2(Op::ADD, w_->insLoad(Op::LOAD, frame_, intVar(pick(kIntVars))), ints_[pick(3)]);
        LirIns* c = w_->ins2(Op::EQ, w_->ins2(Op::AND, mixed, w_->insImm(15)), w_->insImm(3));
        // Both forms exit when c holds, about one time in sixteen.
        if (pick(2)) w_->ins1(Op::EXIT_IF_TRUE, c);
        else w_->ins1(Op::EXIT_IF_FALSE, w_->ins2(Op::EQ, c, w_->insImm(0)));
        break;
      }
    }
  }

  // Values made inside the block are forgotten afterwards, because a skipped branch would leave
  // them uncomputed. Effects on frame variables remain and carry results out.
  void scoped(int depth, int count) {
    size_t ni = ints_.size(), nd = dbls_.size();
    block(depth, count);
    ints_.resize(ni);
    dbls_.resize(nd);
  }

  void block(int depth, int count) {
    for (int k = 0; k < count; k++) statement(depth);
  }

  LirWriter* w_;
  std::mt19937 rng_;
  int statements_;
  LirIns* out_ = nullptr;
  LirIns* frame_ = nullptr;
  // Values that may be used at the current point, parameters first. It shrinks back when a nested
  // block ends.
  std::vector<LirIns*> ints_;
  std::vector<LirIns*> dbls_;
};

using Fn = int64_t(uint64_t*, int32_t, int32_t, int32_t, double, double);

// What one run leaves behind. The output words start at zero, so a run that exits before writing
// them still compares equal to another that does the same.
struct Outcome {
  uint64_t ret = 0;
  uint64_t out[kOutWords] = {};
  int32_t counter = 0;
};

class JitDifferentialTest : public JitTest {
 protected:
  // Two argument sets: every function runs with both.
  static constexpr int32_t kArgI[2][3] = {{7, -123456, INT32_MAX}, {0, -1, 3}};
  static constexpr double kArgD[2][2] = {{2.5, -0.75}, {0.0, -1e308}};

  Outcome evaluate(const LirBuffer& buffer, int set = 0) {
    const int32_t* kI = kArgI[set];
    const double* kD = kArgD[set];
    Outcome o;
    counter = 0;
    LirEvaluator eval(buffer);
    eval.setCallHandler(callHandler);
    // The first argument is the address of o.out, so the function's stores land in this outcome.
    // Integers and doubles are numbered separately, as in generate().
    LirEvaluator::Result r = eval.run({reinterpret_cast<uintptr_t>(o.out), static_cast<uint64_t>(kI[0]),
                                       static_cast<uint64_t>(kI[1]), static_cast<uint64_t>(kI[2])},
                                      {kD[0], kD[1]});
    EXPECT_TRUE(r.ok) << r.error;
    // An exit reports its number in the same field as a normal result, matching compiled code,
    // whose return value is compared with it.
    o.ret = r.exited ? r.exitNumber : r.bits;
    o.counter = counter;
    return o;
  }

  Outcome runCompiled(Fn* fn, int set = 0) {
    const int32_t* kI = kArgI[set];
    const double* kD = kArgD[set];
    Outcome o;
    counter = 0;
    o.ret = static_cast<uint64_t>(fn(o.out, kI[0], kI[1], kI[2], kD[0], kD[1]));
    o.counter = counter;
    return o;
  }

  // Compares doubles as raw words, so 0.0 differs from -0.0 and equal NaN patterns match.
  static void expectSame(const Outcome& want, const Outcome& got, const std::string& what) {
    EXPECT_EQ(want.ret, got.ret) << what;
    EXPECT_EQ(want.counter, got.counter) << what;
    for (int k = 0; k < kOutWords; k++) EXPECT_EQ(want.out[k], got.out[k]) << what << " word " << k;
  }
};

TEST_F(JitDifferentialTest, RandomFunctionsAgreeWithTheEvaluator) {
  for (uint32_t seed = 1; seed <= 1000; seed++) {
    // The reference: the function as written, without any filter.
    LirBuffer raw;
    BufferWriter rawWriter(raw);
    Generator(&rawWriter, seed).generate();
    Outcome want[2] = {evaluate(raw, 0), evaluate(raw, 1)};

    for (bool cse : {false, true}) {
      Method m(cse);
      Generator(m.w(), seed).generate();
      std::string what = "seed " + std::to_string(seed) + (cse ? " with CSE" : " without CSE");
      Fn* fn = compileAs<Fn>(m.buffer);
      ASSERT_NE(fn, nullptr) << what;
      for (int set = 0; set < 2; set++) {
        std::string with = what + " arguments " + std::to_string(set);
        // Evaluating the filtered form first separates the causes: a mismatch here points to the
        // filters, one in the compiled run alone to the back end.
        expectSame(want[set], evaluate(m.buffer, set), with + " (filtered, evaluated)");
        expectSame(want[set], runCompiled(fn, set), with + " (compiled)");
      }
      // Stops at the first failing seed and prints its function, instead of repeating similar
      // failures for the remaining seeds.
      if (HasFailure()) {
        ADD_FAILURE() << formatLir(m.buffer);
        return;
      }
    }
    releaseAll();
  }
}

// Functions long enough to need several code pages, with values live across
// the page links.
TEST_F(JitDifferentialTest, LargeFunctionsSpanningCodePagesAgree) {
  for (uint32_t seed = 1; seed <= 6; seed++) {
    LirBuffer raw;
    BufferWriter rawWriter(raw);
    Generator(&rawWriter, seed, 400).generate();
    Outcome want = evaluate(raw);
    // Even seeds run with CSE and odd ones without, so the six seeds cover both.
    Method m(seed % 2 == 0);
    Generator(m.w(), seed, 400).generate();
    Fn* fn = compileAs<Fn>(m.buffer);
    ASSERT_NE(fn, nullptr);
    // Confirms that the function really spread over at least three pages; a shorter one would pass
    // without testing the links.
    EXPECT_GT(compiled_.back().pages.size(), 2u);
    expectSame(want, runCompiled(fn), "seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace korvex::jittest
