// RootRegion: a range of native memory that the collector scans
// conservatively at the start and at the end of every collection and in
// every zero-count reap.
//
// Native structures that hold collected pointers outside collected memory and
// outside the native stack (runtime tables, scratch segments, caches) register
// a RootRegion for as long as they hold them. Every aligned word in the range
// counts as a possible reference (tag bits masked, interior pointers
// accepted). The list is guarded by a spin lock, so roots may be added and
// removed from any thread; the collector holds the lock only while scanning.
#pragma once

#include <cstddef>

namespace korvex {

class Collector;
class ExplicitAllocator;

class RootRegion {
public:
    RootRegion(Collector& collector, const void* base, size_t size);
    // Covers the whole of an ExplicitAllocator allocation (its item size or
    // its whole pages).
    RootRegion(Collector& collector, ExplicitAllocator& allocator, const void* allocation);
    ~RootRegion();
    RootRegion(const RootRegion&) = delete;
    RootRegion& operator=(const RootRegion&) = delete;

    // Moves the region (for a buffer that was reallocated).
    void reset(const void* base, size_t size);

    const void* base() const { return base_; }
    size_t size() const { return size_; }
    Collector& collector() const { return collector_; }

private:
    friend class Collector;
    Collector& collector_;
    const void* base_;
    size_t size_;
    RootRegion* prev_ = nullptr;
    RootRegion* next_ = nullptr;
};

} // namespace korvex
