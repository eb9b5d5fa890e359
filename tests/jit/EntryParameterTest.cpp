// Parameters passed on to a call in another order (swaps, rotations,
// repeats, stack parameters into argument registers) and used again after
// the call must reach every use with their own values.
#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;
constexpr ArgKind W = ArgKind::Word, D = ArgKind::Double;

int64_t ordered(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return ((((a * 7 + b) * 7 + c) * 7 + d) * 7 + e) * 7 + f;
}
double orderedD(double a, double b, double c) { return (a * 10 + b) * 10 + c; }

const SupportCallInfo kOrdered{reinterpret_cast<const void*>(&ordered),
                               makeSignature(W, {W, W, W, W, W, W}), false, CallConvention::SystemV, "ordered"};
const SupportCallInfo kOrderedD{reinterpret_cast<const void*>(&orderedD), makeSignature(D, {D, D, D}), false,
                                CallConvention::SystemV, "orderedD"};

class JitEntryParameterTest : public JitTest {};

TEST_F(JitEntryParameterTest, ParametersPassedOnInAnyOrder) {
  // f(p0..p7) = ordered(p[perm[0]], ..., p[perm[5]]); p6 and p7 arrive on the stack.
  const int perms[][6] = {{0, 1, 2, 3, 4, 5}, {1, 0, 2, 3, 4, 5}, {2, 0, 1, 3, 4, 5}, {5, 4, 3, 2, 1, 0},
                          {1, 2, 3, 4, 5, 0}, {6, 7, 0, 1, 2, 3}, {3, 3, 7, 0, 0, 6}};
  using Fn = int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  for (const auto& perm : perms) {
    Method m(false);
    LirWriter* w = m.w();
    LirIns* p[8];
    for (int k = 0; k < 8; k++) p[k] = w->insParam(Op::PARAM, k, 0);
    LirIns* args[6];
    for (int k = 0; k < 6; k++) args[k] = p[perm[k]];
    w->ins1(Op::RET, w->insCall(&kOrdered, args));
    auto* fn = compileAs<Fn>(m.buffer);
    ASSERT_NE(fn, nullptr);
    const int32_t v[8] = {1, 2, 3, 4, 5, 6, -7, 8};
    int64_t want = ordered(v[perm[0]], v[perm[1]], v[perm[2]], v[perm[3]], v[perm[4]], v[perm[5]]);
    EXPECT_EQ(fn(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), static_cast<int32_t>(want))
        << perm[0] << perm[1] << perm[2] << perm[3] << perm[4] << perm[5];
  }
}

TEST_F(JitEntryParameterTest, DoubleParametersPassedOnInAnyOrder) {
  const int perms[][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 2, 0}};
  for (const auto& perm : perms) {
    Method m(false);
    LirWriter* w = m.w();
    LirIns* p[3];
    for (int k = 0; k < 3; k++) p[k] = w->insParam(Op::DPARAM, k, 0);
    LirIns* args[3] = {p[perm[0]], p[perm[1]], p[perm[2]]};
    // Each parameter is also used after the call, from its home.
    LirIns* r = w->insCall(&kOrderedD, args);
    w->ins1(Op::DRET, w->ins2(Op::DADD, r, w->ins2(Op::DMUL, p[0], w->ins2(Op::DSUB, p[1], p[2]))));
    auto* fn = compileAs<double(double, double, double)>(m.buffer);
    ASSERT_NE(fn, nullptr);
    const double v[3] = {1.5, 2.25, -3.0};
    double want = orderedD(v[perm[0]], v[perm[1]], v[perm[2]]) + v[0] * (v[1] - v[2]);
    EXPECT_EQ(fn(v[0], v[1], v[2]), want) << perm[0] << perm[1] << perm[2];
  }
}

}  // namespace
}  // namespace korvex::jittest
