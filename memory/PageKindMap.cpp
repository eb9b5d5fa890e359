/*
 * Keeps a two-bit kind for each page of one address range, so that a lookup costs a range test, a
 * shift and a mask. mark widens the range when a request falls outside it, moves the old bits into
 * a larger array and then writes the new kinds through setKind. clear resets kinds but never
 * shrinks the range. All calls share the static low_, high_ and bits_.
 */
#include "memory/PageKindMap.h"

#include <cstdlib>
#include <cstring>

namespace korvex {

namespace {

// Widen the covered range by this much beyond what a request needs, so the
// map is rarely copied.
constexpr uintptr_t kSlack = uintptr_t{64} << 20;

} // namespace

void PageKindMap::setKind(uintptr_t page, Kind kind)
{
    // Four pages share a byte. Page index 5 lands in byte 1 at shift 2, so its kind occupies bits
    // 2 and 3. There is no bounds check here, so callers must have established that the page is in
    // range.
    size_t index = (page - low_) >> kPageShift;
    uint8_t& byte = bits_[index >> 2];
    unsigned shift = (index & 3) * 2;
    byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (unsigned{kind} << shift));
}

bool PageKindMap::mark(const void* page, size_t pages, Kind first, Kind rest)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(page);
    uintptr_t end = start + pages * kPageSize;
    if (start < low_ || end > high_ || bits_ == nullptr) {
        // With no map yet, low_ and high_ are 0 and must not count as covered addresses, so the
        // first range is built around the request alone.
        uintptr_t newLow = bits_ ? (start < low_ ? start : low_) : start;
        uintptr_t newHigh = bits_ ? (end > high_ ? end : high_) : end;
        newLow = newLow > kSlack ? (newLow - kSlack) & ~(uintptr_t{16384} - 1) : 0;
        // If adding the slack wraps past the top of the address space, the end is clamped to the
        // last page boundary instead.
        newHigh = newHigh + kSlack < newHigh ? UINTPTR_MAX & ~(kPageSize - 1) : newHigh + kSlack;
        size_t bytes = ((newHigh - newLow) >> kPageShift) / 4 + 1;
        auto* fresh = static_cast<uint8_t*>(std::calloc(bytes, 1));
        // Nothing has been changed yet, so on failure the old map stays valid.
        if (!fresh) {
            return false;
        }
        if (bits_) {
            // Copy the old map to its place in the new range (whole bytes:
            // newLow is 16 KB aligned relative to the old low).
            size_t offsetPages = (low_ - newLow) >> kPageShift;
            size_t oldPages = (high_ - low_) >> kPageShift;
            for (size_t i = 0; i < oldPages; ++i) {
                unsigned kind = (bits_[i >> 2] >> ((i & 3) * 2)) & 3;
                if (kind) {
                    size_t j = i + offsetPages;
                    fresh[j >> 2] = static_cast<uint8_t>(fresh[j >> 2] | (kind << ((j & 3) * 2)));
                }
            }
            std::free(bits_);
        }
        bits_ = fresh;
        low_ = newLow;
        high_ = newHigh;
    }
    setKind(start, first);
    for (size_t i = 1; i < pages; ++i) {
        setKind(start + i * kPageSize, rest);
    }
    return true;
}

void PageKindMap::clear(const void* page, size_t pages)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(page);
    for (size_t i = 0; i < pages; ++i) {
        // Pages outside the map already read as not collected, and setKind would index outside
        // bits_ for them.
        if (inRange(start + i * kPageSize)) {
            setKind(start + i * kPageSize, kNotCollected);
        }
    }
}

} // namespace korvex
