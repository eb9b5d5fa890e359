/*
 * Registers a native memory range with its collector for the lifetime of the object.
 */
#include "memory/RootRegion.h"

#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"

namespace korvex {

RootRegion::RootRegion(Collector& collector, const void* base, size_t size)
    : collector_(collector), base_(base), size_(size)
{
    collector_.addRoot(this);
}

RootRegion::RootRegion(Collector& collector, ExplicitAllocator& allocator, const void* allocation)
    : RootRegion(collector, allocation, allocation ? allocator.usableSize(allocation) : 0)
{
}

RootRegion::~RootRegion()
{
    collector_.removeRoot(this);
}

void RootRegion::reset(const void* base, size_t size)
{
    // The lock keeps a scan from pairing the new base with the old size.
    SpinLockGuard guard(collector_.rootsLock_);
    base_ = base;
    size_ = size;
}

} // namespace korvex
