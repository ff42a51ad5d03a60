// I2CController: the interface of a controller that reaches devices on I2C buses, byte by byte. It is
// both a Controller (held and destroyed through that base) and a Persistent object (streamed through
// the class registry); it has no data of its own, so its part of a stream is empty.
#pragma once

#include <cstdint>

#include "common/persistent.h"
#include "management/controller.h"

class I2CController : public Controller, public Persistent {
  public:
    I2CController() = default;
    I2CController(const I2CController&) = default;
    I2CController& operator=(const I2CController&) = default;
    ~I2CController() override = default;

    virtual uint8_t ReadByte(uint8_t bus, uint8_t device_address, uint8_t reg) = 0;
    virtual void WriteByte(uint8_t bus, uint8_t device_address, uint8_t value, uint8_t reg) = 0;
    // A controller that cannot tell says no.
    virtual bool IsDevicePresent(uint8_t /*bus*/, uint8_t /*device_address*/, uint8_t /*unused*/) {
        return false;
    }

    void Stream(ObjectStream&, bool, uint32_t) override {}
};
