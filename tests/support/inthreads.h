// Calls made from several threads at once, for the exports whose state threads share.
#pragma once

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

}  // namespace tervox::test
