/*
 * Drives the explicit allocator over a private PageHeap and checks both layers' counters, so a
 * page the allocator gives up must also show as returned in the heap. The single-threaded tests
 * cover rounding of request sizes, return of emptied pages, requests too large to represent, and
 * zeroed memory. The last one shares a single allocator between four threads and uses fill
 * patterns to detect blocks that overlap. The allocator is declared after its heap in each test,
 * so it is destroyed first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "memory/ExplicitAllocator.h"

namespace korvex {
namespace {

struct SizeCase {
    size_t request;
    size_t usable; // item size, or whole pages times 4096
    size_t pages;  // pages taken by the first allocation of a fresh class
};

TEST(MemoryExplicitAllocatorTest, SizeClassBoundaries)
{
    // The table brackets the points where rounding changes. Up to 128 bytes items grow by 8, so 5
    // gives 8 and 9 gives 16; above that 129 and 136 both give 144, although 136 is already a
    // multiple of 8. 2032 is the largest small item: 2033 takes a whole page and 4097 takes two.
    const SizeCase cases[] = {
        {1, 8, 1},      {4, 8, 1},       {5, 8, 1},       {9, 16, 1},
        {128, 128, 1},  {129, 144, 1},   {136, 144, 1},   {169, 176, 1},
        {2032, 2032, 1}, {2033, 4096, 1}, {4096, 4096, 1}, {4097, 8192, 2},
    };
    for (const SizeCase& c : cases) {
        PageHeap heap;
        ExplicitAllocator a(heap);
        size_t before = a.pagesHeld();
        void* p = a.allocate(c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(a.usableSize(p), c.usable) << c.request;
        EXPECT_EQ(a.pagesHeld() - before, c.pages) << c.request;
        // Writes the full usable size, not just the request, because the allocator promises all of
        // it to the caller.
        std::memset(p, 0x5A, c.usable);
        a.free(p);
        EXPECT_EQ(a.pagesHeld(), before) << c.request;
        EXPECT_EQ(heap.pagesInUse(), 0u) << c.request;
    }
}

TEST(MemoryExplicitAllocatorTest, LastFreeReturnsThePage)
{
    PageHeap heap;
    ExplicitAllocator a(heap);
    // A request of 1000 is counted as a 1016-byte item here. One item more than a block holds must
    // open a second page, and that last item is alone on it, so freeing it alone brings the count
    // back to 1.
    size_t perBlock = ExplicitAllocator::itemCapacity() / 1016;
    std::vector<void*> items;
    for (size_t i = 0; i < perBlock + 1; ++i) {
        items.push_back(a.allocate(1000));
    }
    EXPECT_EQ(a.pagesHeld(), 2u);
    a.free(items.back());
    items.pop_back();
    EXPECT_EQ(a.pagesHeld(), 1u);
    for (void* p : items) {
        a.free(p);
    }
    EXPECT_EQ(a.pagesHeld(), 0u);
    EXPECT_EQ(heap.pagesInUse(), 0u);
    void* again = a.allocate(1000);
    EXPECT_EQ(a.pagesHeld(), 1u);
    a.free(again);
}

TEST(MemoryExplicitAllocatorTest, ArrayOverflowFails)
{
    PageHeap heap;
    ExplicitAllocator a(heap);
    EXPECT_EQ(a.allocateArray(SIZE_MAX / 2, 3), nullptr);
    // SIZE_MAX - 2 is a valid size_t, but rounding it up to whole pages would wrap to 0, so the
    // size has to be refused before it is rounded.
    EXPECT_EQ(a.allocate(SIZE_MAX - 2), nullptr);
}

TEST(MemoryExplicitAllocatorTest, ZeroedBlocksAreZeroAfterReuseAndHugeOnesAreNotWritten)
{
    PageHeap heap;
    ExplicitAllocator a(heap);
    // Small, page-sized and large zeroed blocks over memory written before.
    for (size_t size : {size_t{100}, size_t{5000}, size_t{1} << 20}) {
        auto* dirty = static_cast<unsigned char*>(a.allocate(size));
        ASSERT_NE(dirty, nullptr);
        // Without this fill the block could be zero merely because its pages were fresh, and the
        // check after reuse would prove nothing.
        std::memset(dirty, 0xA5, size);
        a.free(dirty);
        auto* clean = static_cast<unsigned char*>(a.allocateZeroed(size));
        ASSERT_NE(clean, nullptr);
        size_t nonZero = 0;
        for (size_t i = 0; i < size; ++i)
            nonZero += clean[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        a.free(clean);
    }
    // A zeroed block far larger than this test may make resident: taking
    // it writes nothing, only the touched pages cost memory (without that,
    // the 8 GB would all become resident).
    auto residentBytes = [] {
        // The second number in statm is the resident page count. An unreadable file gives 0.
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        return static_cast<size_t>(resident) * 4096;
    };
    size_t huge = size_t{8} << 30;
    size_t before = residentBytes();
    auto* block = static_cast<unsigned char*>(a.allocateZeroed(huge));
    if (!block)
        GTEST_SKIP() << "no 8 GB of address space here";
    EXPECT_LT(residentBytes(), before + (size_t{512} << 20)); // the heap may populate one region
    // Read only after the measurement, since touching a page can make it resident.
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[huge / 2], 0);
    EXPECT_EQ(block[huge - 1], 0);
    a.free(block);
}

TEST(MemoryExplicitAllocatorTest, ConcurrentUseKeepsEveryByte)
{
    PageHeap heap;
    ExplicitAllocator a(heap);
    auto worker = [&a](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> live;
        for (int i = 0; i < 20000; ++i) {
            // At 200 live blocks the worker can only free, which bounds memory use; with none live
            // and an odd draw missing, the round does nothing.
            if (live.size() < 200 && (rng() & 1)) {
                size_t size = 1 + rng() % 3000;
                auto* p = static_cast<unsigned char*>(a.allocate(size));
                ASSERT_NE(p, nullptr);
                // The fill byte can be recomputed from seed and size, so no copy is kept: seed 1
                // and size 300 give 301 & 0xFF = 45. Threads have different seeds, so equal sizes
                // still get different bytes.
                std::memset(p, static_cast<int>(seed + size) & 0xFF, size);
                live.emplace_back(p, size);
            } else if (!live.empty()) {
                size_t k = rng() % live.size();
                auto [p, size] = live[k];
                for (size_t j = 0; j < size; j += 97) {
                    ASSERT_EQ(p[j], static_cast<unsigned char>((seed + size) & 0xFF));
                }
                a.free(p);
                // Fills the gap with the last entry; order in live does not matter.
                live[k] = live.back();
                live.pop_back();
            }
        }
        for (auto [p, size] : live) {
            a.free(p);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back(worker, t + 1);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(a.bytesInUse(), 0u);
    EXPECT_EQ(heap.pagesInUse(), 0u);
    EXPECT_TRUE(heap.checkInvariants());
}

} // namespace
} // namespace korvex
