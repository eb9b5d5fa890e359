// SizeClassAllocator: collected objects of one size class and one kind.
//
// A block is one page:
//
//   +-------------+-------------------+----------------------------------+
//   | GCBlock     | flag array (if it |  free space  | item 0 | ... | n-1 |
//   | header      | fits, else outside)|             |        |     |     |
//   +-------------+-------------------+----------------------------------+
//   page                                            ^ page + 4096 - n * size
//
// Items are packed against the page end. The item index of an address is
// ((address - firstItem) * multiplier) >> shift, exact for every byte of every
// item, so interior pointers resolve without a division. The flag array
// holds 4 ObjectFlags bits per item, 8 items per 32-bit word. A free item
// holds the next free item in its first word; free items of scanned,
// uncounted kinds are zeroed except for that word.
//
// Blocks are on the list of all blocks; those with free items also on the
// free-block list; a block whose dead items the last sweep left in place is
// on the awaiting-sweep list instead (never allocated from until swept).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/AllocFlags.h"
#include "memory/ObjectFlags.h"
#include "memory/PageHeap.h"

namespace korvex {

class Collector;
class SizeClassAllocator;

struct GCBlock {
    Collector* collector;
    SizeClassAllocator* allocator;
    void* freeList;
    char* bump;             // next never-used item
    char* firstItem;
    uint32_t* flagArray;
    GCBlock* prev;          // all blocks
    GCBlock* next;
    GCBlock* prevFree;      // blocks with free items
    GCBlock* nextFree;
    GCBlock* prevSweep;     // awaiting lazy sweep
    GCBlock* nextSweep;
    uint32_t itemSize;
    uint32_t itemCount;
    uint32_t inUse;
    uint32_t multiplier;
    uint8_t shift;
    uint8_t kind;
    uint8_t blockFlags;     // kAwaitingSweep, kEpoch
    uint8_t lists;          // kOnFreeList
    uint32_t flagBytes;

    static constexpr uint8_t kAwaitingSweep = 1;
    static constexpr uint8_t kEpoch = 2;
    static constexpr uint8_t kOnFreeList = 1;

    static GCBlock* of(const void* p)
    {
        return reinterpret_cast<GCBlock*>(reinterpret_cast<uintptr_t>(p) & ~(kPageSize - 1));
    }
    // Index of the item containing p, or itemCount when p is before the
    // first item (p must lie in this block's page).
    uint32_t indexOf(const void* p) const
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        uintptr_t first = reinterpret_cast<uintptr_t>(firstItem);
        if (a < first) {
            return itemCount;
        }
        return static_cast<uint32_t>(((a - first) * uint64_t{multiplier}) >> shift);
    }
    char* item(uint32_t index) const { return firstItem + size_t{index} * itemSize; }
    uint32_t flags(uint32_t index) const { return (flagArray[index >> 3] >> ((index & 7) * 4)) & 0xF; }
    void setFlags(uint32_t index, uint32_t value)
    {
        uint32_t shiftBits = (index & 7) * 4;
        flagArray[index >> 3] = (flagArray[index >> 3] & ~(0xFu << shiftBits)) | (value << shiftBits);
    }
    // Items before bump (or already freed) exist; items at or after bump were
    // never handed out.
    bool everUsed(uint32_t index) const { return item(index) < bump; }
};

inline constexpr size_t kBlockHeaderSize = (sizeof(GCBlock) + 15) / 16 * 16;
inline constexpr size_t kBlockUsable = kPageSize - kBlockHeaderSize;

class SizeClassAllocator {
public:
    enum Kind : uint8_t { kPointers = 0, kRefCounted = 1, kNoPointers = 2 };

    void init(Collector* collector, uint32_t itemSize, Kind kind);

    // An item with its flags set (finalize when asked); null when no page.
    // The common case (a block with room, no collection finishing) is
    // inline; everything else goes through allocateSlow.
    void* allocate(uint32_t allocFlags)
    {
        GCBlock* b = freeBlocks_;
        if (!b || *collecting_) {
            return allocateSlow(allocFlags);
        }
        uint32_t flags = allocFlags & kAllocFinalize ? ObjectFlags::kFinalize : 0;
        char* item = static_cast<char*>(b->freeList);
        if (item) {
            b->freeList = *reinterpret_cast<void**>(item);
            *reinterpret_cast<void**>(item) = nullptr;
            if (kind_ == kRefCounted && (allocFlags & kAllocZero)) {
                __builtin_memset(item, 0, itemSize_);
            }
            b->setFlags(b->indexOf(item), flags);
        } else {
            // A never-used item's flags are still 0.
            item = b->bump;
            b->bump += itemSize_;
            if (flags) {
                b->setFlags(b->indexOf(item), flags);
            }
        }
        ++itemsInUse_;
        if (++b->inUse == b->itemCount) {
            unlinkFree(b);
        }
        return item;
    }
    // Explicit free: returns the item to its block (sweeping the block first
    // if it awaits sweep) and releases an emptied block. Inline when the block
    // is swept, already has room and keeps other items.
    void freeItem(GCBlock* block, uint32_t index)
    {
        if (!(block->blockFlags & GCBlock::kAwaitingSweep) && (block->lists & GCBlock::kOnFreeList) &&
            block->inUse > 1 && kind_ == kRefCounted) {
            uint32_t flags = block->flags(index);
            if (flags != ObjectFlags::kFree) {
                char* item = block->item(index);
                *reinterpret_cast<void**>(item) = block->freeList;
                block->freeList = item;
                block->setFlags(index, ObjectFlags::kFree);
                --block->inUse;
                --itemsInUse_;
            }
            return;
        }
        freeItemSlow(block, index);
    }

    // Sweeps every block awaiting sweep.
    void sweepAllAwaiting();
    // Sweep phase: finalizes dead items and sorts the blocks (see Collector).
    void sweep(bool epoch);
    // Releases blocks the sweep queued for release; returns the page count.
    size_t releaseQueued();
    // Frees every block (collector destruction).
    void releaseAll();

    uint32_t itemSize() const { return itemSize_; }
    uint32_t itemsPerBlock() const { return itemsPerBlock_; }
    Kind kind() const { return kind_; }
    bool containsPointers() const { return kind_ != kNoPointers; }
    bool flagsInside() const { return flagsInside_; }
    size_t blockCount() const { return blockCount_; }
    size_t itemsInUse() const { return itemsInUse_; }
    GCBlock* firstBlock() const { return blocks_; }

private:
    void* allocateSlow(uint32_t allocFlags);
    void freeItemSlow(GCBlock* block, uint32_t index);
    GCBlock* newBlock();
    void lazySweep(GCBlock* block);
    void releaseBlock(GCBlock* block);
    void linkFree(GCBlock* block);
    void unlinkFree(GCBlock* block);
    void linkAwaiting(GCBlock* block);
    void unlinkAwaiting(GCBlock* block);
    void unlinkAll(GCBlock* block);
    void reclaimItem(GCBlock* block, uint32_t index);

    Collector* collector_ = nullptr;
    const bool* collecting_ = nullptr;   // the collector's collecting flag
    uint32_t itemSize_ = 0;
    uint32_t itemsPerBlock_ = 0;
    uint32_t flagBytes_ = 0;
    uint32_t multiplier_ = 0;
    uint8_t shift_ = 0;
    Kind kind_ = kPointers;
    bool flagsInside_ = false;
    GCBlock* blocks_ = nullptr;
    GCBlock* freeBlocks_ = nullptr;
    GCBlock* awaiting_ = nullptr;
    GCBlock* releaseQueue_ = nullptr;
    size_t blockCount_ = 0;
    size_t itemsInUse_ = 0;
};

} // namespace korvex
