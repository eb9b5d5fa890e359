// External memory: bytes held outside the collector count toward its
// collection trigger, and ByteArray buffers and numeric vectors report
// theirs while they live and withdraw them when they are reclaimed, so a
// loop of short-lived buffers stays small.
#include "memory/Collector.h"
#include "memory/PageHeap.h"
#include "tests/vector/ScriptRun.h"

#include <sstream>

namespace korvex {
namespace {

TEST(ExternalMemoryTest, ExternalBytesTriggerACollection) {
    PageHeap heap;
    ExplicitAllocator allocator(heap);
    Collector collector(heap, allocator);
    collector.policy().minHeapPages = 16;
    collector.policy().timeTriggerSeconds = 0;
    collector.policy().incremental = false;
    size_t sweeps = collector.sweepCount();
    // Below the minimum heap nothing happens.
    collector.addExternalMemory(8 * kPageSize);
    EXPECT_EQ(collector.sweepCount(), sweeps);
    // Past it, with all of it new since the last collection, one runs.
    collector.addExternalMemory(64 * kPageSize);
    EXPECT_EQ(collector.sweepCount(), sweeps + 1);
    EXPECT_EQ(collector.externalBytes(), 72 * kPageSize);
    // Right after a collection a small addition does not start another.
    collector.addExternalMemory(kPageSize);
    EXPECT_EQ(collector.sweepCount(), sweeps + 1);
    collector.removeExternalMemory(73 * kPageSize);
    EXPECT_EQ(collector.externalBytes(), 0u);
    // Removing more than was added never wraps.
    collector.removeExternalMemory(kPageSize);
    EXPECT_EQ(collector.externalBytes(), 0u);
}

TEST(ExternalMemoryTest, BuffersReportWhileTheyLive) {
    test::ScriptRun run;
    size_t base = run.collector().externalBytes();
    run.run("import nimbra.utils.ByteArray;\n"
            "var bytes = new ByteArray();\n"
            "bytes.length = 1000000;\n"
            "var numbers:Vector.<Number> = new Vector.<Number>(100000);\n"
            "var ints:Vector.<int> = new Vector.<int>(100000);\n");
    size_t held = run.collector().externalBytes() - base;
    EXPECT_GE(held, 1000000u + 800000u + 400000u);
    EXPECT_LE(held, 2 * (1000000u + 800000u + 400000u));
    run.run("bytes.length = 0; bytes = null; numbers = null; ints = null;\n");
    run.collector().collect();
    run.collector().reap();
    EXPECT_LT(run.collector().externalBytes() - base, 100000u);
}

TEST(ExternalMemoryTest, ShortLivedBuffersStayBounded) {
    // A million arrays of one int each: every buffer takes the 4096-byte
    // minimum capacity, about 4 GB if nothing were reclaimed before the
    // loop ends. The reported buffers must make the collector run often
    // enough to keep the process small.
    test::ScriptRun run;
    std::string out = run.run("import korvex.System;\n"
                              "import nimbra.utils.ByteArray;\n"
                              "var start:Number = System.privateMemory;\n"
                              "var peak:Number = 0;\n"
                              "var total:Number = 0;\n"
                              "for (var i:int = 0; i < 1000000; i++) {\n"
                              "  var b:ByteArray = new ByteArray();\n"
                              "  b.writeInt(i);\n"
                              "  total += b.length;\n"
                              "  if ((i & 1023) == 0) peak = Math.max(peak, System.privateMemory - start);\n"
                              "}\n"
                              "print(total, Math.ceil(peak / 1048576));\n");
    std::istringstream fields(out);
    double total = 0, peakMegabytes = -1;
    fields >> total >> peakMegabytes;
    EXPECT_EQ(total, 4000000.0) << out;
    EXPECT_GE(peakMegabytes, 0) << out;
    EXPECT_LT(peakMegabytes, 256) << out;
}

} // namespace
} // namespace korvex
