// \\.\Imb on this Linux machine: the requests for the kernel's IPMI interface, the responses taken
// from it, and the device's absence without /dev/ipmi0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "os/deviceio.h"
#include "os/imbdevice.h"
#include "os/linux/ipmidevice.h"
#include "os/machine.h"
#include "support/freshprocess.h"

namespace {

using os::linux_host::KernelIpmiReceive;
using os::linux_host::KernelIpmiReply;
using os::linux_host::KernelIpmiRequest;

TEST(KernelIpmi, PacksAMessageForTheSystemInterface) {
    const os::IpmiMessage message{0x0A, 2, 0x23, {0x01, 0x00, 0x07, 0x00, 0x05, 0x10}};
    KernelIpmiRequest packed;
    // The fill makes a field that the packing leaves unset show up as a wrong value instead of a
    // lucky zero.
    std::memset(&packed, 0xEE, sizeof packed);
    ASSERT_TRUE(os::linux_host::PackKernelIpmiRequest(message, 41, &packed));
    EXPECT_EQ(packed.address.addr_type, IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
    EXPECT_EQ(packed.address.channel, IPMI_BMC_CHANNEL);
    EXPECT_EQ(packed.address.lun, 2);
    // The request points into the same structure that holds its address and data. A plain copy of
    // the structure would still point into the original, so it has to stay in place until the
    // kernel has taken the request.
    EXPECT_EQ(packed.request.addr, reinterpret_cast<unsigned char*>(&packed.address));
    EXPECT_EQ(packed.request.addr_len, sizeof packed.address);
    EXPECT_EQ(packed.request.msgid, 41);
    EXPECT_EQ(packed.request.msg.netfn, 0x0A);
    EXPECT_EQ(packed.request.msg.cmd, 0x23);
    EXPECT_EQ(packed.request.msg.data, packed.data);
    ASSERT_EQ(packed.request.msg.data_len, 6);
    EXPECT_EQ(std::vector<uint8_t>(packed.data, packed.data + 6), message.data);

    // The structure is reused with the six-byte message still in it, so the length must be written
    // even when there is no data.
    const os::IpmiMessage empty{0x06, 0, 0x01, {}};
    ASSERT_TRUE(os::linux_host::PackKernelIpmiRequest(empty, 42, &packed));
    EXPECT_EQ(packed.request.msg.data_len, 0);
    // The largest message that packs, followed by one a single byte longer, which does not.
    const os::IpmiMessage full{0x2E, 0, 0x01, std::vector<uint8_t>(os::kImbMaxMessageData, 1)};
    EXPECT_TRUE(os::linux_host::PackKernelIpmiRequest(full, 43, &packed));
    const os::IpmiMessage too_long{0x2E, 0, 0x01, std::vector<uint8_t>(os::kImbMaxMessageData + 1, 1)};
    EXPECT_FALSE(os::linux_host::PackKernelIpmiRequest(too_long, 44, &packed))
        << "more than the kernel takes";
}

TEST(KernelIpmi, TakesOnlyTheResponseToTheRequest) {
    // A response carries the request's network function plus one, so 0x04 here is answered by
    // 0x05. The command stays 0x2D.
    const os::IpmiMessage request{0x04, 0, 0x2D, {0x30}};
    struct Case {
        const char* name;
        int recv_type;
        long msgid;
        unsigned char netfn, cmd;
        std::vector<uint8_t> data;  // completion code first
        // An answer needs the right receive type, message id, network function and command. A
        // mismatch in one of them gives kOther, while a message that matches in all but has no
        // completion code gives kBroken.
        KernelIpmiReply reply;
    } const cases[] = {
        {"the response",
         IPMI_RESPONSE_RECV_TYPE,
         7,
         0x05,
         0x2D,
         {0x00, 0x2D, 0xC0, 0x00},
         KernelIpmiReply::kAnswer},
        {"a refusal", IPMI_RESPONSE_RECV_TYPE, 7, 0x05, 0x2D, {0xCB}, KernelIpmiReply::kAnswer},
        {"a late response to an earlier request",
         IPMI_RESPONSE_RECV_TYPE,
         6,
         0x05,
         0x2D,
         {0x00},
         KernelIpmiReply::kOther},
        {"an event", IPMI_ASYNC_EVENT_RECV_TYPE, 7, 0x05, 0x2D, {0x00}, KernelIpmiReply::kOther},
        {"another command's response",
         IPMI_RESPONSE_RECV_TYPE,
         7,
         0x05,
         0x27,
         {0x00},
         KernelIpmiReply::kOther},
        {"a request's network function",
         IPMI_RESPONSE_RECV_TYPE,
         7,
         0x04,
         0x2D,
         {0x00},
         KernelIpmiReply::kOther},
        {"no completion code", IPMI_RESPONSE_RECV_TYPE, 7, 0x05, 0x2D, {}, KernelIpmiReply::kBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelIpmiReceive received;
        os::linux_host::PrepareKernelIpmiReceive(&received);
        EXPECT_EQ(received.receive.msg.data, received.data);
        // The length field serves both ways: before the receive it tells the room in the buffer,
        // afterwards the bytes received. It therefore has to be set anew before each receive.
        EXPECT_EQ(received.receive.msg.data_len, sizeof received.data);
        EXPECT_EQ(received.receive.addr_len, sizeof received.address);
        // What the kernel fills in.
        received.receive.recv_type = c.recv_type;
        received.receive.msgid = c.msgid;
        received.receive.msg.netfn = c.netfn;
        received.receive.msg.cmd = c.cmd;
        received.receive.msg.data_len = static_cast<unsigned short>(c.data.size());
        // An empty vector may give a null pointer, which memcpy must not be handed even for zero
        // bytes.
        if (!c.data.empty()) std::memcpy(received.data, c.data.data(), c.data.size());
        os::IpmiAnswer answer;
        // The id 7 is the one awaited, so the row with id 6 counts as a late response.
        EXPECT_EQ(os::linux_host::ReadKernelIpmiReply(received, request, 7, &answer), c.reply);
        if (c.reply == KernelIpmiReply::kAnswer) {
            EXPECT_EQ(answer.completion_code, c.data[0]);
            // The completion code is split off, so the refusal {0xCB} yields that code and empty
            // data.
            EXPECT_EQ(answer.data, std::vector<uint8_t>(c.data.begin() + 1, c.data.end()));
        }
    }
}

TEST(KernelIpmi, AFileThatIsNotTheInterfaceFailsAtOnce) {
    // A path that cannot be opened gives no interface at all, so the failure shows here and not at
    // the first request.
    EXPECT_EQ(os::linux_host::MakeLinuxIpmiInterface("/nonexistent/ipmi0"), nullptr);
    // /dev/null opens like the device but takes no IPMI request: the request fails without a wait.
    auto interface = os::linux_host::MakeLinuxIpmiInterface("/dev/null");
    ASSERT_NE(interface, nullptr);
    uint32_t error = 0;
    std::unique_ptr<os::IpmiChannel> channel = interface->OpenChannel(&error);
    ASSERT_NE(channel, nullptr);
    os::IpmiAnswer answer;
    EXPECT_FALSE(channel->Exchange(os::IpmiMessage{0x06, 0, 0x01, {}}, 60000, &answer, &error));
    EXPECT_NE(error, 0u);
    // The time-out allowed is a minute, so an error other than the time-out shows that the request
    // itself was rejected.
    EXPECT_NE(error, os::kErrorSemTimeout);
}

TEST(KernelIpmi, ImbIsThereExactlyWhenTheKernelsDeviceOpens) {
    // The machine is chosen once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS({{"TERVOX_MACHINE", "host"}});
    ASSERT_EQ(os::CurrentMachine().kind, os::MachineKind::Host);
    // The test probes the device file itself, so it holds on machines with and without the
    // interface. The probe is closed again before the device is opened by name.
    const int fd = open("/dev/ipmi0", O_RDWR | O_CLOEXEC);
    const bool kernel_device = fd >= 0;
    if (fd >= 0) close(fd);
    // Absence shows in the mount itself: without the kernel's device nothing is mounted under the
    // name, and the open below then reports a file not found.
    EXPECT_EQ(os::MountedDevice(os::kImbDeviceName) != nullptr, kernel_device);
    os::Handle device = os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead,
                                       os::kOpenExisting, os::kFileAttributeNormal);
    EXPECT_EQ(device != os::kInvalidHandle, kernel_device);
    if (device != os::kInvalidHandle) {
        os::CloseHandle(device);
    } else {
        EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    }
}

}  // namespace
