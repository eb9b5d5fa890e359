/*
 * Hands out instruction records and argument arrays from heap pages that stay put, so pointers
 * into them survive later growth.
 */
#include "jit/LirBuffer.h"

#include <algorithm>

namespace korvex {

LirIns* LirBuffer::append(LirOpcode op) {
  if (count_ == pages_.size() * kRecordsPerPage) pages_.push_back(std::make_unique<LirIns[]>(kRecordsPerPage));
  LirIns* ins = at(count_);
  *ins = LirIns{};
  ins->op = op;
  ins->index = static_cast<uint32_t>(count_);
  count_++;
  return ins;
}

LirIns** LirBuffer::allocateArgs(size_t n) {
  if (n == 0) return nullptr;
  // An array never straddles pages: the old page's tail is abandoned, and an oversized n gets a
  // page of exactly n.
  if (argUsed_ + n > argCapacity_) {
    size_t capacity = std::max(kPageBytes / sizeof(LirIns*), n);
    argPages_.push_back(std::make_unique<LirIns*[]>(capacity));
    argUsed_ = 0;
    argCapacity_ = capacity;
  }
  LirIns** args = argPages_.back().get() + argUsed_;
  argUsed_ += n;
  return args;
}

}  // namespace korvex
