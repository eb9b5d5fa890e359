// PageHeap: the process-wide source of 4 KB pages for every allocator.
//
// Address space is reserved in regions (16 MB unless a request is larger),
// mapped PROT_NONE, and committed (made read-write) in steps of at least 32
// pages. A region grows by reserving the range directly after its end with
// MAP_FIXED_NOREPLACE, so new pages can merge with its old free runs.
//
// Every page a region ever committed has a PageRunDescriptor in one table
// indexed by page number across regions (region.firstIndex + offset / 4096).
// Only the descriptor of a run's first page is meaningful. Runs tile each
// region's mapped part [start, mappedEnd) without gaps: the run after
// descriptor i starts at i + pages, and the run before it at i - backDistance
// (0 for a region's first run).
//
// A free run is either committed (read-write, counted in committedPages()) or
// released: its pages went back to the kernel (MADV_DONTNEED, then PROT_NONE)
// and only the address space is kept. Allocated runs are always committed.
// Each state has its own 30 doubly-linked free lists (lists 15-29 are sorted
// by size, smallest first). Two adjacent free runs are never in the same
// state, because freeing, releasing and recommitting merge a run with its
// neighbours of its state.
//
// Giving pages back: the heap keeps as many free pages as take it back to the
// peak of pages in use (or committed by growth) over the current release
// window (one second) and the one before, plus kRetainedPages: a collected
// heap refills to about its peak before the next collection, and giving
// those pages back would only fault them in again. Free pages beyond that are released when a free
// finds them, the merged run just freed first, then other runs of at least
// kReleaseMinPages, so a program whose use drops gives its pages back within
// about two windows. Under a page limit, a request that fits no committed
// run and would pass the limit releases the committed free runs too small
// for it, when that makes enough room (fragmentation alone never fails a
// request that fits the limit). Released runs are recommitted before the
// heap grows, in steps of at least kRecommitStep pages, and read as zeros.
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
    static constexpr size_t kReleaseMinPages = 64;        // 256 KB
    static constexpr size_t kRetainedPages = 1024;        // 4 MB
    static constexpr double kReleaseWindowSeconds = 1.0;
    static constexpr size_t kRecommitStep = 256;          // 1 MB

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
    // free run fits; without it, only released pages may be recommitted
    // (and, under a page limit, free runs too small for the request traded
    // for one that fits, the committed total not rising). With zero, the
    // run reads as zeros. Null on failure.
    void* allocate(size_t pages, bool mayExpand, bool zero);
    // Returns a run by its base address; merges it with free neighbours and
    // may give the merged run back to the kernel (see above).
    void free(void* base);
    // Commits at least n more pages (rounded up to 32), reusing released
    // address space when a released run is large enough. False when refused
    // by the page limit or by the system.
    bool expand(size_t pages);
    // Gives every committed free run of at least minRunPages back to the
    // kernel; returns the number of pages released.
    size_t releaseFree(size_t minRunPages = 1);
    // The window over which the peak use is kept (kReleaseWindowSeconds by
    // default); 0 releases beyond the reserve at once. Starts a new window.
    void setReleaseWindow(double seconds);

    // Size in pages of the allocated run starting at base (0 if none).
    size_t runPages(const void* base) const;
    // True when the address lies in the committed part of a region.
    bool contains(const void* address) const;

    size_t committedPages() const;
    size_t pagesInUse() const;
    // Committed pages that no run in use holds.
    size_t freePages() const;
    // Pages of free runs given back to the kernel (address space only).
    size_t releasedPages() const;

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
        char* mappedEnd;      // end of the part that has descriptors
        size_t firstIndex;   // descriptor index of the region's first page
        size_t indexCapacity;
    };

    struct PageRunDescriptor {
        char* base;
        uint32_t pages;
        uint32_t backDistance;
        uint32_t prev;       // free-list links (kNone while allocated)
        uint32_t next;
        bool committed;      // false only for released free runs
        bool dirty;          // may hold non-zero bytes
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
    size_t endIndexOf(size_t index) const;
    uint32_t* headsFor(bool committed) { return committed ? freeHeads_ : releasedHeads_; }
    void linkFree(uint32_t index);
    void unlinkFree(uint32_t index);
    void setBackDistanceOfFollower(size_t index);
    uint32_t mergeWithNeighbours(uint32_t index);
    uint32_t findFit(const uint32_t* heads, size_t pages) const;
    size_t committedFreeBelow(size_t pages) const;
    bool makeRoomUnderLimit(size_t pages, size_t ceiling);
    uint32_t recommitFit(size_t pages, size_t ceiling);
    void splitFreeTail(uint32_t index, size_t pages);
    uint32_t recommitHead(uint32_t index, size_t pages);
    void releaseRun(uint32_t index);
    size_t releaseLocked(size_t wanted, size_t minRunPages, size_t belowPages);
    bool expandLocked(size_t pages, size_t ceiling);
    void* allocateLocked(size_t pages, bool zero, bool mayExpand);
    void* carve(uint32_t index, size_t pages, bool zero);
    void freeLocked(size_t index);
    void rollWindow();
    void noteCommitted();
    void addCommittedRun(Region& region, char* base, size_t pages);

    mutable SpinLock lock_;
    std::vector<Region> regions_;             // newest last
    std::vector<PageRunDescriptor> table_;
    uint32_t freeHeads_[kFreeListCount];      // committed free runs
    uint32_t releasedHeads_[kFreeListCount];  // released free runs
    size_t pagesInUse_ = 0;
    size_t committed_ = 0;
    size_t released_ = 0;
    double releaseWindow_ = kReleaseWindowSeconds;
    double windowStart_ = 0;
    size_t windowPeak_ = 0;       // peak pages in use or committed by growth in the current window
    size_t lastWindowPeak_ = 0;   // and in the window before
    size_t limit_ = kUnlimited;
};

} // namespace korvex
