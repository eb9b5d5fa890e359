/*
 * Serves requests by rounding them to 4 bytes and then splitting them: small ones go through a
 * table lookup to allocateFrom(), larger ones go to the page heap and are counted in wholePages_.
 * free() and usableSize() reverse that choice from the address alone, so callers pass no size
 * back. Within a class, allocateFrom() and freeItem() maintain two lists under the class lock:
 * blocks holds the pages of the class, freeBlocks those with room left. A process-wide pointer,
 * set by the constructor and cleared by the destructor, gives instance() its answer.
 */
#include "memory/ExplicitAllocator.h"

#include <array>
#include <cstring>

namespace korvex {

namespace {

constexpr uint16_t kClassSizes[ExplicitAllocator::kClassCount] = {
    4,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104,
    112, 120, 128, 144, 160, 176, 184, 192, 200, 208, 224, 232, 248, 264,
    288, 312, 336, 368, 400, 448, 504, 576, 672, 808, 1016, 1352, 2032};

// Class index by (size + 7) / 8, for every size up to the largest class.
constexpr auto kClassBySize = [] {
    std::array<uint8_t, ExplicitAllocator::kLargestItem / 8 + 1> table{};
    // The class sizes rise, so cls moves forward and one pass fills the table. Entry 0 is reached
    // by zero-byte requests and maps to class 0. A 130-byte request is rounded to 132, (132 + 7) /
    // 8 gives 17, and entry 17 stands for 136 bytes, so it holds class 17 with 144-byte items.
    size_t cls = 1;
    for (size_t words = 0; words < table.size(); ++words) {
        size_t size = words * 8;
        if (size <= 4) {
            table[words] = 0;
            continue;
        }
        while (kClassSizes[cls] < size) {
            ++cls;
        }
        table[words] = static_cast<uint8_t>(cls);
    }
    return table;
}();

std::atomic<ExplicitAllocator*> gDefaultAllocator{nullptr};

} // namespace

ExplicitAllocator::ExplicitAllocator(PageHeap& heap) : heap_(heap)
{
    for (size_t i = 0; i < kClassCount; ++i) {
        // The 4-byte class still holds a free-list link on 64 bits.
        size_t item = kClassSizes[i] < sizeof(void*) ? sizeof(void*) : kClassSizes[i];
        classes_[i].itemSize = static_cast<uint32_t>(item);
        // With a 64-byte header on 64 bits, 4032 bytes remain: 28 items of 144 bytes, or a single
        // item of 2032.
        classes_[i].itemsPerBlock = static_cast<uint32_t>(itemCapacity() / item);
    }
    ExplicitAllocator* expected = nullptr;
    // Takes the default slot only if it is empty, so a later allocator leaves the first one in
    // place.
    gDefaultAllocator.compare_exchange_strong(expected, this);
}

ExplicitAllocator::~ExplicitAllocator()
{
    for (ClassAllocator& c : classes_) {
        SpinLockGuard guard(c.lock);
        for (BlockHeader* b = c.blocks; b;) {
            // The link lives in the page being freed, so it must be read first.
            BlockHeader* next = b->next;
            heap_.free(b);
            b = next;
        }
        c.blocks = c.freeBlocks = nullptr;
        c.blockCount = c.itemsInUse = 0;
    }
    // Whole-page allocations still outstanding are left to the page heap,
    // which releases its regions when it goes.
    ExplicitAllocator* expected = this;
    gDefaultAllocator.compare_exchange_strong(expected, nullptr);
}

ExplicitAllocator& ExplicitAllocator::instance()
{
    if (ExplicitAllocator* a = gDefaultAllocator.load(std::memory_order_acquire)) {
        return *a;
    }
    static ExplicitAllocator* lazy = new ExplicitAllocator(PageHeap::instance());
    // The constructor above registers the new allocator unless another one took the slot
    // meanwhile. Reading the slot again prefers that winner, and lazy covers the case where the
    // slot is empty once more.
    ExplicitAllocator* a = gDefaultAllocator.load(std::memory_order_acquire);
    return a ? *a : *lazy;
}

size_t ExplicitAllocator::classIndexFor(size_t size)
{
    // The table ends at 2032 bytes, so callers must rule out larger sizes first, as allocate()
    // does.
    return kClassBySize[(size + 7) / 8];
}

size_t ExplicitAllocator::classItemSize(size_t index)
{
    return kClassSizes[index] < sizeof(void*) ? sizeof(void*) : kClassSizes[index];
}

void* ExplicitAllocator::allocate(size_t size)
{
    // Keeps the two roundings below from wrapping around to a small size.
    if (size > SIZE_MAX - kPageSize) {
        return nullptr;
    }
    size = (size + 3) & ~size_t{3};
    // Tested after rounding: 2030 becomes 2032 and is still an item, while 2033 becomes 2036 and
    // takes a whole page.
    if (size > kLargestItem) {
        size_t pages = (size + kPageSize - 1) / kPageSize;
        void* p = heap_.allocate(pages, true, false);
        if (p) {
            wholePages_.fetch_add(pages, std::memory_order_relaxed);
        }
        return p;
    }
    return allocateFrom(classes_[classIndexFor(size)]);
}

void* ExplicitAllocator::allocateZeroed(size_t size)
{
    if (size <= SIZE_MAX - kPageSize && ((size + 3) & ~size_t{3}) > kLargestItem) {
        // Whole pages: the page heap clears only pages that were used
        // before; fresh ones are zero already and stay untouched, so a large
        // zeroed block costs no writes (and no resident memory) until used.
        size_t pages = (((size + 3) & ~size_t{3}) + kPageSize - 1) / kPageSize;
        void* p = heap_.allocate(pages, true, true);
        if (p) {
            wholePages_.fetch_add(pages, std::memory_order_relaxed);
        }
        return p;
    }
    // Small sizes come here, and so do sizes too large to round, for which allocate() returns
    // null.
    void* p = allocate(size);
    if (p) {
        // Clears the full item, not just the requested bytes, because a reused item still holds a
        // free-list link and old data.
        std::memset(p, 0, usableSize(p));
    }
    return p;
}

void* ExplicitAllocator::allocateArray(size_t elementSize, size_t count)
{
    size_t total;
    if (__builtin_mul_overflow(elementSize, count, &total)) {
        return nullptr;
    }
    return allocate(total);
}

void* ExplicitAllocator::allocateFrom(ClassAllocator& c)
{
    SpinLockGuard guard(c.lock);
    BlockHeader* b = c.freeBlocks;
    if (!b) {
        b = static_cast<BlockHeader*>(heap_.allocate(1, true, false));
        if (!b) {
            return nullptr;
        }
        // The page was not requested zeroed, so each header field is set by hand. freeBlocks is
        // empty at this point, which makes the new block its sole entry.
        b->freeList = nullptr;
        b->bump = reinterpret_cast<char*>(b) + kHeaderSize;
        b->prev = nullptr;
        b->next = c.blocks;
        if (c.blocks) {
            c.blocks->prev = b;
        }
        c.blocks = b;
        b->prevFree = nullptr;
        b->nextFree = nullptr;
        b->onFreeList = true;
        c.freeBlocks = b;
        b->owner = &c;
        b->inUse = 0;
        b->itemSize = static_cast<uint16_t>(c.itemSize);
        ++c.blockCount;
    }
    // Freed items are reused before new ones are carved. A block on freeBlocks has inUse below
    // itemsPerBlock; if its free list is empty, the carved items are all in use, so bump still has
    // room for another.
    void* item = b->freeList;
    if (item) {
        b->freeList = *static_cast<void**>(item);
    } else {
        item = b->bump;
        b->bump += c.itemSize;
    }
    ++b->inUse;
    ++c.itemsInUse;
    // A full block leaves freeBlocks. It was taken from the head, so only the new head needs its
    // back link cleared.
    if (b->inUse == c.itemsPerBlock) {
        c.freeBlocks = b->nextFree;
        if (c.freeBlocks) {
            c.freeBlocks->prevFree = nullptr;
        }
        b->nextFree = b->prevFree = nullptr;
        b->onFreeList = false;
    }
    return item;
}

void ExplicitAllocator::free(void* p)
{
    if (!p) {
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if ((address & (kPageSize - 1)) == 0) {
        // The page count has to be read while the run still exists. A count of zero leaves both
        // the counter and the heap untouched.
        size_t pages = heap_.runPages(p);
        if (pages) {
            wholePages_.fetch_sub(pages, std::memory_order_relaxed);
            heap_.free(p);
        }
        return;
    }
    // Clearing the low 12 bits leads to the block header: an item at 0x12340 belongs to the block
    // at 0x12000.
    freeItem(reinterpret_cast<BlockHeader*>(address & ~(kPageSize - 1)), p);
}

void ExplicitAllocator::freeItem(BlockHeader* b, void* p)
{
    // Can be read before locking, since owner is set once and the item being freed keeps the block
    // from being released.
    ClassAllocator& c = *b->owner;
    {
        SpinLockGuard guard(c.lock);
        *static_cast<void**>(p) = b->freeList;
        b->freeList = p;
        // The block was full and therefore off the list; it now has one free item and returns at
        // the head.
        if (!b->onFreeList) {
            b->nextFree = c.freeBlocks;
            b->prevFree = nullptr;
            if (c.freeBlocks) {
                c.freeBlocks->prevFree = b;
            }
            c.freeBlocks = b;
            b->onFreeList = true;
        }
        --b->inUse;
        --c.itemsInUse;
        // An empty block is on both lists here, because the step above relinked it if it had been
        // full. It must leave both before its page goes, or a later allocation would follow a link
        // into released memory.
        if (b->inUse == 0) {
            if (b->prevFree) {
                b->prevFree->nextFree = b->nextFree;
            } else {
                c.freeBlocks = b->nextFree;
            }
            if (b->nextFree) {
                b->nextFree->prevFree = b->prevFree;
            }
            if (b->prev) {
                b->prev->next = b->next;
            } else {
                c.blocks = b->next;
            }
            if (b->next) {
                b->next->prev = b->prev;
            }
            --c.blockCount;
            // The page goes back while the class lock is held, so the lock
            // order stays class lock, then page-heap lock.
            heap_.free(b);
        }
    }
}

size_t ExplicitAllocator::usableSize(const void* p) const
{
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if ((address & (kPageSize - 1)) == 0) {
        return heap_.runPages(p) * kPageSize;
    }
    return reinterpret_cast<const BlockHeader*>(address & ~(kPageSize - 1))->itemSize;
}

size_t ExplicitAllocator::pagesHeld() const
{
    size_t pages = wholePages_.load(std::memory_order_relaxed);
    for (const ClassAllocator& c : classes_) {
        pages += c.blockCount;
    }
    return pages;
}

size_t ExplicitAllocator::bytesInUse() const
{
    size_t bytes = wholePages_.load(std::memory_order_relaxed) * kPageSize;
    for (const ClassAllocator& c : classes_) {
        // Counts item sizes, not requested sizes: a 130-byte request adds 144.
        bytes += c.itemsInUse * c.itemSize;
    }
    return bytes;
}

} // namespace korvex
