// The CSE filters: what is shared, and what ends the sharing.
#include <cmath>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

// Both call descriptions below point here, so a pure and an impure call differ in their flag and
// name, not in the function behind them.
int32_t identity(int32_t v) { return v; }
const SupportCallInfo kPure{reinterpret_cast<const void*>(&identity), makeSignature(ArgKind::Word, {ArgKind::Word}),
                            true, CallConvention::SystemV, "pure"};
const SupportCallInfo kImpure{reinterpret_cast<const void*>(&identity),
                              makeSignature(ArgKind::Word, {ArgKind::Word}), false, CallConvention::SystemV, "impure"};

// Holds one method under construction, with CSE on or off, and the operands the cases share. What
// the filter remembers lives as long as the method, so independent cases each need a new fixture.
struct CseFixture {
  explicit CseFixture(bool cse) : m(cse) {
    w = m.w();
    x = w->insParam(Op::PARAM, 0, 0);
    y = w->insParam(Op::PARAM, 1, 0);
    object = w->insParam(Op::QPARAM, 2, 0);
    other = w->insParam(Op::QPARAM, 3, 0);
    frameA = w->insAlloc(64);
    frameB = w->insAlloc(64);
    // Has to follow the two allocations and precede the instructions under test: loads and stores
    // on these two bases are expected to be treated differently from those on object and other.
    m.pipe.setFrameBases(frameA, frameB);
  }
  Method m;
  LirWriter* w;
  LirIns *x, *y, *object, *other, *frameA, *frameB;
};

// Pure instructions and constants written twice.
struct Twice {
  // A case passes when calling write twice on one fixture returns the same instruction pointer, or
  // two different ones for kNeverShared.
  const char* name;
  LirIns* (*write)(CseFixture&);
};

// The double immediate is a NaN because NaN never compares equal to itself; sharing it shows that
// constants are matched by their bits and not by value.
const Twice kShared[] = {
    {"add", [](CseFixture& f) { return f.w->ins2(Op::ADD, f.x, f.y); }},
    {"comparison", [](CseFixture& f) { return f.w->ins2(Op::ULT, f.x, f.y); }},
    {"cmov", [](CseFixture& f) { return f.w->insChoose(Op::CMOV, f.w->ins2(Op::LT, f.x, f.y), f.x, f.y); }},
    {"int immediate", [](CseFixture& f) { return f.w->insImm(123456); }},
    {"quad immediate", [](CseFixture& f) { return f.w->insImmQ(int64_t{1} << 40); }},
    {"double immediate", [](CseFixture& f) { return f.w->insImmD(std::nan("")); }},
    {"conversion", [](CseFixture& f) { return f.w->ins1(Op::INT_TO_DOUBLE, f.x); }},
    {"quad arithmetic", [](CseFixture& f) { return f.w->ins2(Op::QADD, f.object, f.other); }},
    {"constant load", [](CseFixture& f) { return f.w->insLoad(Op::LOAD_CONST, f.object, 8); }},
    {"pure call",
     [](CseFixture& f) {
       LirIns* args[] = {f.x};
       return f.w->insCall(&kPure, args);
     }},
    {"plain load", [](CseFixture& f) { return f.w->insLoad(Op::LOAD, f.object, 16); }},
};

// The second fixture is the control: with CSE off the same two writes must give two instructions,
// which proves that the sharing comes from the filter.
TEST(JitCseFilterTest, PureInstructionsAreSharedOnlyWithCse) {
  for (const Twice& t : kShared) {
    CseFixture on(true);
    EXPECT_EQ(t.write(on), t.write(on)) << t.name;
    CseFixture off(false);
    EXPECT_NE(t.write(off), t.write(off)) << t.name << " shared without CSE";
  }
}

// In the overflow case the inner ADD can itself be shared, so the test shows that the flag read is
// kept apart even when its operand is the same instruction.
const Twice kNeverShared[] = {
    {"impure call",
     [](CseFixture& f) {
       LirIns* args[] = {f.x};
       return f.w->insCall(&kImpure, args);
     }},
    {"load from a frame area", [](CseFixture& f) { return f.w->insLoad(Op::LOAD, f.frameA, 8); }},
    {"load from the other frame area", [](CseFixture& f) { return f.w->insLoad(Op::LOAD64, f.frameB, 8); }},
    {"overflow flag", [](CseFixture& f) { return f.w->ins1(Op::OVERFLOW, f.w->ins2(Op::ADD, f.x, f.y)); }},
    {"parameter", [](CseFixture& f) { return f.w->insParam(Op::PARAM, 0, 0); }},
};

TEST(JitCseFilterTest, EffectsFrameLoadsAndFlagsAreNeverShared) {
  for (const Twice& t : kNeverShared) {
    CseFixture f(true);
    EXPECT_NE(t.write(f), t.write(f)) << t.name;
  }
}

// SUB is used because swapping its operands changes the result. The load pairs vary the
// displacement and then the opcode, and 0.0 against -0.0 needs a comparison by bits, since the two
// are equal as doubles.
TEST(JitCseFilterTest, DifferentOperandsOrDisplacementsAreDifferentKeys) {
  CseFixture f(true);
  EXPECT_NE(f.w->ins2(Op::SUB, f.x, f.y), f.w->ins2(Op::SUB, f.y, f.x));
  EXPECT_NE(f.w->insLoad(Op::LOAD_CONST, f.object, 8), f.w->insLoad(Op::LOAD_CONST, f.object, 12));
  EXPECT_NE(f.w->insLoad(Op::LOAD, f.object, 8), f.w->insLoad(Op::QLOAD, f.object, 8));
  EXPECT_NE(f.w->insImmD(0.0), f.w->insImmD(-0.0));
  EXPECT_NE(f.w->insImm(1), f.w->insImm(-1));
}

// Between two loads of one field: what keeps the second shared.
struct Between {
  const char* name;
  void (*write)(CseFixture&);
  bool shared;
};

// The store through the object writes at displacement 4 while the test loads from 8, so even a
// store to another field of the same object must end the sharing.
const Between kBetween[] = {
    {"nothing", [](CseFixture&) {}, true},
    {"a store into a frame area", [](CseFixture& f) { f.w->insStore(Op::STORE, f.x, f.frameA, 0); }, true},
    {"a 64-bit store into the other frame area",
     [](CseFixture& f) { f.w->insStore(Op::STORE64, f.w->insImmD(1.5), f.frameB, 8); }, true},
    {"a pure call",
     [](CseFixture& f) {
       LirIns* args[] = {f.x};
       f.w->insCall(&kPure, args);
     },
     true},
    {"a store through the object", [](CseFixture& f) { f.w->insStore(Op::STORE, f.x, f.object, 4); }, false},
    {"a store through another base", [](CseFixture& f) { f.w->insStore(Op::QSTORE, f.x, f.other, 0); }, false},
    {"an impure call",
     [](CseFixture& f) {
       LirIns* args[] = {f.x};
       f.w->insCall(&kImpure, args);
     },
     false},
    {"a label", [](CseFixture& f) { f.w->insLabel(); }, false},
};

TEST(JitCseFilterTest, LoadTableIsEmptiedByStoresCallsAndLabels) {
  for (const Between& b : kBetween) {
    for (Op load : {Op::LOAD, Op::LOAD64, Op::QLOAD}) {
      // A new fixture for each pairing, so that no load remembered from an earlier case can
      // satisfy this one.
      CseFixture f(true);
      LirIns* first = f.w->insLoad(load, f.object, 8);
      b.write(f);
      LirIns* second = f.w->insLoad(load, f.object, 8);
      EXPECT_EQ(first == second, b.shared) << b.name << " / " << lirName(load);
    }
  }
}

TEST(JitCseFilterTest, LabelEmptiesTheExpressionTable) {
  CseFixture f(true);
  LirIns* before = f.w->ins2(Op::ADD, f.x, f.y);
  LirIns* constBefore = f.w->insLoad(Op::LOAD_CONST, f.object, 8);
  EXPECT_EQ(f.w->ins2(Op::ADD, f.x, f.y), before);
  // Stores to the very address that LOAD_CONST reads; the load must stay shared all the same,
  // unlike the plain loads tested above.
  f.w->insStore(Op::STORE, f.x, f.object, 8);
  EXPECT_EQ(f.w->insLoad(Op::LOAD_CONST, f.object, 8), constBefore) << "constant loads survive stores";
  // Code after a label can be reached by a jump that skipped the earlier instructions, so their
  // results may not be reused there, not even constant loads.
  f.w->insLabel();
  EXPECT_NE(f.w->ins2(Op::ADD, f.x, f.y), before);
  EXPECT_NE(f.w->insLoad(Op::LOAD_CONST, f.object, 8), constBefore);
}

TEST(JitCseFilterTest, FoldedResultsAreSharedToo) {
  CseFixture f(true);
  // 2 + 3 folds to the constant 5, which is the very constant written later.
  LirIns* folded = f.w->ins2(Op::ADD, f.w->insImm(2), f.w->insImm(3));
  EXPECT_EQ(folded, f.w->insImm(5));
  // Reassociation produces ADD(x, 7), the same instruction as writing it.
  LirIns* re = f.w->ins2(Op::ADD, f.w->ins2(Op::ADD, f.x, f.w->insImm(3)), f.w->insImm(4));
  // (x + 3) + 4 has to become x + 7 before the lookup, or the two would count as different
  // expressions.
  EXPECT_EQ(re, f.w->ins2(Op::ADD, f.x, f.w->insImm(7)));
}

TEST(JitCseFilterTest, TableGrowsWithoutLosingEntries) {
  CseFixture f(true);
  std::vector<LirIns*> first;
  // The constants run from 1 to 14998 without repeats, so this pass adds 5000 different sums. The
  // second pass must find each one again after the table has grown.
  for (int k = 0; k < 5000; k++) first.push_back(f.w->ins2(Op::ADD, f.x, f.w->insImm(k * 3 + 1)));
  for (int k = 0; k < 5000; k++) ASSERT_EQ(f.w->ins2(Op::ADD, f.x, f.w->insImm(k * 3 + 1)), first[k]) << k;
}

}  // namespace
}  // namespace korvex::jittest
