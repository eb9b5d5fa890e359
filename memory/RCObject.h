// RCObject: base of reference-counted collected objects.
//
// The second word of the object (after the vtable pointer) is the
// RefCountWord:
//
//   bits 0-7   count + 1 (1: no counted references; 0: the word is not in use,
//              the object is not counted or has been finalized)
//   bits 8-27  index of the object's entry in the ZeroCountTable (valid while
//              bit 31 is set)
//   bit 28     reserved, kept unchanged by every update
//   bit 29     pinned: found by the stack and root scan of the current reap
//   bit 30     sticky: the count overflowed (or the object was made
//              permanent); it is no longer counted and only tracing frees it
//   bit 31     in the zero-count table
//
// Only references stored in collected objects (through RCMember and
// TaggedMember) and the few native tables that call incrementRef/decrementRef
// are counted. References held in native frames are not: an object whose
// count is zero waits in the ZeroCountTable and is reclaimed at the next reap
// unless a conservative scan of the stack and the roots finds it.
// An RCObject constructed outside collected memory is simply not counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/GCFinalizedObject.h"

namespace korvex {

class Collector;

class RCObject : public GCFinalizedObject {
public:
    static constexpr uint32_t kCountMask = 0xFF;
    static constexpr uint32_t kIndexShift = 8;
    static constexpr uint32_t kIndexMask = 0x0FFFFF00;
    static constexpr uint32_t kReservedBit = 1u << 28;
    static constexpr uint32_t kPinnedBit = 1u << 29;
    static constexpr uint32_t kStickyBit = 1u << 30;
    static constexpr uint32_t kInTableBit = 1u << 31;

    // Starts with no counted references and enters the zero-count table of
    // the collector that owns this storage.
    RCObject() noexcept;
    // Leaves the zero-count table and clears the word.
    ~RCObject() override;

    // A new counted reference was stored.
    void incrementRef() { retain(this); }
    // A counted reference was overwritten or released; at zero the object
    // enters the zero-count table (and may be reaped once no native frame
    // holds it).
    void decrementRef() { release(this); }
    // The same on a raw object address. Safe on an object whose finalizer
    // has already run (its word is 0, so nothing happens): a dying object's
    // fields may still name objects finalized earlier in the same sweep.
    // The common cases are inline: a count that neither leaves nor enters
    // the zero-count table and cannot overflow.
    static void retain(const void* object)
    {
        uint32_t& word = wordOf(object);
        uint32_t w = word;
        if ((w & kCountMask) - 1u < kCountMask - 2u && !(w & (kStickyBit | kInTableBit))) {
            word = w + 1;
            return;
        }
        retainSlow(object);
    }
    static void release(const void* object)
    {
        uint32_t& word = wordOf(object);
        uint32_t w = word;
        if ((w & kCountMask) > 2 && !(w & kStickyBit)) {
            word = w - 1;
            return;
        }
        releaseSlow(object);
    }

    // The RefCountWord of the counted object at address (the word after
    // the vtable pointer). The collector reads it through this, never
    // through the object's type, because it also looks at finalized objects.
    static constexpr size_t kWordOffset = sizeof(void*);
    static uint32_t& wordOf(const void* object)
    {
        return *reinterpret_cast<uint32_t*>(const_cast<char*>(static_cast<const char*>(object)) + kWordOffset);
    }
    // Stops counting: the object is never reaped, only traced.
    void makePermanent();

    uint32_t refCountWord() const { return refCountWord_; }
    // The number of counted references (0 when not counted).
    uint32_t refCount() const
    {
        return refCountWord_ & kCountMask ? (refCountWord_ & kCountMask) - 1 : 0;
    }
    bool isCounted() const { return (refCountWord_ & kCountMask) != 0; }
    bool isSticky() const { return (refCountWord_ & kStickyBit) != 0; }
    bool isInZeroCountTable() const { return (refCountWord_ & kInTableBit) != 0; }

private:
    static void retainSlow(const void* object);
    static void releaseSlow(const void* object);

    friend class ZeroCountTable;
    friend class Collector;

    uint32_t refCountWord_ = 0;
};

} // namespace korvex
