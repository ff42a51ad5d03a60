// What a summary export keeps between its calls: the copies it hands out are recorded for the thread
// that got them, so that a thread's release never takes a copy another thread is still reading.
#include "common/summaryresults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/inthreads.h"

namespace {

TEST(SummaryResults, AThreadReleasesOnlyWhatWasHandedToIt) {
    SummaryResults results;
    const char* first = results.HandOut("first");
    const char* second = results.KeepAndHandOut("second");
    std::thread other([&results] {
        results.FreeLast();  // holds nothing: nothing happens
        const char* own = results.HandOutKept();
        EXPECT_STREQ(own, "second");
        results.FreeLast();
        results.FreeLast();  // its own is gone: nothing more
    });
    other.join();
    // Read after the other thread's releases; a copy freed under this thread shows here.
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(second, "second");
    results.FreeLast();  // the latest first, as with one thread
    EXPECT_STREQ(first, "first");
    results.FreeLast();
    results.FreeLast();  // nothing is left
}

TEST(SummaryResults, ThreadsTakeAndReleaseTheirOwnCopiesAtOnce) {
    SummaryResults results;
    constexpr int kThreads = 8, kCalls = 300;
    std::atomic<int> thread_number{0}, wrong{0};
    tervox::test::InThreads(kThreads, 1, [&] {
        const std::string own = "copy of thread " + std::to_string(++thread_number);
        for (int i = 0; i < kCalls; ++i) {
            const char* mine = results.HandOut(own);
            results.KeepAndHandOut("kept");
            results.FreeLast();
            std::this_thread::yield();
            if (own != mine) ++wrong;
            results.FreeLast();
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
