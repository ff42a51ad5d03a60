// Copies of physical memory: the health device first, the kernel access driver's map and unmap second.
#include <gtest/gtest.h>

#include "kernelsupport.h"
#include "os/sim/healthdriver.h"
#include "platform/driver.h"
#include "platform/portio.h"
#include "support/freshprocess.h"

namespace {

// The kernel access driver's handle is opened, and the health device's presence probed, once per
// process: a test of either road runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::KernelDriverProbe;
using tervox::test::MountKernelDriver;

constexpr uint64_t kHighBase = 0x100000000ull;  // above 4 GB

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::shared_ptr<os::sim::MachineHardware> MemoryMachine() {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    EXPECT_TRUE(machine->AddMemory(0xF0000, Pattern(0x10000, 1)));
    EXPECT_TRUE(machine->AddMemory(kHighBase, Pattern(0x1000, 9)));
    return machine;
}

std::shared_ptr<HealthDriver> MountHealth(std::shared_ptr<os::sim::MachineHardware> machine) {
    auto health = std::make_shared<HealthDriver>();
    health->SetHardware(machine);
    os::MountDevice(HealthDriver::kDeviceName, health);
    return health;
}

int HealthReads(const HealthDriver& health) {
    int reads = 0;
    for (const auto& call : health.Calls()) reads += call.code == HealthDriver::kCodePhysicalRead;
    return reads;
}

TEST(PhysicalMemoryCopy, TakesTheHealthDeviceWhenItOpens) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = MemoryMachine();
    auto probe = MountKernelDriver(machine);
    auto health = MountHealth(machine);
    std::vector<uint8_t> copy(32);
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0010, copy.size()), 32u);
    const std::vector<uint8_t> expected = Pattern(0x10000, 1);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin() + 0x10));
    EXPECT_EQ(HealthReads(*health), 1);
    EXPECT_TRUE(probe->codes.empty());  // never mapped through the kernel access driver
}

TEST(PhysicalMemoryCopy, ARefusedHealthReadFailsWithoutTheKernelRoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = MemoryMachine();
    auto probe = MountKernelDriver(machine);
    auto health = MountHealth(machine);
    health->FailCode(HealthDriver::kCodePhysicalRead, 31);
    std::vector<uint8_t> copy(16, 0xEE);
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0000, copy.size()), 0u);
    EXPECT_TRUE(probe->codes.empty());
}

TEST(PhysicalMemoryCopy, MapsCopiesAndUnmapsWithoutTheHealthDevice) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = MemoryMachine();
    auto probe = MountKernelDriver(machine);
    std::vector<uint8_t> copy(0x10000);
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0000, copy.size()), 0x10000u);
    EXPECT_EQ(copy, Pattern(0x10000, 1));
    EXPECT_EQ(probe->codes, (std::vector<uint32_t>{kIoctlMapPhysicalMemory, kIoctlUnmapPhysicalMemory}));
    EXPECT_EQ(machine->Mappings(), 0);
}

TEST(PhysicalMemoryCopy, WideAddressesAndLengthsGoToTheKernelRoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The health driver takes 32 bits of each; a wider one would be cut and read the wrong memory.
    auto machine = MemoryMachine();
    auto probe = MountKernelDriver(machine);
    auto health = MountHealth(machine);
    std::vector<uint8_t> copy(64);
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), kHighBase + 0x20, copy.size()), 64u);
    const std::vector<uint8_t> expected = Pattern(0x1000, 9);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin() + 0x20));
    EXPECT_EQ(HealthReads(*health), 0);
    EXPECT_EQ(probe->codes.size(), 2u);

    // A length above 4 GB is not cut either: the machine has no such range, so the map fails.
    probe->codes.clear();
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0000, 0x100000010ull), 0u);
    EXPECT_EQ(HealthReads(*health), 0);
    EXPECT_EQ(probe->codes, std::vector<uint32_t>{kIoctlMapPhysicalMemory});
}

TEST(PhysicalMemoryCopy, ARangeAcrossFourGigabytesGoesToTheKernelRoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Address and length each fit in 32 bits; only a range that ends below 4 GB fits the health
    // driver, whose copy would wrap to address 0 past it.
    auto machine = std::make_shared<os::sim::MachineHardware>();
    ASSERT_TRUE(machine->AddMemory(kHighBase - 0x1000, Pattern(0x2000, 3)));
    auto probe = MountKernelDriver(machine);
    auto health = MountHealth(machine);
    struct Case {
        const char* name;
        uint64_t address;
        uint64_t length;
        int health_reads;
        size_t kernel_calls;
    } cases[] = {
        {"ends at the last byte below 4 GB", kHighBase - 0x1000, 0x1000, 1, 0},
        {"runs one byte past it", kHighBase - 0x1000, 0x1001, 0, 2},
        {"the last byte alone", kHighBase - 1, 1, 1, 0},
        {"from the last byte on", kHighBase - 1, 0x10, 0, 2},
    };
    const std::vector<uint8_t> expected = Pattern(0x2000, 3);
    for (const Case& c : cases) {
        health->ClearCalls();
        probe->codes.clear();
        std::vector<uint8_t> copy(static_cast<size_t>(c.length));
        EXPECT_EQ(CopyPhysicalMemory(copy.data(), c.address, c.length), c.length) << c.name;
        const size_t offset = static_cast<size_t>(c.address - (kHighBase - 0x1000));
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin() + offset)) << c.name;
        EXPECT_EQ(HealthReads(*health), c.health_reads) << c.name;
        EXPECT_EQ(probe->codes.size(), c.kernel_calls) << c.name;
    }
}

TEST(PhysicalMemoryCopy, FailuresOfTheKernelRoadCopyNothing) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = MemoryMachine();
    auto probe = MountKernelDriver(machine);
    std::vector<uint8_t> copy(16, 0xEE);
    // Memory the machine does not have: the map is refused.
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0x80000, copy.size()), 0u);
    // A map that succeeds with a null address is a failure too.
    probe->scripts[kIoctlMapPhysicalMemory] = [](uint32_t, const void* input, uint32_t, void* output,
                                                 uint32_t, uint32_t* returned, uint32_t*) {
        std::memcpy(output, input, sizeof(PhysicalMemoryMapBlock));
        *returned = sizeof(PhysicalMemoryMapBlock);
        return true;
    };
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0000, copy.size()), 0u);
    EXPECT_EQ(copy, std::vector<uint8_t>(16, 0xEE));
}

TEST(PhysicalMemoryCopy, WithNeitherDeviceCopiesNothing) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::vector<uint8_t> copy(16, 0xEE);
    EXPECT_EQ(CopyPhysicalMemory(copy.data(), 0xF0000, copy.size()), 0u);
    EXPECT_EQ(copy, std::vector<uint8_t>(16, 0xEE));
}

TEST(PhysicalMemoryCopy, AMapLivesUntilItsUnmap) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = MemoryMachine();
    MountKernelDriver(machine);
    PhysicalMemoryMapBlock block{0xF0100, 16, 0, {0, 0}};
    void* mapped = nullptr;
    ASSERT_EQ(MapPhysicalMemory(&mapped, &block), 0u);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(mapped)[0], Pattern(0x10000, 1)[0x100]);
    EXPECT_EQ(machine->Mappings(), 1);
    PhysicalMemoryMapBlock other = block;
    other.length = 8;  // not what was mapped: refused
    EXPECT_NE(UnMapPhysicalMemory(&other), 0u);
    EXPECT_EQ(UnMapPhysicalMemory(&block), 0u);
    EXPECT_EQ(machine->Mappings(), 0);
    // The handle's close undoes what is left mapped.
    ASSERT_EQ(MapPhysicalMemory(&mapped, &block), 0u);
    ClosePhysicalHardware();
    EXPECT_EQ(machine->Mappings(), 0);
}

}  // namespace
