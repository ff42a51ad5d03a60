// The kernel access driver's endpoint and the simulated machine behind it: packet checks, the lspci
// text reader, the port space and physical memory.
#include <gtest/gtest.h>

#include "kernelsupport.h"
#include "platform/driver.h"
#include "platform/portio.h"
#include "support/freshprocess.h"
#include "support/recordinghardware.h"

namespace {

// The kernel access driver's handle is opened once per process, on the machine mounted then: a test
// that reads a machine through it runs in a process of its own.

using os::sim::MachineHardware;
using os::sim::ParseLspciText;
using tervox::test::MountKernelDriver;
using tervox::test::SmallMachine;

// One text per row goes through the parser. A faulty line costs one problem and reading goes on:
// the bridge after another domain's host is still found, and that host's own row of bytes adds no
// second problem.
TEST(LspciText, ReadsDeviceLinesAndRowsAndReportsTheRest) {
    struct Case {
        const char* name;
        const char* text;
        // The dump writes its numbers in hex and the test prints them in decimal, so 00:1f.3 is
        // expected as 0:31.3 and bus 3b as 59.
        std::vector<std::string> addresses;  // "bus:device.function" in order
        size_t problems;
        // A space is 256 bytes until a row lies beyond them: the row at 100h makes it 4096. The
        // row at ff8h holds ten bytes and would end at 1002h, past 1000h, so it is reported and
        // the space stays at 256. Rows that expect no function put 0 here, and it is not compared.
        size_t space;  // size of the first function's space
    };
    const Case cases[] = {
        {"a plain dump",
         "00:1f.3 SMBus: Intel\n00: 86 80 a3 a1\n10: 01 02\n\n01:00.0 Ethernet\n",
         {"0:31.3", "1:0.0"},
         0,
         256},
        {"with a domain and decoded lines",
         "0000:3b:00.1 Ethernet\n\tControl: I/O-\n00: 86 80\n",
         {"59:0.1"},
         0,
         256},
        {"an extended space", "00:00.0 Host\n100: 01 00 01 15\n", {"0:0.0"}, 0, 4096},
        {"another domain is left out", "0001:00:00.0 Host\n00: 86 80\n00:01.0 Bridge\n", {"0:1.0"}, 1, 256},
        {"rows before any device", "00: 86 80\n00:01.0 Bridge\n", {"0:1.0"}, 1, 256},
        {"a row past the space", "00:00.0 Host\nff8: 00 00 00 00 00 00 00 00 00 00\n", {"0:0.0"}, 1, 256},
        {"a function listed twice", "00:00.0 A\n00: 01\n00:00.0 B\n00: 02\n", {"0:0.0"}, 1, 256},
        {"a bad device number", "00:20.0 Host\n", {}, 1, 0},
        {"a bad byte", "00:00.0 Host\n00: 86 8g\n", {"0:0.0"}, 1, 256},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        // The list of problems starts empty for each row, so its size counts this text's problems
        // alone.
        const auto functions = ParseLspciText(c.text, &problems);
        std::vector<std::string> addresses;
        for (const auto& f : functions)
            addresses.push_back(std::to_string(f.address.bus) + ":" + std::to_string(f.address.device) + "." +
                                std::to_string(f.address.function));
        EXPECT_EQ(addresses, c.addresses) << c.name;
        EXPECT_EQ(problems.size(), c.problems) << c.name;
        // The row with device 20h, which is 32 and one past the last device, yields no function,
        // so there is no first element to look at.
        if (!functions.empty()) {
            EXPECT_EQ(functions[0].space.size(), c.space) << c.name;
        }
    }
    // The problem list is optional: null is accepted by a caller that does not want the reports.
    const auto first = ParseLspciText("00:1f.3 SMBus\n00: 86 80 a3 a1\n", nullptr);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].space[2], 0xa3);
    EXPECT_EQ(first[0].space[4], 0x00);  // bytes the dump leaves out read 0
    const auto twice = ParseLspciText("00:00.0 A\n00: 01\n00:00.0 B\n00: 02\n", nullptr);
    EXPECT_EQ(twice[0].space[0], 0x01);  // the later copy does not overwrite the first
}

// Each packet is sent through the process's driver handle and judged by the status alone: 0 is
// success, 87 the Windows code for an invalid parameter and 1 the one for an invalid function,
// which an unknown control code gets.
TEST(KernelAccessEndpoint, RefusesPacketsOutsideTheirRanges) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(SmallMachine());
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> packet;
        uint32_t status;
    };
    // Packs a port packet of 16 bytes: the number in bytes 0 to 7, the size in bytes 8 to 11,
    // zeros in the rest. The number is 64 bits wide, so a row can ask for port 10000h without it
    // being cut to 0.
    auto port = [](uint64_t number, uint32_t size) {
        std::vector<uint8_t> p(16, 0);
        std::memcpy(p.data(), &number, 8);
        std::memcpy(p.data() + 8, &size, 4);
        return p;
    };
    // The same layout with an address and a length. Only four bytes remain after them for data, so
    // a length of five cannot fit.
    auto bytes = [](uint64_t address, uint32_t length) {
        std::vector<uint8_t> p(16, 0);
        std::memcpy(p.data(), &address, 8);
        std::memcpy(p.data() + 8, &length, 4);
        return p;
    };
    // In the configuration packets the second byte is the device and the fourth the offset: 8 is a
    // multiple of four and passes, 6 is not. Port FFFFh with size 2 would need a byte at 10000h.
    // The last physical read has a good length and fails only because no memory lies there.
    const Case cases[] = {
        {"an aligned dword", kIoctlReadPciConfigDword, {0, 0, 0, 8, 0xff, 0xff, 0xff, 0xff}, 0},
        {"a dword off its alignment", kIoctlReadPciConfigDword, {0, 0, 0, 6, 0xff, 0xff, 0xff, 0xff}, 87},
        {"device 32", kIoctlReadPciConfigDword, {0, 32, 0, 0, 0xff, 0xff, 0xff, 0xff}, 87},
        {"a short packet", kIoctlReadPciConfigDword, {0, 0, 0, 0}, 87},
        {"port size 2", kIoctlReadIoPort, port(0xCF8, 2), 0},
        {"port size 3", kIoctlReadIoPort, port(0xCF8, 3), 87},
        {"a port past the port space", kIoctlReadIoPort, port(0xFFFF, 2), 87},
        {"a port above 16 bits", kIoctlWriteIoPort, port(0x10000, 1), 87},
        {"five physical bytes", kIoctlReadPhysicalBytes, bytes(0xF0000, 5), 87},
        {"no physical bytes", kIoctlReadPhysicalBytes, bytes(0xF0000, 0), 87},
        {"memory the machine lacks", kIoctlReadPhysicalBytes, bytes(0xF0000, 1), 87},
        {"an unknown code", 0x220044, std::vector<uint8_t>(16, 0), 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packet = c.packet;
        // The output is as long as the packet, so the short row offers four bytes in both
        // directions.
        std::vector<uint8_t> out(packet.size());
        uint32_t returned = 0;
        EXPECT_EQ(JuxDeviceIoControl(c.code, packet.data(), packet.size(), out.data(), out.size(), &returned),
                  c.status)
            << c.name;
    }
}

// The driver bounds a port access by the 64 KB port space itself, before the machine is asked: the
// simulated machine would refuse the same range with the same code, a real one would be reached.
TEST(KernelAccessEndpoint, APortAccessPastThePortSpaceNeverReachesTheMachine) {
    // The recording machine notes the calls that reach it. The session is opened on a driver built
    // here and never mounted, so the handle shared by the process plays no part and the test can
    // run beside others.
    auto machine = std::make_shared<tervox::test::RecordingHardware>();
    uint32_t error = 0;
    const std::unique_ptr<os::DeviceSession> session =
        os::MakeKernelAccessDriver(machine)->Open(0, 0, &error);
    ASSERT_NE(session, nullptr);
    // The limit applies to the end of the access, not its start: FFFEh + 2 = 10000h just fits,
    // while FFFDh + 4 = 10001h is one too many.
    struct Case {
        const char* name;
        uint32_t code;
        // 64 bits wide for the sake of the last row: FFFFFFFFFFFFFFFFh + 2 wraps to 1, which a
        // check of the sum alone would accept as inside the space.
        uint64_t port;
        uint32_t size;
        uint32_t status;  // 0: done
    } const cases[] = {
        {"a word read from the last port", kIoctlReadIoPort, 0xFFFF, 2, 87},
        {"a dword written from three ports before the end", kIoctlWriteIoPort, 0xFFFD, 4, 87},
        {"a byte read from the last port", kIoctlReadIoPort, 0xFFFF, 1, 0},
        {"a word read that ends at the last port", kIoctlReadIoPort, 0xFFFE, 2, 0},
        {"a dword written that ends at the last port", kIoctlWriteIoPort, 0xFFFC, 4, 0},
        {"a port past the space", kIoctlReadIoPort, 0x10000, 1, 87},
        {"a port whose end wraps", kIoctlWriteIoPort, 0xFFFFFFFFFFFFFFFFull, 2, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by the rows, so it is emptied first and the comparison below sees
        // this row's access only.
        machine->ClearCalls();
        uint8_t packet[16] = {}, out[16] = {};
        std::memcpy(packet, &c.port, 8);
        std::memcpy(packet + 8, &c.size, 4);
        uint32_t returned = 0;
        error = 0;
        const bool done = session->Control(c.code, packet, sizeof packet, out, sizeof out, &returned, &error);
        // The error code counts only when the call fails; a finished call is taken as 0, whatever
        // the variable holds.
        EXPECT_EQ(done ? 0u : error, c.status);
        using Call = tervox::test::RecordingHardware::Call;
        // A refused row must leave the list empty, which the status alone could not show. An
        // accepted row must leave exactly one call with the port and size as given, so a dword
        // split into four byte accesses would fail here.
        const std::vector<Call> expected =
            c.status != 0 ? std::vector<Call>{}
                          : std::vector<Call>{
                                {c.code == kIoctlReadIoPort ? "read port" : "write port", c.port, c.size}};
        EXPECT_EQ(machine->Calls(), expected);
    }
}

// Ports are held byte by byte with the lowest byte at the lowest port. Reading two bytes at CA2h
// therefore gives 5Ah in the low half and FFh from the missing CA3h in the high half.
TEST(SimulatedMachine, PortsHoldWhatIsWrittenAndLogEveryWrite) {
    MachineHardware machine;
    // Values placed with SetPort are not logged: the log read at the end holds the two WritePort
    // calls and neither of these.
    machine.SetPort(0xCA2, 1, 0x5A);
    machine.SetPort(0xCF8, 4, 0x80000000);
    uint32_t value = 0;
    ASSERT_TRUE(machine.ReadPort(0xCA2, 2, &value));
    EXPECT_EQ(value, 0xFF5Au);  // CA3h is not there: all ones
    ASSERT_TRUE(machine.ReadPort(0xCF8, 4, &value));
    EXPECT_EQ(value, 0x80000000u);
    ASSERT_TRUE(machine.WritePort(0x80, 1, 0x1A2));  // only the byte goes out
    // Fills CFCh and CFDh only. The four-byte read further down finds nothing at CFEh and CFFh, so
    // the upper half comes back as FFFFh.
    ASSERT_TRUE(machine.WritePort(0xCFC, 2, 0xBEEF));
    ASSERT_TRUE(machine.ReadPort(0x80, 1, &value));
    EXPECT_EQ(value, 0xA2u);
    ASSERT_TRUE(machine.ReadPort(0xCFC, 4, &value));
    EXPECT_EQ(value, 0xFFFFBEEFu);
    // The log keeps the order of the writes and the value after it was cut to its size, A2h rather
    // than 1A2h.
    const auto writes = machine.PortWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].port, 0x80u);
    EXPECT_EQ(writes[0].value, 0xA2u);
    EXPECT_EQ(writes[1].size, 2u);
    // Four bytes from FFFFh would run past the last port, so the read fails instead of filling the
    // missing part with ones.
    EXPECT_FALSE(machine.ReadPort(0xFFFF, 4, &value));
}

TEST(SimulatedMachine, MemoryRegionsDoNotOverlapAndBoundEveryAccess) {
    MachineHardware machine;
    // This region covers F0000h to FFFFFh and the next one E0000h to EFFFFh. They share a border
    // but no byte.
    EXPECT_TRUE(machine.AddMemory(0xF0000, std::vector<uint8_t>(0x10000, 0x11)));
    EXPECT_TRUE(machine.AddMemory(0xE0000, std::vector<uint8_t>(0x10000, 0x22)));  // touching is fine
    // Starts inside the first region and ends beyond it. The next one lies wholly inside the
    // second region.
    EXPECT_FALSE(machine.AddMemory(0xFFFF0, std::vector<uint8_t>(0x20, 0)));
    EXPECT_FALSE(machine.AddMemory(0xE8000, std::vector<uint8_t>(0x10, 0)));
    // Start plus length wraps to 10h, so an overlap check that trusted the sum would see a tiny
    // end and let the region in.
    EXPECT_FALSE(machine.AddMemory(0xFFFFFFFFFFFFFFF0ull, std::vector<uint8_t>(0x20, 0)));
    uint8_t byte = 0;
    uint32_t error = 0;
    EXPECT_TRUE(machine.ReadPhysical(0xFFFFF, 1, &byte, &error));
    EXPECT_EQ(byte, 0x11);
    uint8_t two[2];
    EXPECT_FALSE(machine.ReadPhysical(0xFFFFF, 2, two, &error));  // runs off the region's end
    EXPECT_EQ(error, os::kErrorInvalidParameter);
    EXPECT_FALSE(machine.CopyPhysical(0xEFFFF, two, 2));  // spans two regions: not one mapping
    const uint8_t value = 0x99;
    EXPECT_TRUE(machine.WritePhysical(0xF0000, 1, &value, &error));
    void* mapped = nullptr;
    // Mapping the whole region is allowed, and it shows the 99h written just before, so writes and
    // mappings work on the same bytes. One byte more than the region is refused below.
    ASSERT_TRUE(machine.MapPhysical(0xF0000, 0x10000, &mapped, &error));
    EXPECT_EQ(static_cast<uint8_t*>(mapped)[0], 0x99);
    EXPECT_FALSE(machine.MapPhysical(0xF0000, 0x10001, &mapped, &error));
}

// Reads and writes must agree on what they accept, so each row tries both with the same range.
TEST(SimulatedMachine, ConfigurationAccessStaysInsideTheFunctionsSpace) {
    // Callers other than the driver's endpoint reach these too: they check their own ranges.
    MachineHardware machine;
    machine.AddFunction({0, 3, 0}, std::vector<uint8_t>(256, 0x5A));
    machine.AddFunction({0, 4, 0}, std::vector<uint8_t>(4096, 0x6B));
    struct Case {
        const char* name;
        uint8_t device;
        uint8_t function;
        // Offset and length are checked together: 4093 + 4 = 4097 is one past 4096, and FFFFFFFCh
        // + 8 wraps to 4 in 32 bits. The limit of 4096 holds for an absent function too, where
        // 4090 + 16 = 4106 is refused.
        uint32_t offset;
        uint32_t length;
        bool ok;
    } cases[] = {
        {"the last byte of a base space", 3, 0, 255, 1, true},
        {"one past a base space", 3, 0, 255, 2, false},
        {"the last dword of an extended space", 4, 0, 4092, 4, true},
        {"one past an extended space", 4, 0, 4093, 4, false},
        {"an offset that wraps with its length", 3, 0, 0xFFFFFFFCu, 8, false},
        {"a function that is not there reads all ones", 5, 0, 0, 16, true},
        {"past any function's space", 5, 0, 4090, 16, false},
        {"device 32", 32, 0, 0, 4, false},
        {"function 8", 3, 8, 0, 4, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.length, 0);
        uint32_t error = 0;
        EXPECT_EQ(machine.ReadConfig(0, c.device, c.function, c.offset, c.length, data.data(), &error), c.ok)
            << c.name;
        EXPECT_EQ(error, c.ok ? 0u : os::kErrorInvalidParameter) << c.name;
        error = 0;
        // An accepted row writes back the bytes it has just read, so the space keeps its fill of
        // 5Ah. The buffer of a refused row began as zeros, so a write that slipped through could
        // show in the comparison after the loop.
        EXPECT_EQ(machine.WriteConfig(0, c.device, c.function, c.offset, c.length, data.data(), &error), c.ok)
            << c.name;
        EXPECT_EQ(error, c.ok ? 0u : os::kErrorInvalidParameter) << c.name;
    }
    EXPECT_EQ(machine.ConfigSpace({0, 3, 0}), std::vector<uint8_t>(256, 0x5A))
        << "a refused write changes nothing";
}

// Two maps of one block in one session (two threads copying the same window) are two mappings,
// each undone by its own unmap.
TEST(KernelAccessEndpoint, MappingTheSameBlockTwiceKeepsBothMappings) {
    auto machine = std::make_shared<MachineHardware>();
    ASSERT_TRUE(machine->AddMemory(0xF0000, std::vector<uint8_t>(0x10000, 0x5A)));
    uint32_t error = 0;
    std::unique_ptr<os::DeviceSession> session = os::MakeKernelAccessDriver(machine)->Open(0, 0, &error);
    ASSERT_TRUE(session);
    // The same 40 bytes serve as input and output: address in bytes 0 to 7, length in 8 to 15, and
    // the driver's answer over them. Unmapping hands that answer back, so each mapping needs a
    // block of its own.
    auto map = [&](uint64_t length, std::vector<uint8_t>* block) {
        block->assign(40, 0);
        const uint64_t address = 0xF0000;
        std::memcpy(block->data(), &address, 8);
        std::memcpy(block->data() + 8, &length, 8);
        uint32_t returned = 0;
        return session->Control(os::kKernelMapPhysical, block->data(), 40, block->data(), 40, &returned,
                                &error);
    };
    auto unmap = [&](std::vector<uint8_t>& block) {
        uint32_t returned = 0;
        return session->Control(os::kKernelUnmapPhysical, block.data(), 40, nullptr, 0, &returned, &error);
    };
    std::vector<uint8_t> first, second, third;
    ASSERT_TRUE(map(0x10000, &first));
    ASSERT_TRUE(map(0x10000, &second));
    // A shorter map of the same start address counts as a third mapping and is not folded into the
    // others.
    ASSERT_TRUE(map(0x100, &third));
    EXPECT_EQ(machine->Mappings(), 3);
    // The mappings are undone in a different order from the one they were made in, so none may
    // depend on being the latest.
    EXPECT_TRUE(unmap(third));
    EXPECT_TRUE(unmap(first));
    EXPECT_TRUE(unmap(second));
    EXPECT_FALSE(unmap(second));  // nothing of it is left
    EXPECT_EQ(error, os::kErrorInvalidParameter);
    EXPECT_EQ(machine->Mappings(), 0);
    // Two mappings are left open on purpose, so that closing the session has something to release.
    ASSERT_TRUE(map(0x10000, &first));
    ASSERT_TRUE(map(0x10000, &second));
    session.reset();  // a closed handle takes every mapping with it
    EXPECT_EQ(machine->Mappings(), 0);
}

}  // namespace
