/*
 * Reserves one inaccessible address range with mmap and hands it out page by page, using mprotect
 * to move a page between writable, executable and released. Released pages go on a free list that
 * is used before the untouched part of the range.
 */
#include "jit/CodeAllocator.h"

#include "memory/MemoryStatistics.h"

#include <sys/mman.h>

namespace korvex {

namespace {

// An address near this program's own code, so that compiled code reaches the
// support routines with rel32 calls when the range there is free.
uintptr_t nearbyHint() {
  uintptr_t self = reinterpret_cast<uintptr_t>(&nearbyHint);
  // 256 MB above this function, rounded down to a page boundary; rel32 reaches 2 GB either way.
  uintptr_t hint = (self + (uintptr_t{1} << 28)) & ~(uintptr_t{kCodePageSize} - 1);
  return hint;
}

}  // namespace

MmapCodeAllocator::MmapCodeAllocator(size_t maxPages, uintptr_t hint) : maxPages_(maxPages) {
  size_t bytes = maxPages_ * kCodePageSize;
  void* p = mmap(reinterpret_cast<void*>(hint ? hint : nearbyHint()), bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) {
    // A limit of zero makes allocatePage return null, so a failed reservation looks like exhausted
    // memory.
    maxPages_ = 0;
    return;
  }
  base_ = static_cast<uint8_t*>(p);
}

MmapCodeAllocator::~MmapCodeAllocator() {
  if (base_) munmap(base_, maxPages_ * kCodePageSize);
  MemoryStatistics::addCodePages(-static_cast<ptrdiff_t>(inUse_));
}

uint8_t* MmapCodeAllocator::allocatePage() {
  uint8_t* page;
  if (!free_.empty()) {
    page = free_.back();
    free_.pop_back();
  } else {
    if (next_ >= maxPages_) return nullptr;
    page = base_ + next_ * kCodePageSize;
    next_++;
  }
  if (mprotect(page, kCodePageSize, PROT_READ | PROT_WRITE) != 0) {
    // next_ may already have moved past this page, so the free list keeps it for a later try.
    free_.push_back(page);
    return nullptr;
  }
  inUse_++;
  MemoryStatistics::addCodePages(1);  // the "jit" row of the memory statistics
  return page;
}

void MmapCodeAllocator::releasePage(uint8_t* page) {
  mprotect(page, kCodePageSize, PROT_NONE);
  free_.push_back(page);
  inUse_--;
  MemoryStatistics::addCodePages(-1);
}

bool MmapCodeAllocator::makeWritable(uint8_t* page) {
  return mprotect(page, kCodePageSize, PROT_READ | PROT_WRITE) == 0;
}

bool MmapCodeAllocator::makeExecutable(uint8_t* page) {
  return mprotect(page, kCodePageSize, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace korvex
