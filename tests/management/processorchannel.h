// The whole road of TobbinInterface's commands in one test program: the channel library stand-in
// (src/os/lib/mrvci/), loaded by name from the build directory, over a simulated management
// processor that the test mounts as the host channel's device. Sleeps are recorded and move the
// clock instead of passing.
#pragma once

#include <memory>
#include <vector>

#include "os/deviceio.h"
#include "os/library.h"
#include "os/sim/managementprocessor.h"
#include "os/system.h"
#include "os/tunldevice.h"
#include "support/testenvironment.h"

namespace tervox::test {

struct ProcessorChannel {
    ProcessorChannel() : processor(std::make_shared<os::sim::ManagementProcessor>()) {
        os::MountDevice(os::kTunlDeviceName, processor);
        os::SetLibrarySearchDirectory(BinaryPath(""));
        previous_sleep = os::SetSleepHook([this](uint32_t milliseconds) {
            now += milliseconds;
            sleeps.push_back(milliseconds);
        });
        previous_clock = os::SetClockHook([this] { return now; });
    }
    ~ProcessorChannel() {
        os::SetSleepHook(previous_sleep);
        os::SetClockHook(previous_clock);
        os::MountDevice(os::kTunlDeviceName, nullptr);
    }
    ProcessorChannel(const ProcessorChannel&) = delete;
    ProcessorChannel& operator=(const ProcessorChannel&) = delete;

    // Whether every channel opened was closed again.
    bool Balanced() const { return processor->ChannelsOpened() == processor->ChannelsClosed(); }

    std::shared_ptr<os::sim::ManagementProcessor> processor;
    std::vector<uint32_t> sleeps;
    uint64_t now = 1000000;
    os::SleepHook previous_sleep;
    os::ClockHook previous_clock;
};

}  // namespace tervox::test
