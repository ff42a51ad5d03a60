// The health driver of the bundled sample server, as the library sees it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "../healthsupport.h"
#include "platform/osdevice.h"

namespace {

using tervox::test::Block;
using tervox::test::Bytes;
using tervox::test::Hex;

TEST(SampleHealthDriver, ProfileLoadsWholeAndReportsItsVersion) {
    // Capture begins before the presence check, so a complaint printed while the device comes up
    // makes the comparison below fail.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(IsHealthDevicePresent());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "every element of the health section is valid";
    WindowsOsDevice device;
    uint16_t major = 0, minor = 0, build = 0;
    device.getWindowsHealthDriverVersion(&major, &minor, &build);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 10);
    EXPECT_EQ(build, 3);
}

TEST(SampleHealthDriver, QevWalkEndsWithARefusal) {
    WindowsOsDevice device;
    std::vector<uint32_t> numbers;
    uint32_t index = 0;
    // The bound ends the loop if the driver never refuses; the expected walk needs 38 answers and
    // one refusal.
    for (int i = 0; i < 100; ++i) {
        Block block(331);
        // The number asked for goes in at byte 8 and the number found comes back at byte 14, right
        // after these fields. Asking for 0 yields 41, so a missing number gives the next one
        // present. Asking for found + 1 then steps through the log until 79 is refused.
        block.U32(0, 0).U32(4, 1).U32(8, index).U16(12, 256);
        if (!device.submitIoctl(block.Request(), nullptr)) break;
        numbers.push_back(block.U32At(14));
        index = numbers.back() + 1;
    }
    // The factory cleared the log; its numbers count on from 41.
    std::vector<uint32_t> expected(38);
    // 38 numbers from 41 on run up to 78.
    std::iota(expected.begin(), expected.end(), 41u);
    EXPECT_EQ(numbers, expected);
}

TEST(SampleHealthDriver, AnswersTheEnvironmentalCommands) {
    struct Case {
        const char* name;
        uint32_t command, argument1, length;
        Bytes reply;
    };
    const Case cases[] = {
        {"initialisation complete", 7000, 0, 2, Hex("01 01")},
        {"six fans", 351, 0, 4, Hex("06 00 00 06")},
        {"fan 5 runs high", 353, 5, 11, Hex("01 00 00 00 00 00 02 00 4b 00 00")},
        {"four temperature sensors", 251, 0, 3, Hex("04 00 00")},
        {"ambient sensor", 254, 3, 7, Hex("01 01 16 01 2a 00 00")},
        {"two power supplies", 151, 0, 5, Hex("02 00 00 00 02")},
        {"sixteen modules", 1700, 0, 8, Hex("10 00 00 00 00 00 00 00")},
    };
    WindowsOsDevice device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver writes the reply through the pointer stored at byte 20, so this buffer must
        // outlive the call. No expected reply contains EEh, so a byte left unwritten fails the
        // comparison.
        Bytes reply(c.length, 0xEE);
        Block block;
        block.U32(0, 1).U32(4, c.command).U32(8, c.argument1).U32(16, c.length).Pointer(20, reply.data());
        ASSERT_TRUE(device.submitIoctl(block.Request(), nullptr));
        EXPECT_EQ(reply, c.reply);
    }
    // This request works differently: the size is passed by address, the name sits at byte 24, and
    // the value comes back inside the block from byte 40. The size of 10 matches the slice
    // compared below.
    uint32_t size = 10, actual = 0;
    Block variable(85);
    variable.U32(0, 2).U32(4, 1).Pointer(12, &size).Put(24, {'M', 'V', 'S', 'B', 'K', 'T'});
    ASSERT_TRUE(device.submitIoctl(variable.Request(), &actual));
    EXPECT_EQ(variable.Slice(40, 10), Hex("00 04 00 00 00 00 00 00 00 00"));
}

}  // namespace
