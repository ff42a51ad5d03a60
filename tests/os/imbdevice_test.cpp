// The IPMI device \\.\Imb: its packet, its checks and what it hands the controller behind it.
#include "os/imbdevice.h"

#include <gtest/gtest.h>

#include "support/ipmisupport.h"

namespace {

using tervox::test::Bytes;

// A controller that answers every request with the command and data echoed, after completion code 0.
struct EchoInterface : os::IpmiSystemInterface {
    struct Channel : os::IpmiChannel {
        explicit Channel(EchoInterface* owner) : owner(owner) {}
        bool Exchange(const os::IpmiMessage& request, uint32_t timeout_ms, os::IpmiAnswer* answer,
                      uint32_t* error) override {
            // Messages and time-outs are logged before the controller decides whether to answer,
            // so an empty log means the device refused the request by itself.
            owner->messages.push_back(request);
            owner->timeouts.push_back(timeout_ms);
            // Reports a time-out at once, without waiting for timeout_ms.
            if (!owner->respond) {
                *error = os::kErrorSemTimeout;
                return false;
            }
            answer->completion_code = 0;
            // The command goes in front of the data, so the answer is one byte longer than the
            // request's data. The completion code travels in a field of its own.
            answer->data = {request.command};
            answer->data.insert(answer->data.end(), request.data.begin(), request.data.end());
            return true;
        }
        EchoInterface* owner;
    };
    std::unique_ptr<os::IpmiChannel> OpenChannel(uint32_t* error) override {
        // The error is reported when a channel is opened, so a test can change it after mounting
        // and the next open sees it.
        if (open_error != 0) {
            *error = open_error;
            return nullptr;
        }
        return std::make_unique<Channel>(this);
    }
    std::vector<os::IpmiMessage> messages;
    std::vector<uint32_t> timeouts;
    bool respond = true;
    uint32_t open_error = 0;
};

// Builds the bytes the device expects from a block. A refused block throws, which fails the test
// instead of letting an empty packet go out and be refused for another reason.
Bytes Packet(const os::ImbpRequestBlock& block, uint32_t timeout = 400) {
    Bytes packet;
    if (!os::PackImbRequest(block, timeout, &packet)) throw std::string("block refused");
    return packet;
}

TEST(ImbDevice, HandsTheMessageToTheControllerAndAnswersItsResponse) {
    auto controller = std::make_shared<EchoInterface>();
    os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(controller));
    const uint8_t data[] = {0x01, 0x02, 0x03};
    // The fields are command, responder address, bus, network function, LUN, data and length.
    // Packed, this makes 21 header bytes and 3 of data, 24 in all.
    const os::ImbpRequestBlock good{0x2D, 0x20, 0, 0x04, 1, data, 3};
    Bytes wrong_size = Packet(good);
    // Now 25 bytes are sent while the length field still says 3.
    wrong_size.push_back(0);
    Bytes negative = Packet(good);
    // The length is a four-byte number stored low byte first, so all four bytes must be set to
    // make it negative.
    negative[17] = negative[18] = negative[19] = negative[20] = 0xFF;  // the block's length: -1
    Bytes huge = Packet(good);
    // Byte 18 is the second lowest of the length, which turns 0x0003 into 0x0203.
    huge[18] = 0x02;  // 515 bytes announced, 3 sent
    struct Case {
        const char* name;
        uint32_t code;
        Bytes packet;
        // 272 is the smallest output the device takes and 271 is refused, even for a request whose
        // answer would need only 5 bytes.
        uint32_t output_size;
        uint32_t error;  // 0: answered
    } const cases[] = {
        {"a request", os::kImbSendMessage, Packet(good), 272, 0},
        {"a request without data", os::kImbSendMessage, Packet({0x01, 0x20, 0, 0x06, 0, nullptr, 0}), 300, 0},
        {"another controller", os::kImbSendMessage, Packet({0x01, 0x22, 0, 0x06, 0, nullptr, 0}), 272,
         os::kErrorNotSupported},
        {"another bus", os::kImbSendMessage, Packet({0x01, 0x20, 1, 0x06, 0, nullptr, 0}), 272,
         os::kErrorNotSupported},
        {"more input than the length says", os::kImbSendMessage, wrong_size, 272, os::kErrorInvalidParameter},
        {"a negative length", os::kImbSendMessage, negative, 272, os::kErrorInvalidParameter},
        {"a length beyond the input", os::kImbSendMessage, huge, 272, os::kErrorInvalidParameter},
        {"a cut header", os::kImbSendMessage, Bytes(20, 0), 272, os::kErrorInvalidParameter},
        {"an output short of the largest response", os::kImbSendMessage, Packet(good), 271,
         os::kErrorInsufficientBuffer},
        {"another code", os::kImbSendMessage + 4, Packet(good), 272, os::kErrorInvalidFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that an empty list proves this row sent nothing. The time-outs
        // are not cleared, which is why the last one is read below.
        controller->messages.clear();
        os::Handle device =
            os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0);
        ASSERT_NE(device, os::kInvalidHandle);
        Bytes output(c.output_size, 0xEE);
        uint32_t returned = 99;
        const bool ok =
            os::DeviceIoControl(device, c.code, c.packet.data(), static_cast<uint32_t>(c.packet.size()),
                                output.data(), c.output_size, &returned);
        // Read before the handle is closed, because a later call may replace the last error.
        const uint32_t error = os::GetLastError();
        EXPECT_TRUE(os::CloseHandle(device));
        EXPECT_EQ(ok, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
            // Each refusal is the device's own check, made before the controller is asked.
            EXPECT_TRUE(controller->messages.empty()) << "nothing is sent";
            continue;
        }
        ASSERT_EQ(controller->messages.size(), 1u);
        const os::IpmiMessage& message = controller->messages[0];
        const Bytes sent(c.packet.begin() + os::kImbPacketHeaderSize, c.packet.end());
        EXPECT_EQ(message.data, sent);
        EXPECT_EQ(controller->timeouts.back(), 400u);
        // For three data bytes this is 5, and for a request without data it is 2.
        EXPECT_EQ(returned, 2 + sent.size()) << "the completion code, the command echoed, the data";
        EXPECT_EQ(output[0], 0x00);
        EXPECT_EQ(output[1], message.command);
    }
    // The fields of the good request reach the controller as the block gave them.
    controller->messages.clear();
    os::Handle device =
        os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0);
    // A time-out other than the default 400 shows that the value is carried in the packet and not
    // fixed in the device.
    Bytes packet = Packet(good, 1500), output(272, 0);
    uint32_t returned = 0;
    ASSERT_TRUE(os::DeviceIoControl(device, os::kImbSendMessage, packet.data(),
                                    static_cast<uint32_t>(packet.size()), output.data(), 272, &returned));
    os::CloseHandle(device);
    ASSERT_EQ(controller->messages.size(), 1u);
    EXPECT_EQ(controller->messages[0].network_function, 0x04);
    EXPECT_EQ(controller->messages[0].command, 0x2D);
    EXPECT_EQ(controller->messages[0].lun, 1);
    EXPECT_EQ(controller->timeouts.back(), 1500u);
    // The returned count sets the end of the comparison, so a wrong count fails here as well as a
    // wrong byte.
    EXPECT_EQ(Bytes(output.begin(), output.begin() + returned), (Bytes{0x00, 0x2D, 0x01, 0x02, 0x03}));
}

TEST(ImbDevice, ReportsAControllerThatDoesNotAnswerOrOpen) {
    auto controller = std::make_shared<EchoInterface>();
    os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(controller));
    // Only the answer is withheld, so the open below still succeeds and the error appears at the
    // control call.
    controller->respond = false;
    os::Handle device =
        os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0);
    Bytes packet = Packet({0x01, 0x20, 0, 0x06, 0, nullptr, 0}), output(272, 0);
    uint32_t returned = 0;
    EXPECT_FALSE(os::DeviceIoControl(device, os::kImbSendMessage, packet.data(),
                                     static_cast<uint32_t>(packet.size()), output.data(), 272, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorSemTimeout);
    os::CloseHandle(device);
    // Set after mounting and after one successful open, so the refusal that follows shows that
    // CreateFile opens a channel each time and passes the controller's error on.
    controller->open_error = os::kErrorAccessDenied;
    EXPECT_EQ(os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0),
              os::kInvalidHandle);
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
}

TEST(ImbDevice, PacksOnlyBlocksItWouldTake) {
    // Four bytes stand behind every non-null pointer, also in the row that announces 273. A length
    // over the limit must therefore be refused before the data is read.
    const uint8_t data[4] = {};
    struct Case {
        const char* name;
        os::ImbpRequestBlock block;
        bool packed;
    } const cases[] = {
        {"no data", {0x01, 0x20, 0, 0x06, 0, nullptr, 0}, true},
        {"four bytes", {0x01, 0x20, 0, 0x06, 0, data, 4}, true},
        {"a negative length", {0x01, 0x20, 0, 0x06, 0, data, -1}, false},
        {"more than a message holds", {0x01, 0x20, 0, 0x06, 0, data, 273}, false},
        {"a length without data", {0x01, 0x20, 0, 0x06, 0, nullptr, 2}, false},
    };
    for (const Case& c : cases) {
        // A fresh packet for each row, so nothing packed earlier can be taken for this row's
        // result.
        Bytes packet;
        EXPECT_EQ(os::PackImbRequest(c.block, 400, &packet), c.packed) << c.name;
    }
}

}  // namespace
