// TobbinController's main channel: the I2C, power microcontroller, EEPROM and raw-packet operations
// on the simulated processor (engines, bus selection, what the devices keep), and the exchange's
// schedules over the scripted channel library (resends, receive retries, re-creation, sequence
// checks, the channel's creation and the processor's restart).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "controllertesting.h"
#include "fakechannel.h"
#include "management/pktlpackets.h"
#include "management/tobbincontroller.h"
#include "os/sim/managementprocessor.h"
#include "support/freshprocess.h"

namespace {

// The channel library is loaded once per process, the scripted one or the stand-in, whichever a test
// loads first: a test on the stand-in's simulated processor runs in a process of its own.

using tervox::test::FakeChannel;
using tervox::test::I2cReply;
using tervox::test::Packet;
using tervox::test::PacketU16;
using tervox::test::ProcessorMachine;
using tervox::test::PutU32;
using tervox::test::Repeat;
using tervox::test::ReplyTo;
using tervox::test::ScanChainConfiguration;
using tervox::test::Thrown;
using Bytes = std::vector<uint8_t>;

// Fills a buffer with first, first + 1 and so on, wrapping past FFh, so that a byte read back
// tells which address it came from: Counting(4, 0x50) is 50h 51h 52h 53h. With 256 bytes from 0,
// each address holds its own number.
Bytes Counting(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(TobbinControllerOnTheProcessor, ByteOperationsAddressTheEngineOfTheirBus) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    // The same device address answers on all five buses but with different contents, so a value
    // names the bus that was really reached: register 1 holds 51h on bus 5 and 71h on bus 7. With
    // equal contents the value could not show a wrong selection.
    for (uint8_t bus : {2, 4, 5, 6, 7})
        machine.Processor().AddI2cDevice(bus, 0xA0, Counting(4, bus * 0x10), 1);
    TobbinController controller(ScanChainConfiguration());
    // Buses 4, 5 and 6 share engine 0 and differ in the port value (F1h, F2h, F3h); buses 7 and 2
    // have the engine of their own number and leave the port at F0h. Engine and port have to
    // change together, since the two of them pick the bus.
    struct Case {
        uint8_t bus, engine, value;
        uint32_t port;  // the multiplexer port after the selection
    } const cases[] = {
        {5, 0, 0x51, 0xF2}, {7, 7, 0x71, 0xF0}, {4, 0, 0x41, 0xF1}, {6, 0, 0x61, 0xF3}, {2, 2, 0x21, 0xF0}};
    for (const Case& c : cases) {
        EXPECT_EQ(controller.ReadRegisterByte(c.bus, 0xA0, 1), c.value) << int(c.bus);
        const Bytes request = machine.I2cRequests().back();
        EXPECT_EQ(request[pktl_i2c::kEngine], c.engine) << int(c.bus);
        EXPECT_EQ(request[pktl_i2c::kWriteCount], 1);
        EXPECT_EQ(request[pktl_i2c::kReadCount], 1);
        EXPECT_EQ(machine.hardware->PortWrites().back().value, c.port) << int(c.bus);
    }
    EXPECT_EQ(controller.ReadByte(5, 0xA0, 2), 0x52);
    // Offset 9 lies past the four bytes given to this device and the answer is still true:
    // presence does not depend on the offset being one the device was given.
    EXPECT_TRUE(controller.IsDevicePresent(7, 0xA0, 9));
    EXPECT_FALSE(controller.isEepromInstall(7, 0xA2)) << "a device error answers false";
    EXPECT_TRUE(machine.channel->Balanced());
}

// A register write is three transactions on one channel: the write itself, a poll with both counts
// zero that asks for the device's acknowledge, and a read of one byte to compare with the value
// written. Without the poll the read-back could reach a device still busy with its write.
TEST(TobbinControllerOnTheProcessor, WriteRegisterByteWritesPollsAndReadsBack) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    machine.Processor().AddI2cDevice(4, 0xA0, Bytes(8, 0), 1);
    TobbinController controller(ScanChainConfiguration());
    controller.WriteRegisterByte(4, 0xA0, 3, 0x5A);
    // The two writers take their arguments in different orders: WriteRegisterByte has the offset
    // before the value (3, then 5Ah), WriteByte the value before the offset (66h, then 5). Swapped
    // here, 05h would be meant for offset 66h, outside the eight bytes of this device.
    controller.WriteByte(4, 0xA0, 0x66, 5);
    EXPECT_EQ(machine.Processor().I2cMemory(4, 0xA0), (Bytes{0, 0, 0, 0x5A, 0, 0x66, 0, 0}));
    const auto requests = machine.I2cRequests();
    ASSERT_EQ(requests.size(), 6u);
    const uint8_t counts[][2] = {{2, 0}, {0, 0}, {1, 1}};
    // The six requests are two runs of three, and the first run is checked in detail. The write
    // sends offset and value, the poll has 0 and 0, and the read-back writes one offset byte to
    // get one byte.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i][pktl_i2c::kEngine], 0) << "bus 4 is engine 0 in every transaction";
        EXPECT_EQ(requests[i][pktl_i2c::kWriteCount], counts[i][0]) << i;
        EXPECT_EQ(requests[i][pktl_i2c::kReadCount], counts[i][1]) << i;
    }
    EXPECT_EQ(machine.Processor().ChannelsOpened(), 2) << "one channel per operation";
    EXPECT_TRUE(machine.channel->Balanced());
}

TEST(TobbinControllerOnTheProcessor, DeviceErrorsThrowTheirTexts) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    machine.Processor().AddI2cDevice(2, 0xA0, Bytes(4, 0), 1);
    // A write of 01h to register 00h sends 00h, 01h and leaves 01h in the multiplexer. The
    // read-back first sends its register byte 00h, which replaces the 01h, so 00h comes back and
    // the comparison fails.
    machine.Processor().AddI2cMux(3, 0xE0, {1});
    TobbinController controller(ScanChainConfiguration());
    using Domain = std::domain_error;
    // The one device on bus 2 is at A0h, so nothing acknowledges A6h.
    EXPECT_EQ(Thrown<Domain>([&] { controller.ReadRegisterByte(2, 0xA6, 0); }),
              "Unknown Error Returned from I2C PKTL Transaction")
        << "the main channel has no text for a missing acknowledge";
    // A multiplexer's control register keeps the last byte written: the read-back's register byte.
    EXPECT_EQ(Thrown<Domain>([&] { controller.WriteRegisterByte(3, 0xE0, 0x00, 0x01); }),
              "I2C write-byte failed");
    // From here the processor expects another word than the one in the requests, and the refusal
    // meets a device that is present at A0h.
    machine.Processor().SetGuards("OTHER", "", "", "");
    EXPECT_EQ(Thrown<Domain>([&] { controller.ReadRegisterByte(2, 0xA0, 0); }),
              "Bad Magic Signature in I2C PKTL Transaction");
    // The same refusal reaches the caller as another type: ReadRegisterByte throws
    // std::domain_error, WriteBlock throws JuxError. Code that calls both has to be ready for
    // both.
    EXPECT_EQ(Thrown<JuxError>([&] { controller.WriteBlock(2, 0xA0, 1, Bytes{1}.data()); }),
              "Bad Magic Signature in I2C PKTL Transaction");
    EXPECT_TRUE(machine.channel->Balanced());
}

// The processor checks its own word, not the library's setting: a site that sets another token than
// its firmware's is refused, as the real processor refuses it. Settings are read once per process.
TEST(TobbinControllerOnTheProcessor, ALibraryTokenOtherThanTheFirmwaresIsRefused) {
    TERVOX_RUN_IN_A_FRESH_PROCESS({{"TERVOX_I2C_GUARD_TOKEN", "SITEWRD"}});
    ProcessorMachine machine;
    machine.Processor().AddI2cDevice(2, 0xA0, Bytes(4, 0x11), 1);
    TobbinController controller(ScanChainConfiguration());
    EXPECT_EQ(Thrown<std::domain_error>([&] { controller.ReadRegisterByte(2, 0xA0, 0); }),
              "Bad Magic Signature in I2C PKTL Transaction");
    // Only the processor's side changes here; the library goes on sending SITEWRD. The same
    // controller and the same read now succeed, so what counts is that the two words agree.
    machine.Processor().SetGuards("SITEWRD", "", "", "");
    EXPECT_EQ(controller.ReadRegisterByte(2, 0xA0, 0), 0x11) << "the firmware that knows the word answers";
}

TEST(TobbinControllerOnTheProcessor, BlocksAndWriteThenRead) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    machine.Processor().AddI2cDevice(3, 0xB0, Counting(256, 0), 1);
    TobbinController controller(ScanChainConfiguration());

    std::array<uint8_t, 16> block{};
    // ReadBlock16 takes a byte offset: 10h gives the bytes at 10h to 1Fh.
    controller.ReadBlock16(3, 0xB0, 0x10, block);
    EXPECT_EQ(Bytes(block.begin(), block.end()), Counting(16, 0x10));
    const int opened = machine.Processor().ChannelsOpened();
    std::array<uint8_t, 128> half{};
    // ReadBlock128 takes the index of a half and not an offset: half 1 starts at 1 x 128 = 80h, so
    // the answer runs from 80h to FFh. It is put together from sixteen-byte reads, 128 / 16 = 8 of
    // them.
    controller.ReadBlock128(3, 0xB0, 1, half);
    EXPECT_EQ(Bytes(half.begin(), half.end()), Counting(128, 0x80));
    EXPECT_EQ(machine.Processor().ChannelsOpened() - opened, 8) << "a channel per sixteen bytes";

    const Bytes written = {0x04, 0xAA, 0xBB};
    // The count of 3 includes the register byte: 04h sets the address, AAh lands at 04h and BBh at
    // 05h, and the device's pointer is left at 06h for the read that follows.
    controller.WriteBlock(3, 0xB0, 3, written.data());
    EXPECT_EQ(machine.Processor().I2cMemory(3, 0xB0)[5], 0xBB);
    // Nothing written: the device's pointer goes on from where the write left it.
    std::array<uint8_t, 4> read{};
    // WriteRead takes the read count before the write count. With 0 to write the source may be
    // null, and the read starts at 06h. Another access to this device put in between would move
    // the pointer and change the expected bytes.
    controller.WriteRead(3, 0xB0, read.data(), nullptr, 4, 0);
    EXPECT_EQ(Bytes(read.begin(), read.end()), (Bytes{0x06, 0x07, 0x08, 0x09}));
    const Bytes offset = {0x20};
    // One byte written first sets the pointer to 20h, so this read does not depend on the earlier
    // ones.
    controller.WriteRead(3, 0xB0, read.data(), offset.data(), 2, 1);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 2), (Bytes{0x20, 0x21}));

    // Counts a packet cannot hold go nowhere.
    machine.Processor().ClearRequests();
    const int before = machine.Processor().ChannelsOpened();
    // 33 is one more than a packet's data area takes; the same buffer goes through with a count of
    // 32 at the end of the test, so both sides of the limit are covered. The counts are checked
    // before a channel is opened, which the unchanged ChannelsOpened shows.
    const Bytes many(33, 0);
    Bytes out(33, 0);
    EXPECT_EQ(Thrown<JuxError>([&] { controller.WriteBlock(3, 0xB0, 33, many.data()); }),
              "Invalid Write Count in I2C PKTL Transaction");
    EXPECT_EQ(Thrown<JuxError>([&] { controller.WriteRead(3, 0xB0, out.data(), many.data(), 33, 1); }),
              "Invalid Read Count in I2C PKTL Transaction");
    EXPECT_TRUE(machine.Processor().Requests().empty());
    EXPECT_EQ(machine.Processor().ChannelsOpened(), before);
    controller.WriteBlock(3, 0xB0, 32, many.data());
    EXPECT_EQ(machine.I2cRequests().back()[pktl_i2c::kWriteCount], 32);
    EXPECT_TRUE(machine.channel->Balanced());
}

TEST(TobbinControllerOnTheProcessor, ThePowerMicrocontrollersReadings) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    // The last argument gives the device on bus 3 two unsettled answers before the real one, so
    // the first reading takes three requests.
    machine.Processor().AddPowerPic(3, 0x90, {{0x3A, 0x2010}, {0x96, 0x01C2}}, 2);
    machine.Processor().AddPowerPic(5, 0x90, {{0x88, 0x00E6}});
    TobbinController controller(ScanChainConfiguration());
    machine.channel->sleeps.clear();
    EXPECT_EQ(controller.ReadPicBytes(3, 0x90, 0x3A, 2, 3), 0x2010);
    EXPECT_EQ(std::count(machine.channel->sleeps.begin(), machine.channel->sleeps.end(), 5000u), 2)
        << "two unsettled answers, retried 5 s apart";
    const Bytes request = machine.I2cRequests().back();
    EXPECT_EQ(request[pktl_i2c::kData], 0x3A);
    // The second byte is the two's complement of the command: 100h - 3Ah = C6h, so the two add up
    // to zero in eight bits. The one's complement would be C5h.
    EXPECT_EQ(request[pktl_i2c::kData + 1], 0xC6);
    EXPECT_EQ(controller.ReadPicBytes(3, 0x90, 0x96, 2, 3), 0x01C2);
    // Byte reads send bus 5 through engine 0 with the multiplexer set; a reading of the power
    // microcontroller puts the bus number itself in the request.
    EXPECT_EQ(controller.ReadPicBytes(5, 0x90, 0x88, 2, 3), 0x00E6);
    EXPECT_EQ(machine.I2cRequests().back()[pktl_i2c::kEngine], 5) << "the bus unchanged, not its engine";

    // Requests and sleeps are cleared together so that both counts below belong to this one
    // failing read: sixteen requests with fifteen waits of 5 s between them, 75 s in all before
    // the caller gets the error.
    machine.Processor().ClearRequests();
    machine.channel->sleeps.clear();
    EXPECT_EQ(Thrown<std::domain_error>([&] { controller.ReadPicBytes(3, 0x90, 0x42, 2, 3); }),
              "Unknown Error Returned from I2C PKTL Transaction");
    EXPECT_EQ(machine.I2cRequests().size(), 16u) << "the first try and fifteen retries";
    EXPECT_EQ(std::count(machine.channel->sleeps.begin(), machine.channel->sleeps.end(), 5000u), 15);
    EXPECT_TRUE(machine.channel->Balanced());
}

// The request carries the two bytes built and zeros after them, whatever the counts; counts that a
// packet cannot hold are refused before anything is sent or retried.
TEST(TobbinControllerOnTheProcessor, PowerMicrocontrollerReadsWithOtherCounts) {
    // The channel library is loaded once per process: the scripted one may be there already.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    machine.Processor().AddPowerPic(3, 0x90, {{0x3A, 0x2010}});
    TobbinController controller(ScanChainConfiguration());
    // The reading is compared as decimal text: 2010h is 8208. 16 requests mean that all retries
    // were used, 0 that the counts were refused beforehand. FFh FFh FFh does not pass as a frame
    // because its sum, 2FDh, is not zero in the low byte.
    struct Case {
        const char* name;
        uint8_t write_count, read_count;
        std::string outcome;  // the reading, or the error
        size_t requests;
    } const cases[] = {
        {"the command and its complement", 2, 3, "8208", 1},
        {"three written: the third byte zero", 3, 3, "8208", 1},
        {"the whole data area written", 32, 3, "8208", 1},
        {"four read: the frame and a zero", 2, 4, "8208", 1},
        {"the whole data area read", 2, 32, "8208", 1},
        // Without its complement the microcontroller selects no reading and answers FFh FFh FFh.
        {"the command alone", 1, 3, "Unknown Error Returned from I2C PKTL Transaction", 16},
        {"more written than a packet holds", 33, 3, "Invalid Write Count in I2C PKTL Transaction", 0},
        {"more read than a packet holds", 2, 33, "Invalid Read Count in I2C PKTL Transaction", 0},
    };
    for (const Case& c : cases) {
        machine.Processor().ClearRequests();
        machine.channel->sleeps.clear();
        const int opened = machine.Processor().ChannelsOpened();
        std::string outcome;
        // The two error types give their text through different calls. Both end up in one string,
        // so a row says which text it expects but not which type.
        try {
            outcome = std::to_string(controller.ReadPicBytes(3, 0x90, 0x3A, c.write_count, c.read_count));
        } catch (const std::domain_error& error) {
            outcome = error.what();
        } catch (const JuxError& error) {
            outcome = error.Message();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        const auto requests = machine.I2cRequests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        // A row with nothing sent also has to show that the refusal came early: no channel opened
        // and no wait recorded. A refusal treated like a failed reading would be retried and fail
        // the second check.
        if (c.requests == 0) {
            EXPECT_EQ(machine.Processor().ChannelsOpened(), opened) << c.name << ": no channel";
            EXPECT_TRUE(machine.channel->sleeps.empty()) << c.name << ": no retries";
            continue;
        }
        for (const Bytes& request : requests) {
            EXPECT_EQ(request[pktl_i2c::kWriteCount], c.write_count) << c.name;
            EXPECT_EQ(request[pktl_i2c::kReadCount], c.read_count) << c.name;
            // The whole data area is compared and not only the bytes that the write count covers.
            // With a count of 3 or 32 the bytes past the second are therefore known zeros, with no
            // leftovers from an earlier request.
            Bytes expected(pktl_i2c::kDataRoom, 0);
            expected[0] = 0x3A;
            expected[1] = 0xC6;
            EXPECT_EQ(Bytes(request.begin() + pktl_i2c::kData,
                            request.begin() + pktl_i2c::kData + pktl_i2c::kDataRoom),
                      expected)
                << c.name;
        }
    }
    EXPECT_TRUE(machine.channel->Balanced());
}

TEST(TobbinControllerOnTheProcessor, TheEepromBlockWriteAndRawPackets) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    TobbinController controller;
    std::array<uint8_t, 128> image{};
    // Runs from FFh down to 80h. No value occurs twice, so a shifted or partly written image
    // cannot compare equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0xFF - i);
    controller.WriteBlock128(image);
    EXPECT_EQ(machine.Processor().Eeprom(), Bytes(image.begin(), image.end()));
    // The 128 bytes of the image and 16 for the rest of the packet.
    EXPECT_EQ(machine.Processor().Requests().back().packet.size(), 144u);

    machine.Processor().SetStatus(0x021E, 3, 4, 2, 1);
    PktlStatusRequest status(kPktlStatusCommand, 0);
    // A copy that can be written to, because SendRawPacket puts its own sequence number into bytes
    // 2 and 3 of the packet it is given. A caller that keeps its packet finds it changed.
    Bytes packet(status.Data(), status.Data() + status.Size());
    TobbinController::Area reply{};
    controller.SendRawPacket(packet, reply);
    EXPECT_EQ(PacketU16(Packet(reply.begin(), reply.end()), pktl_status::kFirmwareWord), 0x021E);
    EXPECT_EQ(PacketU16(Packet(reply.begin(), reply.end()), 2), PacketU16(packet, 2))
        << "the sequence written into the caller's packet";

    // Each row breaks one limit alone. Size 4 is below the eight-byte header; 4097 is one over
    // 4096, and its packet has 4200 bytes so that it is not also too short; 64 claims more than
    // the 16 bytes there are, and sending by that size would read past them.
    struct Case {
        const char* name;
        uint16_t size_field;
        size_t packet_bytes;
    } const refused[] = {{"shorter than a header", 4, 8},
                         {"longer than a channel packet", 4097, 4200},
                         {"longer than the packet", 64, 16}};
    for (const Case& c : refused) {
        machine.Processor().ClearRequests();
        Bytes bad(c.packet_bytes, 0);
        // The size field is little-endian: 4097 = 1001h becomes 01h, 10h.
        bad[0] = static_cast<uint8_t>(c.size_field);
        bad[1] = static_cast<uint8_t>(c.size_field >> 8);
        bad[4] = 0x02;
        EXPECT_NE(
            Thrown<JuxError>([&] { controller.SendRawPacket(bad, reply); }).find("Invalid request size"),
            std::string::npos)
            << c.name;
        EXPECT_TRUE(machine.Processor().Requests().empty()) << c.name;
    }

    // The guard word of the I2C requests covers the EEPROM block write too, and the refusal
    // carries the I2C text.
    machine.Processor().SetGuards("OTHER", "", "", "");
    EXPECT_EQ(Thrown<JuxError>([&] { controller.WriteBlock128(image); }),
              "Bad Magic Signature in I2C PKTL Transaction");
    EXPECT_TRUE(machine.channel->Balanced());
}

TEST(TobbinControllerOnTheProcessor, AFailedExchangeClosesItsChannel) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    machine.Processor().AddI2cDevice(2, 0xA0, Bytes(4, 0), 1);
    // Each receive gives status 7, which the exchange meets by closing and re-creating its
    // channel; as that does not help, its retries run out. The channel created last has to be
    // closed on the way out as well, and MainChannel at 0 confirms it.
    machine.Processor().Script(os::sim::MpFault::Receive, os::sim::ManagementProcessor::kEveryTime, 7);
    TobbinController controller(ScanChainConfiguration());
    // A failure of the exchange itself comes as JuxError even from ReadRegisterByte, whose device
    // errors are std::domain_error.
    EXPECT_EQ(Thrown<JuxError>([&] { controller.ReadRegisterByte(2, 0xA0, 0); }),
              "PKTL Driver failed to create channel / In recv create retries");
    EXPECT_EQ(controller.MainChannel(), 0u);
    EXPECT_TRUE(machine.channel->Balanced());
}

// The exchange over the scripted channel library. The default object selects no bus.

constexpr const char* kCreate = "initialize create ";

// Status 20 means that the same send is tried again, six times in all; 7 means a broken channel,
// closed and created anew for a second pass; 21 means that nothing has come yet. Six replies with
// a foreign sequence number end a pass and the request is sent once more, so twelve are read
// before the exchange gives up.
TEST(TobbinControllerExchange, SendsReceivesAndRecreatesOnTheProtocolsSchedule) {
    auto one_byte = [](const Packet& request) { return std::vector<Packet>{I2cReply(request, 0, {0x42})}; };
    // The stale reply carries 99h and the right one 42h, so the outcome tells which was taken: 153
    // or 66. Flipping the low byte of the sequence makes it differ from the request's, whatever
    // number was sent.
    auto stale_then_right = [](const Packet& request) {
        Packet stale = I2cReply(request, 0, {0x99});
        stale[2] ^= 0xFF;
        return std::vector<Packet>{stale, I2cReply(request, 0, {0x42})};
    };
    // Six copies fill the receives of one pass exactly; with fewer, some receives would find
    // nothing instead of a mismatch.
    auto always_stale = [](const Packet& request) {
        Packet stale = I2cReply(request, 0, {0x99});
        stale[2] ^= 0xFF;
        return std::vector<Packet>(6, stale);
    };
    // Clears the top bit of byte 5. The exchange takes the reply all the same, since it matches
    // replies by their sequence number and not by this bit.
    auto without_reply_bit = [](const Packet& request) {
        Packet reply = I2cReply(request, 0, {0x42});
        reply[5] &= 0x7F;
        return std::vector<Packet>{reply};
    };
    // The two queues hold the statuses that calls give in turn before they succeed again. In the
    // events a number after the equals sign is such a status, and send 0072 is a send that went
    // through. Only the latter land in fake.sent, so the row with six full FIFOs counts 0
    // requests.
    struct Case {
        const char* name;
        FakeChannel::Responder responder;
        std::deque<uint32_t> sends, receives;
        std::string outcome;  // the value read, or the error
        std::string events;   // without the sleeps
        int requests;
    } const cases[] = {
        {"first time", one_byte, {}, {}, "66", std::string(kCreate) + "send 0072 recv close", 1},
        {"send FIFO full once",
         one_byte,
         {20},
         {},
         "66",
         std::string(kCreate) + "send=20 send 0072 recv close",
         1},
        {"send FIFO full throughout",
         one_byte,
         {20, 20, 20, 20, 20, 20},
         {},
         "PKTL Packet Send Failed Status / In send retries",
         std::string(kCreate) + "send=20" + Repeat(" send=20", 5) + " close",
         0},
        {"a broken send re-creates the channel",
         one_byte,
         {7},
         {},
         "66",
         std::string(kCreate) + "send=7 close create send 0072 recv close",
         1},
        {"broken sends in both passes",
         one_byte,
         {7, 7},
         {},
         "PKTL Driver failed to create channel / In send create retries",
         std::string(kCreate) + "send=7 close create send=7 close create close",
         0},
        {"nothing yet, then the reply",
         one_byte,
         {},
         {21},
         "66",
         std::string(kCreate) + "send 0072 recv=21 recv close",
         1},
        {"a broken receive re-creates the channel",
         one_byte,
         {},
         {7},
         "66",
         std::string(kCreate) + "send 0072 recv=7 close create send 0072 recv close",
         2},
        {"a stale reply first",
         stale_then_right,
         {},
         {},
         "66",
         std::string(kCreate) + "send 0072 recv recv close",
         1},
        {"replies to another request in both passes",
         always_stale,
         {},
         {},
         "PKTL Command Failed / Sequence Mismatch",
         std::string(kCreate) + "send 0072" + Repeat(" recv", 6) + " send 0072" + Repeat(" recv", 6) +
             " close",
         2},
        {"a reply without the reply bit",
         without_reply_bit,
         {},
         {},
         "66",
         std::string(kCreate) + "send 0072 recv close",
         1},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.responder = c.responder;
        fake.send_statuses = c.sends;
        fake.receive_statuses = c.receives;
        // Declared after the fake and so destroyed before it, while the scripted library is still
        // there.
        TobbinController controller;
        std::string outcome;
        try {
            outcome = std::to_string(controller.ReadRegisterByte(1, 0xA0, 0));
        } catch (const JuxError& error) {
            outcome = error.Message() + " / " + error.Text();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(fake.EventsWithoutSleeps(), c.events) << c.name;
        EXPECT_EQ(static_cast<int>(fake.sent.size()), c.requests) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinControllerExchange, ASecondPassSendsANewSequenceNumber) {
    FakeChannel fake;
    int sent = 0;
    fake.responder = [&](const Packet& request) {
        Packet stale = I2cReply(request, 0, {0x99});
        // The first request gets six replies with a wrong number, enough to use up the pass. The
        // second gets a single one, and despite its name stale is then the right answer, its
        // sequence left as I2cReply made it.
        if (++sent == 1) stale[2] ^= 0xFF;
        return std::vector<Packet>(sent == 1 ? 6 : 1, stale);
    };
    TobbinController controller;
    EXPECT_EQ(controller.ReadRegisterByte(1, 0xA0, 0), 0x99);
    ASSERT_EQ(fake.sent.size(), 2u);
    // A new number keeps late replies to the first request from being taken for answers to the
    // second.
    EXPECT_NE(PacketU16(fake.sent[0], 2), PacketU16(fake.sent[1], 2));
    EXPECT_NE(fake.Events().find("recv sleep1 sleep1 send 0072"), std::string::npos) << fake.Events();
}

// Initialising and creating are each tried seven times. Waiting for a restart goes in cycles of
// four sleeps of 10 s, with one step tried after each cycle. After three cycles, 12 x 10 s = 120
// s, the time is up: in the last row the third initialise succeeds, yet no cycle is left to create
// the channel.
TEST(TobbinControllerExchange, CreatingTheChannelAndWaitingForARestart) {
    struct Case {
        const char* name;
        bool restart;
        std::deque<uint32_t> initialize, create;
        std::string outcome, events;
    } const cases[] = {
        {"initialise fails seven times",
         false,
         {2, 2, 2, 2, 2, 2, 2},
         {},
         "PKTL Command Failed",
         "initialize=2" + Repeat(" sleep5 initialize=2", 6) + " sleep5"},
        {"create fails seven times",
         false,
         {},
         {6, 6, 6, 6, 6, 6, 6},
         "PKTL Driver failed to create channel / In TobbinController::WremInitialize",
         "initialize sleep5" + Repeat(" create=6 sleep10 sleep1 sleep2000", 7)},
        {"a restart: initialise in one cycle, create in the next",
         true,
         {},
         {},
         "open",
         Repeat("sleep10000 ", 4) + "initialize " + Repeat("sleep10000 ", 4) + "create sleep10"},
        {"the processor never comes back",
         true,
         {2, 2},
         {},
         "WREM Restart Timeout reached / In TobbinController::WremOpen",
         Repeat("sleep10000 ", 4) + "initialize=2 " + Repeat("sleep10000 ", 4) + "initialize=2 " +
             Repeat("sleep10000 ", 4) + "initialize"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.initialize_statuses = c.initialize;
        fake.create_statuses = c.create;
        TobbinController controller;
        std::string outcome = "open";
        try {
            c.restart ? controller.WremOpen() : controller.WremInitialize();
        } catch (const JuxError& error) {
            // An error without a text of its own is compared by its message alone, with no
            // separator after it.
            outcome = error.Message() + (error.Text().empty() ? "" : " / " + error.Text());
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(fake.Events(), c.events) << c.name;
        EXPECT_EQ(controller.MainChannel() != 0, c.outcome == "open") << c.name;
        // Closing comes after the events are compared, since it would add to them. WremOpen leaves
        // its channel open, so the row has to close it; in the failed rows Close is called with no
        // channel there.
        controller.Close();
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinControllerExchange, RepliesMustGiveTheCountAskedFor) {
    // The data and the count are set apart so that a reply can claim another count than it
    // carries: the last row claims 200 with one byte. A count taken as given would read past the
    // reply.
    struct Case {
        const char* name;
        Bytes data;
        int count;
        std::string outcome;
    } const cases[] = {
        {"the byte asked for", {0x42}, 1, "66"},
        {"two bytes for one", {0x42, 0x43}, 2, "Invalid Read Count in I2C PKTL Transaction"},
        {"none for one", {}, 0, "Invalid Read Count in I2C PKTL Transaction"},
        {"more than a packet holds", {0x42}, 200, "Invalid Read Count in I2C PKTL Transaction"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.responder = [&](const Packet& request) {
            return std::vector<Packet>{I2cReply(request, 0, c.data, c.count)};
        };
        TobbinController controller;
        std::string outcome;
        try {
            outcome = std::to_string(controller.ReadRegisterByte(1, 0xA0, 0));
        } catch (const std::domain_error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        std::array<uint8_t, 16> block{};
        // Neither 2, 0 nor 200 is the sixteen that a block asks for. The block read reports this
        // as JuxError, the register read above as std::domain_error.
        if (c.count != 1) {
            EXPECT_THROW(controller.ReadBlock16(1, 0xA0, 0, block), JuxError) << c.name;
        }
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinControllerExchange, AcknowledgePollingGivesUpAfterAThousandPolls) {
    FakeChannel fake;
    // Requests that write nothing are the polls, and they get error 1 while the write itself
    // succeeds. The 1001 requests are then one write and a thousand polls; no read-back follows.
    fake.responder = [](const Packet& request) {
        return std::vector<Packet>{I2cReply(request, request[pktl_i2c::kWriteCount] == 0 ? 1 : 0, {})};
    };
    TobbinController controller;
    EXPECT_EQ(Thrown<std::domain_error>([&] { controller.WriteRegisterByte(1, 0xA0, 0, 1); }),
              "Error Response Received from PKTL Command");
    EXPECT_EQ(fake.sent.size(), 1001u);
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinControllerExchange, PowerMicrocontrollerFramesSumToZero) {
    // A frame is low byte, high byte and checksum. 10h + 20h + D0h = 100h is zero in eight bits
    // and the value is 2010h = 8208; with D1h the sum is 101h and the frame is refused. The last
    // row shows that an error in the reply counts even when the frame adds up.
    struct Case {
        const char* name;
        Bytes data;
        uint32_t error;
        std::string outcome;
    } const cases[] = {
        {"10h 20h D0h", {0x10, 0x20, 0xD0}, 0, "8208"},
        {"a wrong checksum", {0x10, 0x20, 0xD1}, 0, "Unknown Error Returned from I2C PKTL Transaction"},
        {"an error with a right frame", {0x10, 0x20, 0xD0}, 1, "I2C PKTL Transaction timed out"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.responder = [&](const Packet& request) {
            return std::vector<Packet>{I2cReply(request, c.error, c.data)};
        };
        TobbinController controller;
        std::string outcome;
        try {
            outcome = std::to_string(controller.ReadPicBytes(2, 0x90, 0x3A, 2, 3));
        } catch (const std::domain_error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // One request for a good frame, otherwise the first try and fifteen retries: a bad
        // checksum and a device's error are retried alike.
        EXPECT_EQ(fake.sent.size(), c.outcome == "8208" ? 1u : 16u) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

}  // namespace
