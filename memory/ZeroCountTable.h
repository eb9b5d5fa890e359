// ZeroCountTable: reference-counted objects whose count is zero.
//
// Entries are object pointers in a page-heap array (capacity doubles when
// the used part reaches its end); a free entry is linked into the free list
// through the entry itself (stored as (next << 1) | 1). Object i's word holds
// its index in bits 8-27, so the table holds at most 2^20 entries; an object
// that does not fit waits for tracing. When the used entries reach the
// threshold (at first kThresholdStep; sooner after much large-object
// allocation, see noteLargeAllocation) a reap runs: a conservative scan of the stack and
// the roots pins the objects still held by native code, every other entry is
// finalized and freed (which may release more objects, examined in the same
// reap), and the pinned ones are compacted to the front.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/RCObject.h"

namespace korvex {

class Collector;
class RCObject;

class ZeroCountTable {
public:
    static constexpr size_t kMaxEntries = size_t{1} << 20;
    static constexpr size_t kEntriesPerPage = 4096 / sizeof(void*);
    static constexpr size_t kThresholdStep = 2048;
    // Large objects made since the last reap that bring the next reap forward:
    // the strings and arrays holding them die as small entries, and a reap
    // soon after reclaims the memory instead of leaving it to tracing.
    static constexpr size_t kLargeBytesStep = size_t{1} << 20;

    explicit ZeroCountTable(Collector& collector);
    ~ZeroCountTable();
    ZeroCountTable(const ZeroCountTable&) = delete;
    ZeroCountTable& operator=(const ZeroCountTable&) = delete;

    // The common cases are inline: a free entry or room, below the threshold,
    // while no collection or reap is running; everything else (growth, the
    // reap the threshold starts, a collection in progress) is out of line.
    void add(const void* object)
    {
        if (!*collecting_ && !reaping_ && top_ + 1 < threshold_) {
            size_t index;
            if (freeList_) {
                index = freeList_ >> 1;
                freeList_ = entries_[index];
            } else if (top_ < capacityEntries()) {
                index = top_++;
            } else {
                addSlow(object);
                return;
            }
            uint32_t& word = RCObject::wordOf(object);
            entries_[index] = reinterpret_cast<uintptr_t>(object);
            word = (word & ~(RCObject::kIndexMask | RCObject::kPinnedBit)) |
                   (static_cast<uint32_t>(index) << RCObject::kIndexShift) | RCObject::kInTableBit;
            ++count_;
            return;
        }
        addSlow(object);
    }
    // A large object of `bytes` was allocated: once kLargeBytesStep have
    // been, the next entry added starts a reap.
    void noteLargeAllocation(size_t bytes)
    {
        largeSinceReap_ += bytes;
        if (largeSinceReap_ >= kLargeBytesStep && threshold_ > top_) {
            threshold_ = top_;
        }
    }
    void remove(const void* object)
    {
        uint32_t& word = RCObject::wordOf(object);
        if (!(word & RCObject::kInTableBit)) {
            return;
        }
        size_t index = (word & RCObject::kIndexMask) >> RCObject::kIndexShift;
        word &= ~(RCObject::kIndexMask | RCObject::kInTableBit);
        if (reaping_) {
            entries_[index] = 0;
        } else {
            entries_[index] = freeList_;
            freeList_ = (uintptr_t{index} << 1) | 1;
        }
        --count_;
    }
    // Reclaims every entry not held by the stack or a root. Not nested, not
    // while the collector is collecting.
    void reap();

    size_t count() const { return count_; }
    size_t used() const { return top_; }
    size_t threshold() const { return threshold_; }
    size_t capacityEntries() const { return capacityPages_ * kEntriesPerPage; }
    bool reaping() const { return reaping_; }
    // Test hook: refuse growth of the entry array.
    void setGrowthRefused(bool refused) { growthRefused_ = refused; }

private:
    void addSlow(const void* object);
    bool grow();
    void pin(uintptr_t word);
    static void pinRange(const void* low, const void* high, void* context);

    Collector& collector_;
    const bool* collecting_;  // the collector's collecting flag
    uintptr_t* entries_ = nullptr;
    size_t capacityPages_ = 0;
    size_t top_ = 0;
    uintptr_t freeList_ = 0;  // 0 or (index << 1) | 1
    size_t reapPosition_ = 0;
    size_t kept_ = 0;
    size_t count_ = 0;
    size_t threshold_ = kThresholdStep;
    size_t largeSinceReap_ = 0;
    bool reaping_ = false;
    bool growthRefused_ = false;
};

} // namespace korvex
