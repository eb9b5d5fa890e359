// ExplicitAllocator: uncollected memory for runtime-internal structures that
// are freed explicitly (tables, buffers, the mark stack, scratch segments).
//
// Requests up to 2032 bytes are served by 41 size classes. Each class keeps
// one-page blocks: a BlockHeader at the page start followed by equal items.
// A free item holds the link to the next free item in its first word, so the
// smallest item is 8 bytes. Items never start at page offset 0, which is how
// free() tells them from whole-page requests: larger requests take
// (size + 4095) / 4096 pages straight from the page heap and are page aligned.
// A block whose last item is freed goes back to the page heap at once.
//
// Every class has its own spin lock; allocate and free are safe from any
// thread. Lock order: class lock, then page-heap lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "memory/PageHeap.h"
#include "memory/SpinLock.h"

namespace korvex {

class ExplicitAllocator {
public:
    static constexpr size_t kClassCount = 41;
    static constexpr size_t kLargestItem = 2032;

    // The first allocator created becomes the process default.
    explicit ExplicitAllocator(PageHeap& heap = PageHeap::instance());
    // Returns every block and whole-page allocation to the page heap.
    ~ExplicitAllocator();
    ExplicitAllocator(const ExplicitAllocator&) = delete;
    ExplicitAllocator& operator=(const ExplicitAllocator&) = delete;

    // The process default: the first allocator still alive, or one created
    // on first use that lives until exit.
    static ExplicitAllocator& instance();

    // Uninitialised memory of at least size bytes, 8-aligned; null on failure.
    void* allocate(size_t size);
    // Zero-filled memory.
    void* allocateZeroed(size_t size);
    // count * elementSize bytes; null when the product overflows.
    void* allocateArray(size_t elementSize, size_t count);
    void free(void* p);

    // Usable size of an allocation: its item size, or its whole pages.
    size_t usableSize(const void* p) const;

    // Index of the class that serves size bytes (size <= 2032).
    static size_t classIndexFor(size_t size);
    static size_t classItemSize(size_t index);
    static constexpr size_t itemCapacity() { return kPageSize - kHeaderSize; }

    // Statistics: pages held (blocks plus whole-page allocations) and bytes in
    // use (item size times items in use, plus whole pages).
    size_t pagesHeld() const;
    size_t bytesInUse() const;

    PageHeap& pageHeap() const { return heap_; }

private:
    struct ClassAllocator;

    struct BlockHeader {
        void* freeList;
        char* bump;            // next never-used item
        BlockHeader* prev;     // all blocks of the class
        BlockHeader* next;
        BlockHeader* prevFree; // blocks with free items
        BlockHeader* nextFree;
        ClassAllocator* owner;
        uint16_t inUse;
        uint16_t itemSize;
        bool onFreeList;
    };

    static constexpr size_t kHeaderSize = (sizeof(BlockHeader) + 15) / 16 * 16;

    struct ClassAllocator {
        SpinLock lock;
        BlockHeader* blocks = nullptr;
        BlockHeader* freeBlocks = nullptr;
        size_t blockCount = 0;
        size_t itemsInUse = 0;
        uint32_t itemSize = 0;
        uint32_t itemsPerBlock = 0;
    };

    void* allocateFrom(ClassAllocator& c);
    void freeItem(BlockHeader* block, void* p);

    PageHeap& heap_;
    ClassAllocator classes_[kClassCount];
    std::atomic<size_t> wholePages_{0};
};

} // namespace korvex
