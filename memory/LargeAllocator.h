// LargeAllocator: collected objects above the largest size class.
//
// Each object occupies (size + kLargeHeaderSize + 4095) / 4096 whole pages.
// Its first page starts with a LargeObjectHeader and the object follows it at
// page offset kLargeHeaderSize; small items always lie further into their
// page, so an object start at that offset is a large object. The header
// flags are the ObjectFlags bits plus kContainsPointers and kRefCounted.
// The objects are on one doubly-linked list (explicit free unlinks in O(1)).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/ObjectFlags.h"
#include "memory/PageHeap.h"

namespace korvex {

class Collector;

struct LargeObjectHeader {
    Collector* collector;
    LargeObjectHeader* next;
    LargeObjectHeader* prev;
    uint32_t pages;
    uint32_t flags;

    void* object() { return reinterpret_cast<char*>(this) + sizeof(LargeObjectHeader); }
    size_t usableSize() const { return size_t{pages} * kPageSize - sizeof(LargeObjectHeader); }
    static LargeObjectHeader* ofObject(const void* object)
    {
        return reinterpret_cast<LargeObjectHeader*>(const_cast<char*>(static_cast<const char*>(object)) -
                                                    sizeof(LargeObjectHeader));
    }
};

inline constexpr size_t kLargeHeaderSize = sizeof(LargeObjectHeader);
static_assert(kLargeHeaderSize % 16 == 0, "large objects stay 16-byte aligned");

class LargeAllocator {
public:
    explicit LargeAllocator(Collector* collector) : collector_(collector) {}

    static size_t pagesFor(size_t size) { return (size + kLargeHeaderSize + kPageSize - 1) / kPageSize; }

    void* allocate(size_t size, uint32_t allocFlags);
    void free(LargeObjectHeader* header);
    // Sweep phase: finalizes dead objects and queues them for release.
    void sweep();
    size_t releaseQueued();
    void releaseAll();

    size_t objectCount() const { return count_; }
    size_t bytesInUse() const { return bytes_; }
    LargeObjectHeader* first() const { return head_; }

private:
    void unlink(LargeObjectHeader* header);
    void releasePages(LargeObjectHeader* header);

    Collector* collector_;
    LargeObjectHeader* head_ = nullptr;
    LargeObjectHeader* releaseQueue_ = nullptr;
    size_t count_ = 0;
    size_t bytes_ = 0;
};

} // namespace korvex
