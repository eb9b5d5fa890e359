/*
 * Asks the processor through CPUID leaf 1, where EDX bit 26 reports SSE2; other architectures
 * answer false.
 */
#include "shell/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace korvex {

bool processorHasSse2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (edx & (1u << 26)) != 0;
#else
    return false;
#endif
}

} // namespace korvex
