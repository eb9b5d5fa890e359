/*
 * Derives the limit from the extent pthreads reports; a stack no larger than the head room gives
 * 0, like a failed query.
 */
#include "shell/NativeStack.h"

#include <pthread.h>

namespace korvex {

uintptr_t computeNativeStackLimit() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || size <= kStackHeadRoom) return 0;
    return reinterpret_cast<uintptr_t>(low) + kStackHeadRoom;
}

} // namespace korvex
