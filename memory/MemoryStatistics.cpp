/*
 * Collects memory figures from the page heap, both allocators and the process map, and formats
 * them as a text table. gather() takes one snapshot into a GrossStatistics, and formatGross()
 * turns it into rows without touching the allocators again. Code pages are reported from outside
 * through addCodePages() and kept in a shared atomic counter.
 */
#include "memory/MemoryStatistics.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "memory/Collector.h"

namespace korvex {

namespace {

std::atomic<ptrdiff_t> gCodePages{0};

void appendRow(std::string& out, const char* label, uint64_t bytes, uint64_t total)
{
    char line[512];
    // Both divisions round down, and a zero total gives 0 percent. With 4096-byte pages, 3 MB out
    // of 8 MB prints as 768 pages, 3.0M and 37%.
    long long pages = static_cast<long long>(bytes / kPageSize);
    long long percent = total ? static_cast<long long>(bytes * 100 / total) : 0;
    // Exactly 1 MB still prints in kilobytes, as 1024K.
    if (bytes <= 1048576) {
        std::snprintf(line, sizeof line, "%s %lld (%lldK) %lld%%\n", label, pages,
                      static_cast<long long>(bytes / 1024), percent);
    } else {
        std::snprintf(line, sizeof line, "%s %lld (%.1fM) %lld%%\n", label, pages,
                      static_cast<double>(bytes) / 1048576.0, percent);
    }
    out += line;
}

} // namespace

uint64_t MemoryStatistics::privateMemoryBytes()
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) {
        return 0;
    }
    uint64_t total = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[8] = {};
        // Counts mappings that are writable and private, such as rw-p; read-only and shared ones
        // are left out. A range 10000-12000 is hexadecimal and adds 8192 bytes.
        if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3 && perms[1] == 'w' &&
            perms[3] == 'p') {
            total += end - start;
        }
        // Lines longer than the buffer continue on the next read: skip them.
        while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, maps)) {
        }
    }
    std::fclose(maps);
    return total;
}

GrossStatistics MemoryStatistics::gather(const Collector& collector)
{
    GrossStatistics s;
    PageHeap& heap = collector.pageHeap();
    s.privateBytes = privateMemoryBytes();
    s.pageHeapBytes = uint64_t{heap.committedPages()} * kPageSize;
    s.unmanagedBytes = uint64_t{collector.explicitAllocator().pagesHeld()} * kPageSize;
    s.managedBytes = uint64_t{collector.ownedPages()} * kPageSize;
    s.freeBytes = uint64_t{heap.freePages()} * kPageSize;
    s.jitBytes = uint64_t{codePages()} * kPageSize;
    uint64_t taken = s.jitBytes + s.pageHeapBytes;
    // The figures are read one after another and from different sources, so the parts can exceed
    // the total; without the test the unsigned subtraction would wrap to a huge value.
    s.otherBytes = s.privateBytes > taken ? s.privateBytes - taken : 0;
    s.managedInUse = collector.bytesInUse();
    s.unmanagedInUse = collector.explicitAllocator().bytesInUse();
    return s;
}

std::string MemoryStatistics::formatGross(const GrossStatistics& s)
{
    std::string out = "[mem] ------- gross stats -----\n";
    appendRow(out, "[mem] private", s.privateBytes, s.privateBytes);
    appendRow(out, "[mem]\t kgc", s.pageHeapBytes, s.privateBytes);
    appendRow(out, "[mem]\t\t unmanaged", s.unmanagedBytes, s.privateBytes);
    appendRow(out, "[mem]\t\t managed", s.managedBytes, s.privateBytes);
    appendRow(out, "[mem]\t\t free", s.freeBytes, s.privateBytes);
    appendRow(out, "[mem]\t jit", s.jitBytes, s.privateBytes);
    appendRow(out, "[mem]\t other", s.otherBytes, s.privateBytes);
    // Compares bytes in use with bytes in held pages, so the distance from 100% is space lost
    // inside those pages.
    appendRow(out, "[mem] bytes (interal fragmentation)", s.managedInUse + s.unmanagedInUse,
              s.managedBytes + s.unmanagedBytes);
    appendRow(out, "[mem] \tmanaged bytes ", s.managedInUse, s.managedBytes);
    appendRow(out, "[mem] \tunmanaged bytes ", s.unmanagedInUse, s.unmanagedBytes);
    out += "[mem] -------- gross stats end -----\n";
    return out;
}

void MemoryStatistics::addCodePages(ptrdiff_t delta)
{
    gCodePages.fetch_add(delta, std::memory_order_relaxed);
}

size_t MemoryStatistics::codePages()
{
    ptrdiff_t pages = gCodePages.load(std::memory_order_relaxed);
    // The sum of signed deltas can be below zero, and converting that to size_t would give a huge
    // count.
    return pages > 0 ? static_cast<size_t>(pages) : 0;
}

} // namespace korvex
