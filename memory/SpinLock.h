// SpinLock: the only kind of lock in the memory manager.
//
// A 32-bit word taken with an atomic compare-exchange of 0 -> 1 and released
// by an atomic store of 0. A waiter yields its time slice between attempts,
// so a lock held by a descheduled thread does not burn a whole core. The
// locks guard short critical sections only (a free-list operation, a root
// list walk); nothing that can block or allocate is done while holding one,
// except taking the page-heap lock inside an allocator class lock (the lock
// order is always class lock, then page-heap lock).
#pragma once

#include <atomic>
#include <cstdint>

#include <sched.h>

namespace korvex {

class SpinLock {
public:
    void lock() noexcept
    {
        for (;;) {
            uint32_t expected = 0;
            if (word_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return;
            }
            sched_yield();
        }
    }

    void unlock() noexcept { word_.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> word_{0};
};

// Holds a SpinLock for the lifetime of a scope.
class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~SpinLockGuard() { lock_.unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

} // namespace korvex
