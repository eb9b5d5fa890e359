// Loops whose frame words and constants live in registers: compiled code must
// agree with the reference evaluator whatever paths enter and leave the loop,
// whatever calls it makes and whoever else touches the frame.
#include <cstring>
#include <random>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

// The frame the loops work on: four int words (0 and 4, 8 and 12 share an
// 8-byte slot), three doubles, two quads and one counter per loop depth.
constexpr int32_t kInt[4] = {0, 4, 8, 12};
constexpr int32_t kDbl[3] = {16, 24, 32};
constexpr int32_t kQuad[2] = {40, 48};
constexpr int32_t kCounter[3] = {56, 60, 64};
constexpr int32_t kFrameBytes = 72;
constexpr int kOutWords = 9;

int32_t bumpCount = 0;
// Wrapping 32-bit arithmetic, as the compiled code's: long random loops overflow.
int32_t bumpRoutine(int32_t k) {
  return bumpCount = static_cast<int32_t>(static_cast<uint32_t>(bumpCount) + static_cast<uint32_t>(k));
}
double blendRoutine(double a, int32_t k, double b) { return a * 0.5 - b * 0.25 + k; }
// Reads and writes two int words through the frame's address.
int32_t touchRoutine(int32_t* p) {
  p[0] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) * 3u + 1u);
  return p[1] ^ 0x55;
}

constexpr ArgKind W = ArgKind::Word, D = ArgKind::Double, Q = ArgKind::Quad;
const SupportCallInfo kBump{reinterpret_cast<const void*>(&bumpRoutine), makeSignature(W, {W}), false,
                            CallConvention::SystemV, "bump"};
const SupportCallInfo kBlend{reinterpret_cast<const void*>(&blendRoutine), makeSignature(D, {D, W, D}), true,
                             CallConvention::SystemV, "blend"};
const SupportCallInfo kTouch{reinterpret_cast<const void*>(&touchRoutine), makeSignature(W, {Q}), false,
                             CallConvention::SystemV, "touch"};

uint64_t callHandler(const LirIns* call, const uint64_t* a, unsigned) {
  const SupportCallInfo* ci = call->callInfo;
  if (ci == &kBump) return static_cast<uint32_t>(bumpRoutine(static_cast<int32_t>(a[0])));
  if (ci == &kTouch) return static_cast<uint32_t>(touchRoutine(reinterpret_cast<int32_t*>(a[0])));
  double x, y;
  std::memcpy(&x, &a[0], 8);
  std::memcpy(&y, &a[2], 8);
  double r = blendRoutine(x, static_cast<int32_t>(a[1]), y);
  uint64_t bits;
  std::memcpy(&bits, &r, 8);
  return bits;
}

// Writes a random function of (out, n, k, d) whose loops keep their state in
// the frame, as compiled methods do: every statement reloads the words it
// reads. The choices depend only on the seed, never on what the writer
// returns, so that every writer chain gets the same function.
class LoopProgram {
 public:
  LoopProgram(LirWriter* w, uint32_t seed) : w_(w), rng_(seed) {}

  void generate() {
    out_ = w_->insParam(Op::QPARAM, 0, 0);
    n_ = w_->insParam(Op::PARAM, 1, 0);
    k_ = w_->insParam(Op::PARAM, 2, 0);
    d_ = w_->insParam(Op::DPARAM, 0, 0);
    frame_ = w_->insAlloc(kFrameBytes);
    for (int j = 0; j < 4; j++) w_->insStore(Op::STORE, j == 0 ? k_ : w_->insImm(j * 1000 - 1), frame_, kInt[j]);
    for (int j = 0; j < 3; j++) w_->insStore(Op::STORE64, j == 0 ? d_ : w_->insImmD(j * 1.5), frame_, kDbl[j]);
    w_->insStore(Op::QSTORE, w_->ins1(Op::I2Q, k_), frame_, kQuad[0]);
    w_->insStore(Op::QSTORE, w_->insImmQ(int64_t{5} << 40), frame_, kQuad[1]);
    loop(0);
    if (pick(3) == 0) loop(0);
    for (int j = 0; j < 4; j++)
      w_->insStore(Op::QSTORE, w_->ins1(Op::I2Q, intWord(j)), out_, 8 * j);
    for (int j = 0; j < 3; j++) w_->insStore(Op::STORE64, dblWord(j), out_, 8 * (4 + j));
    for (int j = 0; j < 2; j++) w_->insStore(Op::QSTORE, quadWord(j), out_, 8 * (7 + j));
    w_->ins1(Op::RET, w_->ins2(Op::XOR, intWord(0), w_->insLoad(Op::LOAD, frame_, kCounter[0])));
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  LirIns* intWord(int j) { return w_->insLoad(Op::LOAD, frame_, kInt[j]); }
  LirIns* dblWord(int j) { return w_->insLoad(Op::LOAD64, frame_, kDbl[j]); }
  LirIns* quadWord(int j) { return w_->insLoad(Op::QLOAD, frame_, kQuad[j]); }

  LirIns* intOperand() {
    switch (pick(5)) {
      case 0: return k_;
      case 1: {
        static const int32_t kConsts[] = {0, 1, -1, 3, 31, 0x7FFF, INT32_MIN};
        return w_->insImm(kConsts[pick(7)]);
      }
      default: return intWord(pick(4));
    }
  }

  LirIns* intExpr() {
    static const Op kOps[] = {Op::ADD, Op::SUB, Op::MUL, Op::XOR, Op::AND, Op::SHL, Op::SAR};
    LirIns* a = intOperand();
    if (pick(4) == 0) return a;
    return w_->ins2(kOps[pick(7)], a, intOperand());
  }

  LirIns* dblOperand() {
    switch (pick(5)) {
      case 0: {
        static const double kConsts[] = {0.0, 0.5, -1.25, 3.0};
        return w_->insImmD(kConsts[pick(4)]);
      }
      case 1: return w_->ins1(Op::INT_TO_DOUBLE, intWord(pick(4)));
      default: return dblWord(pick(3));
    }
  }

  LirIns* dblExpr() {
    static const Op kOps[] = {Op::DADD, Op::DSUB, Op::DMUL};
    return w_->ins2(kOps[pick(3)], dblOperand(), dblOperand());
  }

  LirIns* condition() {
    switch (pick(5)) {
      case 0: {
        static const Op kOps[] = {Op::DLT, Op::DEQ, Op::DGE};
        return w_->ins2(kOps[pick(3)], dblOperand(), dblOperand());
      }
      case 1: return w_->ins2(Op::AND, intWord(pick(4)), w_->insImm(1));
      default: {
        static const Op kOps[] = {Op::LT, Op::GT, Op::EQ, Op::ULE};
        return w_->ins2(kOps[pick(4)], intOperand(), intOperand());
      }
    }
  }

  // A counted loop, laid out either with its test at the bottom or, as the
  // generator writes loops, entered by a jump to its condition block.
  void loop(int depth) {
    int32_t counter = kCounter[depth];
    w_->insStore(Op::STORE, w_->insImm(0), frame_, counter);
    bool testFirst = pick(2) == 0;
    LirIns* toTest = testFirst ? w_->insBranch(Op::JUMP, nullptr, nullptr) : nullptr;
    LirIns* body = w_->insLabel();
    Loop here;
    loops_.push_back(&here);
    int count = 1 + pick(5);
    for (int s = 0; s < count; s++) statement(depth);
    loops_.pop_back();
    LirIns* next = w_->insLabel();
    for (LirIns* b : here.continues) LirWriter::setTarget(b, next);
    LirIns* left = w_->ins2(Op::ADD, w_->insLoad(Op::LOAD, frame_, counter), w_->insImm(1));
    w_->insStore(Op::STORE, left, frame_, counter);
    LirWriter::setTarget(toTest, w_->insLabel());
    LirIns* bound = depth == 0 ? n_ : w_->insImm(3);
    w_->insBranch(Op::JUMP_IF_TRUE, w_->ins2(Op::LT, w_->insLoad(Op::LOAD, frame_, counter), bound), body);
    LirIns* after = w_->insLabel();
    for (LirIns* b : here.breaks) LirWriter::setTarget(b, after);
  }

  void assignment() {
    switch (pick(8)) {
      case 0: case 1: case 2: w_->insStore(Op::STORE, intExpr(), frame_, kInt[pick(4)]); break;
      case 3: case 4: w_->insStore(Op::STORE64, dblExpr(), frame_, kDbl[pick(3)]); break;
      case 5: {
        int j = pick(2);
        w_->insStore(Op::QSTORE, w_->ins2(Op::QADD, quadWord(j), w_->ins1(Op::I2Q, intExpr())), frame_, kQuad[j]);
        break;
      }
      case 6: {
        // The 8-byte slot of two int words read whole: those words are
        // accessed in two sizes.
        LirIns* pair = w_->insLoad(Op::QLOAD, frame_, pick(2) ? 0 : 8);
        w_->insStore(Op::QSTORE, w_->ins2(Op::QXOR, quadWord(1), pair), frame_, kQuad[1]);
        break;
      }
      default: w_->insStore(Op::STORE, w_->ins1(Op::NEG, intWord(pick(4))), frame_, kInt[pick(4)]); break;
    }
  }

  void statement(int depth) {
    int choice = pick(depth < 2 ? 16 : 14);
    if (choice < 6) {
      assignment();
    } else if (choice < 8) {
      LirIns* skip = w_->insBranch(Op::JUMP_IF_FALSE, condition(), nullptr);
      assignment();
      if (pick(2)) {
        LirIns* over = w_->insBranch(Op::JUMP, nullptr, nullptr);
        LirWriter::setTarget(skip, w_->insLabel());
        assignment();
        LirWriter::setTarget(over, w_->insLabel());
      } else {
        LirWriter::setTarget(skip, w_->insLabel());
      }
    } else if (choice == 8) {
      loops_.back()->breaks.push_back(w_->insBranch(Op::JUMP_IF_TRUE, condition(), nullptr));
    } else if (choice == 9) {
      loops_.back()->continues.push_back(w_->insBranch(Op::JUMP_IF_TRUE, condition(), nullptr));
    } else if (choice == 10) {
      LirIns* arg[] = {w_->ins2(Op::AND, intWord(pick(4)), w_->insImm(7))};
      w_->insStore(Op::STORE, w_->insCall(&kBump, arg), frame_, kInt[pick(4)]);
    } else if (choice == 11) {
      LirIns* args[] = {dblWord(pick(3)), intWord(pick(4)), dblOperand()};
      w_->insStore(Op::STORE64, w_->insCall(&kBlend, args), frame_, kDbl[pick(3)]);
    } else if (choice == 12) {
      LirIns* arg[] = {w_->ins2(Op::ADDR_ADD, frame_, w_->insImm(pick(2) ? kInt[0] : kInt[2]))};
      w_->insStore(Op::STORE, w_->insCall(&kTouch, arg), frame_, kInt[pick(4)]);
    } else if (choice == 13) {
      w_->insStore(Op::STORE64, dblExpr(), frame_, kDbl[pick(3)]);
    } else {
      loop(depth + 1);
    }
  }

  struct Loop {
    std::vector<LirIns*> breaks;
    std::vector<LirIns*> continues;
  };

  LirWriter* w_;
  std::mt19937 rng_;
  LirIns* out_ = nullptr;
  LirIns* n_ = nullptr;
  LirIns* k_ = nullptr;
  LirIns* d_ = nullptr;
  LirIns* frame_ = nullptr;
  std::vector<Loop*> loops_;
};

using Fn = int32_t(uint64_t*, int32_t, int32_t, double);

struct Outcome {
  uint64_t ret = 0;
  uint64_t out[kOutWords] = {};
  int32_t bumps = 0;
  bool operator==(const Outcome& o) const {
    return ret == o.ret && bumps == o.bumps && std::memcmp(out, o.out, sizeof out) == 0;
  }
};

std::string describe(const Outcome& o) {
  std::string s = "ret " + std::to_string(o.ret) + " bumps " + std::to_string(o.bumps) + " words";
  for (uint64_t w : o.out) s += " " + std::to_string(w);
  return s;
}

struct Arguments {
  int32_t n, k;
  double d;
};
const Arguments kArguments[] = {{0, 3, 0.5}, {1, -7, -2.25}, {7, 12345, 1e10}, {20, -1, 0.0}};

class JitLoopRegisterTest : public JitTest {
 protected:
  static Outcome evaluate(const LirBuffer& buffer, const Arguments& a) {
    Outcome o;
    bumpCount = 0;
    LirEvaluator eval(buffer);
    eval.setCallHandler(callHandler);
    LirEvaluator::Result r = eval.run({reinterpret_cast<uintptr_t>(o.out), static_cast<uint32_t>(a.n),
                                       static_cast<uint32_t>(a.k)},
                                      {a.d});
    EXPECT_TRUE(r.ok) << r.error;
    o.ret = r.bits;
    o.bumps = bumpCount;
    return o;
  }

  static Outcome run(Fn* fn, const Arguments& a) {
    Outcome o;
    bumpCount = 0;
    o.ret = static_cast<uint32_t>(fn(o.out, a.n, a.k, a.d));
    o.bumps = bumpCount;
    return o;
  }
};

TEST_F(JitLoopRegisterTest, RandomLoopsAgreeWithTheEvaluator) {
  unsigned withRegisters = 0;
  for (uint32_t seed = 1; seed <= 600; seed++) {
    LirBuffer raw;
    BufferWriter rawWriter(raw);
    LoopProgram(&rawWriter, seed).generate();
    for (bool cse : {false, true}) {
      Method m(cse);
      LoopProgram(m.w(), seed).generate();
      Fn* fn = compileAs<Fn>(m.buffer);
      ASSERT_NE(fn, nullptr) << "seed " << seed;
      if (compiled_.back().loopItems > 0) withRegisters++;
      for (const Arguments& a : kArguments) {
        Outcome want = evaluate(raw, a);
        Outcome got = run(fn, a);
        ASSERT_TRUE(want == got) << "seed " << seed << (cse ? " with CSE" : " without CSE") << " n " << a.n
                                 << "\nwant " << describe(want) << "\ngot  " << describe(got) << "\n"
                                 << formatLir(m.buffer);
      }
    }
    releaseAll();
  }
  // Nearly every function has a loop whose words can stay in registers.
  EXPECT_GT(withRegisters, 1000u);
}

// Hand-written loops for the cases that matter most, each against the
// evaluator with the same arguments.
struct Case {
  const char* name;
  void (*body)(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d);  // one iteration
  unsigned loopItems;  // frame words and constants expected in registers
};

// sum += i * k; x = x * 0.75 + d; i++ while i < n: the typed kernels' shape.
void accumulate(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d) {
  LirIns* i = w->insLoad(Op::LOAD, frame, 8);
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), w->ins2(Op::MUL, i, k)), frame, 0);
  w->insStore(Op::STORE64, w->ins2(Op::DADD, w->ins2(Op::DMUL, w->insLoad(Op::LOAD64, frame, 16), w->insImmD(0.75)), d),
              frame, 16);
}

// The same with a call between the updates: the double accumulator lives in
// a caller-saved register and must be in memory across the call, the int in
// a callee-saved one.
void accumulateAroundCall(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d) {
  accumulate(w, frame, k, d);
  LirIns* args[] = {w->insLoad(Op::LOAD64, frame, 16), w->insLoad(Op::LOAD, frame, 0), d};
  LirIns* blended = w->insCall(&kBlend, args);
  LirIns* bumpArg[] = {w->ins2(Op::AND, w->insLoad(Op::LOAD, frame, 0), w->insImm(3))};
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), w->insCall(&kBump, bumpArg)), frame, 0);
  w->insStore(Op::STORE64, w->ins2(Op::DSUB, blended, w->insLoad(Op::LOAD64, frame, 16)), frame, 16);
}

// A routine reads and writes the words through the frame's address.
void touchedThroughTheAddress(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d) {
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), k), frame, 0);
  LirIns* arg[] = {w->ins2(Op::ADDR_ADD, frame, w->insImm(0))};
  LirIns* seen = w->insCall(&kTouch, arg);
  w->insStore(Op::STORE, w->ins2(Op::XOR, w->insLoad(Op::LOAD, frame, 4), seen), frame, 4);
  w->insStore(Op::STORE, w->ins2(Op::SUB, w->insLoad(Op::LOAD, frame, 0), w->insImm(1)), frame, 0);
}

// A value computed before a branch that skips its store must not reach the
// word on the other path.
void storeSkippedByABranch(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d) {
  LirIns* i = w->insLoad(Op::LOAD, frame, 8);
  LirIns* candidate = w->ins2(Op::MUL, w->insLoad(Op::LOAD, frame, 0), w->insImm(3));
  LirIns* skip = w->insBranch(Op::JUMP_IF_FALSE, w->ins2(Op::AND, i, w->insImm(1)), nullptr);
  w->insStore(Op::STORE, candidate, frame, 0);
  LirIns* dcand = w->ins2(Op::DADD, w->insLoad(Op::LOAD64, frame, 16), d);
  LirIns* dskip = w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::DEQ, dcand, d), nullptr);
  w->insStore(Op::STORE64, dcand, frame, 16);
  LirIns* join = w->insLabel();
  LirWriter::setTarget(skip, join);
  LirWriter::setTarget(dskip, join);
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 0), i), frame, 0);
}

// The area's address stored in memory: its words stay there (only the
// constant gets a register).
void addressEscapes(LirWriter* w, LirIns* frame, LirIns* k, LirIns* d) {
  w->insStore(Op::QSTORE, frame, frame, 24);
  accumulate(w, frame, k, d);
}

class JitLoopCaseTest : public JitLoopRegisterTest, public ::testing::WithParamInterface<Case> {};

// frame: 0 int, 4 int, 8 counter, 16 double, 24 spare. Entered through a jump
// to the test, as the generator writes loops, and left from the middle too
// once the int word passes a bound.
TEST_P(JitLoopCaseTest, AgreesWithTheEvaluator) {
  const Case& c = GetParam();
  for (bool cse : {false, true}) {
    Method m(cse);
    LirWriter* w = m.w();
    LirIns* out = w->insParam(Op::QPARAM, 0, 0);
    LirIns* n = w->insParam(Op::PARAM, 1, 0);
    LirIns* k = w->insParam(Op::PARAM, 2, 0);
    LirIns* d = w->insParam(Op::DPARAM, 0, 0);
    LirIns* frame = w->insAlloc(32);
    w->insStore(Op::STORE, k, frame, 0);
    w->insStore(Op::STORE, w->insImm(5), frame, 4);
    w->insStore(Op::STORE, w->insImm(0), frame, 8);
    w->insStore(Op::STORE64, d, frame, 16);
    LirIns* toTest = w->insBranch(Op::JUMP, nullptr, nullptr);
    LirIns* body = w->insLabel();
    c.body(w, frame, k, d);
    LirIns* exit = w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::GT, w->insLoad(Op::LOAD, frame, 0), w->insImm(1 << 20)),
                                nullptr);
    w->insStore(Op::STORE, w->ins2(Op::ADD, w->insLoad(Op::LOAD, frame, 8), w->insImm(1)), frame, 8);
    LirWriter::setTarget(toTest, w->insLabel());
    w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, w->insLoad(Op::LOAD, frame, 8), n), body);
    LirWriter::setTarget(exit, w->insLabel());
    w->insStore(Op::QSTORE, w->ins1(Op::I2Q, w->insLoad(Op::LOAD, frame, 0)), out, 0);
    w->insStore(Op::QSTORE, w->ins1(Op::I2Q, w->insLoad(Op::LOAD, frame, 4)), out, 8);
    w->insStore(Op::STORE64, w->insLoad(Op::LOAD64, frame, 16), out, 16);
    w->ins1(Op::RET, w->insLoad(Op::LOAD, frame, 8));
    Fn* fn = compileAs<Fn>(m.buffer);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(compiled_.back().loopItems, c.loopItems) << formatLir(m.buffer);
    for (const Arguments& a : kArguments) {
      Outcome want = evaluate(m.buffer, a);
      Outcome got = run(fn, a);
      EXPECT_TRUE(want == got) << c.name << (cse ? " with CSE" : " without CSE") << " n " << a.n << "\nwant "
                               << describe(want) << "\ngot  " << describe(got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, JitLoopCaseTest,
                         ::testing::Values(Case{"accumulate", accumulate, 4},
                                           Case{"accumulateAroundCall", accumulateAroundCall, 3},
                                           Case{"touchedThroughTheAddress", touchedThroughTheAddress, 3},
                                           Case{"storeSkippedByABranch", storeSkippedByABranch, 3},
                                           Case{"addressEscapes", addressEscapes, 1}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvex::jittest
