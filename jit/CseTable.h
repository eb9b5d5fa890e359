// The open-addressed hash table behind the CSE filters.
//
// Entries are instructions already in the buffer; a lookup key has the same
// fields (opcode, operands, immediate, displacement, call descriptor and
// arguments) and matches an entry when every field is equal. Keys are mixed
// with a Hsieh-style avalanche; the table size is a power of two, the probe
// step grows by one on each collision, and the table doubles at half load.
#pragma once

#include <cstdint>
#include <vector>

#include "jit/LirInstruction.h"

namespace korvex {

struct CseKey {
  LirOpcode op;
  LirIns* a = nullptr;
  LirIns* b = nullptr;
  int64_t imm = 0;
  int32_t disp = 0;
  const SupportCallInfo* callInfo = nullptr;
  LirIns* const* args = nullptr;
  uint8_t argc = 0;
};

class CseTable {
 public:
  explicit CseTable(size_t initialSize = 64);

  LirIns* find(const CseKey& key) const;
  void insert(const CseKey& key, LirIns* ins);
  void clear();
  size_t count() const { return count_; }

  static uint32_t hash(const CseKey& key);

 private:
  static bool matches(const CseKey& key, const LirIns* ins);
  void grow();

  std::vector<LirIns*> slots_;
  std::vector<uint32_t> hashes_;
  size_t count_ = 0;
};

}  // namespace korvex
