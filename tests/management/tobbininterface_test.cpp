// The management processor's commands over a scripted channel: the packets each sends and what each
// makes of the replies.
#include "management/tobbininterface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/settings.h"
#include "fakechannel.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/sim/hardware.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

using tervox::test::FakeChannel;
using tervox::test::LogCapture;
using tervox::test::Packet;
using tervox::test::PacketU16;
using tervox::test::PacketU32;
using tervox::test::PutU16;
using tervox::test::PutU32;
using tervox::test::ReplyTo;

// One value to place in a reply, at a byte offset from the packet's start. A width other than the
// three listed writes nothing.
struct Field {
    size_t offset;
    size_t width;  // 1, 2 or 4
    uint32_t value;
};

// A reply of the command's size to the request with the fields set.
Packet Answer(const Packet& request, size_t bytes, const std::vector<Field>& fields) {
    // Fields are written in list order, so a later one wins where two overlap. For example, {25,
    // 1, 0xAB} puts AB in the first data byte of an I2C reply.
    Packet reply = ReplyTo(request, bytes);
    for (const Field& field : fields) {
        // The checked access throws if a test names a byte outside the reply's size.
        if (field.width == 1) reply.at(field.offset) = static_cast<uint8_t>(field.value);
        if (field.width == 2) PutU16(reply, field.offset, static_cast<uint16_t>(field.value));
        if (field.width == 4) PutU32(reply, field.offset, field.value);
    }
    return reply;
}

// The processor's status: firmware word, hardware version, application, TKV class, flag 70.
struct Firmware {
    // The high byte is the major version and the low byte the minor, so 0x0132 is 1.50 in decimal.
    // Tests fill this struct by position, and members left out keep these defaults: {0x011D, 2}
    // still has application 4.
    uint16_t word = 0x0132;
    uint32_t hardware = 3;
    uint8_t application = 4;
    uint8_t tkv_class = 2;
    uint8_t flag70 = 1;
    // Goes into the error field at byte 8 of the status reply; anything but 0 makes the command
    // fail even though the other fields are filled in.
    uint32_t error = 0;
};

// The packet's order differs from the struct's: the application byte comes last, at 71, after the
// TKV class at 68 and the flag at 70. The hardware version sits at byte 30, not on a 4-byte
// boundary.
Packet StatusAnswer(const Packet& request, const Firmware& firmware) {
    return Answer(request, 100,
                  {{8, 4, firmware.error},
                   {16, 2, firmware.word},
                   {30, 4, firmware.hardware},
                   {68, 1, firmware.tkv_class},
                   {70, 1, firmware.flag70},
                   {71, 1, firmware.application}});
}

// Answers the status command as the firmware, every other command with `other`.
void ServeFirmware(FakeChannel& fake, const Firmware& firmware,
                   std::function<Packet(const Packet&)> other = nullptr) {
    // Both arguments are captured by value because tests pass temporaries, while the responder is
    // called long after this function has returned.
    fake.responder = [firmware, other](const Packet& request) {
        if (PacketU16(request, 4) == kPktlStatusCommand)
            return std::vector<Packet>{StatusAnswer(request, firmware)};
        // Without a handler, other commands get a plain 12-byte reply to their request.
        return std::vector<Packet>{other ? other(request) : ReplyTo(request, 12)};
    };
}

// Reads a fixed-width text field up to its first zero byte. A field filled to its full width has
// none, and then all of it is returned. The packet must reach offset + width.
std::string Text(const Packet& packet, size_t offset, size_t width) {
    std::string text(packet.begin() + offset, packet.begin() + offset + width);
    return text.substr(0, text.find('\0'));
}

TEST(TobbinCommands, TheStatusCommandGivesTheVersions) {
    FakeChannel fake;
    ServeFirmware(fake, Firmware{0x021C, 4, 3, 7, 1, 0});
    // Made with 0, the object sends nothing by itself, which is why the packet count below covers
    // just the calls of this test.
    TobbinInterface tobbin(0);
    uint32_t major = 0, minor = 0, hardware = 0, word = 0;
    uint8_t application = 0, tkv = 0;
    // The word 0x021C splits into major 2 and minor 0x1C, and is also handed back whole.
    tobbin.getWREM_Version(major, minor, application, tkv, hardware, word);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 0x1Cu);
    EXPECT_EQ(application, 3);
    EXPECT_EQ(tkv, 7);
    EXPECT_EQ(hardware, 4u);
    EXPECT_EQ(word, 0x021Cu);
    // These getters answer from what the version call stored. They send no packet, as the count of
    // two below shows: one for the version call and one for the flag.
    EXPECT_EQ(tobbin.GetFirmwareMajor(), 2u);
    EXPECT_EQ(tobbin.GetFirmwareMinor(), 0x1Cu);
    EXPECT_EQ(tobbin.GetHardwareVersion(), 4u);
    EXPECT_TRUE(tobbin.GetStatusFlag70());
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.sent[0].size(), 8u);
    EXPECT_EQ(PacketU16(fake.sent[1], 2), 0) << "the flag query sends sequence 0";
}

TEST(TobbinCommands, AFailedStatusCommandThrowsAndThePredicatesSayNo) {
    struct Case {
        const char* name;
        bool channel_fails;
        const char* text;
    } const cases[] = {
        {"no exchange", true, "TobbinInterface::getWREM_Version - PKTLF transaction failed status"},
        {"error in the reply", false,
         "TobbinInterface::getWREM_Version - Error code received in return packet"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        // Hardware 4, application 4 and firmware 2.00 would satisfy every predicate asked below,
        // and the flag is set too. The answers of false therefore come from error 5 alone.
        Firmware firmware{0x0200, 4, 4, 0, 1, 5};
        ServeFirmware(fake, firmware);
        // A long queue of failures keeps the exchange failing for the later calls too, and not
        // just for the first.
        if (c.channel_fails) fake.initialize_statuses = std::deque<uint32_t>(60, os::kMrvciNoDevice);
        TobbinInterface tobbin(0);
        // The 9s show whether a failed call wrote to its outputs; the major version is checked to
        // be untouched.
        uint32_t major = 9, minor = 9, hardware = 9, word = 9;
        uint8_t application = 9, tkv = 9;
        try {
            tobbin.getWREM_Version(major, minor, application, tkv, hardware, word);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
        EXPECT_EQ(major, 9u) << c.name;
        // Capture starts after the call that throws, so the logged line comes from the predicates,
        // which catch the exception and answer false.
        LogCapture log;
        EXPECT_FALSE(tobbin.UseIoBitsCommand()) << c.name;
        EXPECT_FALSE(tobbin.IsHardware4Application4()) << c.name;
        EXPECT_FALSE(tobbin.IsFirmwareLevel11A()) << c.name;
        EXPECT_TRUE(log.Has("In catch block")) << c.name;
        EXPECT_FALSE(tobbin.GetStatusFlag70()) << c.name;
        // The reply with the error did carry hardware 4, but a failed status command stores
        // nothing, so the version stays 0.
        EXPECT_EQ(tobbin.GetHardwareVersion(), 0u) << c.name;
    }
}

TEST(TobbinCommands, VersionPredicates) {
    struct Case {
        const char* name;
        Firmware firmware;
        // The columns do not simply build on each other. Hardware 5 with application 5 at 2.00
        // passes the major-2 check but not the plain hardware 4, application 4 check, and fails
        // both level checks. Hardware 4 with application 3 at 1.27 reaches level 11A but not 11C.
        bool io_bits, hw4_app4, hw4_app4_major2, level11a, level11c;
    } const cases[] = {
        {"hardware 2, firmware 1.29", {0x011D, 2, 4}, false, false, false, false, false},
        {"hardware 2, firmware 1.30", {0x011E, 2, 4}, true, false, false, false, false},
        {"hardware 2, firmware 2.00", {0x0200, 2, 4}, true, false, false, false, false},
        {"hardware 3, firmware 1.00", {0x0100, 3, 4}, true, false, false, false, false},
        {"hardware 3, firmware 1.26", {0x011A, 3, 0}, true, false, false, true, false},
        {"hardware 3, firmware 1.28", {0x011C, 3, 0}, true, false, false, true, true},
        {"hardware 4, application 4, firmware 1.00", {0x0100, 4, 4}, true, true, false, true, true},
        {"hardware 4, application 4, firmware 2.00", {0x0200, 4, 4}, true, true, true, true, true},
        {"hardware 5, application 5, firmware 2.00", {0x0200, 5, 5}, true, false, true, false, false},
        {"hardware 4, application 3, firmware 1.27", {0x011B, 4, 3}, true, false, false, true, false},
        {"hardware 1", {0x0300, 1, 4}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        ServeFirmware(fake, c.firmware);
        TobbinInterface tobbin(0);
        EXPECT_EQ(tobbin.UseIoBitsCommand(), c.io_bits) << c.name;
        EXPECT_EQ(tobbin.IsHardware4Application4(), c.hw4_app4) << c.name;
        EXPECT_EQ(tobbin.IsHardware4Application4Major2(), c.hw4_app4_major2) << c.name;
        EXPECT_EQ(tobbin.IsFirmwareLevel11A(), c.level11a) << c.name;
        EXPECT_EQ(tobbin.IsFirmwareLevel11C(), c.level11c) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

// The port the I/O-bit accessors fall back to: a simulated machine behind the kernel access driver.
std::shared_ptr<os::sim::MachineHardware> MountPorts() {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    // Port 0xE013 is base 0xE000 plus register 0x13, the pair the test reads. Its value 5A differs
    // from the C3 of the scripted processor, so the value alone tells which road a read took.
    machine->SetPort(0xE013, 1, 0x5A);
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(machine));
    return machine;
}

TEST(TobbinCommands, TheDefaultObjectChoosesTheIoBitRoadOnce) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Firmware firmware;
        // When false, no exchange succeeds. That row has firmware that would otherwise choose the
        // processor, so the missing channel is what sends it to the port.
        bool channel;
        bool through_processor;
    } const cases[] = {
        {"hardware 2, firmware 1.29", {0x011D, 2}, true, false},
        {"hardware 2, firmware 1.30", {0x011E, 2}, true, true},
        {"hardware 3", {0x0100, 3}, true, true},
        {"no channel", {0x0100, 3}, false, false},
    };
    auto machine = MountPorts();
    for (const Case& c : cases) {
        FakeChannel fake;
        ServeFirmware(fake, c.firmware, [](const Packet& request) {
            return Answer(request, 28, {{27, 1, 0xC3}});
        });
        if (!c.channel) fake.initialize_statuses = std::deque<uint32_t>(60, os::kMrvciNoDevice);
        // The default constructor asks for the status itself and settles the road from it. The
        // version getters are therefore filled before any other call, or 0 when there was no
        // channel.
        TobbinInterface tobbin;
        EXPECT_EQ(tobbin.GetHardwareVersion(), c.channel ? c.firmware.hardware : 0u) << c.name;
        EXPECT_EQ(tobbin.GetFirmwareMinor(), c.channel ? (c.firmware.word & 0xFFu) : 0u) << c.name;
        // Drops the constructor's own status exchange, so that the packets counted below belong to
        // the read alone.
        fake.sent.clear();
        EXPECT_EQ(tobbin.IoBitsRead2(0x13, 0xE000), c.through_processor ? 0xC3 : 0x5A) << c.name;
        if (c.through_processor) {
            ASSERT_EQ(fake.sent.size(), 1u) << c.name;
            EXPECT_EQ(PacketU32(fake.sent[0], 8), 2u) << c.name;
            EXPECT_EQ(PacketU32(fake.sent[0], 12), 3u) << "register 13h is index 3";
        } else {
            // The port road sends nothing at all, not even a new status query, so the choice is
            // not made again for each access.
            EXPECT_TRUE(fake.sent.empty()) << c.name;
        }
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinCommands, IoBitAccessorsSendTheirOperations) {
    FakeChannel fake;
    // The default firmware, hardware 3 at 1.50, makes the default object go through the processor,
    // where the operations can be seen.
    ServeFirmware(fake, Firmware{}, [](const Packet& request) {
        return Answer(request, 28, {{27, 1, 0x77}});
    });
    TobbinInterface tobbin;
    struct Case {
        const char* name;
        std::function<void(TobbinInterface&)> call;
        // Operations 2, 4 and 10 send just the low four bits of the register, so 0x25 becomes 5
        // and 0x1F becomes 0x0F. Operations 1, 3 and 5 send it whole. The base address is not part
        // of the index in either case.
        uint32_t operation, index;
        uint8_t value;
    } const cases[] = {
        {"read 1", [](TobbinInterface& t) { EXPECT_EQ(t.IoBitsRead1(0x41), 0x77); }, 1, 0x41, 0},
        {"read 2", [](TobbinInterface& t) { t.IoBitsRead2(0x25, 0xE000); }, 2, 5, 0},
        {"read 3", [](TobbinInterface& t) { t.IoBitsRead3(0x25, 0xE000); }, 3, 0x25, 0},
        {"read 10", [](TobbinInterface& t) { t.IoBitsRead10(0x1F, 0xE000); }, 10, 0x0F, 0},
        {"write 4", [](TobbinInterface& t) { t.IoBitsWrite4(0x12, 0xE000, 0x81); }, 4, 2, 0x81},
        {"write 5", [](TobbinInterface& t) { t.IoBitsWrite5(0x12, 0xE000, 0x82); }, 5, 0x12, 0x82},
    };
    for (const Case& c : cases) {
        // On the first round this also removes the status query of the constructor.
        fake.sent.clear();
        c.call(tobbin);
        ASSERT_EQ(fake.sent.size(), 1u) << c.name;
        const Packet& request = fake.sent[0];
        EXPECT_EQ(request.size(), 28u) << c.name;
        EXPECT_EQ(PacketU16(request, 2), 0) << c.name;
        EXPECT_EQ(PacketU16(request, 4), 0x88) << c.name;
        EXPECT_EQ(PacketU32(request, 8), c.operation) << c.name;
        EXPECT_EQ(PacketU32(request, 12), c.index) << c.name;
        // The value travels in the last byte of the 28, the same place where a read's reply
        // returns it; reads send 0 there.
        EXPECT_EQ(request[27], c.value) << c.name;
    }
}

TEST(TobbinCommands, IoBitFailuresThrowTheirTexts) {
    struct Case {
        const char* name;
        // Stands at byte 20 of the reply, apart from the general error field at byte 8 that other
        // commands use.
        uint32_t status;  // in the reply
        bool channel_fails;
        const char* message;
    } const cases[] = {
        {"bad operation", 1, false, "IO bits access : bad operation code"},
        {"bad index", 2, false, "IO bits access : bad index"},
        {"failed", 3, false, "IO bits access : failed operation. Try again"},
        {"other", 9, false, "IO bits access : unknown error"},
        {"no exchange", 0, true, "PKTL Packet Send Failed Status"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.responder = [&c](const Packet& request) {
            return std::vector<Packet>{Answer(request, 28, {{20, 4, c.status}})};
        };
        // One failure for the read and one for the write. The object is made with 0 and sends no
        // status query, which would otherwise use up the first of them.
        if (c.channel_fails) fake.send_statuses = {20, 20};
        TobbinInterface tobbin(0);
        // The read goes first and then the write, since both must turn a status into the same
        // text.
        for (int write = 0; write < 2; ++write) {
            try {
                if (write) {
                    tobbin.WriteIOBitsAccessByte(4, 1, 2);
                } else {
                    tobbin.ReadIOBitsAccessByte(2, 1);
                }
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const JuxError& e) {
                EXPECT_EQ(e.Message(), c.message) << c.name;
                // The message and the text are the same here and the seed is empty, so a caller
                // can show either one.
                EXPECT_EQ(e.Text(), c.message) << c.name;
                EXPECT_EQ(e.Seed(), "") << c.name;
            }
        }
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinCommands, I2cRequestsCarryTheTokenAndTheAddressing) {
    FakeChannel fake;
    uint8_t count = 1;
    uint32_t error = 0;
    // The responder captures count and error by reference, so changing them further down changes
    // the later replies without a new responder.
    fake.responder = [&](const Packet& request) {
        return std::vector<Packet>{Answer(request, 57, {{8, 4, error}, {24, 1, count}, {25, 1, 0xAB}})};
    };
    TobbinInterface tobbin(0);
    // The probe succeeds on the absence of an error alone. It asks for no bytes, and the count of
    // 1 in this reply does not matter to it.
    EXPECT_TRUE(tobbin.isDsEepromInstall(3, 0xA2));
    uint8_t value = 0;
    // Mind the argument order: this call takes the address first and the engine second, while the
    // probe and the write-read take the engine first.
    EXPECT_TRUE(tobbin.ReadI2cByte(0xA4, 2, 0x10, value));
    EXPECT_EQ(value, 0xAB);
    EXPECT_TRUE(tobbin.I2cWriteRead(5, 0xB0, {1, 2, 3}, value));
    struct Sent {
        const char* name;
        uint16_t address;
        uint8_t engine, write_count, read_count;
        std::vector<uint8_t> data;
        // Set for the write-read only. The other two requests are not checked for their sequence
        // number.
        bool zero_sequence;
    } const expected[] = {
        {"probe", 0xA2, 3, 0, 0, {}, false},
        {"byte read", 0xA4, 2, 1, 1, {0x10}, false},
        {"write-read", 0xB0, 5, 3, 1, {1, 2, 3}, true},
    };
    ASSERT_EQ(fake.sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Packet& request = fake.sent[i];
        const Sent& e = expected[i];
        EXPECT_EQ(request.size(), 57u) << e.name;
        EXPECT_EQ(PacketU16(request, 0), 57) << e.name;
        EXPECT_EQ(PacketU16(request, 4), 0x72) << e.name;
        if (e.zero_sequence) {
            EXPECT_EQ(PacketU16(request, 2), 0) << e.name;
        }
        EXPECT_EQ(Text(request, 12, 8), settings::I2cGuardToken()) << e.name;
        EXPECT_EQ(PacketU16(request, 20), e.address) << e.name;
        EXPECT_EQ(request[22], e.engine) << e.name;
        EXPECT_EQ(request[23], e.write_count) << e.name;
        EXPECT_EQ(request[24], e.read_count) << e.name;
        // The bytes to write start at byte 25, the same place where a reply carries the bytes
        // read.
        EXPECT_EQ(Packet(request.begin() + 25, request.begin() + 25 + e.data.size()), e.data) << e.name;
    }

    // Replies that do not say one byte was read, or report an error.
    count = 2;
    value = 0x11;
    EXPECT_FALSE(tobbin.ReadI2cByte(0xA4, 2, 0x10, value));
    EXPECT_FALSE(tobbin.I2cWriteRead(5, 0xB0, {1}, value));
    EXPECT_EQ(value, 0x11);
    // With the count right again, the error alone has to make these calls fail.
    count = 1;
    error = 105;
    EXPECT_FALSE(tobbin.isDsEepromInstall(3, 0xA2));
    EXPECT_FALSE(tobbin.ReadI2cByte(0xA4, 2, 0x10, value));
    // This call has no separate result for failure: it returns 0, which a caller cannot tell from
    // a zero byte that was really read.
    EXPECT_EQ(tobbin.ReadI2cE1E1(1, 0xC0), 0);
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinCommands, I2cWriteReadTakesAtMostOnePacketOfData) {
    FakeChannel fake;
    fake.responder = [](const Packet& request) {
        return std::vector<Packet>{Answer(request, 57, {{24, 1, 1}, {25, 1, 0x42}})};
    };
    TobbinInterface tobbin(0);
    uint8_t value = 0;
    // The 57-byte packet has 25 bytes before its data, which leaves room for 32. A list of 33 is
    // refused before anything is sent, not cut short.
    EXPECT_TRUE(tobbin.I2cWriteRead(1, 0xA0, std::vector<uint8_t>(32, 7), value));
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(fake.sent.back()[23], 32);
    fake.sent.clear();
    EXPECT_FALSE(tobbin.I2cWriteRead(1, 0xA0, std::vector<uint8_t>(33, 7), value));
    EXPECT_TRUE(fake.sent.empty());
}

TEST(TobbinCommands, FixedI2cSequences) {
    FakeChannel fake;
    // One reply fits all the sequences, since the sending calls ask for one byte back as well,
    // even though they return no value to the test.
    fake.responder = [](const Packet& request) {
        return std::vector<Packet>{Answer(request, 57, {{24, 1, 1}, {25, 1, 0x3C}})};
    };
    TobbinInterface tobbin(0);
    struct Case {
        const char* name;
        std::function<void()> call;
        // The length of this list is also the expected write count.
        std::vector<uint8_t> written;
    } const cases[] = {
        {"B4", [&] { tobbin.SendI2cB4(2, 0x50); }, {0xB4}},
        {"A5 CC", [&] { tobbin.SendI2cA5CC(2, 0x50); }, {0xA5, 0xCC}},
        {"A5 F0", [&] { tobbin.SendI2cA5F0(2, 0x50); }, {0xA5, 0xF0}},
        {"A5 value", [&] { tobbin.SendI2cA5Value(2, 0x50, 0x19); }, {0xA5, 0x19}},
        {"96", [&] { tobbin.SendI2c96(2, 0x50); }, {0x96}},
        {"E1 E1", [&] { EXPECT_EQ(tobbin.ReadI2cE1E1(2, 0x50), 0x3C); }, {0xE1, 0xE1}},
    };
    for (const Case& c : cases) {
        fake.sent.clear();
        c.call();
        ASSERT_EQ(fake.sent.size(), 1u) << c.name;
        const Packet& request = fake.sent[0];
        EXPECT_EQ(request[22], 2) << c.name;
        EXPECT_EQ(PacketU16(request, 20), 0x50) << c.name;
        EXPECT_EQ(request[23], c.written.size()) << c.name;
        EXPECT_EQ(request[24], 1) << c.name;
        EXPECT_EQ(Packet(request.begin() + 25, request.begin() + 25 + c.written.size()), c.written) << c.name;
    }
}

TEST(TobbinCommands, EepromReadAndWrite) {
    FakeChannel fake;
    uint32_t error = 0;
    fake.responder = [&](const Packet& request) {
        Packet reply = Answer(request, 140, {{8, 4, error}});
        // The XOR gives each of the 128 bytes its own value, so a shifted or repeated copy would
        // show: the first is 0x55 and the last 0x2A.
        for (size_t i = 0; i < 128; ++i) reply[12 + i] = static_cast<uint8_t>(i ^ 0x55);
        return std::vector<Packet>{reply};
    };
    TobbinInterface tobbin(0);
    std::vector<uint8_t> bytes = {9};
    EXPECT_TRUE(tobbin.ReadWremEeprom(bytes));
    // The 128 bytes read are added after the one already in the list, so a caller who wants the
    // contents alone must start with an empty list.
    ASSERT_EQ(bytes.size(), 129u);
    EXPECT_EQ(bytes[1], 0x55);
    EXPECT_EQ(bytes[128], 127 ^ 0x55);
    ASSERT_EQ(fake.sent.size(), 1u);
    // The request has 20 bytes before its data and room for 128, and has this full size for a read
    // too. Byte 16 holds the operation, 1 to read and 2 to write.
    EXPECT_EQ(fake.sent[0].size(), 148u);
    EXPECT_EQ(Text(fake.sent[0], 8, 8), settings::EepromGuardToken());
    EXPECT_EQ(PacketU32(fake.sent[0], 16), 1u);

    std::vector<uint8_t> image(200);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    // A longer image is accepted, but just its first 128 bytes are sent.
    EXPECT_TRUE(tobbin.WriteWremEeprom(image));
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(PacketU32(fake.sent[1], 16), 2u);
    EXPECT_EQ(Packet(fake.sent[1].begin() + 20, fake.sent[1].end()),
              Packet(image.begin(), image.begin() + 128));

    // A list under 128 bytes throws, unlike an error from the processor, which gives false.
    EXPECT_THROW(tobbin.WriteWremEeprom(std::vector<uint8_t>(100)), std::out_of_range);
    EXPECT_EQ(fake.sent.size(), 2u) << "nothing sent for a short list";
    error = 1;
    bytes.clear();
    EXPECT_FALSE(tobbin.ReadWremEeprom(bytes));
    // A failed read adds nothing to the list.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(tobbin.WriteWremEeprom(image));
}

TEST(TobbinCommands, UserResetCommandLineAndLogin) {
    FakeChannel fake;
    uint32_t error = 0;
    // Login gets a reply of its own size, 24 bytes, while the other two commands get 12. The error
    // is at byte 8 in both, so one variable can fail all three.
    fake.responder = [&](const Packet& request) {
        if (PacketU16(request, 4) == kPktlLoginCommand)
            return std::vector<Packet>{Answer(request, 24, {{8, 4, error}, {12, 4, 0x77}})};
        return std::vector<Packet>{Answer(request, 12, {{8, 4, error}})};
    };
    LogCapture log;
    TobbinInterface tobbin(0);
    EXPECT_TRUE(tobbin.ResetFactoryDefaultsUsers());
    EXPECT_TRUE(tobbin.SetCLI_Configuration(1, 2, 3, 4));
    // 24 characters is a length that still passes; below, a name of 30 and a password of 25 are
    // refused.
    const std::string name(24, 'n');
    EXPECT_TRUE(tobbin.LoginLogoutWithPassword(1, name, "s3cret-pass"));
    ASSERT_EQ(fake.sent.size(), 3u);
    const Packet& reset = fake.sent[0];
    EXPECT_EQ(reset.size(), 16u);
    EXPECT_EQ(PacketU16(reset, 4), 0x17);
    EXPECT_EQ(Text(reset, 8, 8), settings::UsersResetGuardToken());
    const Packet& cli = fake.sent[1];
    EXPECT_EQ(cli.size(), 20u);
    EXPECT_EQ(Packet(cli.begin() + 8, cli.begin() + 12), (Packet{1, 2, 3, 4}));
    const Packet& login = fake.sent[2];
    // The request is 12 bytes of header and operation followed by two text fields of 128, the name
    // at byte 12 and the password at byte 140.
    EXPECT_EQ(login.size(), 268u);
    EXPECT_EQ(PacketU32(login, 8), 1u);
    EXPECT_EQ(Text(login, 12, 128), name);
    EXPECT_EQ(Text(login, 140, 128), "s3cret-pass");

    // A longer credential is refused, not cut into another one.
    EXPECT_FALSE(tobbin.LoginLogoutWithPassword(1, std::string(30, 'n'), "x"));
    EXPECT_FALSE(tobbin.LoginLogoutWithPassword(1, "n", std::string(25, 'p')));
    // The refusals come before any exchange: the count is still the three packets from above.
    EXPECT_EQ(fake.sent.size(), 3u);

    error = 3;
    EXPECT_FALSE(tobbin.ResetFactoryDefaultsUsers());
    EXPECT_FALSE(tobbin.SetCLI_Configuration(1, 2, 3, 4));
    EXPECT_FALSE(tobbin.LoginLogoutWithPassword(0, "n", "p"));
    EXPECT_TRUE(fake.Balanced());
    // The capture began before the object was made, so it covers the login that sent this password
    // as well as the failures after it.
    EXPECT_FALSE(log.Has("s3cret-pass"));
}

TEST(TobbinCommands, LoopbackTest) {
    struct Case {
        const char* name;
        uint32_t hardware;
        uint32_t error, running, sent, received, bad;
        // Lost or bad packets throw on hardware 3 and 4 when the reply says the test is running.
        // Ten sent and nine received passes on hardware 2, or when running is 0, and the caller
        // gets the reply to judge. An error code throws before the counts matter.
        const char* thrown;  // null: the reply comes back
    } const cases[] = {
        {"all came back", 3, 0, 1, 10, 10, 0, nullptr},
        {"one lost, hardware 3", 3, 0, 1, 10, 9, 0, "Bad or discarded packets found"},
        {"one bad, hardware 4", 4, 0, 1, 10, 10, 1, "Bad or discarded packets found"},
        {"one lost, hardware 2", 2, 0, 1, 10, 9, 0, nullptr},
        {"one lost, not running", 3, 0, 0, 10, 9, 0, nullptr},
        {"bad magic", 3, 1, 0, 0, 0, 0, "Wrem Bad magic in Loopback test request"},
        {"bad mode", 3, 2, 0, 0, 0, 0, "Wrem Bad loopback mode in Loopback test request"},
        {"running already", 3, 0xFFFFFFFF, 0, 0, 0, 0, "Wrem Loopback test already running"},
        {"other error", 3, 7, 0, 0, 0, 0, "Unknown Wrem error"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        Firmware firmware;
        firmware.hardware = c.hardware;
        ServeFirmware(fake, firmware, [&c](const Packet& request) {
            // The reply holds the error at byte 8, then the running flag, the packets sent, those
            // received and the bad ones, four bytes apart.
            return Answer(
                request, 32,
                {{8, 4, c.error}, {12, 4, c.running}, {16, 4, c.sent}, {20, 4, c.received}, {24, 4, c.bad}});
        });
        TobbinInterface tobbin(0);
        // An object made with 0 has not asked for the status yet, and without the version the
        // cases for hardware 3 and 4 would not check their counts.
        tobbin.UseIoBitsCommand();  // learns the hardware version
        try {
            const PktlLoopbackReply reply = tobbin.TestNetworkLoopback(2, 10);
            // Reached just when nothing was thrown, so a case that names a text fails here. The
            // handler below checks the opposite.
            EXPECT_EQ(c.thrown, nullptr) << c.name;
            EXPECT_EQ(reply.U32(20), c.received) << c.name;
        } catch (const JuxError& e) {
            ASSERT_NE(c.thrown, nullptr) << c.name << ": " << e.Message();
            EXPECT_EQ(e.Message(), c.thrown) << c.name;
        }
        // The status query went out first, so the loopback request is the last packet, whether the
        // call returned or threw.
        const Packet& request = fake.sent.back();
        EXPECT_EQ(request.size(), 24u) << c.name;
        EXPECT_EQ(PacketU16(request, 2), 0) << c.name;
        // The loopback request carries the same token as the I2C commands, here at byte 8,
        // followed by the mode at 16 and the packet count at 20.
        EXPECT_EQ(Text(request, 8, 8), settings::I2cGuardToken()) << c.name;
        EXPECT_EQ(PacketU32(request, 16), 2u) << c.name;
        EXPECT_EQ(PacketU32(request, 20), 10u) << c.name;
    }
}

TEST(TobbinCommands, TokensAreNeverLogged) {
    FakeChannel fake;
    // Three failures cover the first round of the three commands below. The second round is sent
    // without them, so the log is checked after both failing and passing sends.
    fake.send_statuses = std::deque<uint32_t>(3, 20);  // the first commands fail, and log
    LogCapture log;
    TobbinInterface tobbin(0);
    uint8_t value = 0;
    // The results are ignored here and below, since the test is about what reaches the log.
    tobbin.ReadI2cByte(0xA0, 1, 0, value);
    std::vector<uint8_t> bytes;
    tobbin.ReadWremEeprom(bytes);
    tobbin.ResetFactoryDefaultsUsers();
    tobbin.ReadI2cByte(0xA0, 1, 0, value);
    tobbin.ReadWremEeprom(bytes);
    tobbin.ResetFactoryDefaultsUsers();
    // Proves that the failures were logged; with an empty log the search for the tokens would pass
    // without testing anything.
    EXPECT_FALSE(log.lines.empty());
    for (const std::string& token :
         {settings::I2cGuardToken(), settings::EepromGuardToken(), settings::UsersResetGuardToken()})
        EXPECT_FALSE(log.Has(token)) << log.lines;
}

}  // namespace
