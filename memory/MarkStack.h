// MarkStack: the grey set of the collector.
//
// Each entry is (address, size | flag): flag bit 0 set means a collected
// object that becomes marked when popped, clear means a plain range (the rest
// of a large object being scanned in pieces). The array lives in
// ExplicitAllocator memory, starts at 512 entries and doubles when full. When
// it cannot grow, push() fails and the existing entries stay intact; the
// collector then leaves the object queued and finds it again by a heap walk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class ExplicitAllocator;

class MarkStack {
public:
    struct Entry {
        uintptr_t address;
        uintptr_t sizeAndFlag;
    };

    static constexpr size_t kInitialCapacity = 512;

    explicit MarkStack(ExplicitAllocator& allocator) : allocator_(allocator) {}
    ~MarkStack();
    MarkStack(const MarkStack&) = delete;
    MarkStack& operator=(const MarkStack&) = delete;

    bool push(uintptr_t address, uintptr_t sizeAndFlag)
    {
        if (size_ == capacity_ && !grow()) {
            return false;
        }
        entries_[size_++] = Entry{address, sizeAndFlag};
        return true;
    }
    Entry pop() { return entries_[--size_]; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // Test hook: refuse growth beyond the current capacity.
    void setGrowthRefused(bool refused) { growthRefused_ = refused; }

private:
    bool grow();

    ExplicitAllocator& allocator_;
    Entry* entries_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool growthRefused_ = false;
};

} // namespace korvex
