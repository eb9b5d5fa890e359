// The buffer that holds a method's intermediate form.
//
// Instructions live in 4096-byte pages of fixed records, filled from the
// start; a record never moves, so instructions refer to their operands by
// pointer and the buffer reads back in either direction by index. Call
// argument arrays live in separate pages of pointers. The buffer only grows
// while a method is being written and is dropped as a whole afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "jit/LirInstruction.h"

namespace korvex {

class LirBuffer {
 public:
  static constexpr size_t kPageBytes = 4096;
  static constexpr size_t kRecordsPerPage = kPageBytes / sizeof(LirIns);

  LirBuffer() = default;
  LirBuffer(const LirBuffer&) = delete;
  LirBuffer& operator=(const LirBuffer&) = delete;

  // A fresh record with the given opcode, placed after every earlier one.
  LirIns* append(LirOpcode op);
  // Room for n argument pointers, valid as long as the buffer.
  LirIns** allocateArgs(size_t n);

  size_t size() const { return count_; }
  LirIns* at(size_t i) const { return &pages_[i / kRecordsPerPage][i % kRecordsPerPage]; }
  LirIns* last() const { return count_ == 0 ? nullptr : at(count_ - 1); }

 private:
  std::vector<std::unique_ptr<LirIns[]>> pages_;
  std::vector<std::unique_ptr<LirIns*[]>> argPages_;
  size_t count_ = 0;
  size_t argUsed_ = 0;
  size_t argCapacity_ = 0;
};

}  // namespace korvex
