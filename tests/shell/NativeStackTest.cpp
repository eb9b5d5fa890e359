// The native stack limit lies inside the calling thread's stack, 128 KiB
// above its lowest address, and below every live frame.
#include "shell/NativeStack.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

namespace korvex {
namespace {

void expectLimitFitsThisThread() {
    uintptr_t limit = computeNativeStackLimit();
    ASSERT_NE(limit, 0u);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* low = nullptr;
    size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(limit, reinterpret_cast<uintptr_t>(low) + kStackHeadRoom);
    int local = 0;
    EXPECT_LT(limit, reinterpret_cast<uintptr_t>(&local));
}

TEST(NativeStack, LimitOfTheMainThread) { expectLimitFitsThisThread(); }

TEST(NativeStack, LimitOfAnotherThread) {
    std::thread t(expectLimitFitsThisThread);
    t.join();
}

} // namespace
} // namespace korvex
