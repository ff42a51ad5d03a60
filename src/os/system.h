// System services of the stand-in layer: the debugger output, sleeping and the clocks. On Windows
// these were OutputDebugStringA, Sleep and GetTickCount; here each goes through a hook that tests
// may replace, so that long waits are asserted rather than waited out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace os {

// The debugger output. There is no debugger to hear it on Linux, so by default the text is dropped;
// a test installs a sink to observe it.
void OutputDebugString(const char* text);
using DebugOutputSink = std::function<void(const char* text)>;
// Installs the sink (an empty function restores the default) and returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// Suspends the calling thread for the given milliseconds, through the sleep hook.
void Sleep(uint32_t milliseconds);
using SleepHook = std::function<void(uint32_t milliseconds)>;
SleepHook SetSleepHook(SleepHook hook);

// Milliseconds of a monotonic clock (GetTickCount64), through the clock hook. A test that replaces
// the sleep hook usually advances its own clock in it.
uint64_t TickCountMilliseconds();
using ClockHook = std::function<uint64_t()>;
ClockHook SetClockHook(ClockHook hook);

// Wall-clock seconds since 1 January 1970 UTC, through the same kind of hook.
int64_t WallClockSeconds();
using WallClockHook = std::function<int64_t()>;
WallClockHook SetWallClockHook(WallClockHook hook);

}  // namespace os
