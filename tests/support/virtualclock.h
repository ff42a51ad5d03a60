// Waits that pass on a clock of their own, so that a time-out of minutes is asserted at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/system.h"

namespace tervox::test {

struct VirtualClock {
    VirtualClock() {
        previous_clock = os::SetClockHook([this] { return now.load(); });
        previous_sleep = os::SetSleepHook([this](uint32_t milliseconds) { now += milliseconds; });
    }
    ~VirtualClock() {
        os::SetSleepHook(previous_sleep);
        os::SetClockHook(previous_clock);
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::atomic<uint64_t> now{1000};
    os::ClockHook previous_clock;
    os::SleepHook previous_sleep;
};

}  // namespace tervox::test
