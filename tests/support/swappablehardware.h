// The kernel access driver over a simulated machine that a test replaces between its cases: the
// driver's handle is opened once per process, so the machine behind it is what changes.
#pragma once

#include <memory>

#include "os/kernelaccess.h"
#include "os/sim/hardware.h"

namespace tervox::test {

class SwappableHardware : public os::KernelAccessHardware {
  public:
    std::shared_ptr<os::sim::MachineHardware> machine = std::make_shared<os::sim::MachineHardware>();

    bool ReadConfig(uint8_t b, uint8_t d, uint8_t f, uint32_t o, uint32_t l, uint8_t* data,
                    uint32_t* e) override {
        return machine->ReadConfig(b, d, f, o, l, data, e);
    }
    bool WriteConfig(uint8_t b, uint8_t d, uint8_t f, uint32_t o, uint32_t l, const uint8_t* data,
                     uint32_t* e) override {
        return machine->WriteConfig(b, d, f, o, l, data, e);
    }
    bool ReadPort(uint32_t p, uint32_t s, uint32_t* v, uint32_t* e) override {
        return machine->ReadPort(p, s, v, e);
    }
    bool WritePort(uint32_t p, uint32_t s, uint32_t v, uint32_t* e) override {
        return machine->WritePort(p, s, v, e);
    }
    bool ReadPhysical(uint64_t a, uint32_t l, uint8_t* data, uint32_t* e) override {
        return machine->ReadPhysical(a, l, data, e);
    }
    bool WritePhysical(uint64_t a, uint32_t l, const uint8_t* data, uint32_t* e) override {
        return machine->WritePhysical(a, l, data, e);
    }
    bool MapPhysical(uint64_t a, uint64_t l, void** mapped, uint32_t* e) override {
        return machine->MapPhysical(a, l, mapped, e);
    }
    bool UnmapPhysical(void* mapped, uint64_t l, uint32_t* e) override {
        return machine->UnmapPhysical(mapped, l, e);
    }
};

}  // namespace tervox::test
