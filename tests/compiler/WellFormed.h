// expectWellFormed: the checks that hold for every body kvc writes, shared by the code generation
// tests.
#pragma once

#include <algorithm>

#include "MergeChecker.h"
#include "TestSupport.h"
#include "format/CodeAnalysis.h"

namespace korvex::kvc::test {

// Checks that hold for every body kvc writes: the code decodes, the operand and scope stacks
// agree wherever paths meet and so do the types (MergeChecker), the code ends in a block end,
// backward branches land on LABEL and handler ranges are ordered and inside the code.
inline void expectWellFormed(const Compiled& c) {
  ASSERT_TRUE(c.ok) << c.errors;
  const kvb::DecodedUnit& u = c.unit;
  auto parts = [&](uint32_t name) -> int {
    return name < u.names.size() ? kvb::runtimeNameParts(u.names[name].kind) : 0;
  };
  for (const kvb::MethodBody& b : u.bodies) {
    EXPECT_EQ(MergeChecker(u, b).check(), "");
    kvb::CodeLimits limits = kvb::analyzeCode(b.code, b.exceptions, parts);
    EXPECT_EQ(limits.problem, "") << "method " << b.method;
    EXPECT_LE(limits.maxStack, b.maxStack);
    std::vector<kvb::DecodedInstruction> code = decodeBody(b);
    ASSERT_FALSE(code.empty());
    size_t decoded = code.back().offset + code.back().length;
    EXPECT_EQ(decoded, b.code.size()) << "method " << b.method << " decodes completely";
    EXPECT_TRUE(code.back().info->endsBlock()) << "method " << b.method << " ends in a block end";
    for (const kvb::DecodedInstruction& insn : code) {
      if (!insn.info->hasBranchTarget()) continue;
      int64_t target = insn.branchTarget();
      if (target <= static_cast<int64_t>(insn.offset)) {
        auto at = std::find_if(code.begin(), code.end(), [&](auto& i) { return static_cast<int64_t>(i.offset) == target; });
        ASSERT_NE(at, code.end());
        EXPECT_EQ(at->opcode, kvb::Opcode::LABEL) << "method " << b.method << " backward branch at " << insn.offset;
      }
    }
    for (const kvb::ExceptionRecord& h : b.exceptions) {
      EXPECT_LT(h.from, h.to);
      EXPECT_LE(h.to, h.target);
      EXPECT_LT(h.target, b.code.size());
    }
  }
}

}  // namespace korvex::kvc::test
