// GCFinalizedObject: base of collected objects that need a finalizer.
//
// The virtual destructor is the finalize operation: the collector calls it
// (through the vtable, so the most derived destructor runs) exactly once,
// when the sweep or a zero-count reap finds the object dead, and then
// reclaims the storage without calling operator delete. The base must be the
// first (primary) base of the object, so the object's address is the address
// of its vtable pointer. Objects are created with Collector::alloc<T>, never
// with new or on the stack if they must be finalized.
#pragma once

namespace korvex {

class GCFinalizedObject {
public:
    GCFinalizedObject() = default;
    GCFinalizedObject(const GCFinalizedObject&) = delete;
    GCFinalizedObject& operator=(const GCFinalizedObject&) = delete;
    virtual ~GCFinalizedObject() = default;
};

} // namespace korvex
