// Helpers of the kernel access driver tests: a simulated machine mounted under the driver's name, a
// wrapper endpoint that counts and scripts calls, and a capture of the log lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/sim/hardware.h"
#include "os/system.h"
#include "support/logcapture.h"

namespace tervox::test {

// Passes calls on to the driver over `hardware`, counting opens and calls; a failed code answers its
// error, a script answers in place of the driver.
class KernelDriverProbe : public os::DeviceEndpoint {
  public:
    using Script = std::function<bool(uint32_t code, const void* input, uint32_t input_size, void* output,
                                      uint32_t output_size, uint32_t* returned, uint32_t* error)>;

    explicit KernelDriverProbe(std::shared_ptr<os::KernelAccessHardware> hardware)
        : inner_(os::MakeKernelAccessDriver(std::move(hardware))) {}

    std::unique_ptr<os::DeviceSession> Open(uint32_t access, uint32_t share, uint32_t* error) override {
        std::unique_ptr<os::DeviceSession> session = inner_->Open(access, share, error);
        if (!session) return nullptr;
        ++opens;
        return std::make_unique<Session>(*this, std::move(session));
    }

    void Fail(uint32_t code, uint32_t error) { failures[code] = error; }

    int opens = 0;
    std::vector<uint32_t> codes;
    std::map<uint32_t, uint32_t> failures;
    std::map<uint32_t, Script> scripts;

  private:
    struct Session : os::DeviceSession {
        Session(KernelDriverProbe& owner, std::unique_ptr<os::DeviceSession> inner)
            : owner(owner), inner(std::move(inner)) {}
        bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                     uint32_t output_size, uint32_t* returned, uint32_t* error) override {
            owner.codes.push_back(code);
            auto failure = owner.failures.find(code);
            if (failure != owner.failures.end()) {
                *error = failure->second;
                return false;
            }
            auto script = owner.scripts.find(code);
            if (script != owner.scripts.end())
                return script->second(code, input, input_size, output, output_size, returned, error);
            return inner->Control(code, input, input_size, output, output_size, returned, error);
        }
        KernelDriverProbe& owner;
        std::unique_ptr<os::DeviceSession> inner;
    };
    std::shared_ptr<os::DeviceEndpoint> inner_;
};

inline std::shared_ptr<KernelDriverProbe> MountKernelDriver(
    std::shared_ptr<os::KernelAccessHardware> hardware) {
    auto probe = std::make_shared<KernelDriverProbe>(std::move(hardware));
    os::MountDevice(os::kKernelAccessDeviceName, probe);
    return probe;
}

// A small machine: a host bridge at 00:00.0 whose dword n holds 0x11223344 + n * 0x01010101, and a
// bridge at 00:1c.0.
inline std::shared_ptr<os::sim::MachineHardware> SmallMachine() {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    std::vector<uint8_t> host(256);
    for (uint32_t n = 0; n < 64; ++n) {
        const uint32_t value = 0x11223344u + n * 0x01010101u;
        std::memcpy(host.data() + 4 * n, &value, 4);
    }
    machine->AddFunction({0, 0, 0}, host);
    std::vector<uint8_t> bridge(256, 0);
    const uint8_t head[] = {0x86, 0x80, 0x90, 0xa1, 0x47, 0x05, 0x10, 0x00,
                            0xf9, 0x00, 0x04, 0x06, 0x10, 0x00, 0x81};
    std::memcpy(bridge.data(), head, sizeof head);
    machine->AddFunction({0, 0x1c, 0}, bridge);
    return machine;
}

}  // namespace tervox::test
