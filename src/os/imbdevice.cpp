/*
 * Turns one packed device request into an IPMI message, exchanges it over a channel and packs the
 * answer back into bytes. The device opens a channel for each session, which owns it until the
 * session is destroyed; what the sessions have in common here is the system interface. Control
 * checks code, sizes and address before the exchange, so a refused packet never reaches the
 * channel.
 */
#include "os/imbdevice.h"

namespace os {
namespace {

// Always returns false, so a check can set the code and leave Control in one statement.
bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
}

class ImbSession : public DeviceSession {
  public:
    explicit ImbSession(std::unique_ptr<IpmiChannel> channel) : channel_(std::move(channel)) {}

    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* bytes_returned, uint32_t* error) override {
        if (code != kImbSendMessage) return Fail(error, kErrorInvalidFunction);
        if (input == nullptr || input_size < kImbPacketHeaderSize) return Fail(error, kErrorInvalidParameter);
        const uint8_t* in = static_cast<const uint8_t*>(input);
        uint32_t timeout_ms = 0;
        ImbpRequestBlock block;
        std::memcpy(&timeout_ms, in, 4);
        std::memcpy(&block, in + 4, sizeof block);
        const int32_t length = block.data_length;
        // The sign is tested before the cast, which would turn -1 into a huge count. With the
        // 21-byte header, a length of 3 needs an input of exactly 24 bytes.
        if (length < 0 || static_cast<uint32_t>(length) > kImbMaxMessageData ||
            input_size != kImbPacketHeaderSize + static_cast<uint32_t>(length))
            return Fail(error, kErrorInvalidParameter);
        if (block.responder_slave_address != kBmcSlaveAddress || block.bus_type != 0)
            return Fail(error, kErrorNotSupported);
        if (output == nullptr || output_size < kImbMaxMessageData)
            return Fail(error, kErrorInsufficientBuffer);

        IpmiMessage message;
        message.network_function = block.network_function;
        message.lun = block.responder_lun;
        message.command = block.command;
        message.data.assign(in + kImbPacketHeaderSize, in + input_size);
        IpmiAnswer answer;
        if (!channel_->Exchange(message, timeout_ms, &answer, error)) return false;
        // The completion code takes one byte of the output, so 271 data bytes fit a 272-byte
        // buffer and 272 do not.
        if (1 + answer.data.size() > output_size) return Fail(error, kErrorMoreData);
        uint8_t* out = static_cast<uint8_t*>(output);
        out[0] = answer.completion_code;
        if (!answer.data.empty()) std::memcpy(out + 1, answer.data.data(), answer.data.size());
        *bytes_returned = static_cast<uint32_t>(1 + answer.data.size());
        // A nonzero completion code still counts as success here; the caller reads it from byte 0.
        return true;
    }

  private:
    std::unique_ptr<IpmiChannel> channel_;
};

class ImbDevice : public DeviceEndpoint {
  public:
    explicit ImbDevice(std::shared_ptr<IpmiSystemInterface> interface) : interface_(std::move(interface)) {}

    std::unique_ptr<DeviceSession> Open(uint32_t, uint32_t, uint32_t* error) override {
        std::unique_ptr<IpmiChannel> channel = interface_->OpenChannel(error);
        if (!channel) return nullptr;
        return std::make_unique<ImbSession>(std::move(channel));
    }

  private:
    std::shared_ptr<IpmiSystemInterface> interface_;
};

}  // namespace

std::shared_ptr<DeviceEndpoint> MakeImbDevice(std::shared_ptr<IpmiSystemInterface> interface) {
    return std::make_shared<ImbDevice>(std::move(interface));
}

}  // namespace os
