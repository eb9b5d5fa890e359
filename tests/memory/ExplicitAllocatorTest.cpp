#include <gtest/gtest.h>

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
    EXPECT_EQ(a.allocate(SIZE_MAX - 2), nullptr);
}

TEST(MemoryExplicitAllocatorTest, ConcurrentUseKeepsEveryByte)
{
    PageHeap heap;
    ExplicitAllocator a(heap);
    auto worker = [&a](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> live;
        for (int i = 0; i < 20000; ++i) {
            if (live.size() < 200 && (rng() & 1)) {
                size_t size = 1 + rng() % 3000;
                auto* p = static_cast<unsigned char*>(a.allocate(size));
                ASSERT_NE(p, nullptr);
                std::memset(p, static_cast<int>(seed + size) & 0xFF, size);
                live.emplace_back(p, size);
            } else if (!live.empty()) {
                size_t k = rng() % live.size();
                auto [p, size] = live[k];
                for (size_t j = 0; j < size; j += 97) {
                    ASSERT_EQ(p[j], static_cast<unsigned char>((seed + size) & 0xFF));
                }
                a.free(p);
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
