// The IPMI library stand-in: loaded by name, it reaches whatever this program has mounted as \\.\Imb,
// answers 0 or 1 and never writes past the caller's response area.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "os/imbdevice.h"
#include "support/ipmisupport.h"

namespace {

using tervox::test::Bytes;

// \\.\Imb as a test scripts it: the input it was given and the output it writes.
struct ScriptedImb : os::DeviceEndpoint {
    struct Session : os::DeviceSession {
        explicit Session(ScriptedImb* owner) : owner(owner) {}
        bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                     uint32_t output_size, uint32_t* bytes_returned, uint32_t* error) override {
            // The request is recorded before the scripted error is looked at, so a failing call
            // leaves its trace too.
            owner->codes.push_back(code);
            owner->inputs.emplace_back(static_cast<const uint8_t*>(input),
                                       static_cast<const uint8_t*>(input) + input_size);
            owner->output_sizes.push_back(output_size);
            if (owner->error != 0) {
                *error = owner->error;
                return false;
            }
            // The copy stops at the caller's output size, but the count reported next is not
            // limited. That lets a row claim 5000 bytes while one was written. A claimed count of
            // 0 means the reply's own size, so an empty reply reports 0.
            std::memcpy(output, owner->reply.data(), std::min<size_t>(owner->reply.size(), output_size));
            *bytes_returned =
                owner->claimed != 0 ? owner->claimed : static_cast<uint32_t>(owner->reply.size());
            return true;
        }
        ScriptedImb* owner;
    };
    std::unique_ptr<os::DeviceSession> Open(uint32_t access, uint32_t, uint32_t*) override {
        accesses.push_back(access);
        return std::make_unique<Session>(this);
    }
    std::vector<uint32_t> codes, output_sizes, accesses;
    std::vector<Bytes> inputs;
    Bytes reply;
    uint32_t claimed = 0;  // a byte count to claim in place of the reply's
    uint32_t error = 0;
};

// The starting values mark what a call left alone: -1, 0xEE and 0xEEEE are not results expected of
// a call that wrote them.
struct Call {
    int result = -1;
    uint8_t completion_code = 0xEE;
    uint32_t length = 0xEEEE;
    Bytes area = Bytes(os::kImbpResponseRoom + 16, 0xEE);  // the caller's 1024 bytes and a guard
};

// The block is taken by value so that callers can pass a braced list and the function still gets
// an address to point at.
Call Send(os::SendTimedImbpRequestFunction send, os::ImbpRequestBlock block, int timeout = 400) {
    Call call;
    call.result = send(&block, timeout, call.area.data(), &call.length, &call.completion_code);
    return call;
}

TEST(ImbapiStandIn, SendsTheRequestBlockToTheMountedDevice) {
    auto device = std::make_shared<ScriptedImb>();
    // The first byte is the completion code and the other three are response data. The caller
    // therefore sees code 0, length 3 and 20 81 02 in its area, with the fourth byte still 0xEE.
    device->reply = {0x00, 0x20, 0x81, 0x02};
    os::MountDevice(os::kImbDeviceName, device);
    tervox::test::ImbapiModule imbapi;
    ASSERT_NE(imbapi.Send(), nullptr) << "the stand-in is built beside the library";

    const uint8_t data[] = {0x4E};
    const Call call = Send(imbapi.Send(), {0x2D, 0x20, 0, 0x04, 0, data, 1});
    EXPECT_EQ(call.result, os::kImbpSuccess);
    EXPECT_EQ(call.completion_code, 0x00);
    EXPECT_EQ(call.length, 3u);
    EXPECT_EQ(Bytes(call.area.begin(), call.area.begin() + 4), (Bytes{0x20, 0x81, 0x02, 0xEE}));
    ASSERT_EQ(device->inputs.size(), 1u);
    EXPECT_EQ(device->codes[0], os::kImbSendMessage);
    EXPECT_EQ(device->accesses[0], os::kGenericRead | os::kGenericWrite);
    const Bytes& packet = device->inputs[0];
    // The header is 21 bytes long: the data length stands at offsets 17 to 20 and the data starts
    // right after it.
    ASSERT_EQ(packet.size(), os::kImbPacketHeaderSize + 1);
    // 400 is 0x190, which stored low byte first gives 90 01 00 00. Bytes 4 to 8 then follow the
    // order of the block's first five fields.
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 9), (Bytes{0x90, 0x01, 0, 0, 0x2D, 0x20, 0, 0x04, 0}))
        << "the time-out of 400, then the block's fields";
    EXPECT_EQ(Bytes(packet.begin() + 17, packet.end()), (Bytes{1, 0, 0, 0, 0x4E}))
        << "its length, then its data";
}

TEST(ImbapiStandIn, AnswersOneForEveryRequestWithoutAResponse) {
    auto device = std::make_shared<ScriptedImb>();
    os::MountDevice(os::kImbDeviceName, device);
    tervox::test::ImbapiModule imbapi;
    const uint8_t data[2] = {};
    struct Case {
        const char* name;
        os::ImbpRequestBlock block;
        int timeout;
        Bytes reply;
        // A claimed count of 0 leaves the reply's size in force, and an error of 0 lets the device
        // answer.
        uint32_t claimed, error;
        bool mounted;
        int result;
        // For a response this is the reply's size less its completion code, so {0xC3, 7} gives 1.
        // For a failure it stays 0xEEEE, which shows that the caller's length was not touched.
        uint32_t length;
    } const cases[] = {
        {"a response", {0x01, 0x20, 0, 0x06, 0, nullptr, 0}, 400, {0xC1}, 0, 0, true, 0, 0},
        {"a completion code is still a response",
         {0x01, 0x20, 0, 0x06, 0, nullptr, 0},
         400,
         {0xC3, 7},
         0,
         0,
         true,
         0,
         1},
        {"no device", {0x01, 0x20, 0, 0x06, 0, nullptr, 0}, 400, {0}, 0, 0, false, 1, 0xEEEE},
        {"a failing device",
         {0x01, 0x20, 0, 0x06, 0, nullptr, 0},
         400,
         {0},
         0,
         os::kErrorSemTimeout,
         true,
         1,
         0xEEEE},
        {"a device that answers nothing",
         {0x01, 0x20, 0, 0x06, 0, nullptr, 0},
         400,
         {},
         0,
         0,
         true,
         1,
         0xEEEE},
        {"a device that claims more than it was given",
         {0x01, 0x20, 0, 0x06, 0, nullptr, 0},
         400,
         {0},
         5000,
         0,
         true,
         1,
         0xEEEE},
        {"a negative length", {0x01, 0x20, 0, 0x06, 0, data, -2}, 400, {0}, 0, 0, true, 1, 0xEEEE},
        {"a length without data", {0x01, 0x20, 0, 0x06, 0, nullptr, 2}, 400, {0}, 0, 0, true, 1, 0xEEEE},
        {"a negative time-out", {0x01, 0x20, 0, 0x06, 0, nullptr, 0}, -1, {0}, 0, 0, true, 1, 0xEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mounting null takes the device away for that row, and the next row's mount brings it
        // back. All rows share one device, so its reply, claimed count and error are set anew each
        // time.
        os::MountDevice(os::kImbDeviceName, c.mounted ? device : nullptr);
        device->reply = c.reply;
        device->claimed = c.claimed;
        device->error = c.error;
        const Call call = Send(imbapi.Send(), c.block, c.timeout);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.length, c.length);
        // This is the first guard byte, directly behind the response room.
        EXPECT_EQ(call.area[os::kImbpResponseRoom], 0xEE) << "nothing past the caller's area";
    }
    // The outputs are null as well, so the refusal has to come before anything is written through
    // them.
    EXPECT_EQ(imbapi.Send()(nullptr, 400, nullptr, nullptr, nullptr), os::kImbpFailure);
}

TEST(ImbapiStandIn, HasNoDeviceUnlessTheLibraryLoadedIt) {
    auto device = std::make_shared<ScriptedImb>();
    device->reply = {0x00};
    os::MountDevice(os::kImbDeviceName, device);
    // Opened behind the loader's back, the module was handed no device I/O.
    void* module = dlopen(tervox::test::BinaryPath("imbapi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto send =
        reinterpret_cast<os::SendTimedImbpRequestFunction>(dlsym(module, os::kSendTimedImbpRequestSymbol));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(Send(send, {0x01, 0x20, 0, 0x06, 0, nullptr, 0}).result, os::kImbpFailure);
    // The failure arises before any request reaches the device, although one is mounted and ready
    // to answer.
    EXPECT_TRUE(device->inputs.empty());
    {
        tervox::test::ImbapiModule imbapi;  // the same module, now loaded by name
        // The loader hands back the module already in memory, so the function has the same address
        // as before. The opposite result below therefore comes from state inside the module and
        // not from another copy of the code.
        EXPECT_EQ(imbapi.Send(), send);
        EXPECT_EQ(Send(send, {0x01, 0x20, 0, 0x06, 0, nullptr, 0}).result, os::kImbpSuccess);
    }
    // The handle from dlopen is held until here, so the send pointer stays valid through the block
    // above.
    dlclose(module);
}

}  // namespace
