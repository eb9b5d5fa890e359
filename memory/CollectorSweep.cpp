// Sweeping: finalization, block sorting, release of empty pages.
#include <cstdio>

#include "memory/Collector.h"
#include "memory/CollectorListener.h"

namespace korvex {

// Runs the end of a collection cycle: listeners, final marking, small sweep, large sweep, page
// release, then listeners again.
void Collector::sweep()
{
    double start = now();
    ++sweeps_;
    smallSweepInProgress_ = false;
    smallSweepDone_ = false;
    largeSweepStarted_ = false;
    for (CollectorListener* l = listeners_; l; l = l->next_) {
        l->beforeSweep();
    }
    // Draining after the callbacks gets entries they may have pushed marked before an object is
    // judged dead.
    drainMarkStack(1e300);

    smallSweepInProgress_ = true;
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            a.sweep(epoch_);
        }
    }
    smallSweepInProgress_ = false;
    smallSweepDone_ = true;
    // Set before the large sweep so that a large object allocated by a finalizer during it starts
    // unmarked; a mark set then would survive into the next cycle.
    largeSweepStarted_ = true;
    large_.sweep();
    epoch_ = !epoch_;

    // Pages go back after both sweeps, so the storage of queued dead objects stays in place while
    // other finalizers run.
    size_t released = 0;
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            released += a.releaseQueued();
        }
    }
    released += large_.releaseQueued();
    pagesReleasedInSweep_ = released;
    pagesSinceCollection_ = 0;
    externalSinceCollection_ = 0;
    for (CollectorListener* l = listeners_; l; l = l->next_) {
        l->afterSweep();
    }
    double end = now();
    lastSweepEnd_ = end;
    if (statistics_) {
        char line[4096];
        std::snprintf(line, sizeof line, "[mem] sweep(%lld) reclaimed %lld whole pages (%lld kb) in %.2f millis (%.4f s)\n",
                      static_cast<long long>(sweeps_), static_cast<long long>(released),
                      static_cast<long long>(released * 4), (end - start) * 1000.0, uptimeSeconds());
        logLine(line);
        printGrossStatistics();
    }
}

} // namespace korvex
