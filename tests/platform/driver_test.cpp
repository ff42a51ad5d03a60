// The kernel-driver handle: one open per process, the device-control entry point and its statuses,
// the close, and the last-error text.
#include "platform/driver.h"

#include <gtest/gtest.h>

#include "kernelsupport.h"
#include "os/errortext.h"
#include "support/freshprocess.h"

namespace {

using tervox::test::KernelDriverProbe;
using tervox::test::LogCapture;
using tervox::test::MountKernelDriver;
using tervox::test::SmallMachine;

// The text ends right before the number, so a test appends the decimal error code and a newline to
// get the full log line.
constexpr const char* kOpenFailure =
    "driver: InitializePhysicalHardware(): Unable to open or find varnqorkd driver.  GetLastError returned ";

TEST(KernelDriverHandle, WithoutTheDeviceTheOpenFailsOnceAndIsNotRetried) {
    // The outcome of the open sticks for the whole process, so a test that shared one would
    // inherit the handle, or the failure, of the test before it.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    LogCapture log;
    EXPECT_FALSE(IsPhysicalHardwareOpen());
    EXPECT_EQ(log.lines, std::string(kOpenFailure) + "2\n");  // ERROR_FILE_NOT_FOUND
    // Mounted later, the device is not seen: the open is never retried.
    auto probe = MountKernelDriver(SmallMachine());
    log.lines.clear();
    EXPECT_FALSE(IsPhysicalHardwareOpen());
    // Asking again logs the line again, now with code 0: no open ran to leave an error behind,
    // which the probe's count of 0 opens confirms.
    EXPECT_EQ(log.lines, std::string(kOpenFailure) + "0\n");
    EXPECT_EQ(probe->opens, 0);
}

TEST(KernelDriverHandle, WithoutTheDeviceOnlyTheFirstControlLogs) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    LogCapture log;
    uint32_t returned = 7;
    // The 7 in returned is a marker. With no handle the call answers 1 before it looks at its
    // arguments, so the null buffers do no harm and the marker survives.
    EXPECT_EQ(JuxDeviceIoControl(0x220008, nullptr, 0, nullptr, 0, &returned), 1u);
    EXPECT_EQ(JuxDeviceIoControl(0x220008, nullptr, 0, nullptr, 0, &returned), 1u);
    EXPECT_EQ(log.lines, std::string(kOpenFailure) + "2\n");
    EXPECT_EQ(returned, 7u);  // the buffers are not touched
}

TEST(KernelDriverHandle, WithTheDeviceOpensOnceAndLogsNothing) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(SmallMachine());
    LogCapture log;
    EXPECT_TRUE(IsPhysicalHardwareOpen());
    EXPECT_TRUE(IsPhysicalHardwareOpen());
    // One array is both input and output. The 0xFF bytes are filler that the answer must replace:
    // 0x12233445 is stored low byte first, so block[4] becomes 0x45.
    uint8_t block[8] = {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t returned = 0;
    EXPECT_EQ(JuxDeviceIoControl(0x220008, block, 8, block, 8, &returned), 0u);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(block[4], 0x45);  // dword 1 of the host bridge: 0x12233445
    // A direct call of the open on an open handle answers 0 and keeps that handle; the probe still
    // counts one open.
    EXPECT_EQ(OpenKernelDriverOnce(), 0);
    EXPECT_TRUE(IsPhysicalHardwareOpen());
    EXPECT_EQ(probe->opens, 1);
    EXPECT_EQ(log.lines, "");
}

TEST(KernelDriverHandle, ARefusedCallAnswersTheSystemCodeAndLogsOnce) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(SmallMachine());
    probe->Fail(0x22000C, 31);
    LogCapture log;
    uint8_t block[16] = {};
    uint32_t returned = 0;
    EXPECT_EQ(JuxDeviceIoControl(0x22000C, block, 16, block, 16, &returned), 31u);
    EXPECT_EQ(log.lines, "driver: JuxDeviceIoControl(): DeviceIoControl failed.  GetLastError() = 31\n");
    // The 537,288-byte query goes out as asked; the driver knows no such code.
    std::vector<uint8_t> buffer(kPaeBufferSize);
    EXPECT_EQ(GetPaeEnabled(buffer.data()), 1u);
    ASSERT_FALSE(probe->codes.empty());
    // The failure comes from the driver and not from a check on the way: the code 0xCDD0 is the
    // last one it recorded.
    EXPECT_EQ(probe->codes.back(), 0xCDD0u);
}

TEST(KernelDriverHandle, AClosedHandleIsInvalidAndNotOpenedAgain) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(SmallMachine());
    EXPECT_TRUE(IsPhysicalHardwareOpen());
    EXPECT_EQ(ClosePhysicalHardware(), 0);
    EXPECT_FALSE(IsPhysicalHardwareOpen());
    uint8_t block[8] = {};
    uint32_t returned = 0;
    EXPECT_EQ(JuxDeviceIoControl(0x220008, block, 8, block, 8, &returned), 1u);
    EXPECT_EQ(ClosePhysicalHardware(), 0);  // closing twice is harmless
    ShutdownPhysicalHardware();
    EXPECT_EQ(probe->opens, 1);
    // After the close the control call was turned away with 1 before it reached the driver, so no
    // code was recorded.
    EXPECT_TRUE(probe->codes.empty());
}

TEST(KernelDriverHandle, FormatLastErrorGivesTheCodeAndTheSystemText) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint32_t code;
        std::string expected;
    };
    const Case cases[] = {
        {"access denied", 5, "Error 5(" + os::SystemErrorText(5) + ")\n"},
        // A code without a system text gives an empty one.
        {"no system text", 0x7FFF1234u, "Error 2147422772()\n"},
    };
    // Without this guard an empty system text would make the first case expect "Error 5()", and it
    // could no longer be told from the case without a text.
    ASSERT_FALSE(os::SystemErrorText(5).empty());
    for (const Case& c : cases) {
        // FormatLastError takes no argument and reads the stored last error, so the code is set
        // immediately before the call. It is printed as unsigned decimal: 0x7FFF1234 becomes
        // 2147422772.
        os::SetLastError(c.code);
        EXPECT_EQ(FormatLastError(), c.expected) << c.name;
    }
}

}  // namespace
