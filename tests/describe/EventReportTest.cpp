// The event-counter table printed at process exit. Each test records in a
// child process, which starts from the empty list of this process (nothing
// in this executable records outside a child) and exits normally, so the
// real exit-time printer runs.
#include "library/describe/EventCounter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex {
namespace {

// Runs body in a child that then exits normally; returns what the child
// wrote to standard output.
std::string outputAtExit(const std::function<void()>& body) {
    // fork copies unwritten stdio data; without this flush the child would write the parent's
    // pending text into the pipe as well.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // From here on, everything the child prints goes into the pipe, including what the
        // exit-time printer writes.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        // std::exit runs the exit handlers and flushes stdio, which `_exit` would skip. It also
        // keeps the child from returning into the test runner.
        std::exit(0);
    }
    // The parent must drop its write end, or the read loop below would never see the end of the
    // data.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting: a child with more output than the pipe holds would block,
    // and a parent already in waitpid would wait forever.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

constexpr const char* kHeader = "event avg [min : max] total count\n";

TEST(EventReportTest, NothingRecordedPrintsNoReport) {
    EXPECT_EQ(outputAtExit([] {}), "");
}

TEST(EventReportTest, ReportAtExitInCreationOrder) {
    std::string out = outputAtExit([] {
        EventCounter* alloc = nullptr;
        EventCounter* indexed = nullptr;
        EventCounter* single = nullptr;
        EventCounter* zero = nullptr;
        for (int64_t v : {2, 4, 9})
            recordEvent(&alloc, "alloc", -1, v, nullptr);
        // The same name with index 3 is a separate counter and prints as `alloc:3`, with the
        // average 5 / 2 = 2.5. Index 0 is printed too, as in `one:0`; -1 leaves the suffix out.
        recordEvent(&indexed, "alloc", 3, 2, nullptr);
        recordEvent(&indexed, "alloc", 3, 3, nullptr);
        recordEvent(&single, "one", 0, -100, nullptr);
        recordEvent(&zero, "zero", -1, 0, nullptr);
        // Printed after the records but expected first, because the table is written only at exit.
        std::printf("script output\n");
    });
    EXPECT_EQ(out, std::string("script output\n") + kHeader +
                       "alloc 5 [2 : 9] 15 3 \n"
                       "alloc:3 2.5 [2 : 3] 5 2 \n"
                       "one:0 -100 [-100 : -100] -100 1 \n"
                       "zero 0 [0 : 0] 0 1 \n");
}

void setVariables(EventCounter* counter) {
    // Set to zero on purpose: the expected row has no IVAR0, since variables that are zero are
    // left out.
    counter->ivar[0] = 0;
    counter->ivar[2] = -7;
    counter->i64var[3] = 1234567890123;
    counter->dvar[1] = 0.25;
}

TEST(EventReportTest, ReportShowsHistogramGroupsAndNonZeroVariables) {
    std::string out = outputAtExit([] {
        EventCounter* sizes = nullptr;
        // With the values 9, 10, 20 and 25 the total is 64 and the average 16. One value is below
        // 10, one below 20 and two are at or above 20.
        recordEventHistogram(&sizes, "sizes", -1, 9, 2, 10, 20);
        for (int64_t v : {10, 20, 25})
            updateEventHistogram(sizes, v);
        EventCounter* flat = nullptr;
        // Without bounds there is one group, printed as a bare count.
        recordEventHistogram(&flat, "flat", -1, 4, 0);
        EventCounter* vars = nullptr;
        recordEvent(&vars, "vars", 1, 100, setVariables);
    });
    EXPECT_EQ(out, std::string(kHeader) +
                       "sizes 16 [9 : 25] 64 4 (1 < 10) (1 < 20) (2 >= 20) \n"
                       "flat 4 [4 : 4] 4 1 (1) \n"
                       "vars:1 100 [100 : 100] 100 1 IVAR2 -7 I64VAR3 1234567890123 DVAR1 0.250000 \n");
}

TEST(EventReportTest, ReportLeavesTheListNewestFirst) {
    std::string out = outputAtExit([] {
        EventCounter* a = nullptr;
        EventCounter* b = nullptr;
        recordEvent(&a, "first", -1, 1, nullptr);
        recordEvent(&b, "second", -1, 2, nullptr);
        // The table runs oldest first although the list is kept newest first. If writing it left
        // the list reversed, the head would be `first` and the table at exit would come out in the
        // opposite order.
        writeEventReport(stdout);
        std::printf("head %s\n", firstEventCounter()->name);
        std::fflush(stdout);
        // The exit-time report follows and must be the same table again.
    });
    std::string table = std::string(kHeader) + "first 1 [1 : 1] 1 1 \nsecond 2 [2 : 2] 2 1 \n";
    EXPECT_EQ(out, table + "head second\n" + table);
}

TEST(EventReportTest, ElapsedTicksStartAtZeroAndThenAdvance) {
    std::string out = outputAtExit([] {
        // The first reading in the process sets the starting point, so it must be exactly 0.
        uint64_t first = readElapsedTicks();
        // volatile keeps the compiler from removing the loop, so time really passes between the
        // two readings.
        volatile uint64_t spin = 0;
        for (int i = 0; i < 20000000; ++i)
            spin = spin + 1;
        uint64_t second = readElapsedTicks();
        // Prints flags instead of ticks, which differ from run to run. No event is recorded here,
        // so no table follows.
        std::printf("%d %d\n", first == 0 ? 1 : 0, second > 0 ? 1 : 0);
    });
    EXPECT_EQ(out, "1 1\n");
}

} // namespace
} // namespace korvex
