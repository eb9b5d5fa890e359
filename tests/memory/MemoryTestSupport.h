// Helpers shared by the memory tests: a private heap stack per test and ways
// to keep a pointer out of the native stack so the conservative scan cannot
// see it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <cstring>
#include <thread>
#include <utility>

#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"

// With AddressSanitizer and UndefinedBehaviorSanitizer together the
// instrumented frames keep copies of addresses where a test cannot clear
// them, so a test that needs one particular object reclaimed by a
// conservative scan cannot hold there. Such tests skip themselves in those
// builds; everything else, reclaiming in general included, still runs.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_NEEDS_EXACT_STACK()                                                                  \
    GTEST_SKIP() << "needs a stack without stale copies of addresses, which a sanitizer build "    \
                    "does not give"
#else
#define KORVEX_NEEDS_EXACT_STACK() static_cast<void>(0)
#endif

namespace korvex::test {

// A pointer stored with its bits inverted: not a reference for the scanner.
class Hidden {
public:
    Hidden() = default;
    explicit Hidden(const void* p) : bits_(~reinterpret_cast<uintptr_t>(p)) {}
    // Out of line and opaque to the optimiser, so the raw pointer is
    // recomputed at every use and never parked in a callee-saved register of
    // the test's frame.
    template <class T = void>
    __attribute__((noinline)) T* get() const
    {
        uintptr_t bits = bits_;
        asm volatile("" : "+r"(bits));
        return reinterpret_cast<T*>(~bits);
    }

private:
    uintptr_t bits_ = ~uintptr_t{0};
};

// Overwrites a stretch of dead stack below the caller so stale copies of
// pointers left by earlier calls cannot be found by a later scan.
__attribute__((noinline)) inline void clobberStack()
{
    volatile char buffer[16384];
    std::memset(const_cast<char*>(buffer), 0, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");
}

// Runs f on a thread of its own and returns its result. Objects that f
// creates and drops leave no stale copies on the test's stack or in its
// registers, whatever the optimisation level, so a later reap or collection
// on this thread must reclaim them. (The collector is used by one thread at
// a time: this one waits.)
template <class F>
auto onFreshStack(F&& f)
{
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        std::thread t(std::forward<F>(f));
        t.join();
    } else {
        R result{};
        std::thread t([&] { result = f(); });
        t.join();
        return result;
    }
}

// Collects with the dead stack below the caller cleared first. Always
// inlined, so no frame of its own can keep stale copies.
__attribute__((always_inline)) inline void cleanCollect(Collector& gc)
{
    clobberStack();
    gc.collect();
}

__attribute__((always_inline)) inline void cleanReap(Collector& gc)
{
    clobberStack();
    gc.reap();
}

// The page heap, explicit allocator and collector, created and destroyed in
// the same order as the shell does.
struct HeapStack {
    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
};

} // namespace korvex::test
