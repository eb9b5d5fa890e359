// The watchdog end to end through the shell: with -Dtimeout a runaway loop
// is interrupted at its backward branch after 15 seconds by Error 1502,
// which a script may catch; when the script goes on spinning, Error 1503
// follows 5 seconds later, and no handler (not even one that catches
// everything inside the loop) stops it: the run ends with status 1 after
// printing the error. Each run mode is a test of its own, so they run side
// by side.
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korvex {
namespace {

using test::ProcessResult;
using test::runProcess;
using test::TempDir;

const std::string kKorvex = KORVEX_BINARY;
const std::string kKvc = KVC_BINARY;

constexpr const char* kRunaway = "function spin() {\n"
                                 "  for (;;) {\n"
                                 "    try { while (true) {} }\n"
                                 "    catch (e) { print(\"caught\", e.errorID, e.message, e is Error); }\n"
                                 "  }\n"
                                 "}\n"
                                 "print(\"start\");\n"
                                 "spin();\n"
                                 "print(\"never\");\n";

class WatchdogCli : public ::testing::TestWithParam<const char*> {};

TEST_P(WatchdogCli, TimeoutInterruptsARunawayLoopThenEndsTheRun) {
    TempDir dir;
    std::string unit = dir.file("runaway.kvb");
    ProcessResult compiled = runProcess({kKvc, "-o", unit, dir.write("runaway.ks", kRunaway)});
    ASSERT_EQ(compiled.exitStatus, 0) << compiled.err;

    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess({kKorvex, "-Dtimeout", GetParam(), unit}, {}, 90);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, "start\ncaught 1502 Error #1502 true\nError: Error #1503\n") << r.err;
    EXPECT_EQ(r.exitStatus, 1);
    // 15 seconds to the first interrupt and 5 more to the second.
    EXPECT_GE(seconds, 19.5);
    EXPECT_LT(seconds, 60.0);
}

// Without -Dtimeout nothing interrupts: a bounded loop of the same shape
// finishes normally.
TEST(WatchdogCliOff, NoInterruptWithoutTheOption) {
    TempDir dir;
    std::string unit = dir.file("bounded.kvb");
    ProcessResult compiled = runProcess(
        {kKvc, "-o", unit,
         dir.write("bounded.ks", "var n = 0;\nwhile (n < 100000) { try { n++; } catch (e) { print(e); } }\n"
                                 "print(n);\n")});
    ASSERT_EQ(compiled.exitStatus, 0) << compiled.err;
    ProcessResult r = runProcess({kKorvex, "-Dinterp", unit});
    EXPECT_EQ(r.out, "100000\n");
    EXPECT_EQ(r.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, WatchdogCli, ::testing::Values("-Dinterp", "-Ojit"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return std::string(mode.param[1] == 'D' ? "Interp" : "Jit");
                         });

} // namespace
} // namespace korvex
