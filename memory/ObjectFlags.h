// ObjectFlags: the 4 per-object bits the collector keeps beside every object
// (in its block's flag array for small items, in the header of a large
// object).
//
//   bit 0 marked   reached in the current collection (black, or a marked
//                  no-pointer object)
//   bit 1 queued   on the mark stack (grey)
//   bit 2 finalize run the virtual destructor when the object dies
//   bit 3 weak     the collector's weak table holds a WeakRef for it
//
// A free small item carries marked and queued both set, a combination no
// allocated object has. White means neither marked nor queued.
#pragma once

#include <cstdint>

namespace korvex {

namespace ObjectFlags {
inline constexpr uint32_t kMarked = 1;
inline constexpr uint32_t kQueued = 2;
inline constexpr uint32_t kFinalize = 4;
inline constexpr uint32_t kWeak = 8;
inline constexpr uint32_t kFree = kMarked | kQueued;
// Large-object header only.
inline constexpr uint32_t kContainsPointers = 0x10;
inline constexpr uint32_t kRefCounted = 0x20;
} // namespace ObjectFlags

} // namespace korvex
