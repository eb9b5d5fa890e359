// ProcessMemory: the memory figures of korvex::System.
//
// totalMemory and freeMemory come from the page heap the collector uses:
// the pages in use, and the committed pages not in use, times 4096.
// privateMemory is the process's committed private memory: the sizes of
// its private writable mappings (what Linux charges against the commit
// limit), read from /proc/self/maps, in whole 4096-byte pages. Each figure
// is taken as an unsigned 32-bit value, as scripts see it.
#pragma once

#include <cstdint>

namespace korvex {

class PageHeap;

uint32_t pageHeapBytesInUse(const PageHeap& heap);
uint32_t pageHeapBytesFree(const PageHeap& heap);
// 0 when /proc/self/maps cannot be read.
uint32_t privateCommittedBytes();

} // namespace korvex
