// The writer chain for one method: expression filter, then (with CSE on) the
// CSE filter and the load filter, then the buffer writer.
//
//   LirBuffer buffer;
//   LirPipeline pipe(buffer, /*cse=*/true);
//   LirWriter* w = pipe.writer();
//   ... w->ins2(LirOpcode::ADD, x, y) ...
#pragma once

#include <memory>

#include "jit/CseFilter.h"
#include "jit/ExpressionFilter.h"

namespace korvex {

class LirPipeline {
 public:
  LirPipeline(LirBuffer& buffer, bool cse)
      : bufferWriter_(buffer),
        loads_(cse ? std::make_unique<LoadCseFilter>(&bufferWriter_) : nullptr),
        exprs_(cse ? std::make_unique<CseFilter>(loads_.get()) : nullptr),
        filter_(cse ? static_cast<LirWriter*>(exprs_.get()) : &bufferWriter_) {}

  LirWriter* writer() { return &filter_; }
  bool cseEnabled() const { return loads_ != nullptr; }

  // Names the two frame-area bases whose loads the load filter never shares.
  void setFrameBases(LirIns* first, LirIns* second) {
    if (loads_) loads_->setFrameBases(first, second);
  }

 private:
  BufferWriter bufferWriter_;
  std::unique_ptr<LoadCseFilter> loads_;
  std::unique_ptr<CseFilter> exprs_;
  ExpressionFilter filter_;
};

}  // namespace korvex
