// Double constants come from a pool in the compilation's first code page
// (read RIP-relative), or are built in a register once the pool is full.
#include <cmath>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

class JitConstantPoolTest : public JitTest {};

// sum = ((x * c0 + c1) * c2 + c3) ... with `count` distinct constants, so that
// a long function spans several pages and outgrows the pool.
TEST_F(JitConstantPoolTest, ManyConstantsAcrossPagesAndBeyondThePool) {
  for (int count : {1, 7, 128, 129, 400}) {
    Method m(false);
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::DPARAM, 0, 0);
    LirIns* sum = x;
    for (int k = 0; k < count; k++) {
      double c = 1.0 + k / 1024.0;
      sum = w->ins2(k % 2 ? Op::DADD : Op::DMUL, sum, w->insImmD(k % 3 ? c : -c));
    }
    w->ins1(Op::DRET, sum);
    auto* fn = compileAs<double(double)>(m.buffer);
    ASSERT_NE(fn, nullptr);
    if (count == 400) {
      EXPECT_GT(compiled_.back().pages.size(), 1u);
    }
    for (double arg : {0.0, 1.5, -3.25}) {
      double want = arg;
      for (int k = 0; k < count; k++) {
        double c = 1.0 + k / 1024.0;
        want = k % 2 ? want + (k % 3 ? c : -c) : want * (k % 3 ? c : -c);
      }
      EXPECT_EQ(fn(arg), want) << count << " constants, x " << arg;
    }
  }
}

// Compilations that share a page each keep their own constants.
TEST_F(JitConstantPoolTest, CompilationsSharingAPageKeepTheirConstants) {
  std::vector<double (*)(double)> fns;
  for (int k = 0; k < 40; k++) {
    Method m(false);
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::DPARAM, 0, 0);
    w->ins1(Op::DRET, w->ins2(Op::DADD, w->ins2(Op::DMUL, x, w->insImmD(k + 0.5)), w->insImmD(-k * 3.0)));
    fns.push_back(compileAs<double(double)>(m.buffer));
    ASSERT_NE(fns.back(), nullptr);
  }
  size_t shared = 0;
  for (const CompiledCode& c : compiled_) shared += c.sharesFirstPage ? 1 : 0;
  EXPECT_GT(shared, 0u);
  for (int k = 0; k < 40; k++) EXPECT_EQ(fns[k](2.0), 2.0 * (k + 0.5) - k * 3.0) << k;
}

}  // namespace
}  // namespace korvex::jittest
