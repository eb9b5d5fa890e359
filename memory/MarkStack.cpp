/*
 * Grows the mark stack by copying it into an array twice as large.
 */
#include "memory/MarkStack.h"

#include <cstring>

#include "memory/ExplicitAllocator.h"

namespace korvex {

MarkStack::~MarkStack()
{
    allocator_.free(entries_);
}

bool MarkStack::grow()
{
    // The refusal applies once an array exists, so the first push can still get its initial 512
    // entries.
    if (growthRefused_ && capacity_ != 0) {
        return false;
    }
    size_t capacity = capacity_ ? capacity_ * 2 : kInitialCapacity;
    auto* fresh = static_cast<Entry*>(allocator_.allocateArray(sizeof(Entry), capacity));
    if (!fresh) {
        return false;
    }
    if (entries_) {
        std::memcpy(fresh, entries_, size_ * sizeof(Entry));
        allocator_.free(entries_);
    }
    entries_ = fresh;
    capacity_ = capacity;
    return true;
}

} // namespace korvex
