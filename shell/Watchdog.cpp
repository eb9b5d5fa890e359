/*
 * Runs one worker thread, started by the first arm(), that sleeps on a condition variable until
 * the deadline and then sets the caller's flag. The mutex guards the deadline, the flag pointer
 * and both state bits. arm() and the destructor change them and wake the worker, while cancel()
 * just clears armed_, which the worker tests again after its wait.
 */
#include "shell/Watchdog.h"

namespace korvex {

OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void OneShotTimer::arm(uint32_t milliseconds, std::atomic<bool>* flag) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = flag;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        armed_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void OneShotTimer::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void OneShotTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!armed_) {
            wake_.wait(lock);
            continue;
        }
        // The clock is compared again because arm() may have moved deadline_ while the worker was
        // waking from the old one.
        if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            armed_ = false;
            flag_->store(true, std::memory_order_release);
        }
    }
}

TimeoutPolicy::Action TimeoutPolicy::onInterrupt(std::atomic<bool>& flag, OneShotTimer& timer) {
    // Cleared before the timer is armed again, so the store of the new deadline cannot be wiped
    // out.
    flag.store(false, std::memory_order_relaxed);
    if (!timedOutOnce_) {
        timedOutOnce_ = true;
        timer.arm(kScriptTimeoutGraceMs, &flag);
        return Action::ThrowCatchableTimeout;
    }
    return Action::ThrowUncatchableTimeout;
}

} // namespace korvex
