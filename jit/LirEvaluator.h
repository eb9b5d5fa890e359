// A reference evaluator of the intermediate form.
//
// Runs a LirBuffer instruction by instruction with the meaning each opcode
// has in LirOpcodes.def: 32-bit values wrap, shift counts are taken modulo
// the width, comparisons give 0 or 1, NaN compares false except through the
// negated branch forms. Loads and stores touch real memory; STACK_ALLOC areas
// are zeroed blocks, one per instruction and run (LOOP keeps them). Calls go
// to a handler given by the caller. Used to test the filters and the back end
// against one definition.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jit/LirBuffer.h"

namespace korvex {

class LirEvaluator {
 public:
  // Receives every call with its argument bits (an indirect call's target
  // last) and returns the result bits.
  using CallHandler = std::function<uint64_t(const LirIns* call, const uint64_t* args, unsigned count)>;

  struct Result {
    bool ok = false;
    std::string error;
    uint64_t bits = 0;  // the returned value: 32-bit results zero-extended
    bool exited = false;
    uint32_t exitNumber = 0;
    uint64_t steps = 0;
  };

  explicit LirEvaluator(const LirBuffer& buffer) : buffer_(buffer) {}
  void setCallHandler(CallHandler handler) { handler_ = std::move(handler); }

  Result run(const std::vector<uint64_t>& intArgs, const std::vector<double>& doubleArgs,
             uint64_t stepLimit = 10'000'000);

 private:
  const LirBuffer& buffer_;
  CallHandler handler_;
};

}  // namespace korvex
