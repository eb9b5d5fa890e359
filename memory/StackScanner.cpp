#include "memory/StackScanner.h"

#include <csetjmp>

#include <pthread.h>

namespace korvex {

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

__attribute__((noinline)) void StackScanner::withSpilledRegisters(Visitor visit, void* context)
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
    asm volatile("" : : "r"(registers) : "memory");
#else
    jmp_buf registers;
    __builtin_unwind_init();
    setjmp(registers);
    visit(&registers, stackTop(), context);
    asm volatile("" : : "r"(&registers) : "memory");
#endif
}

} // namespace korvex
