#include "memory/PageHeap.h"

#include <atomic>
#include <cstring>

#include <sys/mman.h>
#include <time.h>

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

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void uncommit(char* base, size_t pages)
{
    mprotect(base, pages * kPageSize, PROT_NONE);
}

// Gives committed pages back: the kernel drops them (they read as zeros when
// touched again) and they become inaccessible, so they leave the process's
// resident and private writable memory. The protection change is only a
// guard and may be refused (too many mappings); the pages are gone anyway.
void decommit(char* base, size_t pages)
{
    madvise(base, pages * kPageSize, MADV_DONTNEED);
    mprotect(base, pages * kPageSize, PROT_NONE);
}

} // namespace

PageHeap::PageHeap()
{
    for (size_t i = 0; i < kFreeListCount; ++i) {
        freeHeads_[i] = releasedHeads_[i] = kNone;
    }
    windowStart_ = monotonicSeconds();
    PageHeap* expected = nullptr;
    gDefaultHeap.compare_exchange_strong(expected, this);
    SpinLockGuard guard(lock_);
    expandLocked(kInitialPages, limit_);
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
        if (a >= r.start && a < r.mappedEnd) {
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
    uint32_t* heads = headsFor(d.committed);
    d.free = true;
    uint32_t prev = kNone;
    uint32_t next = heads[list];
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
        heads[list] = index;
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
        headsFor(d.committed)[list] = d.next;
    } else {
        table_[d.prev].next = d.next;
    }
    if (d.next != kNone) {
        table_[d.next].prev = d.prev;
    }
    d.prev = d.next = kNone;
    d.free = false;
}

size_t PageHeap::endIndexOf(size_t index) const
{
    const Region* r = regionOfIndex(index);
    return r->firstIndex + (r->mappedEnd - r->start) / kPageSize;
}

void PageHeap::setBackDistanceOfFollower(size_t index)
{
    size_t follower = index + table_[index].pages;
    if (follower < endIndexOf(index)) {
        table_[follower].backDistance = static_cast<uint32_t>(table_[index].pages);
    }
}

uint32_t PageHeap::mergeWithNeighbours(uint32_t index)
{
    // index is an unlinked free run; free neighbours in its state join it.
    bool committed = table_[index].committed;
    if (table_[index].backDistance != 0) {
        uint32_t prev = index - table_[index].backDistance;
        PageRunDescriptor& p = table_[prev];
        if (p.free && p.committed == committed) {
            unlinkFree(prev);
            p.free = true;
            p.pages += table_[index].pages;
            p.dirty = p.dirty || table_[index].dirty;
            table_[index].pages = 0;
            table_[index].free = false;
            index = prev;
        }
    }
    size_t next = index + table_[index].pages;
    if (next < endIndexOf(index)) {
        PageRunDescriptor& n = table_[next];
        if (n.free && n.committed == committed) {
            unlinkFree(static_cast<uint32_t>(next));
            table_[index].pages += n.pages;
            table_[index].dirty = table_[index].dirty || n.dirty;
            n.pages = 0;
        }
    }
    setBackDistanceOfFollower(index);
    linkFree(index);
    return index;
}

uint32_t PageHeap::findFit(const uint32_t* heads, size_t pages) const
{
    // Lists below 15 hold one size each; the sorted ones give the smallest
    // run that fits first.
    for (size_t list = freeListIndex(pages); list < kFreeListCount; ++list) {
        for (uint32_t i = heads[list]; i != kNone; i = table_[i].next) {
            if (table_[i].pages >= pages) {
                return i;
            }
        }
    }
    return kNone;
}

size_t PageHeap::committedFreeBelow(size_t pages) const
{
    size_t total = 0;
    for (size_t list = 0; list <= freeListIndex(pages); ++list) {
        for (uint32_t i = freeHeads_[list]; i != kNone; i = table_[i].next) {
            if (table_[i].pages < pages) {
                total += table_[i].pages;
            }
        }
    }
    return total;
}

bool PageHeap::makeRoomUnderLimit(size_t pages, size_t ceiling)
{
    if (ceiling == kUnlimited || (committed_ <= ceiling && ceiling - committed_ >= pages)) {
        return true;
    }
    // Committed free runs too small for the request go back to the kernel
    // to make room for it, but only when that is enough: a request that
    // fails anyway leaves the free runs for the requests that fit them.
    size_t needed = committed_ + pages - ceiling;
    if (committedFreeBelow(pages) < needed) {
        return false;
    }
    releaseLocked(needed, 1, pages);
    return committed_ <= ceiling && ceiling - committed_ >= pages;
}

void PageHeap::splitFreeTail(uint32_t index, size_t pages)
{
    // index is a run just taken off the free lists; beyond its first pages
    // pages, the rest becomes a free run of the same state (committed,
    // dirty) as the run was.
    PageRunDescriptor& d = table_[index];
    if (d.pages <= pages) {
        return;
    }
    uint32_t tail = static_cast<uint32_t>(index + pages);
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

uint32_t PageHeap::recommitHead(uint32_t index, size_t pages)
{
    // index is a released free run of at least pages pages; its first pages
    // pages become a committed free run (merged with committed neighbours).
    PageRunDescriptor& d = table_[index];
    if (!commit(d.base, pages)) {
        return kNone;
    }
    unlinkFree(index);
    splitFreeTail(index, pages);
    d.committed = true;
    d.dirty = false;
    committed_ += pages;
    released_ -= pages;
    noteCommitted();
    return mergeWithNeighbours(index);
}

void PageHeap::releaseRun(uint32_t index)
{
    PageRunDescriptor& d = table_[index];
    unlinkFree(index);
    decommit(d.base, d.pages);
    committed_ -= d.pages;
    released_ += d.pages;
    d.committed = false;
    d.dirty = false;
    mergeWithNeighbours(index);
}

size_t PageHeap::releaseLocked(size_t wanted, size_t minRunPages, size_t belowPages)
{
    // Runs of at least minRunPages and fewer than belowPages pages, largest
    // lists first, so few calls give back many pages. Releasing a run only
    // merges it with released runs, which are on other lists, so the walk's
    // next link stays valid.
    size_t released = 0;
    size_t lowest = freeListIndex(minRunPages < 1 ? 1 : minRunPages);
    for (size_t list = freeListIndex(belowPages) + 1; list-- > lowest && released < wanted;) {
        for (uint32_t i = freeHeads_[list]; i != kNone && released < wanted;) {
            uint32_t next = table_[i].next;
            size_t pages = table_[i].pages;
            if (pages >= minRunPages && pages < belowPages) {
                released += pages;
                releaseRun(i);
            }
            i = next;
        }
    }
    return released;
}

void* PageHeap::allocate(size_t pages, bool mayExpand, bool zero)
{
    if (pages == 0 || pages > UINT32_MAX / 2) {
        return nullptr;
    }
    SpinLockGuard guard(lock_);
    return allocateLocked(pages, zero, mayExpand);
}

uint32_t PageHeap::recommitFit(size_t pages, size_t ceiling)
{
    uint32_t r = findFit(releasedHeads_, pages);
    if (r == kNone) {
        return kNone;
    }
    size_t step = pages < kRecommitStep ? kRecommitStep : pages;
    if (step > table_[r].pages) {
        step = table_[r].pages;
    }
    if (ceiling != kUnlimited && step > ceiling - committed_) {
        step = ceiling - committed_;
    }
    return recommitHead(r, step);
}

void* PageHeap::allocateLocked(size_t pages, bool zero, bool mayExpand)
{
    uint32_t i = findFit(freeHeads_, pages);
    if (i != kNone) {
        return carve(i, pages, zero);
    }
    // Released address space comes back before the heap grows.
    size_t committedAtCall = committed_;
    if (makeRoomUnderLimit(pages, limit_)) {
        i = recommitFit(pages, limit_);
        if (i == kNone && mayExpand && expandLocked(pages, limit_)) {
            i = findFit(freeHeads_, pages);
        }
    }
    if (i == kNone && !mayExpand && limit_ != kUnlimited) {
        // Under a limit, a request without expansion may still trade free
        // runs too small for it for one run that fits, as long as the
        // committed total does not rise: otherwise a heap whose free pages
        // are scattered between survivors refuses requests it has room for.
        size_t ceiling = committedAtCall < limit_ ? committedAtCall : limit_;
        if (makeRoomUnderLimit(pages, ceiling)) {
            i = recommitFit(pages, ceiling);
            if (i == kNone && expandLocked(pages, ceiling)) {
                i = findFit(freeHeads_, pages);
            }
        }
    }
    return i == kNone ? nullptr : carve(i, pages, zero);
}

void* PageHeap::carve(uint32_t i, size_t pages, bool zero)
{
    PageRunDescriptor& d = table_[i];
    unlinkFree(i);
    splitFreeTail(i, pages);
    if (zero && d.dirty) {
        // A large run goes back to the kernel, which maps zeroed pages on
        // the next touch: a huge block is not written in full (nor made
        // resident) before anyone uses it.
        if (pages < kZeroByAdvicePages || madvise(d.base, pages * kPageSize, MADV_DONTNEED) != 0) {
            std::memset(d.base, 0, pages * kPageSize);
        }
    }
    d.dirty = true;
    pagesInUse_ += pages;
    if (pagesInUse_ > windowPeak_) {
        windowPeak_ = pagesInUse_;
    }
    return d.base;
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

void PageHeap::rollWindow()
{
    // Called only where a release is decided and where the heap grows, not
    // on every allocation (a clock read per page run costs too much there).
    // A window is closed by the first call after its end, so a window
    // stretched by a quiet spell may hold an older peak: pages are kept a
    // little longer, never given back too early.
    double now = monotonicSeconds();
    if (now - windowStart_ >= releaseWindow_) {
        lastWindowPeak_ = windowPeak_;
        windowPeak_ = pagesInUse_;
        windowStart_ = now;
    }
}

void PageHeap::noteCommitted()
{
    // Pages committed for growth count as used in this window: an allocator
    // that commits ahead of its use (the collector does) would otherwise see
    // them given back before it reaches them, and commit them again.
    rollWindow();
    if (committed_ > windowPeak_) {
        windowPeak_ = committed_;
    }
}

void PageHeap::freeLocked(size_t index)
{
    pagesInUse_ -= table_[index].pages;
    table_[index].dirty = true;
    uint32_t run = mergeWithNeighbours(static_cast<uint32_t>(index));
    if (committed_ - pagesInUse_ <= kRetainedPages) {
        return;
    }
    rollWindow();
    // The free pages the heap keeps: what takes it back to the peak use of
    // this window and the last (a collected heap refills to about its peak
    // before the next collection), and the reserve on top.
    size_t peak = windowPeak_ > lastWindowPeak_ ? windowPeak_ : lastWindowPeak_;
    if (releaseWindow_ == 0) {
        peak = pagesInUse_;
    }
    size_t keep = (peak > pagesInUse_ ? peak - pagesInUse_ : 0) + kRetainedPages;
    if (committed_ - pagesInUse_ > keep) {
        // Over what is kept: the merged run just freed goes first, then
        // other runs large enough, from the lists of the largest runs down.
        if (table_[run].pages >= kReleaseMinPages) {
            releaseRun(run);
        }
        if (committed_ - pagesInUse_ > keep) {
            releaseLocked(committed_ - pagesInUse_ - keep, kReleaseMinPages, SIZE_MAX);
        }
    }
}

void PageHeap::setReleaseWindow(double seconds)
{
    SpinLockGuard guard(lock_);
    releaseWindow_ = seconds > 0 ? seconds : 0;
    windowPeak_ = lastWindowPeak_ = pagesInUse_;
    windowStart_ = monotonicSeconds();
}

bool PageHeap::expand(size_t pages)
{
    SpinLockGuard guard(lock_);
    return expandLocked(pages, limit_);
}

bool PageHeap::expandLocked(size_t pages, size_t ceiling)
{
    if (pages == 0 || pages > UINT32_MAX / 2) {
        return false;
    }
    size_t wanted = pages < kExpansionStep
                        ? kExpansionStep
                        : (pages + kExpansionStep - 1) / kExpansionStep * kExpansionStep;
    if (ceiling != kUnlimited) {
        // The ceiling is hard: shrink the rounding to fit, but refuse when
        // not even the request itself fits.
        if (!makeRoomUnderLimit(pages, ceiling)) {
            return false;
        }
        if (wanted > ceiling - committed_) {
            wanted = ceiling - committed_;
        }
    }
    if (uint32_t r = findFit(releasedHeads_, pages); r != kNone) {
        size_t step = wanted < table_[r].pages ? wanted : table_[r].pages;
        if (recommitHead(r, step) != kNone) {
            return true;
        }
    }

    if (!regions_.empty()) {
        Region& r = regions_.back();
        size_t available = (r.reservedEnd - r.mappedEnd) / kPageSize;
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
            char* base = r.mappedEnd;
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
    size_t end = indexOf(region, region.mappedEnd);
    for (size_t i = region.firstIndex; i < end; i += table_[i].pages) {
        last = i;
    }
    region.mappedEnd = base + pages * kPageSize;
    committed_ += pages;
    noteCommitted();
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

size_t PageHeap::freePages() const
{
    SpinLockGuard guard(lock_);
    return committed_ - pagesInUse_;
}

size_t PageHeap::releasedPages() const
{
    SpinLockGuard guard(lock_);
    return released_;
}

size_t PageHeap::releaseFree(size_t minRunPages)
{
    SpinLockGuard guard(lock_);
    return releaseLocked(SIZE_MAX, minRunPages, SIZE_MAX);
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
    for (size_t i = 0; i < kFreeListCount; ++i) {
        freeHeads_[i] = releasedHeads_[i] = kNone;
    }
    pagesInUse_ = 0;
    committed_ = 0;
    released_ = 0;
    windowPeak_ = lastWindowPeak_ = 0;
}

bool PageHeap::checkInvariants() const
{
    SpinLockGuard guard(lock_);
    size_t used = 0;
    size_t committed = 0;
    size_t released = 0;
    size_t freeRuns = 0;
    for (const Region& r : regions_) {
        size_t end = indexOf(r, r.mappedEnd);
        size_t prev = SIZE_MAX;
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
            if (!d.free && !d.committed) {
                return false;
            }
            if (d.free && prev != SIZE_MAX && table_[prev].free && table_[prev].committed == d.committed) {
                return false;
            }
            if (!d.free) {
                used += d.pages;
            }
            if (d.committed) {
                committed += d.pages;
            } else {
                released += d.pages;
            }
            if (d.free) {
                ++freeRuns;
            }
            prev = i;
            i += d.pages;
        }
    }
    size_t linked = 0;
    for (bool state : {true, false}) {
        const uint32_t* heads = state ? freeHeads_ : releasedHeads_;
        for (size_t list = 0; list < kFreeListCount; ++list) {
            uint32_t prev = kNone;
            for (uint32_t i = heads[list]; i != kNone; i = table_[i].next) {
                const PageRunDescriptor& d = table_[i];
                if (!d.free || d.committed != state || freeListIndex(d.pages) != list || d.prev != prev) {
                    return false;
                }
                if (list >= 15 && prev != kNone && table_[prev].pages > d.pages) {
                    return false;
                }
                if (++linked > freeRuns) {
                    return false;
                }
                prev = i;
            }
        }
    }
    return linked == freeRuns && used == pagesInUse_ && committed == committed_ && released == released_;
}

} // namespace korvex
