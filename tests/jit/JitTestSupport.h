// Helpers shared by the JIT tests: a buffer with its writer chain, and
// compilation into code memory that is released with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "jit/LirEvaluator.h"
#include "jit/LirPipeline.h"
#include "jit/LirPrinter.h"
#include "jit/X64Assembler.h"

namespace korvex::jittest {

// One method being written: a buffer and its writer chain.
struct Method {
  explicit Method(bool cse = true) : pipe(buffer, cse) {}
  LirBuffer buffer;
  LirPipeline pipe;
  LirWriter* w() { return pipe.writer(); }
};

class JitTest : public ::testing::Test {
 protected:
  ~JitTest() override { releaseAll(); }

  void releaseAll() {
    for (CompiledCode& c : compiled_) X64Assembler::release(code_, c);
    compiled_.clear();
  }

  // Compiles the buffer and fails the test when the assembler refuses.
  void* compile(const LirBuffer& buffer, AssemblerOptions options = {}) {
    X64Assembler assembler(code_, options);
    CompiledCode out;
    AssembleStatus status = assembler.assemble(buffer, out);
    EXPECT_EQ(status, AssembleStatus::Ok) << assembleStatusText(status) << "\n" << formatLir(buffer);
    if (status != AssembleStatus::Ok) return nullptr;
    compiled_.push_back(out);
    return out.entry;
  }

  template <typename Fn>
  Fn* compileAs(const LirBuffer& buffer, AssemblerOptions options = {}) {
    return reinterpret_cast<Fn*>(compile(buffer, options));
  }

  MmapCodeAllocator code_;
  std::vector<CompiledCode> compiled_;
};

}  // namespace korvex::jittest
