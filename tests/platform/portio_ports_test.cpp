// I/O ports on both roads, the refusal of the real-time clock's ports, and physical bytes.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "kernelsupport.h"
#include "os/sim/healthdriver.h"
#include "platform/driver.h"
#include "platform/portio.h"
#include "support/freshprocess.h"

namespace {

// The kernel access driver's handle is opened, and the health device's presence probed, once per
// process: a test of either road runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::LogCapture;
using tervox::test::MountKernelDriver;

// The contents are chosen so that expected values can be read off. Port 70h holds 80h and 71h
// holds 0Bh, the low and high bytes of 0x0B80. CA3h is left unset and reads as FFh. A memory byte
// equals its offset, so FED00010h holds 10h.
std::shared_ptr<os::sim::MachineHardware> PortMachine() {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    machine->SetPort(0xCA2, 1, 0x5A);
    machine->SetPort(0x70, 2, 0x0B80);
    machine->SetPort(0xCF8, 4, 0x80001234);
    std::vector<uint8_t> memory(0x100);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
    EXPECT_TRUE(machine->AddMemory(0xFED00000, memory));
    return machine;
}

// The health driver works on the machine it is given, so a test can put both drivers on the same
// ports. Mount it before the first access, because presence is probed once. The returned pointer
// lets the test see the calls and make them fail.
std::shared_ptr<HealthDriver> MountHealth(std::shared_ptr<os::sim::MachineHardware> machine) {
    auto health = std::make_shared<HealthDriver>();
    health->SetHardware(machine);
    os::MountDevice(HealthDriver::kDeviceName, health);
    return health;
}

// The message of the JuxError the access throws, or "" when it throws none.
std::string Refusal(const std::function<void()>& access) {
    try {
        access();
    } catch (const JuxError& error) {
        // The whole refusal is expected in Message(); the other two texts stay empty.
        EXPECT_EQ(error.Text(), "");
        EXPECT_EQ(error.Seed(), "");
        return error.Message();
    }
    return "";
}

TEST(IoPorts, TheKernelRoadReadsAndWritesEachSize) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = PortMachine();
    auto probe = MountKernelDriver(machine);
    // Both devices are mounted to show the order of choice: ports prefer the kernel access driver,
    // the reverse of physical memory copies, which try the health device first.
    auto health = MountHealth(machine);
    EXPECT_EQ(IoportIn8(0xCA2), 0x5A);
    EXPECT_EQ(IoportIn16(0xCA2), 0xFF5A);  // CA3h is not there
    EXPECT_EQ(IoportIn32(0xCF8), 0x80001234u);
    IoportOut8(0x80, 0x42);
    IoportOut16(0xCFC, 0xBEEF);
    IoportOut32(0xCF8, 0x8000F800);
    EXPECT_EQ(IoportIn32(0xCF8), 0x8000F800u);
    // Reads are not recorded, so the list holds just the three writes, in the order they were
    // made.
    const auto writes = machine->PortWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, 0x42u);
    EXPECT_EQ(writes[1].size, 2u);
    EXPECT_TRUE(health->Calls().empty());  // the kernel access driver is open, so it carries them all
}

TEST(IoPorts, TheKernelRoadRefusesEveryAccessThatTouchesTheClockPorts) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = PortMachine();
    auto probe = MountKernelDriver(machine);
    // The clock guard belongs to the kernel road, so the handle must be open before the table
    // runs; on the health road the same accesses are not refused.
    ASSERT_TRUE(IsPhysicalHardwareOpen());
    struct Case {
        const char* name;
        std::function<void()> access;
        std::string refusal;  // empty: allowed
    };
    // An access covers its port up to port + size - 1 and is refused when that range meets 70h or
    // 71h. A word at 6Fh covers 6Fh-70h and is refused; a dword at 6Ch covers 6Ch-6Fh and passes.
    // Testing the first port alone would miss the accesses at 6Eh and 6Fh. The text for a write
    // also carries the value.
    const Case cases[] = {
        {"read 70h", [] { IoportIn8(0x70); }, "IoportIn: portaddr:0x70\n"},
        {"read 71h", [] { IoportIn8(0x71); }, "IoportIn: portaddr:0x71\n"},
        {"write 70h", [] { IoportOut8(0x70, 0x8F); }, "IoportOut: portaddr:0x70 value:0x8f\n"},
        {"a word at 6Fh covers 70h", [] { IoportIn16(0x6F); }, "IoportIn: portaddr:0x6f\n"},
        {"a dword at 6Eh covers both", [] { IoportOut32(0x6E, 1); }, "IoportOut: portaddr:0x6e value:0x1\n"},
        {"a dword at 6Ch ends before", [] { IoportIn32(0x6C); }, ""},
        {"a byte at 72h is after", [] { IoportOut8(0x72, 1); }, ""},
        {"a byte at 6Fh is before", [] { IoportIn8(0x6F); }, ""},
    };
    for (const Case& c : cases) {
        probe->codes.clear();
        machine->ClearPortWrites();
        LogCapture log;
        EXPECT_EQ(Refusal(c.access), c.refusal) << c.name;
        if (!c.refusal.empty()) {
            EXPECT_EQ(log.lines, c.refusal) << c.name;  // the same text went to the debugger output
            EXPECT_TRUE(probe->codes.empty()) << c.name;
            EXPECT_TRUE(machine->PortWrites().empty()) << c.name;
        } else {
            // An allowed access costs one driver call whatever its size; the dword at 6Ch is not
            // split into bytes.
            EXPECT_EQ(probe->codes.size(), 1u) << c.name;
        }
    }
}

TEST(IoPorts, TheHealthRoadCarriesPortsWithoutTheKernelDriver) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = PortMachine();
    auto health = MountHealth(machine);
    // No refusal on this road: the health driver guards its own ports.
    EXPECT_EQ(IoportIn8(0x70), 0x80);
    EXPECT_EQ(IoportIn16(0xCA2), 0xFF5A);
    IoportOut8(0x80, 0x42);
    ASSERT_EQ(machine->PortWrites().size(), 1u);
    EXPECT_EQ(machine->PortWrites()[0].port, 0x80u);

    // A failed call on this road is logged and the read gives 0; it does not throw.
    health->FailCode(HealthDriver::kCodePortRead, 31);
    LogCapture log;
    EXPECT_EQ(IoportIn8(0xCA2), 0);
    EXPECT_EQ(log.Count("Health Driver IOCTL Failed"), 1);
}

TEST(IoPorts, WithNeitherDeviceReadsZeroAndWritesNothing) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    LogCapture log;
    // With no driver a read gives 0, unlike an absent port behind a working driver, which gives
    // FFh.
    EXPECT_EQ(IoportIn32(0xCF8), 0u);
    IoportOut8(0x80, 1);
    // Only the kernel driver's open-failure lines; nothing of the port functions' own.
    EXPECT_EQ(log.lines.find("portio"), std::string::npos);
    EXPECT_EQ(log.lines.find("Health Driver"), std::string::npos);
}

TEST(IoPorts, ARefusedKernelCallIsLoggedNotThrown) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(PortMachine());
    // The two codes differ so that the log lines show which failure came from which call. The read
    // then gives 0 instead of the port's 5Ah. An exception on this road is kept for the clock
    // ports.
    probe->Fail(kIoctlReadIoPort, 31);
    probe->Fail(kIoctlWriteIoPort, 5);
    LogCapture log;
    EXPECT_EQ(IoportIn8(0xCA2), 0);
    IoportOut8(0xCA2, 1);
    EXPECT_EQ(
        log.Count("portio: IoportIn(): JuxDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = 31\n"), 1);
    EXPECT_EQ(
        log.Count("portio: IoportOut(): JuxDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = 5\n"),
        1);
}

TEST(PhysicalBytes, ReadAndWriteOneToFourBytes) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = PortMachine();
    auto probe = MountKernelDriver(machine);
    struct Case {
        const char* name;
        uint32_t length;
        bool answer;
        std::vector<uint8_t> read;  // the destination afterwards
    };
    // Lengths 1 to 4 are accepted. The destination has five bytes filled with EEh, so a byte
    // written past the length shows up.
    const Case cases[] = {
        {"one byte", 1, true, {0x10, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"four bytes", 4, true, {0x10, 0x11, 0x12, 0x13, 0xEE}},
        {"no bytes", 0, false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // The block holds four: a longer length would copy past it into the caller's memory.
        {"five bytes", 5, false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        probe->codes.clear();
        std::vector<uint8_t> destination(5, 0xEE);
        EXPECT_EQ(qorGetPhysicalByte(0xFED00010, destination.data(), c.length), c.answer) << c.name;
        EXPECT_EQ(destination, c.read) << c.name;
        // A bad length is answered with false before the driver is called, so no request is
        // recorded.
        EXPECT_EQ(probe->codes.size(), c.answer ? 1u : 0u) << c.name;
        const uint8_t source[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(qorSetPhysicalByte(0xFED00080, source, c.length), c.answer) << c.name;
    }
    // The four-byte case stored 01 02 03 04 last, which reads back low byte first as 0x04030201.
    EXPECT_EQ(PhysicalRead32(0xFED00080), 0x04030201u);
    EXPECT_TRUE(PhysicalWrite16(0xFED00020, 0xBEEF));
    EXPECT_EQ(PhysicalRead16(0xFED00020), 0xBEEF);
    // BEEFh is stored as EFh at offset 20h and BEh at 21h.
    EXPECT_EQ(PhysicalRead8(0xFED00021), 0xBE);
    // Base and offset are added: this byte is FED00030h, which held 30h before the write.
    MmioPortOut8(0xFED00000, 0x30, 0x77);
    EXPECT_EQ(MmioPortIn8(0xFED00000, 0x30), 0x77);
}

TEST(PhysicalBytes, WithoutTheDriverNothingIsReadOrWritten) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        std::vector<uint8_t> destination(4, 0xEE);
        // A missing driver answers false, or 0 from the typed reads, and throws nothing. The
        // exception is kept for a driver that is there and refuses.
        EXPECT_FALSE(qorGetPhysicalByte(0xF0000, destination.data(), 1));  // nothing was read
        EXPECT_EQ(destination, std::vector<uint8_t>(4, 0xEE));
        EXPECT_FALSE(qorSetPhysicalByte(0xF0000, destination.data(), 1));
        EXPECT_EQ(PhysicalRead32(0xF0000), 0u);
        EXPECT_EQ(MmioPortIn8(0xF0000, 0), 0);
    }
}

TEST(PhysicalBytes, ARefusedAccessThrowsAJuxError) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(PortMachine());
    uint8_t byte = 0;
    LogCapture log;
    // The machine has no memory at F0000h: the driver refuses with 87.
    EXPECT_EQ(Refusal([&] { qorGetPhysicalByte(0xF0000, &byte, 1); }),
              "qorGetPhysicalByte: addr:0xf0000 Return=87 lastError=87\n");
    // The address needs more than 32 bits, and the message has to show it uncut.
    EXPECT_EQ(Refusal([&] { qorSetPhysicalByte(0x123456789ull, &byte, 1); }),
              "qorSetPhysicalByte: addr:0x123456789 Return=87 lastError=87\n");
    EXPECT_EQ(log.Count("qorGetPhysicalByte: addr:0xf0000 Return=87 lastError=87\n"), 1);
}

}  // namespace
