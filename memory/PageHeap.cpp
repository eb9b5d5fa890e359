#include "memory/PageHeap.h"

#include <atomic>
#include <cstring>

#include <sys/mman.h>

namespace korvex {

namespace {

std::atomic<PageHeap*> gDefaultHeap{nullptr};

// From this many pages on, zeroing a used run is left to the kernel.
constexpr size_t kZeroByAdvicePages = 64;

char* reserve(void* hint, size_t pages, bool exact)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (exact) {
        flags |= MAP_FIXED_NOREPLACE;
    }
    void* p = mmap(hint, pages * kPageSize, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    if (exact && p != hint) {
        // Kernels without MAP_FIXED_NOREPLACE treat the address as a hint.
        munmap(p, pages * kPageSize);
        return nullptr;
    }
    return static_cast<char*>(p);
}

bool commit(char* base, size_t pages)
{
    if (mprotect(base, pages * kPageSize, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
#if defined(MADV_POPULATE_WRITE)
    // Fault the pages in with one call instead of one fault per page on
    // first touch; committed pages are about to be used anyway. Only up to
    // one region's worth: a huge run may never be touched in full and must
    // not take its whole size of physical memory at once. Older kernels
    // refuse the advice, which changes nothing.
    if (pages <= PageHeap::kRegionPages) {
        madvise(base, pages * kPageSize, MADV_POPULATE_WRITE);
    }
#endif
    return true;
}

void uncommit(char* base, size_t pages)
{
    mprotect(base, pages * kPageSize, PROT_NONE);
}

} // namespace

PageHeap::PageHeap()
{
    for (auto& head : freeHeads_) {
        head = kNone;
    }
    PageHeap* expected = nullptr;
    gDefaultHeap.compare_exchange_strong(expected, this);
    SpinLockGuard guard(lock_);
    expandLocked(kInitialPages);
}

PageHeap::~PageHeap()
{
    releaseAll();
    PageHeap* expected = this;
    gDefaultHeap.compare_exchange_strong(expected, nullptr);
}

PageHeap& PageHeap::instance()
{
    if (PageHeap* heap = gDefaultHeap.load(std::memory_order_acquire)) {
        return *heap;
    }
    // Nobody created a heap explicitly: make one that lives until exit.
    static PageHeap* lazy = new PageHeap();
    PageHeap* heap = gDefaultHeap.load(std::memory_order_acquire);
    return heap ? *heap : *lazy;
}

size_t PageHeap::freeListIndex(size_t pages)
{
    if (pages <= 16) {
        return pages - 1;
    }
    if (pages < 128) {
        return (pages - 16) / 8 + 15;
    }
    return 29;
}

const PageHeap::Region* PageHeap::regionOf(const void* address) const
{
    const char* a = static_cast<const char*>(address);
    for (size_t i = regions_.size(); i-- > 0;) {
        const Region& r = regions_[i];
        if (a >= r.start && a < r.committedEnd) {
            return &r;
        }
    }
    return nullptr;
}

const PageHeap::Region* PageHeap::regionOfIndex(size_t index) const
{
    for (const Region& r : regions_) {
        if (index >= r.firstIndex && index < r.firstIndex + r.indexCapacity) {
            return &r;
        }
    }
    return nullptr;
}

void PageHeap::linkFree(uint32_t index)
{
    PageRunDescriptor& d = table_[index];
    size_t list = freeListIndex(d.pages);
    d.free = true;
    uint32_t prev = kNone;
    uint32_t next = freeHeads_[list];
    if (list >= 15) {
        // Sorted lists: insert before the first run that is not smaller.
        while (next != kNone && table_[next].pages < d.pages) {
            prev = next;
            next = table_[next].next;
        }
    }
    d.prev = prev;
    d.next = next;
    if (prev == kNone) {
        freeHeads_[list] = index;
    } else {
        table_[prev].next = index;
    }
    if (next != kNone) {
        table_[next].prev = index;
    }
}

void PageHeap::unlinkFree(uint32_t index)
{
    PageRunDescriptor& d = table_[index];
    size_t list = freeListIndex(d.pages);
    if (d.prev == kNone) {
        freeHeads_[list] = d.next;
    } else {
        table_[d.prev].next = d.next;
    }
    if (d.next != kNone) {
        table_[d.next].prev = d.prev;
    }
    d.prev = d.next = kNone;
    d.free = false;
}

void PageHeap::setBackDistanceOfFollower(size_t index)
{
    const Region* r = regionOfIndex(index);
    size_t follower = index + table_[index].pages;
    size_t end = r->firstIndex + (r->committedEnd - r->start) / kPageSize;
    if (follower < end) {
        table_[follower].backDistance = static_cast<uint32_t>(table_[index].pages);
    }
}

void* PageHeap::allocate(size_t pages, bool mayExpand, bool zero)
{
    if (pages == 0 || pages > UINT32_MAX / 2) {
        return nullptr;
    }
    SpinLockGuard guard(lock_);
    void* p = allocateLocked(pages, zero);
    if (!p && mayExpand && expandLocked(pages)) {
        p = allocateLocked(pages, zero);
    }
    return p;
}

void* PageHeap::allocateLocked(size_t pages, bool zero)
{
    for (size_t list = freeListIndex(pages); list < kFreeListCount; ++list) {
        for (uint32_t i = freeHeads_[list]; i != kNone; i = table_[i].next) {
            PageRunDescriptor& d = table_[i];
            if (d.pages < pages || !d.committed) {
                continue;
            }
            unlinkFree(i);
            if (d.pages > pages) {
                uint32_t tail = static_cast<uint32_t>(i + pages);
                PageRunDescriptor& t = table_[tail];
                t.base = d.base + pages * kPageSize;
                t.pages = static_cast<uint32_t>(d.pages - pages);
                t.backDistance = static_cast<uint32_t>(pages);
                t.committed = d.committed;
                t.dirty = d.dirty;
                t.prev = t.next = kNone;
                d.pages = static_cast<uint32_t>(pages);
                setBackDistanceOfFollower(tail);
                linkFree(tail);
            }
            if (zero && d.dirty) {
                // A large run goes back to the kernel, which maps zeroed
                // pages on the next touch: a huge block is not written in
                // full (nor made resident) before anyone uses it.
                if (pages < kZeroByAdvicePages || madvise(d.base, pages * kPageSize, MADV_DONTNEED) != 0) {
                    std::memset(d.base, 0, pages * kPageSize);
                }
            }
            d.dirty = true;
            pagesInUse_ += pages;
            return d.base;
        }
    }
    return nullptr;
}

void PageHeap::free(void* base)
{
    if (!base) {
        return;
    }
    SpinLockGuard guard(lock_);
    const Region* r = regionOf(base);
    if (!r || (reinterpret_cast<uintptr_t>(base) & (kPageSize - 1)) != 0) {
        return;
    }
    size_t index = indexOf(*r, base);
    const PageRunDescriptor& d = table_[index];
    // Only the start of an allocated run can be freed; anything else is a
    // caller fault that must not corrupt the table.
    if (d.base != base || d.free || d.pages == 0) {
        return;
    }
    freeLocked(index);
}

void PageHeap::freeLocked(size_t index)
{
    pagesInUse_ -= table_[index].pages;
    if (table_[index].backDistance != 0) {
        size_t prev = index - table_[index].backDistance;
        if (table_[prev].free && table_[prev].committed) {
            unlinkFree(static_cast<uint32_t>(prev));
            table_[prev].pages += table_[index].pages;
            table_[index].pages = 0;
            index = prev;
        }
    }
    const Region* r = regionOfIndex(index);
    size_t end = r->firstIndex + (r->committedEnd - r->start) / kPageSize;
    size_t next = index + table_[index].pages;
    if (next < end && table_[next].free && table_[next].committed) {
        unlinkFree(static_cast<uint32_t>(next));
        table_[index].pages += table_[next].pages;
        table_[next].pages = 0;
    }
    setBackDistanceOfFollower(index);
    table_[index].dirty = true;
    linkFree(static_cast<uint32_t>(index));
}

bool PageHeap::expand(size_t pages)
{
    SpinLockGuard guard(lock_);
    return expandLocked(pages);
}

bool PageHeap::expandLocked(size_t pages)
{
    if (pages == 0 || pages > UINT32_MAX / 2) {
        return false;
    }
    size_t wanted = pages < kExpansionStep
                        ? kExpansionStep
                        : (pages + kExpansionStep - 1) / kExpansionStep * kExpansionStep;
    if (limit_ != kUnlimited) {
        // The limit is a hard ceiling: shrink the rounding to fit, but refuse
        // when not even the request itself fits.
        if (committed_ >= limit_ || limit_ - committed_ < pages) {
            return false;
        }
        if (wanted > limit_ - committed_) {
            wanted = limit_ - committed_;
        }
    }

    if (!regions_.empty()) {
        Region& r = regions_.back();
        size_t available = (r.reservedEnd - r.committedEnd) / kPageSize;
        if (available < wanted) {
            // Try to grow the reservation in place so new pages join old runs.
            size_t missing = wanted - available;
            size_t grow = wanted < kRegionPages ? kRegionPages : missing;
            char* got = reserve(r.reservedEnd, grow, true);
            if (!got && grow != missing) {
                grow = missing;
                got = reserve(r.reservedEnd, grow, true);
            }
            if (got) {
                r.reservedEnd += grow * kPageSize;
                r.indexCapacity += grow;
                table_.resize(r.firstIndex + r.indexCapacity);
                available += grow;
            }
        }
        if (available >= wanted) {
            char* base = r.committedEnd;
            if (!commit(base, wanted)) {
                return false;
            }
            addCommittedRun(r, base, wanted);
            return true;
        }
    }

    size_t reservePages = wanted < kRegionPages ? kRegionPages : wanted;
    char* start = reserve(nullptr, reservePages, false);
    if (!start) {
        return false;
    }
    if (!commit(start, wanted)) {
        munmap(start, reservePages * kPageSize);
        return false;
    }
    Region region{start, start + reservePages * kPageSize, start, table_.size(), reservePages};
    try {
        table_.resize(table_.size() + reservePages);
        regions_.push_back(region);
    } catch (...) {
        uncommit(start, wanted);
        munmap(start, reservePages * kPageSize);
        return false;
    }
    addCommittedRun(regions_.back(), start, wanted);
    return true;
}

void PageHeap::addCommittedRun(Region& region, char* base, size_t pages)
{
    size_t index = indexOf(region, base);
    // Find the region's last run by walking its runs (expansion is rare).
    size_t last = kNone;
    size_t end = indexOf(region, region.committedEnd);
    for (size_t i = region.firstIndex; i < end; i += table_[i].pages) {
        last = i;
    }
    region.committedEnd = base + pages * kPageSize;
    committed_ += pages;
    if (last != kNone && table_[last].free && table_[last].committed) {
        // The new pages extend a free run at the old end.
        unlinkFree(static_cast<uint32_t>(last));
        table_[last].pages += static_cast<uint32_t>(pages);
        linkFree(static_cast<uint32_t>(last));
        return;
    }
    PageRunDescriptor& d = table_[index];
    d.base = base;
    d.pages = static_cast<uint32_t>(pages);
    d.backDistance = last == kNone ? 0 : static_cast<uint32_t>(index - last);
    d.committed = true;
    d.dirty = false;
    d.prev = d.next = kNone;
    linkFree(static_cast<uint32_t>(index));
}

size_t PageHeap::runPages(const void* base) const
{
    SpinLockGuard guard(lock_);
    const Region* r = regionOf(base);
    if (!r) {
        return 0;
    }
    const PageRunDescriptor& d = table_[indexOf(*r, base)];
    return d.base == base && !d.free ? d.pages : 0;
}

bool PageHeap::contains(const void* address) const
{
    SpinLockGuard guard(lock_);
    return regionOf(address) != nullptr;
}

size_t PageHeap::committedPages() const
{
    SpinLockGuard guard(lock_);
    return committed_;
}

size_t PageHeap::pagesInUse() const
{
    SpinLockGuard guard(lock_);
    return pagesInUse_;
}

void PageHeap::setPageLimit(size_t pages)
{
    SpinLockGuard guard(lock_);
    limit_ = pages;
}

void PageHeap::releaseAll()
{
    SpinLockGuard guard(lock_);
    for (const Region& r : regions_) {
        munmap(r.start, r.reservedEnd - r.start);
    }
    regions_.clear();
    table_.clear();
    for (auto& head : freeHeads_) {
        head = kNone;
    }
    pagesInUse_ = 0;
    committed_ = 0;
}

bool PageHeap::checkInvariants() const
{
    SpinLockGuard guard(lock_);
    size_t used = 0;
    size_t total = 0;
    for (const Region& r : regions_) {
        size_t end = indexOf(r, r.committedEnd);
        size_t prev = SIZE_MAX;
        bool prevFree = false;
        for (size_t i = r.firstIndex; i < end;) {
            const PageRunDescriptor& d = table_[i];
            if (d.pages == 0 || i + d.pages > end) {
                return false;
            }
            if (d.base != r.start + (i - r.firstIndex) * kPageSize) {
                return false;
            }
            if ((prev == SIZE_MAX) != (d.backDistance == 0)) {
                return false;
            }
            if (prev != SIZE_MAX && i - prev != d.backDistance) {
                return false;
            }
            if (d.free && prevFree) {
                return false;
            }
            if (!d.free) {
                used += d.pages;
            }
            total += d.pages;
            prevFree = d.free;
            prev = i;
            i += d.pages;
        }
    }
    for (size_t list = 0; list < kFreeListCount; ++list) {
        uint32_t prev = kNone;
        for (uint32_t i = freeHeads_[list]; i != kNone; i = table_[i].next) {
            const PageRunDescriptor& d = table_[i];
            if (!d.free || freeListIndex(d.pages) != list || d.prev != prev) {
                return false;
            }
            if (list >= 15 && prev != kNone && table_[prev].pages > d.pages) {
                return false;
            }
            prev = i;
        }
    }
    return used == pagesInUse_ && total == committed_;
}

} // namespace korvex
