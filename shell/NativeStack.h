// The native stack limit: the lowest address of the calling thread's stack
// plus 128 KiB of head room. The execution engine raises a stack-overflow
// error when the stack pointer goes below it, leaving the head room for the
// error's construction and the handlers that run while it unwinds.
#pragma once

#include <cstdint>

namespace korvex {

inline constexpr uintptr_t kStackHeadRoom = 0x20000;

// Lowest address of the calling thread's stack + kStackHeadRoom, or 0 when
// the stack's extent cannot be found.
uintptr_t computeNativeStackLimit();

} // namespace korvex
