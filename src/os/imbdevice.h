// The IPMI device \\.\Imb: one request at a time to the BMC at the system interface. One endpoint
// decodes the device's packet and hands the message to a backend: the kernel's IPMI interface on this
// Linux machine (os/linux/ipmidevice.h) or a profile's simulated BMC (os/sim/bmc.h).
//
// What the device answers:
// - kImbSendMessage, input: bytes 0-3 the time-out in milliseconds (u32), bytes 4-20 the caller's
//   17-byte request block (os/imbapi.h; its data pointer is not followed), then the request data, as
//   many bytes as the block's length says and no more. Output: byte 0 the completion code, then the
//   response data; bytes returned is one more than the data count.
// - The device reaches only the BMC: a responder address other than 20h or a bus type other than 0
//   fails with ERROR_NOT_SUPPORTED (50). A length below 0 or above kImbMaxMessageData, or an input of
//   another size, fails with ERROR_INVALID_PARAMETER (87); an output that cannot hold the largest
//   response (kImbMaxMessageData bytes) with ERROR_INSUFFICIENT_BUFFER (122), before anything is sent.
// - No response within the time-out fails with ERROR_SEM_TIMEOUT (121); a backend's own failure with
//   its error. Other codes fail with ERROR_INVALID_FUNCTION (1).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "os/deviceio.h"
#include "os/imbapi.h"

namespace os {

inline constexpr const char* kImbDeviceName = "\\\\.\\Imb";

enum : uint32_t { kImbSendMessage = 0x222040 };

// The largest message the system interface carries, completion code included (the kernel's limit).
inline constexpr uint32_t kImbMaxMessageData = 272;
inline constexpr uint32_t kImbPacketHeaderSize = 4 + sizeof(ImbpRequestBlock);
inline constexpr uint8_t kBmcSlaveAddress = 0x20;

// The device's input for a caller's request block, or false for a block it would refuse.
inline bool PackImbRequest(const ImbpRequestBlock& block, uint32_t timeout_ms, std::vector<uint8_t>* packet) {
    const int32_t length = block.data_length;
    if (length < 0 || static_cast<uint32_t>(length) > kImbMaxMessageData ||
        (length > 0 && block.data == nullptr))
        return false;
    packet->assign(kImbPacketHeaderSize + static_cast<uint32_t>(length), 0);
    std::memcpy(packet->data(), &timeout_ms, 4);
    std::memcpy(packet->data() + 4, &block, sizeof block);
    if (length > 0)
        std::memcpy(packet->data() + kImbPacketHeaderSize, block.data, static_cast<size_t>(length));
    return true;
}

struct IpmiMessage {
    uint8_t network_function = 0;
    uint8_t lun = 0;
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

struct IpmiAnswer {
    uint8_t completion_code = 0;
    std::vector<uint8_t> data;  // after the completion code
};

// One open channel to the BMC. Exchange sends one request and waits up to the time-out for its
// response; false with a Win32 error code when none came.
class IpmiChannel {
  public:
    virtual ~IpmiChannel() = default;
    virtual bool Exchange(const IpmiMessage& request, uint32_t timeout_ms, IpmiAnswer* answer,
                          uint32_t* error) = 0;
};

// What stands behind \\.\Imb: each open of the device opens a channel of its own.
class IpmiSystemInterface {
  public:
    virtual ~IpmiSystemInterface() = default;
    virtual std::unique_ptr<IpmiChannel> OpenChannel(uint32_t* error) = 0;
};

std::shared_ptr<DeviceEndpoint> MakeImbDevice(std::shared_ptr<IpmiSystemInterface> interface);

}  // namespace os
