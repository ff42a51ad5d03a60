// A simulated machine that records every call the kernel access driver makes of it, so that a test
// tells a request the driver refuses itself from one that reaches the machine: on a real machine the
// second would reach /dev/port or /dev/mem.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "os/sim/hardware.h"

namespace tervox::test {

class RecordingHardware : public os::sim::MachineHardware {
  public:
    struct Call {
        std::string kind;  // "read port", "write port", "read memory", "write memory", "map", "unmap"
        uint64_t address = 0;
        uint64_t length = 0;
        bool operator==(const Call& other) const {
            return kind == other.kind && address == other.address && length == other.length;
        }
        friend std::ostream& operator<<(std::ostream& out, const Call& call) {
            return out << call.kind << " " << std::hex << call.address << "h, " << std::dec << call.length;
        }
    };

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(calls_lock_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(calls_lock_);
        calls_.clear();
    }

    // The health driver's port and memory codes are not recorded.
    using os::sim::MachineHardware::ReadPort;
    using os::sim::MachineHardware::WritePort;

    bool ReadPort(uint32_t port, uint32_t size, uint32_t* value, uint32_t* error) override {
        Record("read port", port, size);
        return MachineHardware::ReadPort(port, size, value, error);
    }
    bool WritePort(uint32_t port, uint32_t size, uint32_t value, uint32_t* error) override {
        Record("write port", port, size);
        return MachineHardware::WritePort(port, size, value, error);
    }
    bool ReadPhysical(uint64_t address, uint32_t length, uint8_t* data, uint32_t* error) override {
        Record("read memory", address, length);
        return MachineHardware::ReadPhysical(address, length, data, error);
    }
    bool WritePhysical(uint64_t address, uint32_t length, const uint8_t* data, uint32_t* error) override {
        Record("write memory", address, length);
        return MachineHardware::WritePhysical(address, length, data, error);
    }
    bool MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) override {
        Record("map", address, length);
        return MachineHardware::MapPhysical(address, length, mapped, error);
    }
    bool UnmapPhysical(void* mapped, uint64_t length, uint32_t* error) override {
        Record("unmap", 0, length);
        return MachineHardware::UnmapPhysical(mapped, length, error);
    }

  private:
    void Record(const char* kind, uint64_t address, uint64_t length) {
        std::lock_guard<std::mutex> guard(calls_lock_);
        calls_.push_back({kind, address, length});
    }

    mutable std::mutex calls_lock_;
    std::vector<Call> calls_;
};

}  // namespace tervox::test
