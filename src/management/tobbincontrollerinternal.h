// What the TobbinController's source files share: the error the controller throws, the channel
// shape and the I2C request layout.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors.h"
#include "management/mrvcibinding.h"
#include "management/pktlpackets.h"
#include "management/tobbincontroller.h"

namespace tobbin_controller {

// A JuxError filled from the catalogue's entry for the controller's device class and test.
JuxError ControllerError(const std::string& message, const std::string& text = "");
[[noreturn]] void ThrowControllerError(const std::string& message, const std::string& text = "");

// Every channel of the controller has the same FIFO shape.
uint32_t CreateChannel(os::MrvciChannel* channel, uint32_t* wait_ms);

inline constexpr uint32_t kRequestSizeMinimum = pktl_header::kLength;

// Little-endian fields of a byte area, read as 0 and written as nothing outside its room.
uint16_t AreaU16(const uint8_t* area, size_t room, size_t offset);
uint32_t AreaU32(const uint8_t* area, size_t room, size_t offset);
void SetAreaU16(uint8_t* area, size_t room, size_t offset, uint16_t value);

// An I2C request's header and addressing in a zero-filled area of at least 57 bytes: size 57,
// command 72h, error 0, the guard token, the device address and the engine.
void BuildI2cRequest(uint8_t* area, size_t room, uint16_t sequence, uint8_t device_address, uint8_t engine,
                     uint8_t write_count, uint8_t read_count, const uint8_t* data);

// Closes the second channel on the way out of an operation that opened it, without hiding the
// exception that may be leaving.
class SecondChannelScope {
  public:
    explicit SecondChannelScope(TobbinController& controller) : controller_(controller) {}
    ~SecondChannelScope() { controller_.CloseSecondChannelQuietly(); }
    SecondChannelScope(const SecondChannelScope&) = delete;
    SecondChannelScope& operator=(const SecondChannelScope&) = delete;

  private:
    TobbinController& controller_;
};

}  // namespace tobbin_controller
