// StackScanner: the native stack as a conservative root.
//
// withSpilledRegisters() stores the callee-saved registers (where the
// compiler may keep the only copy of a pointer) into a buffer in its own
// frame and calls the visitor with the range from that buffer up to the top
// of the current thread's stack, which covers every caller's frame. The top
// comes from pthread_getattr_np and is cached per thread. Under
// AddressSanitizer the fake frames that the stack points to (use-after-return
// checking) are visited too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class StackScanner {
public:
    using Visitor = void (*)(const void* low, const void* high, void* context);

    // Highest address of the current thread's stack.
    static const void* stackTop();
    // Calls visit(low, high, context) with the live part of the stack.
    static void withSpilledRegisters(Visitor visit, void* context);
};

} // namespace korvex
