// The kernel access driver's configuration space on this Linux machine, over a devices directory made
// in the test directory and a clock of the test's own: which addresses the listing answers without a
// system call, when it is made again, and which descriptor stays open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/linux/kernelaccess.h"
#include "support/testenvironment.h"
#include "support/virtualclock.h"

namespace {

using os::linux_host::MakeLinuxKernelAccess;

// A devices directory as sysfs lays it out: one directory per function, named by domain, bus, device
// and function, with the function's configuration space in "config".
class FakeDevices {
  public:
    // One directory per test, since the tests of a program share its test directory.
    FakeDevices()
        : root_(tervox::test::TestDirectory() + "/devices-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        mkdir(root_.c_str(), 0755);
    }

    const std::string& Root() const { return root_; }

    // A header whose every byte tells the function and the offset apart.
    static std::vector<uint8_t> Header(uint8_t bus, uint8_t device, uint8_t function, uint8_t salt = 0) {
        std::vector<uint8_t> bytes(64);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(bus * 7 + device * 5 + function * 3 + i + salt);
        return bytes;
    }

    void Add(uint8_t bus, uint8_t device, uint8_t function, const std::vector<uint8_t>& config) {
        mkdir(Directory(bus, device, function).c_str(), 0755);
        Write(bus, device, function, config, O_CREAT | O_TRUNC);
    }

    // New contents in the same file, as a register that changes under the reader.
    void Overwrite(uint8_t bus, uint8_t device, uint8_t function, const std::vector<uint8_t>& config) {
        Write(bus, device, function, config, 0);
    }

    void Remove(uint8_t bus, uint8_t device, uint8_t function) {
        unlink((Directory(bus, device, function) + "/config").c_str());
        rmdir(Directory(bus, device, function).c_str());
    }

    std::string ConfigPath(uint8_t bus, uint8_t device, uint8_t function) const {
        return Directory(bus, device, function) + "/config";
    }

  private:
    std::string Directory(uint8_t bus, uint8_t device, uint8_t function) const {
        char name[32];
        std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x", bus, device, function);
        return root_ + name;
    }

    void Write(uint8_t bus, uint8_t device, uint8_t function, const std::vector<uint8_t>& config, int flags) {
        const int fd = open(ConfigPath(bus, device, function).c_str(), O_WRONLY | flags, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, config.data(), config.size(), 0), static_cast<ssize_t>(config.size()));
        close(fd);
    }

    std::string root_;
};

class LinuxConfigSpace : public ::testing::Test {
  protected:
    void SetUp() override {
        devices_.Add(0, 0, 0, FakeDevices::Header(0, 0, 0));
        devices_.Add(0, 2, 0, FakeDevices::Header(0, 2, 0));
        hardware_ = MakeLinuxKernelAccess(devices_.Root(), "/nonexistent", "/nonexistent");
        ASSERT_NE(hardware_, nullptr);
    }

    // The first 64 bytes of the function's space as the endpoint reads them.
    std::vector<uint8_t> Read(uint8_t bus, uint8_t device, uint8_t function) {
        std::vector<uint8_t> bytes(64, 0);
        uint32_t error = 0;
        EXPECT_TRUE(hardware_->ReadConfig(bus, device, function, 0, 64, bytes.data(), &error)) << error;
        return bytes;
    }

    static std::vector<uint8_t> AllOnes() { return std::vector<uint8_t>(64, 0xFF); }

    // The descriptors of this process that are open on files of the devices directory.
    std::vector<std::string> OpenConfigFiles() const {
        std::vector<std::string> open_files;
        DIR* directory = opendir("/proc/self/fd");
        if (directory == nullptr) return open_files;
        while (const dirent* entry = readdir(directory)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            const std::string path(target, static_cast<size_t>(length));
            if (path.rfind(devices_.Root() + "/", 0) == 0) open_files.push_back(path);
        }
        closedir(directory);
        return open_files;
    }

    tervox::test::VirtualClock clock_;
    FakeDevices devices_;
    std::shared_ptr<os::KernelAccessHardware> hardware_;
};

TEST_F(LinuxConfigSpace, ListedFunctionsReadTheirFilesAndOtherAddressesReadAsOnes) {
    EXPECT_EQ(Read(0, 0, 0), FakeDevices::Header(0, 0, 0));
    EXPECT_EQ(Read(0, 2, 0), FakeDevices::Header(0, 2, 0));
    EXPECT_EQ(Read(0, 1, 0), AllOnes());
    EXPECT_EQ(Read(0xFF, 31, 7), AllOnes());
    // A part of the space that the file does not hold reads as ones too.
    std::vector<uint8_t> tail(16, 0);
    uint32_t error = 0;
    ASSERT_TRUE(hardware_->ReadConfig(0, 0, 0, 56, 16, tail.data(), &error));
    const std::vector<uint8_t> header = FakeDevices::Header(0, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 8),
              std::vector<uint8_t>(header.begin() + 56, header.end()));
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 8, tail.end()), std::vector<uint8_t>(8, 0xFF));
}

// The listing answers an unlisted address without opening anything: a function added after it reads
// as ones, though its file is there, until the listing is a second old.
TEST_F(LinuxConfigSpace, AFunctionAddedIsSeenAfterASecondAndNotBefore) {
    EXPECT_EQ(Read(0, 0, 0), FakeDevices::Header(0, 0, 0));  // listed at the clock's start
    devices_.Add(0, 1, 0, FakeDevices::Header(0, 1, 0));
    EXPECT_EQ(Read(0, 1, 0), AllOnes());
    clock_.now += 999;
    EXPECT_EQ(Read(0, 1, 0), AllOnes());
    clock_.now += 1;
    EXPECT_EQ(Read(0, 1, 0), FakeDevices::Header(0, 1, 0));
}

TEST_F(LinuxConfigSpace, AFunctionRemovedReadsAsOnesWithinASecond) {
    EXPECT_EQ(Read(0, 0, 0), FakeDevices::Header(0, 0, 0));
    devices_.Remove(0, 0, 0);
    clock_.now += 1000;
    EXPECT_EQ(Read(0, 0, 0), AllOnes());
    EXPECT_EQ(Read(0, 2, 0), FakeDevices::Header(0, 2, 0));
}

// A listed function whose file no longer opens reads as ones at once, and the directory is listed
// again then, so a function added meanwhile is seen before the second is out.
TEST_F(LinuxConfigSpace, AListedFunctionThatNoLongerOpensListsTheDirectoryAgain) {
    EXPECT_EQ(Read(0, 2, 0), FakeDevices::Header(0, 2, 0));
    devices_.Remove(0, 0, 0);
    devices_.Add(0, 3, 0, FakeDevices::Header(0, 3, 0));
    clock_.now += 10;
    EXPECT_EQ(Read(0, 0, 0), AllOnes());
    EXPECT_EQ(Read(0, 3, 0), FakeDevices::Header(0, 3, 0));
}

// The descriptor of the function read last stays open until another function is read, and every
// read goes to the file, so a register that changes reads as it is now.
TEST_F(LinuxConfigSpace, TheLastFunctionReadKeepsItsDescriptorAndEveryReadReachesIt) {
    EXPECT_TRUE(OpenConfigFiles().empty());
    EXPECT_EQ(Read(0, 0, 0), FakeDevices::Header(0, 0, 0));
    EXPECT_EQ(OpenConfigFiles(), std::vector<std::string>{devices_.ConfigPath(0, 0, 0)});
    devices_.Overwrite(0, 0, 0, FakeDevices::Header(0, 0, 0, 0x40));
    EXPECT_EQ(Read(0, 0, 0), FakeDevices::Header(0, 0, 0, 0x40));
    EXPECT_EQ(Read(0, 1, 0), AllOnes());
    EXPECT_EQ(OpenConfigFiles(), std::vector<std::string>{devices_.ConfigPath(0, 0, 0)});
    EXPECT_EQ(Read(0, 2, 0), FakeDevices::Header(0, 2, 0));
    EXPECT_EQ(OpenConfigFiles(), std::vector<std::string>{devices_.ConfigPath(0, 2, 0)});
    hardware_.reset();
    EXPECT_TRUE(OpenConfigFiles().empty());
}

}  // namespace
