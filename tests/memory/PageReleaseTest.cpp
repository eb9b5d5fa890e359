// The page heap gives free runs back to the kernel: resident memory and the
// committed figure drop once the use stays below its peak for the release
// window (at once with a window of 0), cycles that refill the heap keep their
// pages, released address space is reused (and reads as zeros), and under a
// page limit fragmentation of the free runs never refuses a request that fits
// the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "memory/PageHeap.h"

namespace korvex {
namespace {

// Resident pages of this process, from /proc/self/statm.
size_t residentPages()
{
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * (static_cast<size_t>(sysconf(_SC_PAGESIZE)) / kPageSize) : 0;
}

bool allZero(const void* p, size_t pages)
{
    const auto* words = static_cast<const uint64_t*>(p);
    for (size_t i = 0; i < pages * kPageSize / 8; ++i) {
        if (words[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(MemoryPageReleaseTest, FreeingMostOfTheHeapGivesItsPagesBack)
{
    PageHeap heap;
    heap.setReleaseWindow(0);
    constexpr size_t kRuns = 64;
    constexpr size_t kRunPages = 256; // 1 MB each, 64 MB in all
    std::vector<char*> runs;
    for (size_t i = 0; i < kRuns; ++i) {
        auto* p = static_cast<char*>(heap.allocate(kRunPages, true, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, kRunPages * kPageSize);
        runs.push_back(p);
    }
    size_t residentFull = residentPages();
    size_t committedFull = heap.committedPages();
    ASSERT_GE(committedFull, kRuns * kRunPages);
    for (char* p : runs) {
        heap.free(p);
    }
    ASSERT_TRUE(heap.checkInvariants());
    EXPECT_EQ(heap.pagesInUse(), 0u);
    // What stays committed is the reserve kept for reuse, at most.
    EXPECT_LE(heap.committedPages(), PageHeap::kRetainedPages + PageHeap::kReleaseMinPages);
    EXPECT_EQ(heap.committedPages() + heap.releasedPages(), committedFull);
    EXPECT_EQ(heap.freePages(), heap.committedPages());
    size_t residentAfter = residentPages();
    ASSERT_GT(residentFull, 0u);
    EXPECT_GE(residentFull - residentAfter, kRuns * kRunPages - PageHeap::kRetainedPages - 2048)
        << "resident pages " << residentFull << " -> " << residentAfter;

    // The same sizes again come from the released address space, zeroed
    // when asked, without growing the mapped part.
    std::vector<char*> again;
    for (size_t i = 0; i < kRuns; ++i) {
        auto* p = static_cast<char*>(heap.allocate(kRunPages, true, i % 2 == 0));
        ASSERT_NE(p, nullptr);
        if (i % 2 == 0) {
            ASSERT_TRUE(allZero(p, kRunPages)) << i;
        }
        std::memset(p, 0x33, kRunPages * kPageSize);
        again.push_back(p);
    }
    EXPECT_TRUE(heap.checkInvariants());
    EXPECT_EQ(heap.committedPages() + heap.releasedPages(), committedFull);
    for (char* p : again) {
        heap.free(p);
    }
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageReleaseTest, UseBelowThePeakIsGivenBackAfterTheWindow)
{
    PageHeap heap;
    heap.setReleaseWindow(0.25);
    std::vector<char*> runs;
    for (int i = 0; i < 32; ++i) {
        auto* p = static_cast<char*>(heap.allocate(256, true, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x77, 256 * kPageSize);
        runs.push_back(p);
    }
    size_t committedFull = heap.committedPages();
    size_t residentFull = residentPages();
    for (char* p : runs) {
        heap.free(p);
    }
    // Within the window the pages stay for the heap to refill.
    EXPECT_EQ(heap.committedPages(), committedFull);
    EXPECT_EQ(heap.releasedPages(), 0u);
    // A free in each of the next two windows: the first closes the window
    // of the peak, the second the one without it, and gives them back.
    for (int window = 0; window < 2; ++window) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        void* p = heap.allocate(1, false, false);
        ASSERT_NE(p, nullptr);
        heap.free(p);
        if (window == 0) {
            EXPECT_EQ(heap.releasedPages(), 0u);
        }
    }
    EXPECT_LE(heap.committedPages(), PageHeap::kRetainedPages);
    EXPECT_GE(residentFull - residentPages(), 32 * 256 - PageHeap::kRetainedPages - 2048);
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageReleaseTest, CyclesThatRefillTheHeapKeepTheirPages)
{
    // Like a collector's heap: fill with one-page blocks, free them all,
    // fill again. The pages are reused, never released and faulted again.
    PageHeap heap;
    std::vector<void*> blocks(4096);
    size_t committed = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        for (void*& b : blocks) {
            b = heap.allocate(1, true, false);
            ASSERT_NE(b, nullptr);
        }
        for (void* b : blocks) {
            heap.free(b);
        }
        if (cycle == 0) {
            committed = heap.committedPages();
        }
        ASSERT_EQ(heap.committedPages(), committed) << cycle;
    }
    EXPECT_EQ(heap.releasedPages(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageReleaseTest, SmallHeapsKeepTheirFreePagesForReuse)
{
    // Below the retained reserve nothing is released: alternating frees and
    // allocations of one size reuse the same committed pages.
    PageHeap heap;
    void* p = heap.allocate(512, true, false);
    ASSERT_NE(p, nullptr);
    size_t committed = heap.committedPages();
    for (int i = 0; i < 10; ++i) {
        heap.free(p);
        EXPECT_EQ(heap.releasedPages(), 0u);
        p = heap.allocate(512, false, false);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(heap.committedPages(), committed);
    heap.free(p);
    // An explicit release gives back every free run asked for.
    EXPECT_EQ(heap.releaseFree(), committed);
    EXPECT_EQ(heap.committedPages(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
    // And a released heap allocates again, its pages reading as zeros.
    auto* q = static_cast<char*>(heap.allocate(100, false, false));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(allZero(q, 100));
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageReleaseTest, FragmentedFreeRunsDoNotRefuseRequestsWithinTheLimit)
{
    // Fill a limited heap with 16-page runs, keep one in eight: the free
    // runs are 112 pages, none large enough for 256. Every 256-page run
    // that fits the limit beside the survivors must still be granted.
    constexpr size_t kLimit = PageHeap::kInitialPages + 4096;
    PageHeap heap;
    heap.setPageLimit(kLimit);
    std::vector<void*> small;
    while (void* p = heap.allocate(16, true, false)) {
        small.push_back(p);
    }
    ASSERT_EQ(small.size(), kLimit / 16);
    std::vector<void*> kept;
    for (size_t i = 0; i < small.size(); ++i) {
        if (i % 8 == 0) {
            kept.push_back(small[i]);
        } else {
            heap.free(small[i]);
        }
    }
    ASSERT_TRUE(heap.checkInvariants());
    size_t live = heap.pagesInUse();
    std::vector<void*> large;
    // Without expansion too: scattered free pages are traded for one run,
    // the committed total not rising.
    size_t committed = heap.committedPages();
    void* traded = heap.allocate(256, false, true);
    ASSERT_NE(traded, nullptr);
    EXPECT_LE(heap.committedPages(), committed);
    EXPECT_TRUE(allZero(traded, 256));
    large.push_back(traded);
    while (void* p = heap.allocate(256, true, true)) {
        ASSERT_LE(heap.committedPages(), kLimit);
        large.push_back(p);
    }
    EXPECT_EQ(large.size(), (kLimit - live) / 256);
    EXPECT_TRUE(heap.checkInvariants());
    // Free the large runs; single pages now fill the heap to its limit
    // exactly, from released and committed free runs alike.
    for (void* p : large) {
        heap.free(p);
    }
    size_t pages = 0;
    while (heap.allocate(1, true, false)) {
        ++pages;
        ASSERT_LE(heap.committedPages(), kLimit);
    }
    EXPECT_EQ(pages, kLimit - live);
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageReleaseTest, RandomWorkloadKeepsContentsAndGrantsWhatFitsTheLimit)
{
    // Runs of mixed sizes come and go under a limit. Each page of a run
    // holds its run's tag and page number, checked before the run is freed;
    // zeroed runs read as zeros; an allocation that may expand fails exactly
    // when the pages in use plus the request pass the limit.
    constexpr size_t kLimit = 6000;
    PageHeap heap;
    heap.setPageLimit(kLimit);
    std::mt19937 random(20261222);
    struct Run {
        uint64_t* base;
        size_t pages;
        uint64_t tag;
    };
    std::vector<Run> live;
    uint64_t nextTag = 1;
    auto sizeOf = [&]() -> size_t {
        switch (random() % 4) {
        case 0: return 1 + random() % 4;
        case 1: return 1 + random() % 40;
        case 2: return 60 + random() % 200;
        default: return 300 + random() % 1200;
        }
    };
    for (int step = 0; step < 3000; ++step) {
        bool allocateNow = live.empty() || random() % 100 < 55;
        if (allocateNow) {
            size_t pages = sizeOf();
            bool zero = random() % 2 == 0;
            size_t inUse = heap.pagesInUse();
            if (random() % 4 == 0) {
                // Without expansion the request may fail; it never passes
                // the limit and never spoils the heap.
                auto* q = static_cast<uint64_t*>(heap.allocate(pages, false, true));
                if (q) {
                    ASSERT_TRUE(allZero(q, pages)) << "step " << step;
                    heap.free(q);
                }
            }
            auto* p = static_cast<uint64_t*>(heap.allocate(pages, true, zero));
            if (inUse + pages <= kLimit) {
                ASSERT_NE(p, nullptr) << "step " << step << ": " << pages << " pages with " << inUse << " in use";
            } else {
                ASSERT_EQ(p, nullptr) << "step " << step;
                continue;
            }
            if (zero) {
                ASSERT_TRUE(allZero(p, pages)) << "step " << step;
            }
            uint64_t tag = nextTag++;
            for (size_t i = 0; i < pages; ++i) {
                p[i * kPageSize / 8] = tag << 20 | i;
                p[(i + 1) * kPageSize / 8 - 1] = ~tag;
            }
            live.push_back({p, pages, tag});
        } else {
            size_t pick = random() % live.size();
            Run r = live[pick];
            live[pick] = live.back();
            live.pop_back();
            for (size_t i = 0; i < r.pages; ++i) {
                ASSERT_EQ(r.base[i * kPageSize / 8], r.tag << 20 | i) << "step " << step;
                ASSERT_EQ(r.base[(i + 1) * kPageSize / 8 - 1], ~r.tag) << "step " << step;
            }
            heap.free(r.base);
        }
        ASSERT_LE(heap.committedPages(), kLimit);
        ASSERT_TRUE(heap.checkInvariants()) << "step " << step;
    }
    for (const Run& r : live) {
        heap.free(r.base);
    }
    EXPECT_EQ(heap.pagesInUse(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
}

} // namespace
} // namespace korvex
