// The health device's life, presence probe, dispatch and the device operations that are not requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/log.h"
#include "healthsupport.h"
#include "os/system.h"
#include "platform/osdevice.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

// The health device's presence is probed once per process: a test on a driver of its own runs in a
// process of its own.

using os::sim::HealthDriver;
using os::sim::HealthDriverCall;
using tervox::test::Block;
using tervox::test::Bytes;
using tervox::test::Hex;

using tervox::test::LogCapture;

TEST(HealthDevice, AbsentOnAMachineWithoutIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_FALSE(IsHealthDevicePresent());
    EXPECT_FALSE(IsHealthDevicePresent());
    bool thrown = false;
    // The constructor reports a missing device by throwing a plain int. The catch is written out
    // because the value, -1, is checked as well as the type.
    try {
        WindowsOsDevice device;
    } catch (int code) {
        thrown = true;
        EXPECT_EQ(code, -1);
    }
    EXPECT_TRUE(thrown);
}

TEST(HealthDevice, PresenceIsProbedOncePerProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    EXPECT_TRUE(IsHealthDevicePresent());
    EXPECT_EQ(driver->Opens(), 1);
    EXPECT_EQ(driver->Closes(), 1) << "the probe closes what it opened";
    EXPECT_EQ(driver->LastOpenAccess(), os::kGenericRead);
    EXPECT_EQ(driver->LastOpenShare(), os::kFileShareRead);
    // Mounting a null endpoint under the name takes the device away. The answer stays true and the
    // open count stays 1, because the result of the first probe is kept.
    os::MountDevice(HealthDriver::kDeviceName, nullptr);
    EXPECT_TRUE(IsHealthDevicePresent()) << "a later removal is not noticed";
    EXPECT_EQ(driver->Opens(), 1);
}

// A health device whose opens take a while, as a driver's first open may: first callers on several
// threads then overlap.
class SlowToOpen : public os::DeviceEndpoint {
  public:
    // Wraps a real driver and forwards each open to it after a delay, so callers get a working
    // session and only the timing differs.
    explicit SlowToOpen(std::shared_ptr<HealthDriver> driver) : driver_(std::move(driver)) {}
    std::unique_ptr<os::DeviceSession> Open(uint32_t access, uint32_t share, uint32_t* error) override {
        // Counted before the sleep, so a second caller that got in during the 50 ms would show up
        // in the count.
        ++opens;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return driver_->Open(access, share, error);
    }
    std::atomic<int> opens{0};

  private:
    std::shared_ptr<HealthDriver> driver_;
};

TEST(HealthDevice, FirstCallersOnSeveralThreadsShareOneProbe) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto slow = std::make_shared<SlowToOpen>(std::make_shared<HealthDriver>());
    os::MountDevice(HealthDriver::kDeviceName, slow);
    std::atomic<int> present{0};
    std::vector<std::thread> callers;
    // Each thread adds its answer as 0 or 1, so eight true answers sum to 8. A caller that
    // returned early with a default false would lower the sum.
    for (int i = 0; i < 8; ++i) callers.emplace_back([&present] { present += IsHealthDevicePresent(); });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(present.load(), 8);
    // The seven callers that lost the race waited for the result of the first one instead of
    // opening the device themselves.
    EXPECT_EQ(slow->opens.load(), 1);
}

TEST(HealthDevice, ObjectOpensOnceAndClosesOnce) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    {
        WindowsOsDevice device;
        // The open made by the constructor is the only one so far: building an object does not run
        // the separate presence probe first.
        EXPECT_EQ(driver->Opens(), 1);
        EXPECT_EQ(driver->LastOpenAccess(), os::kGenericRead);
        device.close();
        EXPECT_EQ(driver->Closes(), 1);
        // A second close, and later the destructor, find the handle already given up; the close
        // count after the block must still be 1.
        device.close();
    }
    EXPECT_EQ(driver->Closes(), 1) << "the destructor does not close twice";
    { WindowsOsDevice device; }
    EXPECT_EQ(driver->Opens(), 2);
    EXPECT_EQ(driver->Closes(), 2);

    // A refused open also surfaces as a thrown int. The simulated driver does not count it, so the
    // number of opens stays at 2.
    driver->RefuseOpen(os::kErrorAccessDenied);
    EXPECT_THROW(WindowsOsDevice(), int);
    EXPECT_EQ(driver->Opens(), 2);
}

TEST(HealthDevice, ClosedDeviceMakesNoCall) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    // The driver is given a valid reply for command 251, so the refusal further down can only come
    // from the closed handle and not from an unknown command.
    driver->SetCommandReply(251, -1, -1, Hex("04 00 00"));
    WindowsOsDevice device;
    device.close();
    LogCapture log;
    unsigned char out[4] = {1, 2, 3, 4};
    // The marker 99 must become 0: the byte count is reset even though the call never gets to the
    // driver.
    uint32_t returned = 99;
    EXPECT_FALSE(device.HealthDeviceIoControl(HealthDriver::kCodeVersion, nullptr, 0, out, 4, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
    EXPECT_EQ(returned, 0u);
    EXPECT_NE(log.lines.find("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (6)!\n"),
              std::string::npos);

    Bytes reply(3, 0xEE);
    Block block;
    // The request block by offset: type 1 at 0, command 251 at 4, the length 3 at 16 and the reply
    // buffer's address at 20.
    block.U32(0, 1).U32(4, 251).U32(16, 3).Pointer(20, reply.data());
    EXPECT_FALSE(device.submitIoctl(block.Request(), nullptr));
    // Neither the direct control call nor the request path got through to the driver.
    EXPECT_TRUE(driver->Calls().empty());
}

TEST(HealthDevice, FailedCallLogsTheLastError) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    driver->FailCode(HealthDriver::kCodeSlot, os::kErrorIoDevice);
    WindowsOsDevice device;
    LogCapture log;
    SlotQueryPacket packet{4, 0, 0, 0};
    uint32_t returned = 0;
    // The same packet is passed as input and as output, four bytes each way.
    EXPECT_FALSE(device.HealthDeviceIoControl(HealthDriver::kCodeSlot, &packet, 4, &packet, 4, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorIoDevice);
    // The whole log is compared, so the failure is reported exactly once, with the last error in
    // decimal.
    EXPECT_EQ(log.lines, "WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (1117)!\n");
}

TEST(HealthDevice, DriverVersion) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        bool refused;
        uint16_t major, minor, build;
        const char* line;
    };
    const Case cases[] = {
        {"the first three words", false, 4, 10, 3,
         "Inside getWindowsHealthDriverVersion:: Health driver version 4.10.3\n"},
        {"a refused query leaves the outputs", true, 11, 12, 13, "Health driver Vesion query failed(31)!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        driver->SetVersion(4, 10, 3);
        if (c.refused) driver->FailCode(HealthDriver::kCodeVersion, os::kErrorGenFailure);
        WindowsOsDevice device;
        // The starting values 11, 12 and 13 differ from the driver's 4, 10 and 3, so the refused
        // case can show that the outputs were left alone.
        uint16_t major = 11, minor = 12, build = 13;
        LogCapture log;
        device.getWindowsHealthDriverVersion(&major, &minor, &build);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(build, c.build);
        EXPECT_EQ(log.lines, c.line);
        const auto calls = driver->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].input.empty());
        // The query sends no input and offers room for 79 bytes, although only the first three
        // words of the answer are used.
        EXPECT_EQ(calls[0].output_size, 79u);
    }
}

// The machine's port and memory space as the kernel access driver would give it.
struct FakeHardware : os::sim::SimulatedHardware {
    // Fills the value with 0xA5 bytes cut to the access size: size 2 gives the mask (1 << 16) - 1,
    // hence 0xA5A5. Size 4 has its own mask because shifting a 32-bit value by 32 is undefined.
    // Port 0xDEAD stands for a port that refuses the read.
    bool ReadPort(uint32_t port, uint32_t size, uint32_t* value) override {
        last_port = port;
        last_size = size;
        *value = 0xA5A5A5A5u & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
        return port != 0xDEAD;
    }
    bool WritePort(uint32_t port, uint32_t size, uint32_t value) override {
        last_port = port;
        last_size = size;
        written = value;
        return true;
    }
    // Each byte is the low byte of its own address, so the data shows which address was read:
    // 0xF0010 gives 10 11 12 13.
    bool CopyPhysical(uint64_t address, void* destination, uint32_t length) override {
        last_address = address;
        for (uint32_t i = 0; i < length; ++i)
            static_cast<uint8_t*>(destination)[i] = static_cast<uint8_t>(address + i);
        return true;
    }
    uint32_t last_port = 0, last_size = 0, written = 0;
    uint64_t last_address = 0;
};

TEST(HealthDevice, PortsAndPhysicalMemoryGoToTheMachine) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    WindowsOsDevice device;
    HealthPortIoPacket packet{1, 0x80, 0, {}};
    EXPECT_FALSE(device.readIoPort(packet)) << "no machine hardware connected";
    unsigned char memory[4] = {};
    EXPECT_FALSE(device.readPhysicalMemory(0xF0000, memory, sizeof memory));

    auto hardware = std::make_shared<FakeHardware>();
    driver->SetHardware(hardware);
    // Drops what the two refused requests above left in the record, so that the indexes checked at
    // the end start with the first port read.
    driver->ClearCalls();
    HealthPortIoPacket read{2, 0xCF8, 0, {}};
    ASSERT_TRUE(device.readIoPort(read));
    const uint32_t value = read.value;  // packed: copied out before comparing
    EXPECT_EQ(value, 0xA5A5u);
    EXPECT_EQ(hardware->last_size, 2u);
    HealthPortIoPacket write{4, 0xCFC, 0x12345678, {}};
    ASSERT_TRUE(device.writeIoPort(write));
    EXPECT_EQ(hardware->written, 0x12345678u);
    HealthPortIoPacket refused{1, 0xDEAD, 0, {}};
    EXPECT_FALSE(device.readIoPort(refused));
    // The address has bit 32 set. Cut to 32 bits it becomes 0x000F0010, which is also what the
    // four input bytes 10 00 0f 00 spell, low byte first.
    ASSERT_TRUE(device.readPhysicalMemory(0x1000F0010ull, memory, sizeof memory));
    EXPECT_EQ(hardware->last_address, 0xF0010u) << "the address goes out as its low 32 bits";
    EXPECT_EQ(Bytes(memory, memory + 4), Hex("10 11 12 13"));

    const auto calls = driver->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].code, HealthDriver::kCodePortRead);
    // The packet is packed to 17 bytes: the access size in one byte, the port in four (0xCF8 is f8
    // 0c 00 00), the value in four and eight more bytes. The write below shows the value's place
    // with 78 56 34 12.
    EXPECT_EQ(calls[0].input, Hex("02 f8 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(calls[0].output_size, 17u);
    EXPECT_EQ(calls[1].code, HealthDriver::kCodePortWrite);
    EXPECT_EQ(calls[1].input, Hex("04 fc 0c 00 00 78 56 34 12 00 00 00 00 00 00 00 00"));
    // Index 3, because the refused read of port 0xDEAD was recorded at index 2.
    EXPECT_EQ(calls[3].code, HealthDriver::kCodePhysicalRead);
    EXPECT_EQ(calls[3].input, Hex("10 00 0f 00"));
    EXPECT_EQ(calls[3].output_size, 4u);
}

TEST(HealthDevice, TwoThreadsOnTwoDevicesDispatchOneAfterTheOther) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    // The number of calls inside the driver at this moment, and below it the highest number seen.
    // Both are touched from two threads, hence atomic.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // The script captures the two counters by reference. Both threads are joined before the test
    // ends, so the counters outlive the last call.
    driver->ScriptCode(HealthDriver::kCodeDataType,
                       [&](const HealthDriverCall&, uint8_t*, uint32_t, uint32_t* returned, uint32_t*) {
                           const int now = ++inside;
                           most = std::max(most.load(), now);
                           // Staying inside for 20 ms gives the other thread time to enter, so
                           // missing serialisation would push the maximum to 2.
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           --inside;
                           *returned = 2;
                           return true;
                       });
    auto dispatch = [] {
        // Each thread has a device, and so a handle, of its own. What keeps them apart must
        // therefore be shared by the process and not belong to the object.
        WindowsOsDevice device;
        for (int i = 0; i < 3; ++i) {
            unsigned char reply[2];
            Block block;
            block.U32(0, 1).U32(4, 7000).U32(16, 2).Pointer(20, reply);
            EXPECT_TRUE(device.submitIoctl(block.Request(), nullptr));
        }
    };
    std::thread first(dispatch), second(dispatch);
    first.join();
    second.join();
    // Two threads with three requests each: serialising delays calls but drops none.
    EXPECT_EQ(driver->Calls().size(), 6u);
    EXPECT_EQ(most.load(), 1) << "the dispatch mutex serialises devices of one process";
    EXPECT_EQ(driver->Opens(), 2);
    EXPECT_EQ(driver->Closes(), 2);
}

}  // namespace
