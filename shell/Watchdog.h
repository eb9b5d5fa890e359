// The execution watchdog behind -Dtimeout.
//
// A OneShotTimer stores `true` into an atomic flag once its time has passed;
// that is all it does on its own thread. The script thread polls the flag at
// method entries and backward branches and, when it is set, calls the
// runtime's interrupt handler, whose decision TimeoutPolicy makes: the first
// interrupt re-arms the timer for a grace period and raises a catchable error
// (code 1502); any later one raises an error no script handler can catch
// (code 1503), which ends the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvex {

inline constexpr uint32_t kScriptTimeoutMs = 15000;
inline constexpr uint32_t kScriptTimeoutGraceMs = 5000;

class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // After `milliseconds`, stores true into `flag`. Arming again replaces
    // the pending deadline.
    void arm(uint32_t milliseconds, std::atomic<bool>* flag);
    void cancel();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<bool>* flag_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool stopping_ = false;
};

class TimeoutPolicy {
public:
    enum class Action {
        ThrowCatchableTimeout,   // error 1502, scripts may catch it
        ThrowUncatchableTimeout, // error 1503, ends the run
    };

    // Called on the script thread when the interrupt flag was found set.
    // Clears the flag and decides; the first time it re-arms the timer.
    Action onInterrupt(std::atomic<bool>& flag, OneShotTimer& timer);

    bool timedOutOnce() const { return timedOutOnce_; }

private:
    bool timedOutOnce_ = false;
};

} // namespace korvex
