/*
 * Hands out fixed-size items from one-page blocks and takes them back by explicit free or by
 * sweeping. Allocation draws on the free-block list, then on blocks awaiting sweep, then on a new
 * page. After marking, sweep finalizes dead items and sorts each block: wholly dead ones are
 * queued for releaseQueued, fully live ones only lose their marks, and mixed ones wait for
 * lazySweep to reclaim their dead items. The per-item flags and the inUse and bump fields must
 * agree throughout, because sweeping relies on them to tell live, dead, free and never-used items
 * apart.
 */
#include "memory/SizeClassAllocator.h"

#include <cstring>

#include "memory/AllocFlags.h"
#include "memory/Collector.h"

namespace korvex {

namespace {

// The number of set bits in a word whose bits are all at multiples of 4 (one
// per 4-bit flag group): the multiply sums the eight groups into the top one.
uint32_t countNibbles(uint32_t bits)
{
    // At most eight bits are set, so the sum fits in the top group. For 0x101 the product is
    // 0x22222211 and the result is 2.
    return (bits * 0x11111111u) >> 28;
}

} // namespace

void SizeClassAllocator::init(Collector* collector, uint32_t itemSize, Kind kind)
{
    collector_ = collector;
    collecting_ = &collector->collecting_;
    itemSize_ = itemSize;
    kind_ = kind;
    itemsPerBlock_ = static_cast<uint32_t>(kBlockUsable / itemSize);
    // Two items share a byte, rounded up to whole 32-bit words: 82 items need 41 bytes, which
    // becomes 44.
    flagBytes_ = ((itemsPerBlock_ + 1) / 2 + 3) & ~3u;
    flagsInside_ = kBlockUsable - size_t{itemsPerBlock_} * itemSize >= flagBytes_;
    // Find a multiplier and shift that give floor(offset / size) for every
    // byte offset of every item.
    uint32_t span = itemsPerBlock_ * itemSize;
    // The multiplier is 2^shift / itemSize rounded up, and the rounding error grows with the
    // offset. For 48-byte items, shift 12 gives 86, and offset 143 yields 12298 >> 12 = 3 instead
    // of 2, so a larger shift is tried.
    for (uint8_t shift = 12; shift < 40; ++shift) {
        uint64_t m = ((uint64_t{1} << shift) + itemSize - 1) / itemSize;
        bool exact = true;
        for (uint32_t offset = 0; offset < span && exact; ++offset) {
            exact = ((offset * m) >> shift) == offset / itemSize;
        }
        if (exact && m <= UINT32_MAX) {
            multiplier_ = static_cast<uint32_t>(m);
            shift_ = shift;
            break;
        }
    }
}

void SizeClassAllocator::linkFree(GCBlock* b)
{
    // The list bit makes this a no-op for a block already linked, so callers need not check first.
    if (b->lists & GCBlock::kOnFreeList) {
        return;
    }
    b->prevFree = nullptr;
    b->nextFree = freeBlocks_;
    if (freeBlocks_) {
        freeBlocks_->prevFree = b;
    }
    freeBlocks_ = b;
    b->lists |= GCBlock::kOnFreeList;
}

void SizeClassAllocator::unlinkFree(GCBlock* b)
{
    if (!(b->lists & GCBlock::kOnFreeList)) {
        return;
    }
    if (b->prevFree) {
        b->prevFree->nextFree = b->nextFree;
    } else {
        freeBlocks_ = b->nextFree;
    }
    if (b->nextFree) {
        b->nextFree->prevFree = b->prevFree;
    }
    b->prevFree = b->nextFree = nullptr;
    b->lists &= ~GCBlock::kOnFreeList;
}

void SizeClassAllocator::linkAwaiting(GCBlock* b)
{
    // Unlike linkFree this has no guard, so the block must not be on the awaiting list already.
    b->prevSweep = nullptr;
    b->nextSweep = awaiting_;
    if (awaiting_) {
        awaiting_->prevSweep = b;
    }
    awaiting_ = b;
    b->blockFlags |= GCBlock::kAwaitingSweep;
}

void SizeClassAllocator::unlinkAwaiting(GCBlock* b)
{
    if (!(b->blockFlags & GCBlock::kAwaitingSweep)) {
        return;
    }
    if (b->prevSweep) {
        b->prevSweep->nextSweep = b->nextSweep;
    } else {
        awaiting_ = b->nextSweep;
    }
    if (b->nextSweep) {
        b->nextSweep->prevSweep = b->prevSweep;
    }
    b->prevSweep = b->nextSweep = nullptr;
    b->blockFlags &= ~GCBlock::kAwaitingSweep;
}

void SizeClassAllocator::unlinkAll(GCBlock* b)
{
    // The links live in the block's own page, so every list must let go of it before the page is
    // released.
    unlinkFree(b);
    unlinkAwaiting(b);
    if (b->prev) {
        b->prev->next = b->next;
    } else {
        blocks_ = b->next;
    }
    if (b->next) {
        b->next->prev = b->prev;
    }
    b->prev = b->next = nullptr;
    --blockCount_;
}

GCBlock* SizeClassAllocator::newBlock()
{
    auto* page = static_cast<char*>(collector_->allocatePages(1, true, false));
    if (!page) {
        return nullptr;
    }
    auto* b = reinterpret_cast<GCBlock*>(page);
    std::memset(b, 0, sizeof(GCBlock));
    if (flagsInside_) {
        b->flagArray = reinterpret_cast<uint32_t*>(page + kBlockHeaderSize);
    } else {
        // The array must start zeroed, because allocate writes no flags for a never-used item
        // unless it needs finalizing.
        b->flagArray = static_cast<uint32_t*>(collector_->allocator_.allocateZeroed(flagBytes_));
        if (!b->flagArray) {
            // The block is on no list yet, so returning the page is the only undo needed.
            collector_->pagesReleased(page, 1);
            return nullptr;
        }
    }
    b->collector = collector_;
    b->allocator = this;
    b->firstItem = page + kPageSize - size_t{itemsPerBlock_} * itemSize_;
    b->bump = b->firstItem;
    b->itemSize = itemSize_;
    b->itemCount = itemsPerBlock_;
    b->multiplier = multiplier_;
    b->shift = shift_;
    b->kind = kind_;
    b->flagBytes = flagBytes_;
    // A block made while the small sweep runs counts as already swept; any
    // other block takes the epoch of the swept blocks.
    bool swept = collector_->smallSweepInProgress_ ? collector_->epoch_ : !collector_->epoch_;
    if (swept) {
        b->blockFlags |= GCBlock::kEpoch;
    }
    b->next = blocks_;
    if (blocks_) {
        blocks_->prev = b;
    }
    blocks_ = b;
    ++blockCount_;
    linkFree(b);
    return b;
}

void* SizeClassAllocator::allocateSlow(uint32_t allocFlags)
{
    for (;;) {
        GCBlock* b = freeBlocks_;
        if (!b) {
            if (awaiting_ && !collector_->collecting_) {
                // The swept block may turn out full or be released, so the loop looks again. Each
                // pass takes one block off the awaiting list, so it ends.
                lazySweep(awaiting_);
                continue;
            }
            b = newBlock();
            if (!b) {
                return nullptr;
            }
        }
        char* item;
        bool reused = false;
        // A block on the free list has inUse below itemCount, so if its free list is empty there
        // is still room at bump.
        if (b->freeList) {
            item = static_cast<char*>(b->freeList);
            b->freeList = *reinterpret_cast<void**>(item);
            *reinterpret_cast<void**>(item) = nullptr;
            reused = true;
        } else {
            item = b->bump;
            b->bump += itemSize_;
        }
        ++b->inUse;
        ++itemsInUse_;
        if (b->inUse == b->itemCount) {
            unlinkFree(b);
        }
        uint32_t flags = allocFlags & kAllocFinalize ? ObjectFlags::kFinalize : 0;
        // Without the mark, the sweep would take the new item for dead when it reaches this block.
        if (collector_->collecting_ && !collector_->smallSweepDone_ &&
            bool(b->blockFlags & GCBlock::kEpoch) != collector_->epoch_) {
            // The sweep in progress has not reached this block yet.
            flags |= ObjectFlags::kMarked;
        }
        b->setFlags(b->indexOf(item), flags);
        // Other kinds were zeroed by reclaimItem, and the link word was cleared above. Only
        // reference-counted items keep their old contents while free.
        if (reused && kind_ == kRefCounted && (allocFlags & kAllocZero)) {
            std::memset(item, 0, itemSize_);
        }
        return item;
    }
}

void SizeClassAllocator::reclaimItem(GCBlock* b, uint32_t index)
{
    char* item = b->item(index);
    if (kind_ != kRefCounted) {
        // Zeroing has to come before the link is written, or it would wipe the link.
        std::memset(item, 0, itemSize_);
    }
    *reinterpret_cast<void**>(item) = b->freeList;
    b->freeList = item;
    b->setFlags(index, ObjectFlags::kFree);
    --b->inUse;
    --itemsInUse_;
}

void SizeClassAllocator::freeItemSlow(GCBlock* b, uint32_t index)
{
    if (b->blockFlags & GCBlock::kAwaitingSweep) {
        lazySweep(b);
    }
    // Reclaiming an item twice would link it to itself or into a loop and lower the counts twice.
    if (b->flags(index) == ObjectFlags::kFree) {
        return;
    }
    reclaimItem(b, index);
    // A block that was full is on no free list until now.
    linkFree(b);
    // An emptied block goes back to the page heap unless it is the only one
    // with room: keeping that one spares a page round trip (and its zeroing)
    // for code that frees and allocates in turn.
    if (b->inUse == 0 && (freeBlocks_ != b || b->nextFree)) {
        unlinkAll(b);
        releaseBlock(b);
    }
}

void SizeClassAllocator::lazySweep(GCBlock* b)
{
    // Unlinking first is what lets loops over awaiting_ advance. The sweep has already finalized
    // the dead items, so only their memory is left to reclaim.
    unlinkAwaiting(b);
    uint32_t used = static_cast<uint32_t>((b->bump - b->firstItem) / itemSize_);
    for (uint32_t i = 0; i < used; ++i) {
        uint32_t f = b->flags(i);
        // This test must come before the marked test, because a free item carries the marked bit
        // too.
        if (f == ObjectFlags::kFree) {
            continue;
        }
        if (f & ObjectFlags::kMarked) {
            b->setFlags(i, f & ~ObjectFlags::kMarked);
        } else {
            reclaimItem(b, i);
        }
    }
    if (b->inUse == 0) {
        unlinkAll(b);
        // If neither branch is taken, the block is full of live items and stays only on the list
        // of all blocks.
        releaseBlock(b);
    } else if (b->inUse < b->itemCount) {
        linkFree(b);
    }
}

void SizeClassAllocator::sweepAllAwaiting()
{
    while (awaiting_) {
        lazySweep(awaiting_);
    }
}

void SizeClassAllocator::sweep(bool epoch)
{
    for (GCBlock* b = blocks_; b;) {
        // Read up front because unlinkAll clears b->next and the release queue then reuses it.
        GCBlock* next = b->next;
        if (bool(b->blockFlags & GCBlock::kEpoch) == epoch) {
            // Made by a finalizer during this sweep: nothing in it is dead.
            b = next;
            continue;
        }
        // The start of every collection settles the awaiting blocks, so none
        // is left here; unlink defensively so the block is sorted afresh.
        unlinkAwaiting(b);
        // Finalizers run below may allocate or free in this same block. If either value moves, the
        // counts taken before them are stale and neither shortcut at the end applies.
        uint32_t inUseBefore = b->inUse;
        char* bumpBefore = b->bump;
        uint32_t used = static_cast<uint32_t>((b->bump - b->firstItem) / itemSize_);
        // Count live and free items 8 at a time: a live item has the marked
        // bit without the queued bit, a free one has both.
        constexpr uint32_t kLow = 0x11111111;
        uint32_t words = (used + 7) / 8;
        uint32_t live = 0;
        uint32_t freeItems = 0;
        for (uint32_t w = 0; w < words; ++w) {
            // For three items with flags 1, 3 and 0 the word is 0x031: marked is 0x011 and queued
            // is 0x010, giving one live and one free item. The third is dead.
            uint32_t marked = b->flagArray[w] & kLow;
            uint32_t queued = (b->flagArray[w] >> 1) & kLow;
            live += countNibbles(marked & ~queued);
            freeItems += countNibbles(marked & queued);
        }
        if (live + freeItems < used) {
            for (uint32_t i = 0; i < used; ++i) {
                uint32_t f = b->flags(i);
                if (f == ObjectFlags::kFree || (f & ObjectFlags::kMarked)) {
                    continue;
                }
                // Reference-counted items are reported whatever their flags say, while other kinds
                // are reported only if they need finalizing or have weak references.
                if ((f & (ObjectFlags::kFinalize | ObjectFlags::kWeak)) || kind_ == kRefCounted) {
                    collector_->objectDying(b->item(i), f, kind_ == kRefCounted);
                    // The flags are read again because f dates from before objectDying ran.
                    // Dropping both bits records that this work is done.
                    b->setFlags(i, b->flags(i) & ~(ObjectFlags::kFinalize | ObjectFlags::kWeak));
                }
            }
        }
        bool changed = b->inUse != inUseBefore || b->bump != bumpBefore;
        // The bit changes only after the finalizers, so allocateSlow still sees an unswept block
        // while they run and marks what they allocate here.
        if (epoch) {
            b->blockFlags |= GCBlock::kEpoch;
        } else {
            b->blockFlags &= ~GCBlock::kEpoch;
        }
        if (!changed && live == 0) {
            unlinkAll(b);
            // The page stays mapped to this block until releaseQueued, since objects dying later
            // in the sweep may still release references to items in it.
            b->next = releaseQueue_;
            releaseQueue_ = b;
        } else if (!changed && live == b->inUse) {
            // Clear the mark bits of live items, leave free items as they are.
            for (uint32_t w = 0; w < words; ++w) {
                uint32_t marked = b->flagArray[w] & kLow;
                uint32_t queued = (b->flagArray[w] >> 1) & kLow;
                b->flagArray[w] &= ~(marked & ~queued);
            }
        } else {
            // Dead items remain, so allocation must not use this block until lazySweep has run.
            unlinkFree(b);
            linkAwaiting(b);
        }
        b = next;
    }
}

void SizeClassAllocator::releaseBlock(GCBlock* b)
{
    if (!flagsInside_) {
        // The array pointer is stored in the page, so the array is freed before the page goes.
        collector_->allocator_.free(b->flagArray);
    }
    collector_->pagesReleased(b, 1);
}

size_t SizeClassAllocator::releaseQueued()
{
    size_t pages = 0;
    while (releaseQueue_) {
        GCBlock* b = releaseQueue_;
        // The link is read before releaseBlock gives up the page that holds it.
        releaseQueue_ = b->next;
        releaseBlock(b);
        ++pages;
    }
    return pages;
}

void SizeClassAllocator::releaseAll()
{
    // Queued blocks have already left blocks_, so the loop below would not find them. No
    // finalizers are run here.
    releaseQueued();
    while (blocks_) {
        GCBlock* b = blocks_;
        itemsInUse_ -= b->inUse;
        unlinkAll(b);
        releaseBlock(b);
    }
    itemsInUse_ = 0;
}

} // namespace korvex
