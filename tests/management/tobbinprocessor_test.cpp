// TobbinInterface over the channel library stand-in and a simulated management processor: the
// whole road, with every channel opened closed again.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/settings.h"
#include "management/tobbininterface.h"
#include "os/kernelaccess.h"
#include "os/mrvci.h"
#include "processorchannel.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

// The channel library is loaded once per process, the scripted one or the stand-in, whichever a test
// loads first: a test on the stand-in's simulated processor runs in a process of its own.

using os::sim::ManagementProcessor;
using os::sim::MpFault;
using tervox::test::LogCapture;
using tervox::test::ProcessorChannel;

// Takes the object through its default constructor, then checks both what the status reply taught
// it and that later port accesses travel as processor requests. The machine and the status are set
// up before the object exists, so it can ask at construction or at the first getter and get the
// same answer.
TEST(TobbinOnTheProcessor, TheDefaultObjectLearnsTheFirmwareAndTheIoBitRoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The processor's function at 04:00.0 with its I/O space at 1000h.
    auto machine = std::make_shared<os::sim::MachineHardware>();
    std::vector<uint8_t> space(256, 0);
    // Offset 10h of the configuration space is the first base address register, low byte first:
    // 01h 10h reads as 1001h, where bit 0 marks an I/O range and the rest gives the base 1000h.
    space[0x10] = 0x01;
    space[0x11] = 0x10;
    machine->AddFunction({4, 0, 0}, space);
    machine->SetPort(0x1003, 1, 0x6B);
    ProcessorChannel channel;
    // The word 021Eh is split by the getters below: high byte 02h is the major number, low byte
    // 1Eh the minor. The 3 comes back as the hardware version.
    channel.processor->SetStatus(0x021E, 3, 4, 2, 1);
    channel.processor->SetHardware(machine, os::sim::PciAddress{4, 0, 0});

    TobbinInterface tobbin;
    EXPECT_EQ(tobbin.GetFirmwareMajor(), 2u);
    EXPECT_EQ(tobbin.GetFirmwareMinor(), 0x1Eu);
    EXPECT_EQ(tobbin.GetHardwareVersion(), 3u);
    EXPECT_TRUE(tobbin.GetStatusFlag70());
    EXPECT_TRUE(tobbin.IsFirmwareLevel11C());
    // Through the processor's I/O-bit command: its own port space, as the port road would read it.
    EXPECT_EQ(tobbin.IoBitsRead2(0x13, 0x1000), 0x6B);
    tobbin.IoBitsWrite5(0x24, 0x1000, 0x11);
    ASSERT_EQ(machine->PortWrites().size(), 1u);
    EXPECT_EQ(machine->PortWrites()[0].port, 0x1024u);
    // The machine's port list can't tell which road the write took, so the last request the
    // processor got has to be the I/O-bit command.
    EXPECT_EQ(channel.processor->Requests().back().command, kPktlIoBitsCommand);
    EXPECT_GE(channel.processor->ChannelsOpened(), 5);
    EXPECT_TRUE(channel.Balanced());
}

TEST(TobbinOnTheProcessor, CommandsChangeTheFirmwaresState) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorChannel channel;
    channel.processor->AddUser({"admin", "pa55word", 0x1FF});
    // One device on bus 2 at address A0h with four bytes of memory. Mind the argument order below:
    // ReadI2cByte takes the address before the bus, the other I2C calls take the bus first.
    channel.processor->AddI2cDevice(2, 0xA0, {0x00, 0x11, 0x22, 0x33}, 1);
    TobbinInterface tobbin(0);

    std::vector<uint8_t> image(128);
    // The bytes run from 80h to FFh (80h + 127) without wrapping, so no two are alike and a
    // shifted or swapped byte fails the comparison after the round trip.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x80 + i);
    EXPECT_TRUE(tobbin.WriteWremEeprom(image));
    std::vector<uint8_t> read;
    EXPECT_TRUE(tobbin.ReadWremEeprom(read));
    EXPECT_EQ(read, image);

    EXPECT_TRUE(tobbin.ResetFactoryDefaultsUsers());
    EXPECT_EQ(channel.processor->UserTableResets(), 1);
    EXPECT_TRUE(tobbin.SetCLI_Configuration(9, 8, 7, 6));
    EXPECT_EQ(channel.processor->CliConfiguration(), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_TRUE(tobbin.LoginLogoutWithPassword(1, "admin", "pa55word"));
    EXPECT_FALSE(tobbin.LoginLogoutWithPassword(1, "admin", "wrong"));
    EXPECT_TRUE(tobbin.LoginLogoutWithPassword(0, "", ""));

    EXPECT_TRUE(tobbin.isDsEepromInstall(2, 0xA0));
    EXPECT_FALSE(tobbin.isDsEepromInstall(2, 0xA2));
    uint8_t value = 0;
    EXPECT_TRUE(tobbin.ReadI2cByte(0xA0, 2, 0x02, value));
    EXPECT_EQ(value, 0x22);
    // The first byte sets the pointer to 1, 5Ah is stored there, the pointer moves on to 2 and the
    // read returns the 22h kept at that place.
    EXPECT_TRUE(tobbin.I2cWriteRead(2, 0xA0, {0x01, 0x5A}, value));
    EXPECT_EQ(value, 0x22) << "the write moved the pointer past the byte it wrote";
    EXPECT_EQ(channel.processor->I2cMemory(2, 0xA0)[1], 0x5A);
    EXPECT_EQ(tobbin.ReadI2cE1E1(3, 0xA0), 0) << "nothing on bus 3";

    const PktlLoopbackReply reply = tobbin.TestNetworkLoopback(1, 20);
    EXPECT_EQ(reply.U32(pktl_loopback::kReceived), 20u);
    EXPECT_TRUE(channel.Balanced());
}

TEST(TobbinOnTheProcessor, LostLoopbackPacketsCountFromHardwareThree) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorChannel channel;
    channel.processor->SetLoopback(2, 0);
    TobbinInterface tobbin(0);
    // Must stay ahead of the loopback run: lost packets count as an error only once the object
    // knows a hardware version of at least 3.
    EXPECT_TRUE(tobbin.UseIoBitsCommand());  // learns hardware version 3
    try {
        tobbin.TestNetworkLoopback(2, 10);
        ADD_FAILURE() << "no exception";
    } catch (const JuxError& e) {
        EXPECT_EQ(e.Message(), "Bad or discarded packets found");
    }
    try {
        tobbin.TestNetworkLoopback(3, 10);
        ADD_FAILURE() << "no exception";
    } catch (const JuxError& e) {
        EXPECT_EQ(e.Message(), "Wrem Bad loopback mode in Loopback test request");
    }
    EXPECT_TRUE(channel.Balanced());
}

TEST(TobbinOnTheProcessor, FirmwareWithOtherGuardsRefusesEveryGuardedRequest) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorChannel channel;
    channel.processor->SetGuards("I2COTHR", "MFGOTHR", "USROTHR", "$OTH");
    // The device is really there, so the failed read below comes from the refused guard and not
    // from an empty bus.
    channel.processor->AddI2cDevice(2, 0xA0, {1, 2}, 1);
    TobbinInterface tobbin(0);
    uint8_t value = 0;
    EXPECT_FALSE(tobbin.ReadI2cByte(0xA0, 2, 0, value));
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(tobbin.ReadWremEeprom(bytes));
    EXPECT_FALSE(tobbin.ResetFactoryDefaultsUsers());
    // A refusal must come before the action: the reset counter still stands at 0, where a reset
    // that was carried out would have made it 1.
    EXPECT_EQ(channel.processor->UserTableResets(), 0);
    try {
        tobbin.TestNetworkLoopback(1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const JuxError& e) {
        EXPECT_EQ(e.Message(), "Wrem Bad magic in Loopback test request");
    }
    EXPECT_TRUE(channel.Balanced());
}

TEST(TobbinOnTheProcessor, StaleAndForeignRepliesAreNeverTheAnswer) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Each row scripts one fault on the status command and says whether the query must still be
    // answered. A stale reply or one broken send is got over; ten pauses without a matching reply,
    // a full send FIFO, a broken receive or a refused close ends in an exception.
    struct Case {
        const char* name;
        MpFault fault;
        int times;
        uint32_t status;  // of the channel operation, for the channel faults
        bool answered;
        int receive_retries;  // 100 ms pauses before receives
    } const cases[] = {
        {"a stale reply first", MpFault::StaleReply, 1, 0, true, 1},
        {"misnumbered replies for ever", MpFault::WrongSequence, ManagementProcessor::kEveryTime, 0, false,
         10},
        {"no reply", MpFault::NoReply, ManagementProcessor::kEveryTime, 0, false, 10},
        {"a broken send", MpFault::Send, 1, os::kMrvciChannelFailed, true, 0},
        {"every send broken", MpFault::Send, ManagementProcessor::kEveryTime, os::kMrvciChannelFailed, false,
         0},
        {"send FIFO full", MpFault::Send, 1, os::kMrvciSendFifoFull, false, 0},
        {"a broken receive", MpFault::Receive, 1, os::kMrvciChannelFailed, false, 0},
        {"a refused close", MpFault::Close, 1, os::kMrvciChannelFailed, false, 0},
    };
    for (const Case& c : cases) {
        ProcessorChannel channel;
        channel.processor->SetStatus(0x0142, 4, 4, 0, 0);
        channel.processor->Script(c.fault, c.times, c.status, kPktlStatusCommand);
        TobbinInterface tobbin(0);
        uint32_t major = 0, minor = 0, hardware = 0, word = 0;
        uint8_t application = 0, tkv = 0;
        bool answered = true;
        try {
            tobbin.getWREM_Version(major, minor, application, tkv, hardware, word);
        } catch (const std::runtime_error&) {
            answered = false;
        }
        EXPECT_EQ(answered, c.answered) << c.name;
        EXPECT_EQ(word, c.answered ? 0x0142u : 0u) << c.name;
        int retries = 0;
        for (uint32_t sleep : channel.sleeps) retries += sleep == 100;
        // The number of pauses is pinned for the receive and close rows, not for send faults. A
        // reply that never matches must end the query after ten pauses of 100 ms instead of
        // waiting for ever.
        if (c.fault != MpFault::Send) {
            EXPECT_EQ(retries, c.receive_retries) << c.name;
        }
        const bool every_send = c.fault == MpFault::Send && c.times == ManagementProcessor::kEveryTime;
        if (every_send) {
            // Fifteen sends, each followed by a re-creation: no receive waits for a request never sent.
            int sends = 0;
            for (const auto& request : channel.processor->Requests()) sends += request.command == 2;
            EXPECT_EQ(sends, 0) << c.name;
        }
        // The script goes before tobbin and channel are destroyed at the end of the pass, so
        // whatever they still do on a channel meets no scripted fault.
        channel.processor->ClearScripts();
        if (c.fault == MpFault::Close) {
            // The refused close left that channel open, as the library said; the next close goes through.
            EXPECT_EQ(channel.processor->ChannelsOpened() - channel.processor->ChannelsClosed(), 1) << c.name;
        } else {
            EXPECT_TRUE(channel.Balanced())
                << c.name << ": " << channel.processor->ChannelsOpened() << " opened, "
                << channel.processor->ChannelsClosed() << " closed";
        }
    }
}

}  // namespace
