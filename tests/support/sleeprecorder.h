// Every sleep of the library recorded instead of waited out, so that a test asserts the schedule of
// a wait without taking its time.
#pragma once

#include <cstdint>
#include <vector>

#include "os/system.h"

namespace tervox::test {

struct SleepRecorder {
    SleepRecorder() {
        previous = os::SetSleepHook([this](uint32_t milliseconds) { sleeps.push_back(milliseconds); });
    }
    ~SleepRecorder() { os::SetSleepHook(previous); }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;
    std::vector<uint32_t> sleeps;  // in order, in milliseconds
    os::SleepHook previous;
};

}  // namespace tervox::test
