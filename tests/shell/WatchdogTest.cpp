// The watchdog timer and the decisions of the timeout handler.
#include "shell/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvex {
namespace {

// Polls every 2 ms and returns as soon as the flag is set, so a generous limit costs time only on
// failure. The last load catches a flag set during the final sleep.
bool waitFor(const std::atomic<bool>& flag, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (flag.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return flag.load();
}

TEST(Watchdog, FiresOnceAfterItsTime) {
    std::atomic<bool> flag{false};
    OneShotTimer timer;
    auto start = std::chrono::steady_clock::now();
    timer.arm(40, &flag);
    ASSERT_TRUE(waitFor(flag, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    // Clearing the flag makes a second firing visible; 100 ms is well over the 40 ms the timer was
    // armed for.
    flag = false;
    EXPECT_FALSE(waitFor(flag, 100)) << "a one-shot timer fired twice";
}

TEST(Watchdog, CancelAndRearm) {
    std::atomic<bool> flag{false};
    OneShotTimer timer;
    timer.arm(30, &flag);
    timer.cancel();
    EXPECT_FALSE(waitFor(flag, 120));
    // The wait of 2 s is far shorter than the first deadline of 10 s, so only the 20 ms one can
    // set the flag in time.
    timer.arm(10000, &flag);
    timer.arm(20, &flag); // arming again replaces the deadline
    EXPECT_TRUE(waitFor(flag, 2000));
}

// The timer goes out of scope with a minute left to run. The flag is declared outside that scope
// because it has to outlive the timer that points to it.
TEST(Watchdog, DestroyingAnArmedTimerIsSafe) {
    std::atomic<bool> flag{false};
    { OneShotTimer timer; timer.arm(60000, &flag); }
    EXPECT_FALSE(flag.load());
}

// The policy object remembers the first timeout: one catchable error is granted, and each later
// interrupt in this test gives the uncatchable one.
TEST(Watchdog, FirstInterruptIsCatchableThenFatal) {
    std::atomic<bool> flag{true};
    OneShotTimer timer;
    TimeoutPolicy policy;
    EXPECT_EQ(policy.onInterrupt(flag, timer), TimeoutPolicy::Action::ThrowCatchableTimeout);
    EXPECT_FALSE(flag.load()) << "the handler clears the flag";
    EXPECT_TRUE(policy.timedOutOnce());
    flag = true;
    EXPECT_EQ(policy.onInterrupt(flag, timer), TimeoutPolicy::Action::ThrowUncatchableTimeout);
    EXPECT_EQ(policy.onInterrupt(flag, timer), TimeoutPolicy::Action::ThrowUncatchableTimeout);
}

} // namespace
} // namespace korvex
