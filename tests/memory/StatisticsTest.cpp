/*
 * Checks the text the collector logs about its own work and the page figures in it. A listener
 * collects the logged lines while a test reaps or collects, then regular expressions check their
 * shape and the parsed page counts are compared with what the heap and the collector report.
 * Statistics must be switched on first; one test leaves them off and expects silence. The last
 * test reads the process's private memory around a heap expansion.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "memory/CollectorListener.h"
#include "memory/MemoryStatistics.h"
#include "memory/RCObject.h"
#include "tests/memory/MemoryTestSupport.h"

namespace korvex {
namespace {

struct Counted : RCObject {};

struct LogCapture : CollectorListener {
    void log(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

struct Row {
    long long pages;
    double kilobytes;
};

// Parses one gross-statistics row and checks its shape.
Row parseRow(const std::string& line, const std::string& label)
{
    // Groups are label, pages, size and percentage: "[mem]\t jit 3 (12K) 0%" gives the label
    // "[mem]\t jit", 3 pages and 12K. The first group is greedy, so a label may itself hold blanks
    // and parentheses.
    static const std::regex shape(R"(^(.*) (\d+) \((\d+K|\d+\.\dM)\) (\d+)%\n$)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, shape)) << line;
    // EXPECT does not stop the function, so a line that fails to match returns a zeroed row here
    // before its groups are read.
    if (m.empty()) {
        return {};
    }
    EXPECT_EQ(m[1].str(), label);
    std::string size = m[3].str();
    // stod stops at the unit letter, so "12K" gives 12 and "1.5M" gives 1536 kilobytes.
    double kb = size.back() == 'K' ? std::stod(size) : std::stod(size) * 1024;
    return Row{std::stoll(m[2].str()), kb};
}

__attribute__((noinline)) void makeGarbage(Collector& gc, int n)
{
    for (int i = 0; i < n; ++i) {
        gc.alloc<Counted>(kAllocPointers);
    }
}

TEST(MemoryStatisticsTest, ReapLineIsFollowedByConsistentGrossStatistics)
{
    test::HeapStack heaps;
    LogCapture capture;
    heaps.gc.addListener(&capture);
    heaps.gc.setStatistics(true);
    // The code page count is static and shared by the whole process, so the same 3 pages are taken
    // off again after the reap. The jit row must show exactly these.
    MemoryStatistics::addCodePages(3);
    test::onFreshStack([&] { makeGarbage(heaps.gc, 100); });
    test::clobberStack();
    heaps.gc.reap();
    MemoryStatistics::addCodePages(-3);

    // One reap line, a header, ten rows and a footer. It must be an ASSERT because the indexes
    // below rely on the size.
    ASSERT_EQ(capture.lines.size(), 13u);
    EXPECT_TRUE(std::regex_match(
        capture.lines[0],
        std::regex(R"(\[mem\] DRC reaped 100 objects \(\d+ kb\) freeing -?\d+ pages \(-?\d+ kb\) in \d+\.\d\d millis \(\d+\.\d{4} s\)\n)")))
        << capture.lines[0];
    EXPECT_EQ(capture.lines[1], "[mem] ------- gross stats -----\n");
    Row priv = parseRow(capture.lines[2], "[mem] private");
    Row kgc = parseRow(capture.lines[3], "[mem]\t kgc");
    Row unmanaged = parseRow(capture.lines[4], "[mem]\t\t unmanaged");
    Row managed = parseRow(capture.lines[5], "[mem]\t\t managed");
    Row free = parseRow(capture.lines[6], "[mem]\t\t free");
    Row jit = parseRow(capture.lines[7], "[mem]\t jit");
    Row other = parseRow(capture.lines[8], "[mem]\t other");
    parseRow(capture.lines[9], "[mem] bytes (interal fragmentation)");
    parseRow(capture.lines[10], "[mem] \tmanaged bytes ");
    parseRow(capture.lines[11], "[mem] \tunmanaged bytes ");
    EXPECT_EQ(capture.lines[12], "[mem] -------- gross stats end -----\n");

    EXPECT_EQ(kgc.pages, static_cast<long long>(heaps.heap.committedPages()));
    EXPECT_EQ(managed.pages, static_cast<long long>(heaps.gc.ownedPages()));
    EXPECT_LE(free.pages + managed.pages + unmanaged.pages, kgc.pages);
    EXPECT_EQ(jit.pages, 3);
    EXPECT_GE(priv.pages, kgc.pages + jit.pages);
    // The last row is what remains: with 1000 private pages, 300 in the heap and 3 of code, it
    // shows 697.
    EXPECT_EQ(other.pages, priv.pages - jit.pages - kgc.pages);
    heaps.gc.removeListener(&capture);
}

TEST(MemoryStatisticsTest, CollectionPrintsMarkAndSweepLines)
{
    test::HeapStack heaps;
    LogCapture capture;
    heaps.gc.addListener(&capture);
    heaps.gc.setStatistics(true);
    void* keep = heaps.gc.allocate(100, kAllocPointers);
    heaps.gc.collect();
    std::vector<std::string> own;
    for (const std::string& line : capture.lines) {
        // Other lines may stand between these two kinds, so they are filtered out before the order
        // is checked.
        if (line.rfind("[mem] mark(", 0) == 0 || line.rfind("[mem] sweep(", 0) == 0) {
            own.push_back(line);
        }
    }
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(std::regex_match(own.back(),
                                 std::regex(R"(\[mem\] sweep\(1\) reclaimed \d+ whole pages \(\d+ kb\) in \d+\.\d\d millis \(\d+\.\d{4} s\)\n)")))
        << own.back();
    // The sweep line comes last and the lines before it must be mark lines. Writing i + 1 < size()
    // avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < own.size(); ++i) {
        EXPECT_TRUE(std::regex_match(
            own[i], std::regex(R"(\[mem\] mark\(\d+\) \d+ objects \(\d+ kb \d+ mb/s\) in \d+\.\d\d millis \(\d+\.\d{4} s\)\n)")))
            << own[i];
    }
    heaps.gc.removeListener(&capture);
    asm volatile("" : : "r"(keep) : "memory");
}

TEST(MemoryStatisticsTest, StatisticsOffPrintsNothing)
{
    test::HeapStack heaps;
    LogCapture capture;
    heaps.gc.addListener(&capture);
    // Gives the reap and the collection something to free, so the silence does not come from
    // having no work.
    makeGarbage(heaps.gc, 50);
    heaps.gc.reap();
    heaps.gc.collect();
    EXPECT_TRUE(capture.lines.empty());
    heaps.gc.removeListener(&capture);
}

TEST(MemoryStatisticsTest, PrivateMemoryCountsTheCommittedHeap)
{
    test::HeapStack heaps;
    uint64_t before = MemoryStatistics::privateMemoryBytes();
    ASSERT_TRUE(heaps.heap.expand(2560)); // 10 MB
    uint64_t after = MemoryStatistics::privateMemoryBytes();
    // The figure covers the whole process, which may grow elsewhere meanwhile, so just the lower
    // bound is checked.
    EXPECT_GE(after, before + 2560 * kPageSize);
}

} // namespace
} // namespace korvex
