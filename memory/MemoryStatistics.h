// MemoryStatistics: the figures behind "-memstats", System.totalMemory,
// System.freeMemory and System.privateMemory.
//
// Every figure is read from the live structures: the process's private
// memory is the sum of the private writable mappings in /proc/self/maps; the
// page heap, the ExplicitAllocator and the Collector report their own pages
// and bytes in use. Pages used for compiled code are recorded by the code
// allocator through addCodePages().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

class Collector;

struct GrossStatistics {
    uint64_t privateBytes = 0;
    uint64_t pageHeapBytes = 0;   // committed by the page heap ("kgc")
    uint64_t unmanagedBytes = 0;  // pages held by the ExplicitAllocator
    uint64_t managedBytes = 0;    // pages owned by the Collector
    uint64_t freeBytes = 0;       // committed page-heap pages not handed out
    uint64_t jitBytes = 0;
    uint64_t otherBytes = 0;      // private - jit - page heap
    uint64_t managedInUse = 0;    // bytes in use in collected objects
    uint64_t unmanagedInUse = 0;  // bytes in use in explicit allocations
};

class MemoryStatistics {
public:
    // Sum of the private writable mappings of the process, in bytes.
    static uint64_t privateMemoryBytes();
    static GrossStatistics gather(const Collector& collector);
    // The "[mem] ------- gross stats -----" block, one line per row.
    static std::string formatGross(const GrossStatistics& stats);

    // The code allocator reports pages it takes (positive) or returns.
    static void addCodePages(ptrdiff_t delta);
    static size_t codePages();
};

} // namespace korvex
