/*
 * Checks who holds a ProcessMutex at a given moment, using MutexLock, a scope guard that waits up
 * to a number of milliseconds and releases on destruction. The owning thread may take the mutex
 * again, so a probe from that thread would prove nothing; the tests ask from a second thread
 * instead. The fixture creates the mutex before each of its tests and closes it after.
 */
#include "common/windows/processmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

// Answers whether another thread could take the mutex right now (and gives it back at once).
bool FreeForOtherThreads(ProcessMutex& mutex) {
    // The async policy forces a new thread; a deferred task would run in the caller, which may own
    // the mutex and would get it.
    return std::async(std::launch::async,
                      [&mutex] {
                          MutexLock probe(&mutex, 0, __LINE__);
                          return probe.IsHeld();
                      })
        .get();
}

class MutexLockTest : public ::testing::Test {
  protected:
    void SetUp() override { CreateProcessMutex(mutex_); }
    void TearDown() override { CloseProcessMutex(mutex_); }
    ProcessMutex mutex_;
};

TEST_F(MutexLockTest, HoldsAFreeMutexForItsScope) {
    ASSERT_FALSE(mutex_.IsEmpty());
    {
        MutexLock lock(&mutex_, 9999, __LINE__);
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_FALSE(FreeForOtherThreads(mutex_));
        // The owner may take it again, as with a Windows mutex.
        MutexLock again(&mutex_, 9999, __LINE__);
        EXPECT_TRUE(again.IsHeld());
        // Gives back one of two holds, so the mutex stays taken until lock releases as well.
        again.Unlock();
        EXPECT_FALSE(FreeForOtherThreads(mutex_));
        lock.Unlock();
        EXPECT_FALSE(lock.IsHeld());
        lock.Unlock();  // a second release gives back nothing more
        EXPECT_TRUE(FreeForOtherThreads(mutex_));
    }
    // The destructors ran on locks already released and must not have upset the mutex.
    EXPECT_TRUE(FreeForOtherThreads(mutex_));
}

TEST_F(MutexLockTest, AnExceptionReleasesTheMutex) {
    EXPECT_THROW(
        {
            MutexLock lock(&mutex_, 9999, __LINE__);
            throw std::runtime_error("inside the scope");
        },
        std::runtime_error);
    EXPECT_TRUE(FreeForOtherThreads(mutex_));
}

TEST_F(MutexLockTest, AWaitThatTimesOutIsNotHeldAndReleasesNothing) {
    MutexLock owner(&mutex_, 9999, __LINE__);
    ASSERT_TRUE(owner.IsHeld());
    const auto started = std::chrono::steady_clock::now();
    // Calling get at once waits for the thread, so the measured time spans the full 100 ms wait.
    std::async(std::launch::async, [this] {
        MutexLock waiter(&mutex_, 100, __LINE__);
        EXPECT_FALSE(waiter.IsHeld());
    }).get();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // The waiter's scope ended without freeing the owner's mutex.
    EXPECT_FALSE(FreeForOtherThreads(mutex_));
}

TEST_F(MutexLockTest, AWaiterGetsTheMutexWhenTheOwnerReleasesIt) {
    // The first promise proves that the owner has the mutex before the waiter starts; the second
    // keeps it held until the test has seen the waiter block.
    std::promise<void> taken;
    std::promise<void> release;
    std::thread owner([&] {
        MutexLock lock(&mutex_, 9999, __LINE__);
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    auto waiter = std::async(std::launch::async, [this] {
        MutexLock lock(&mutex_, 9999, __LINE__);
        return lock.IsHeld();
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(waiter.get());
    owner.join();
}

TEST(MutexLock, AnEmptyMutexGuardsNothing) {
    ProcessMutex empty;
    MutexLock lock(&empty, 9999, __LINE__);
    EXPECT_FALSE(lock.IsHeld());
    lock.Unlock();
}

TEST(ProcessMutex, ClosingLeavesItEmpty) {
    ProcessMutex mutex;
    CreateProcessMutex(mutex);
    CloseProcessMutex(mutex);
    EXPECT_TRUE(mutex.IsEmpty());
    MutexLock late(&mutex, 9999, __LINE__);
    EXPECT_FALSE(late.IsHeld());
    // Closing a mutex that is already empty must be accepted too.
    CloseProcessMutex(mutex);
}

}  // namespace
