// The threads and the lock of the platform layer.
#include <gtest/gtest.h>

#include <atomic>

#include "platform.h"

namespace kelvora {
namespace {

TEST(PlatformThread, WaitWithTimeOutAndTickMoves) {
    static std::atomic<bool> release{false};
    ThreadHandle t = ThreadStart(
        [](void*) -> uint32_t {
            while (!release) SleepMilliseconds(1);
            return 0;
        },
        nullptr);
    ASSERT_NE(t, kNoThread);
    uint32_t before = TickCount();
    EXPECT_FALSE(ThreadWait(t, 100));
    EXPECT_GE(TickCount() - before, 90u);
    release = true;
    EXPECT_TRUE(ThreadWait(t, kWaitForever));
    ThreadClose(t);
}

// A lock misused is a fault to stop at, not one to run on past: destroying a
// lock that is held fails, and that ends the process.
TEST(PlatformLockDeathTest, DestroyingAHeldLockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Lock lock;
            LockInit(&lock);
            LockEnter(&lock);
            LockDestroy(&lock);
        },
        "");
    Lock lock;
    LockInit(&lock);
    LockEnter(&lock);
    LockLeave(&lock);
    LockDestroy(&lock);  // in order, nothing fails
}

}  // namespace
}  // namespace kelvora
