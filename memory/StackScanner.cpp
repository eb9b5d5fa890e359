#include "memory/StackScanner.h"

#include <csetjmp>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_STACK_ASAN 1
#endif
#endif

#if KORVEX_STACK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace korvex {

namespace {

#if KORVEX_STACK_ASAN
// With AddressSanitizer's use-after-return checking, an instrumented
// function keeps its addressable locals in a "fake frame" allocated off the
// thread's stack; the real stack holds only the frame's address (in a spill
// slot or a saved register). Each word of the real stack that points into a
// fake frame brings that whole frame into the scan, so the locals there stay
// roots. Without fake frames (the runtime's default) this finds nothing.
__attribute__((no_sanitize_address)) void visitFakeFrames(const void* low, const void* high,
                                                          StackScanner::Visitor visit,
                                                          void* context)
{
    void* fakeStack = __asan_get_current_fake_stack();
    if (!fakeStack) {
        return;
    }
    uintptr_t a = (reinterpret_cast<uintptr_t>(low) + 7) & ~uintptr_t{7};
    uintptr_t end = reinterpret_cast<uintptr_t>(high);
    void* lastBegin = nullptr;
    for (; a + sizeof(uintptr_t) <= end; a += sizeof(uintptr_t)) {
        void* word = *reinterpret_cast<void* const*>(a);
        void* begin = nullptr;
        void* frameEnd = nullptr;
        if (__asan_addr_is_in_fake_stack(fakeStack, word, &begin, &frameEnd) && begin != lastBegin) {
            lastBegin = begin;
            visit(begin, frameEnd, context);
        }
    }
}
#endif

} // namespace

const void* StackScanner::stackTop()
{
    static thread_local const void* top = nullptr;
    if (!top) {
        pthread_attr_t attr;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &base, &size);
            pthread_attr_destroy(&attr);
        }
        top = static_cast<char*>(base) + size;
    }
    return top;
}

// Not instrumented by AddressSanitizer, so the register buffer is on the
// real stack, below every caller's frame, and never in a fake frame.
__attribute__((noinline, no_sanitize_address)) void StackScanner::withSpilledRegisters(Visitor visit,
                                                                                       void* context)
{
#if defined(__x86_64__)
    // The callee-saved registers of the System V ABI; caller-saved registers
    // hold nothing live across the call that brought us here.
    uintptr_t registers[6];
    asm volatile(
        "movq %%rbx, 0(%0)\n\t"
        "movq %%rbp, 8(%0)\n\t"
        "movq %%r12, 16(%0)\n\t"
        "movq %%r13, 24(%0)\n\t"
        "movq %%r14, 32(%0)\n\t"
        "movq %%r15, 40(%0)\n\t"
        :
        : "r"(registers)
        : "memory");
    visit(registers, stackTop(), context);
#if KORVEX_STACK_ASAN
    visitFakeFrames(registers, stackTop(), visit, context);
#endif
    asm volatile("" : : "r"(registers) : "memory");
#else
    jmp_buf registers;
    __builtin_unwind_init();
    setjmp(registers);
    visit(&registers, stackTop(), context);
#if KORVEX_STACK_ASAN
    visitFakeFrames(&registers, stackTop(), visit, context);
#endif
    asm volatile("" : : "r"(&registers) : "memory");
#endif
}

} // namespace korvex
