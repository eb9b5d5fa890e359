/*
 * Maintains the count word that decides when an object enters or leaves its collector's zero-count
 * table. The constructor starts the count and registers the object, the inline retain and release
 * pass the boundary cases to the slow versions here, and the destructor withdraws the object and
 * zeroes the word. The low byte holds the count plus one, so 1 means no references and 0 means not
 * counted.
 */
#include "memory/RCObject.h"

#include "memory/Collector.h"
#include "memory/PageKindMap.h"

namespace korvex {

RCObject::RCObject() noexcept
{
    // GCBlock::of only rounds down to the page start, which is a block header only on small-block
    // pages.
    if (PageKindMap::kind(this) == PageKindMap::kSmallBlock) {
        // The usual case, without the general page lookups.
        GCBlock* block = GCBlock::of(this);
        if (block->kind != SizeClassAllocator::kRefCounted) {
            refCountWord_ = 0;
            return;
        }
        // The whole word is stored before add, so that table bits kept in the same word are not
        // overwritten.
        refCountWord_ = 1;
        block->collector->zeroCountTable().add(this);
        return;
    }
    Collector* collector = Collector::owning(this);
    if (!collector || !collector->isRefCountedStorage(this)) {
        refCountWord_ = 0;
        return;
    }
    refCountWord_ = 1;
    collector->zeroCountTable().add(this);
    // The collector finds the word by address.
    static_assert(sizeof(GCFinalizedObject) == kWordOffset);
}

RCObject::~RCObject()
{
    if (refCountWord_ & kInTableBit) {
        if (Collector* collector = Collector::owning(this)) {
            collector->zeroCountTable().remove(this);
        }
    }
    // A zero word turns later retain and release calls on this address into no-ops.
    refCountWord_ = 0;
}

void RCObject::retainSlow(const void* object)
{
    uint32_t& word = wordOf(object);
    if ((word & kCountMask) == 0 || (word & kStickyBit)) {
        return;
    }
    ++word;
    // The inline path stops at 254. The next retain makes the byte 255 and sets the sticky bit, so
    // the count can never carry into the index bits.
    if ((word & kCountMask) == kCountMask) {
        word |= kStickyBit;
    }
    if (word & kInTableBit) {
        if (Collector* collector = Collector::owning(object)) {
            collector->zeroCountTable().remove(object);
        }
    }
}

void RCObject::releaseSlow(const void* object)
{
    uint32_t& word = wordOf(object);
    // A byte of 1 must not drop to 0, which would mean the object is not counted. A byte of 2
    // becomes 1 below and puts the object in the table.
    if ((word & kCountMask) <= 1 || (word & kStickyBit)) {
        return;
    }
    --word;
    if ((word & kCountMask) == 1) {
        if (Collector* collector = Collector::owning(object)) {
            collector->zeroCountTable().add(object);
        }
    }
}

void RCObject::makePermanent()
{
    if (refCountWord_ & kInTableBit) {
        if (Collector* collector = Collector::owning(this)) {
            collector->zeroCountTable().remove(this);
        }
    }
    if (refCountWord_ & kCountMask) {
        refCountWord_ |= kStickyBit;
    }
}

} // namespace korvex
