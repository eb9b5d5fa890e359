// PageHeap: the process-wide source of 4 KB pages for every allocator.
//
// Address space is reserved in regions (16 MB unless a request is larger),
// mapped PROT_NONE, and committed (made read-write) in steps of at least 32
// pages. A region grows by reserving the range directly after its end with
// MAP_FIXED_NOREPLACE, so new pages can merge with its old free runs.
//
// Every committed page has a PageRunDescriptor in one table indexed by page
// number across regions (region.firstIndex + offset / 4096). Only the
// descriptor of a run's first page is meaningful. Runs tile each region's
// committed part without gaps: the run after descriptor i starts at
// i + pages, and the run before it at i - backDistance (0 for a region's first
// run). Free runs sit on one of 30 doubly-linked free lists (lists 15-29 are
// sorted by size, smallest first); two free runs are never adjacent, because
// freeing merges with both neighbours. Nothing is ever decommitted.
//
// Every public operation takes the heap's spin lock, so the heap is safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory/SpinLock.h"

namespace korvex {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kPageShift = 12;

class PageHeap {
public:
    static constexpr size_t kFreeListCount = 30;
    static constexpr size_t kExpansionStep = 32;          // pages
    static constexpr size_t kRegionPages = 4096;          // 16 MB
    static constexpr size_t kInitialPages = 128;
    static constexpr size_t kUnlimited = SIZE_MAX;

    // Creates the heap with an initial expansion of 128 pages. The first heap
    // created becomes the process default (see instance()).
    PageHeap();
    // Releases every region to the system.
    ~PageHeap();
    PageHeap(const PageHeap&) = delete;
    PageHeap& operator=(const PageHeap&) = delete;

    // The process default heap: the one registered by the first constructor
    // still alive, or a heap created on first use that lives until exit.
    static PageHeap& instance();

    // Allocates a run of n pages. With mayExpand, grows the heap when no
    // free run fits. With zero, the run reads as zeros. Null on failure.
    void* allocate(size_t pages, bool mayExpand, bool zero);
    // Returns a run by its base address; merges it with free neighbours.
    void free(void* base);
    // Commits at least n more pages (rounded up to 32). False when refused
    // by the page limit or by the system.
    bool expand(size_t pages);

    // Size in pages of the allocated run starting at base (0 if none).
    size_t runPages(const void* base) const;
    // True when the address lies in the committed part of a region.
    bool contains(const void* address) const;

    size_t committedPages() const;
    size_t pagesInUse() const;
    size_t freePages() const { return committedPages() - pagesInUse(); }

    // The -memlimit figure: expansion never takes the committed total above
    // this many pages. kUnlimited by default.
    void setPageLimit(size_t pages);
    size_t pageLimit() const { return limit_; }

    // Releases every region; the heap is empty afterwards and can expand
    // again. Used at process end.
    void releaseAll();

    // Checks the descriptor table for consistency (tests only).
    bool checkInvariants() const;

private:
    struct Region {
        char* start;
        char* reservedEnd;
        char* committedEnd;
        size_t firstIndex;   // descriptor index of the region's first page
        size_t indexCapacity;
    };

    struct PageRunDescriptor {
        char* base;
        uint32_t pages;
        uint32_t backDistance;
        uint32_t prev;       // free-list links (kNone while allocated)
        uint32_t next;
        bool committed;
        bool dirty;
        bool free;
    };

    static constexpr uint32_t kNone = UINT32_MAX;

    static size_t freeListIndex(size_t pages);
    const Region* regionOf(const void* address) const;
    size_t indexOf(const Region& region, const void* address) const
    {
        return region.firstIndex + (static_cast<const char*>(address) - region.start) / kPageSize;
    }
    const Region* regionOfIndex(size_t index) const;
    void linkFree(uint32_t index);
    void unlinkFree(uint32_t index);
    void setBackDistanceOfFollower(size_t index);
    bool expandLocked(size_t pages);
    void* allocateLocked(size_t pages, bool zero);
    void freeLocked(size_t index);
    void addCommittedRun(Region& region, char* base, size_t pages);

    mutable SpinLock lock_;
    std::vector<Region> regions_;             // newest last
    std::vector<PageRunDescriptor> table_;
    uint32_t freeHeads_[kFreeListCount];
    size_t pagesInUse_ = 0;
    size_t committed_ = 0;
    size_t limit_ = kUnlimited;
};

} // namespace korvex
