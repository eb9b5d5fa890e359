/*
 * Exercises the page heap directly: splitting and merging runs, growing in steps, honouring a page
 * limit and ignoring invalid frees. Each test builds a fresh heap, which starts with kInitialPages
 * committed, and compares its page counters with the expected totals. checkInvariants() is called
 * after the risky operations to catch damage to the bookkeeping that the counters alone would not
 * show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory/PageHeap.h"

namespace korvex {
namespace {

TEST(MemoryPageHeapTest, RunsSplitAndMergeBackIntoOne)
{
    PageHeap heap;
    size_t committed = heap.committedPages();
    EXPECT_EQ(committed, PageHeap::kInitialPages);
    std::vector<void*> runs;
    for (size_t pages : {1, 3, 16, 17, 24, 5, 40}) {
        void* p = heap.allocate(pages, false, false);
        ASSERT_NE(p, nullptr) << pages;
        EXPECT_EQ(heap.runPages(p), pages);
        // Dirties every page, so the zero check at the end cannot pass on untouched memory.
        std::memset(p, 0xAB, pages * kPageSize);
        runs.push_back(p);
    }
    EXPECT_TRUE(heap.checkInvariants());
    // Free every other run, then the rest: neighbours merge each time.
    for (size_t i = 0; i < runs.size(); i += 2) {
        heap.free(runs[i]);
        ASSERT_TRUE(heap.checkInvariants());
    }
    for (size_t i = 1; i < runs.size(); i += 2) {
        heap.free(runs[i]);
        ASSERT_TRUE(heap.checkInvariants());
    }
    EXPECT_EQ(heap.pagesInUse(), 0u);
    // Everything merged: the whole heap is one run again.
    void* all = heap.allocate(committed, false, true);
    ASSERT_NE(all, nullptr);
    // An unchanged count shows that the large run came from merged pages and not from growth.
    EXPECT_EQ(heap.committedPages(), committed);
    // Zeroing was asked and the pages were dirty.
    auto* bytes = static_cast<unsigned char*>(all);
    // A step of 511 samples each 4096-byte page at least eight times, at offsets that shift from
    // page to page.
    for (size_t i = 0; i < committed * kPageSize; i += 511) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST(MemoryPageHeapTest, ExpandsInStepsAndGrowsAcrossRegions)
{
    PageHeap heap;
    size_t before = heap.committedPages();
    ASSERT_TRUE(heap.expand(1));
    EXPECT_EQ(heap.committedPages(), before + PageHeap::kExpansionStep);
    ASSERT_TRUE(heap.expand(33));
    // 33 pages need two steps, which with the one before makes three.
    EXPECT_EQ(heap.committedPages(), before + 3 * PageHeap::kExpansionStep);
    // More than one 16 MB region at once.
    void* big = heap.allocate(5000, true, true);
    ASSERT_NE(big, nullptr);
    // Touches the last byte to prove the run is usable to its end.
    static_cast<char*>(big)[5000 * kPageSize - 1] = 1;
    void* small = heap.allocate(2, true, false);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(heap.checkInvariants());
    heap.free(big);
    heap.free(small);
    EXPECT_EQ(heap.pagesInUse(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
}

TEST(MemoryPageHeapTest, PageLimitBelowInitialHeapRefusesExpansion)
{
    PageHeap heap;
    heap.setPageLimit(64);
    // One page more than the initial heap can only be met by growing, which the limit of 64
    // forbids.
    EXPECT_EQ(heap.allocate(PageHeap::kInitialPages + 1, true, false), nullptr);
    EXPECT_FALSE(heap.expand(1));
    // What is already committed stays usable.
    void* p = heap.allocate(100, true, false);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(heap.committedPages(), PageHeap::kInitialPages);
}

TEST(MemoryPageHeapTest, LimitIsNeverOvershotByRounding)
{
    PageHeap heap;
    heap.setPageLimit(PageHeap::kInitialPages + 10);
    ASSERT_TRUE(heap.expand(5));
    // A full step would pass the limit, so growth is cut to the 10 pages left, still enough for
    // the 5 requested.
    EXPECT_EQ(heap.committedPages(), PageHeap::kInitialPages + 10);
    EXPECT_FALSE(heap.expand(1));
}

TEST(MemoryPageHeapTest, BogusFreesLeaveTheHeapIntact)
{
    PageHeap heap;
    char* p = static_cast<char*>(heap.allocate(4, false, false));
    ASSERT_NE(p, nullptr);
    int local = 0;
    heap.free(p + kPageSize); // inside the run, not its start
    heap.free(p + 8);         // not page aligned
    heap.free(&local);        // not heap memory
    // All three calls must leave the 4-page run allocated.
    EXPECT_EQ(heap.pagesInUse(), 4u);
    heap.free(p);
    // Must not lower the count again, or the unsigned total would wrap.
    heap.free(p); // double free
    EXPECT_EQ(heap.pagesInUse(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
}

} // namespace
} // namespace korvex
