#include "memory/RCObject.h"

#include "memory/Collector.h"

namespace korvex {

RCObject::RCObject()
{
    Collector* collector = Collector::owning(this);
    if (!collector || !collector->isRefCountedStorage(this)) {
        refCountWord_ = 0;
        return;
    }
    refCountWord_ = 1;
    collector->zeroCountTable().add(this);
}

RCObject::~RCObject()
{
    if (refCountWord_ & kInTableBit) {
        if (Collector* collector = Collector::owning(this)) {
            collector->zeroCountTable().remove(this);
        }
    }
    refCountWord_ = 0;
}

void RCObject::incrementRef()
{
    uint32_t word = refCountWord_;
    if ((word & kCountMask) == 0 || (word & kStickyBit)) {
        return;
    }
    ++word;
    if ((word & kCountMask) == kCountMask) {
        word |= kStickyBit;
    }
    refCountWord_ = word;
    if (word & kInTableBit) {
        if (Collector* collector = Collector::owning(this)) {
            collector->zeroCountTable().remove(this);
        }
    }
}

void RCObject::decrementRef()
{
    uint32_t word = refCountWord_;
    if ((word & kCountMask) <= 1 || (word & kStickyBit)) {
        return;
    }
    --word;
    refCountWord_ = word;
    if ((word & kCountMask) == 1) {
        if (Collector* collector = Collector::owning(this)) {
            collector->zeroCountTable().add(this);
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
