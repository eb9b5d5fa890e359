/*
 * Works out memory figures in bytes from page counts, either those of the page heap or those
 * summed over the process's mappings.
 */
#include "images/bindings/host/ProcessMemory.h"

#include "memory/PageHeap.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace korvex {

namespace {

constexpr uint64_t kPage = 4096;

} // namespace

uint32_t pageHeapBytesInUse(const PageHeap& heap) {
    // Widened so the product cannot overflow before the cast cuts it to 32 bits: 1048576 pages are
    // 2^32 bytes and give 0.
    return static_cast<uint32_t>(uint64_t{heap.pagesInUse()} * kPage);
}

uint32_t pageHeapBytesFree(const PageHeap& heap) {
    return static_cast<uint32_t>(uint64_t{heap.freePages()} * kPage);
}

uint32_t privateCommittedBytes() {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return 0;
    uint64_t pages = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        uint64_t start = 0;
        uint64_t end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s", &start, &end, perms) != 3) continue;
        // A long line (a long path) is read on in pieces; only its start counts.
        if (!std::strchr(line, '\n')) {
            int c;
            while ((c = std::fgetc(maps)) != EOF && c != '\n') {}
        }
        // "rw-p" counts, while "rw-s" is shared and "r--p" not writable. Adding kPage - 1 rounds a
        // partial page up.
        if (end > start && perms[1] == 'w' && perms[3] == 'p') pages += (end - start + kPage - 1) / kPage;
    }
    std::fclose(maps);
    return static_cast<uint32_t>(pages * kPage);
}

} // namespace korvex
