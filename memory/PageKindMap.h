// PageKindMap: which pages belong to a collector, and how.
//
// One process-wide map covers the address range from the lowest to the
// highest collected page (with slack, so the range rarely moves) with 2 bits
// per page: 0 not a collected page, 1 small-object block, 3 first page of a
// large object, 2 further page of a large object. The conservative scanner
// and the write barrier use it to reject non-heap words with one range test.
// Every page it marks belongs to some Collector; the page's header names
// which one. Used on the script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/PageHeap.h"

namespace korvex {

class PageKindMap {
public:
    enum Kind : uint8_t {
        kNotCollected = 0,
        kSmallBlock = 1,
        kLargeContinuation = 2,
        kLargeStart = 3,
    };

    static Kind kind(const void* address)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (a - low_ >= high_ - low_) {
            return kNotCollected;
        }
        size_t page = (a - low_) >> kPageShift;
        return static_cast<Kind>((bits_[page >> 2] >> ((page & 3) * 2)) & 3);
    }

    static bool inRange(uintptr_t address) { return address - low_ < high_ - low_; }

    // Marks n pages from page: the first as first, the rest as rest. False
    // when the map cannot be widened to cover them.
    static bool mark(const void* page, size_t pages, Kind first, Kind rest);
    static void clear(const void* page, size_t pages);

private:
    static void setKind(uintptr_t page, Kind kind);

    static inline uintptr_t low_ = 0;
    static inline uintptr_t high_ = 0;
    static inline uint8_t* bits_ = nullptr;
};

} // namespace korvex
