// Calls made from several threads at once, for the exports whose state threads share.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tervox::test {

// Each of the threads makes the call that many times; returns when all are done.
inline void InThreads(int threads, int calls, const std::function<void()>& call) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            for (int i = 0; i < calls; ++i) call();
        });
    for (std::thread& thread : running) thread.join();
}

// Lets the threads go together, so that their first calls overlap: each waits here until all of
// them have arrived.
class StartLine {
  public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void Wait() {
        --waiting_;
        while (waiting_.load() > 0) std::this_thread::yield();
    }

  private:
    std::atomic<int> waiting_;
};

}  // namespace tervox::test
