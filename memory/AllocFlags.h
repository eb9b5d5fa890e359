// AllocFlags: the four flags of a collected allocation.
//
// They choose the allocator kind and the per-object flags: kAllocRefCounted
// objects live in the reference-counted kind (and must derive from RCObject),
// otherwise kAllocPointers objects in the scanned kind, and everything else
// in the no-pointer kind, which the collector never scans. kAllocFinalize
// makes the collector run the object's virtual destructor (GCFinalizedObject)
// before reclaiming it. Collector::alloc<T> derives kAllocFinalize and
// kAllocRefCounted from T itself; callers pass kAllocPointers when T holds
// references to collected objects and kAllocZero when raw storage must read
// as zeros.
#pragma once

#include <cstdint>

namespace korvex {

enum AllocFlags : uint32_t {
    kAllocNone = 0,
    kAllocZero = 1,
    kAllocPointers = 2,
    kAllocFinalize = 4,
    kAllocRefCounted = 8,
};

} // namespace korvex
