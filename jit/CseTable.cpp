/*
 * Looks up an earlier instruction equal to a key so that a caller can reuse it. The key's hash
 * picks the first slot and is stored beside the instruction, which lets find reject an entry
 * without comparing fields and lets grow move entries without their keys. insert leaves at least
 * half the slots empty, and the probe loops rely on an empty slot to end.
 */
#include "jit/CseTable.h"

#include <algorithm>

namespace korvex {

namespace {

// One 32-bit word into the running hash: two 16-bit rounds.
uint32_t mixWord(uint32_t hash, uint32_t word) {
  hash += word & 0xFFFF;
  uint32_t tmp = ((word >> 16) << 11) ^ hash;
  hash = (hash << 16) ^ tmp;
  hash += hash >> 11;
  return hash;
}

uint32_t mixPointer(uint32_t hash, const void* p) {
  uint64_t v = reinterpret_cast<uintptr_t>(p);
  return mixWord(mixWord(hash, static_cast<uint32_t>(v)), static_cast<uint32_t>(v >> 32));
}

uint32_t finish(uint32_t hash) {
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

}  // namespace

// initialSize must be a power of two, because size - 1 serves as the index mask.
CseTable::CseTable(size_t initialSize) : slots_(initialSize, nullptr), hashes_(initialSize, 0) {}

uint32_t CseTable::hash(const CseKey& key) {
  uint32_t h = static_cast<uint8_t>(key.op);
  h = mixPointer(h, key.a);
  h = mixPointer(h, key.b);
  h = mixWord(h, static_cast<uint32_t>(key.imm));
  h = mixWord(h, static_cast<uint32_t>(static_cast<uint64_t>(key.imm) >> 32));
  h = mixWord(h, static_cast<uint32_t>(key.disp));
  h = mixPointer(h, key.callInfo);
  for (unsigned i = 0; i < key.argc; i++) h = mixPointer(h, key.args[i]);
  return finish(h);
}

bool CseTable::matches(const CseKey& key, const LirIns* ins) {
  if (ins->op != key.op || ins->a != key.a || ins->b != key.b || ins->imm != key.imm || ins->disp != key.disp ||
      ins->callInfo != key.callInfo || ins->argc != key.argc)
    return false;
  // Arguments compare one by one as pointers, so keys with separate args arrays can still match.
  for (unsigned i = 0; i < key.argc; i++)
    if (ins->args[i] != key.args[i]) return false;
  return true;
}

LirIns* CseTable::find(const CseKey& key) const {
  uint32_t h = hash(key);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  for (size_t step = 1; slots_[i] != nullptr; step++) {
    if (hashes_[i] == h && matches(key, slots_[i])) return slots_[i];
    // Offsets from the first slot run 1, 3, 6, 10, which reaches every slot when the size is a
    // power of two.
    i = (i + step) & mask;
  }
  return nullptr;
}

void CseTable::insert(const CseKey& key, LirIns* ins) {
  // Entry 33 in 64 slots gives 66 > 64, so the table doubles before the mask is taken. An equal
  // entry is not looked for here.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  uint32_t h = hash(key);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  for (size_t step = 1; slots_[i] != nullptr; step++) i = (i + step) & mask;
  slots_[i] = ins;
  hashes_[i] = h;
  count_++;
}

void CseTable::grow() {
  std::vector<LirIns*> oldSlots(slots_.size() * 2, nullptr);
  std::vector<uint32_t> oldHashes(hashes_.size() * 2, 0);
  oldSlots.swap(slots_);
  oldHashes.swap(hashes_);
  size_t mask = slots_.size() - 1;
  for (size_t j = 0; j < oldSlots.size(); j++) {
    if (!oldSlots[j]) continue;
    size_t i = oldHashes[j] & mask;
    for (size_t step = 1; slots_[i] != nullptr; step++) i = (i + step) & mask;
    slots_[i] = oldSlots[j];
    hashes_[i] = oldHashes[j];
  }
}

void CseTable::clear() {
  if (count_ == 0) return;
  // Old hashes may stay: they are read only beside a non-null slot, and insert rewrites both.
  std::fill(slots_.begin(), slots_.end(), nullptr);
  count_ = 0;
}

}  // namespace korvex
