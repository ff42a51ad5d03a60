/*
 * Gives the program its debugger output, sleeping and clocks, each through a function that can be
 * swapped at run time. The hooks sit in one process-wide structure under one mutex. A call copies
 * its hook under the lock and runs the copy after letting go, so a hook may itself call or replace
 * functions here without deadlock. With no hook set, the real clock or sleep is used.
 */
#include "os/system.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace os {
namespace {

struct Hooks {
    std::mutex lock;
    DebugOutputSink debug_output;
    SleepHook sleep;
    ClockHook clock;
    WallClockHook wall_clock;
    // Whether a clock hook is set: the clock is read once for every configuration read on this
    // machine, so without a hook it is read straight away, without the lock.
    std::atomic<bool> clock_hooked{false};
};

Hooks& ProcessHooks() {
    static Hooks hooks;
    return hooks;
}

template <typename Hook>
Hook Exchange(Hook& slot, Hook replacement) {
    std::lock_guard<std::mutex> guard(ProcessHooks().lock);
    Hook previous = std::move(slot);
    slot = std::move(replacement);
    return previous;
}

// A copy taken just before an exchange may still run after the exchange has returned.
template <typename Hook>
Hook Current(Hook& slot) {
    std::lock_guard<std::mutex> guard(ProcessHooks().lock);
    return slot;
}

}  // namespace

void OutputDebugString(const char* text) {
    DebugOutputSink sink = Current(ProcessHooks().debug_output);
    if (sink) sink(text != nullptr ? text : "");
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    return Exchange(ProcessHooks().debug_output, std::move(sink));
}

void Sleep(uint32_t milliseconds) {
    SleepHook hook = Current(ProcessHooks().sleep);
    if (hook) {
        hook(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SleepHook SetSleepHook(SleepHook hook) { return Exchange(ProcessHooks().sleep, std::move(hook)); }

uint64_t TickCountMilliseconds() {
    if (ProcessHooks().clock_hooked.load(std::memory_order_acquire)) {
        ClockHook hook = Current(ProcessHooks().clock);
        // The hook may have been removed since the flag was read, and calling an empty function
        // would throw.
        if (hook) return hook();
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

ClockHook SetClockHook(ClockHook hook) {
    Hooks& hooks = ProcessHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    // Exchange does not serve here: the flag has to change under the same lock as the slot, or two
    // setters could leave them disagreeing.
    ClockHook previous = std::move(hooks.clock);
    hooks.clock = std::move(hook);
    hooks.clock_hooked.store(static_cast<bool>(hooks.clock), std::memory_order_release);
    return previous;
}

int64_t WallClockSeconds() {
    WallClockHook hook = Current(ProcessHooks().wall_clock);
    if (hook) return hook();
    return static_cast<int64_t>(time(nullptr));
}

WallClockHook SetWallClockHook(WallClockHook hook) {
    return Exchange(ProcessHooks().wall_clock, std::move(hook));
}

}  // namespace os
