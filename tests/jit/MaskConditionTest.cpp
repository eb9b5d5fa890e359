// Conditions that are an AND with an immediate are tested in place (TEST
// value, imm): every use (branch, conditional move, exit) must see the same
// truth as the AND's value, in 32 and 64 bits, for masks with the sign bit.
#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

class JitMaskConditionTest : public JitTest {};

TEST_F(JitMaskConditionTest, MaskTestsAgreeWithTheAndValue) {
  const int32_t masks[] = {1, 0xFF, 0x80, -1, INT32_MIN, 0x7FFFFFFF, 6};
  const int64_t values[] = {0, 1, 2, 0x80, 0x100, -1, int64_t{1} << 31, int64_t{1} << 40, INT64_MIN, 6, 0x7F};
  for (bool wide : {false, true}) {
    for (int32_t mask : masks) {
      for (int use = 0; use < 3; use++) {
        // f(x) = use 0: branch, 1: CMOV, 2: exit; 7 when (x & mask) != 0, else 3.
        Method m(false);
        LirWriter* w = m.w();
        LirIns* x = w->insParam(Op::QPARAM, 0, 0);
        LirIns* c = wide ? w->ins2(Op::QAND, x, w->insImm(mask)) : w->ins2(Op::AND, w->ins1(Op::Q2I, x), w->insImm(mask));
        if (use == 0) {
          LirIns* skip = w->insBranch(Op::JUMP_IF_FALSE, c, nullptr);
          w->ins1(Op::RET, w->insImm(7));
          LirWriter::setTarget(skip, w->insLabel());
          w->ins1(Op::RET, w->insImm(3));
        } else if (use == 1) {
          w->ins1(Op::RET, w->insChoose(Op::CMOV, c, w->insImm(7), w->insImm(3)));
        } else {
          w->ins1(Op::EXIT_IF_TRUE, c);
          w->ins1(Op::RET, w->insImm(3));
        }
        auto* fn = compileAs<int32_t(int64_t)>(m.buffer);
        ASSERT_NE(fn, nullptr);
        for (int64_t v : values) {
          int64_t masked = wide ? (v & int64_t{mask}) : (static_cast<int32_t>(v) & mask);
          int32_t want = masked != 0 ? (use == 2 ? 0 : 7) : 3;  // the exit returns its number, 0
          EXPECT_EQ(fn(v), want) << (wide ? "QAND " : "AND ") << mask << " use " << use << " x " << v;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvex::jittest
