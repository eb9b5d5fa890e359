// Serial numbers of runtime structures (units, methods, types).
//
// The collector may give a later structure the address of one it has
// reclaimed, so a native table keyed by a structure's address must not trust
// an entry by the address alone: it keeps the serial of the structure the
// entry was made for and checks it against the structure it is asked about.
// No two structures of a process ever get the same serial.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvex {

inline uint64_t nextStructureSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace korvex
