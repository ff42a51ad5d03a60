// The kernel access driver over this Linux machine: configuration space against sysfs, and the port
// and memory roads over files that stand in for /dev/port and /dev/mem.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "kernelsupport.h"
#include "os/linux/kernelaccess.h"
#include "platform/driver.h"
#include "platform/portio.h"
#include "support/freshprocess.h"
#include "support/testenvironment.h"

namespace {

// The kernel access driver's handle is opened once per process, on the machine mounted then: a test
// that reads a machine through it runs in a process of its own.

using os::linux_host::MakeLinuxKernelAccess;

// One PCI function as sysfs shows it. The configuration bytes may be fewer than 256, since Linux
// gives an unprivileged reader only the first 64.
struct SysfsFunction {
    unsigned bus, device, function;
    std::vector<uint8_t> config;
};

// Walks the sysfs directory and reads each function's configuration file. A machine without the
// directory gives an empty list, on which the test below skips itself.
std::vector<SysfsFunction> SysfsFunctions() {
    std::vector<SysfsFunction> functions;
    DIR* directory = opendir("/sys/bus/pci/devices");
    if (directory == nullptr) return functions;
    while (dirent* entry = readdir(directory)) {
        unsigned domain, bus, device, function;
        // Names such as 0000:00:1f.3 are read as hex. The entries "." and ".." do not match, and
        // other domains are left out because the driver calls below take no domain.
        if (std::sscanf(entry->d_name, "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 || domain != 0)
            continue;
        std::ifstream file(std::string("/sys/bus/pci/devices/") + entry->d_name + "/config",
                           std::ios::binary);
        std::vector<uint8_t> config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A function whose file cannot be read or is empty is dropped, so there is always
        // something to compare.
        if (!file.bad() && !config.empty()) functions.push_back({bus, device, function, config});
    }
    closedir(directory);
    return functions;
}

TEST(KernelDriverOnLinux, ReadsEveryFunctionAsSysfsHoldsIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto hardware = MakeLinuxKernelAccess();
    const std::vector<SysfsFunction> functions = SysfsFunctions();
    if (!hardware || functions.empty()) GTEST_SKIP() << "no PCI functions in sysfs on this machine";
    // Mounting comes before the first driver call, because that call opens the handle for the rest
    // of the process.
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));
    ASSERT_TRUE(IsPhysicalHardwareOpen());
    for (const SysfsFunction& f : functions) {
        // Only the bytes sysfs gave are compared with it: 64 of them when the file is cut short,
        // 256 at most.
        const size_t readable = std::min<size_t>(f.config.size(), 256);
        std::vector<uint8_t> read(256);
        // The index counts dwords, not bytes: index 4 fills bytes 16 to 19, and 64 of them make up
        // the 256 bytes.
        for (uint8_t index = 0; index < 64; ++index) {
            const uint32_t dword = ReadPciConfigDword(f.bus, f.device, f.function, index);
            std::memcpy(read.data() + 4 * index, &dword, 4);
        }
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + readable, f.config.begin()))
            << std::hex << f.bus << ":" << f.device << "." << f.function;
        std::vector<uint8_t> space(256);
        // The whole space in one call must equal the 64 single reads, including the bytes that
        // sysfs may have held back.
        ASSERT_EQ(DiagDriverGetPciSpace(space.data(), 256, f.bus, f.device, f.function, 0), 0u);
        EXPECT_EQ(space, read);
    }
    // A function without a directory answers all ones, as the bus does.
    EXPECT_EQ(ReadPciConfigDword(0xFF, 31, 7, 0), 0xFFFFFFFFu);
}

// Writes two plain files in place of the devices. The offset in the file is the port number or the
// physical address, so they are 64 KB and 1 MB long.
class StandInDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = tervox::test::TestDirectory() + "/port";
        memory_ = tervox::test::TestDirectory() + "/mem";
        std::vector<uint8_t> ports(0x10000, 0);
        ports[0xCA2] = 0x5A;
        std::vector<uint8_t> memory(0x100000, 0);
        // Address F0000h lies inside the 1 MB file, which ends at FFFFFh.
        std::memcpy(memory.data() + 0xF0000, "_SM_", 4);
        Write(port_, ports);
        Write(memory_, memory);
    }
    // The stream closes on return, so the bytes are in the file before the driver opens it.
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string port_;
    std::string memory_;
};

TEST_F(StandInDevices, PortsAndMemoryGoThroughTheirDevices) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The sysfs path leads nowhere, yet the two files are enough to get a machine.
    auto hardware = MakeLinuxKernelAccess("/nonexistent", port_, memory_);
    ASSERT_NE(hardware, nullptr);
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));
    uint8_t copy[4] = {};
    EXPECT_EQ(CopyPhysicalMemory(copy, 0xF0000, 4), 4u);
    EXPECT_EQ(std::string(copy, copy + 4), "_SM_");
    // Without sysfs the configuration space is refused.
    EXPECT_THROW(ReadPciConfigDword(0, 0, 0, 0), std::domain_error);

    // The block holds port, size and value. It is passed as input and output, so the value read
    // arrives in its last field.
    PortIoBlock block{0xCA2, 1, 0};
    uint32_t returned = 0;
    EXPECT_EQ(JuxDeviceIoControl(kIoctlReadIoPort, &block, 16, &block, 16, &returned), 0u);
    EXPECT_EQ(block.value, 0x5Au);
    // Two bytes go out, low byte first: 34h to port 80h and 12h to port 81h, as the file shows at
    // the end.
    block = PortIoBlock{0x80, 2, 0x1234};
    EXPECT_EQ(JuxDeviceIoControl(kIoctlWriteIoPort, &block, 16, &block, 16, &returned), 0u);
    PhysicalByteBlock bytes{0xF0004, 2, {0xAB, 0xCD, 0, 0}};
    EXPECT_EQ(JuxDeviceIoControl(kIoctlWritePhysicalBytes, &bytes, 16, &bytes, 16, &returned), 0u);
    // The test's own pointer, the mounted device and the process's handle are let go in turn
    // before the files are read back.
    hardware.reset();
    os::MountDevice(os::kKernelAccessDeviceName, nullptr);
    ClosePhysicalHardware();  // the descriptors close with the last session

    std::ifstream ports(port_, std::ios::binary);
    std::vector<uint8_t> port_bytes((std::istreambuf_iterator<char>(ports)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(port_bytes[0x80], 0x34);
    EXPECT_EQ(port_bytes[0x81], 0x12);
    std::ifstream memory(memory_, std::ios::binary);
    std::vector<uint8_t> memory_bytes((std::istreambuf_iterator<char>(memory)),
                                      std::istreambuf_iterator<char>());
    EXPECT_EQ(memory_bytes[0xF0004], 0xAB);
    EXPECT_EQ(memory_bytes[0xF0005], 0xCD);
}

// With none of the three paths there the result is null, not a machine that refuses every call.
// The sysfs test relies on this to skip itself.
TEST(KernelDriverOnLinux, IsAbsentWhenNothingOpens) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(MakeLinuxKernelAccess("/nonexistent", "/nonexistent", "/nonexistent"), nullptr);
}

}  // namespace
