// Compiles functions written in the intermediate form and calls them.
#include <cmath>
#include <cstring>
#include <limits>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

class AssemblerTest : public JitTest {};

TEST_F(AssemblerTest, ReturnsSumOfTwoParameters) {
  Method m;
  LirWriter* w = m.w();
  LirIns* a = w->insParam(Op::PARAM, 0, 0);
  LirIns* b = w->insParam(Op::PARAM, 1, 0);
  w->ins1(Op::RET, w->ins2(Op::ADD, a, b));
  auto* fn = compileAs<int32_t(int32_t, int32_t)>(m.buffer);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(2, 3), 5);
  EXPECT_EQ(fn(INT32_MAX, 1), INT32_MIN);
}

}  // namespace
}  // namespace korvex::jittest
