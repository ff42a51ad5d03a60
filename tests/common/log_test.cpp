/*
 * Tests the logging calls, the string helpers, the allocation functions and the sleep wrapper by
 * what reaches the outside. CapturedOutput stands between the library and its two outputs while it
 * is in scope. Verbosity is shared by the whole process, so both tests that switch it on switch it
 * off before they end.
 */
#include "common/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "os/system.h"

namespace {

// Captures what the library writes to standard error and to the debugger output.
class CapturedOutput {
public:
    CapturedOutput() {
        // The sink holds this, so the object must stay where it was built, and the destructor
        // takes the sink away before the string it appends to is destroyed.
        os::SetDebugOutputSink([this](const char* text) { debugger += text; });
        testing::internal::CaptureStderr();
    }
    ~CapturedOutput() { os::SetDebugOutputSink({}); }
    // Ends the capture, so it can be called once per object; googletest allows one capture of
    // standard error at a time.
    std::string Stderr() { return testing::internal::GetCapturedStderr(); }
    std::string debugger;
};

TEST(LogMessage, SilentUntilVerboseThenWritesBothOutputs) {
    {
        CapturedOutput output;
        EXPECT_EQ(LogMessage("%d\n", 7), 0);
        LogHexDump(reinterpret_cast<const unsigned char*>("ab"), 2, 1);
        EXPECT_EQ(PauseIfVerbose(), 0);
        EXPECT_EQ(output.Stderr(), "");
        EXPECT_EQ(output.debugger, "");
    }
    // SetVerbose returns the setting it replaces: false here, then true.
    EXPECT_FALSE(SetVerbose(true));
    EXPECT_TRUE(SetVerbose(true));
    EXPECT_TRUE(IsVerbose());
    CapturedOutput output;
    EXPECT_EQ(LogMessage("%d\n", 7), 2);
    EXPECT_EQ(output.Stderr(), "7\n");
    EXPECT_EQ(output.debugger, "7\n");
    SetVerbose(false);
}

TEST(LogHexDump, BreaksLinesAtTheWidth) {
    // A byte prints as two digits and a blank, a full line adds a break, and one more break ends
    // the dump: two bytes at width 2 therefore end in two breaks, no bytes in one.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        uint32_t width;
        const char* expected;
    } cases[] = {
        {"partial last line", {1, 2, 3}, 2, "01 02 \n03 \n"},
        {"exact multiple ends twice", {0xab, 0xcd}, 2, "ab cd \n\n"},
        {"empty", {}, 16, "\n"},
    };
    SetVerbose(true);
    for (const Case& c : cases) {
        CapturedOutput output;
        LogHexDump(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.width);
        EXPECT_EQ(output.Stderr(), c.expected) << c.name;
    }
    SetVerbose(false);
}

TEST(FormatString, FormatsLikePrintfWithoutALimit) {
    EXPECT_EQ(FormatString("%s=%d %04X", "bus", 3, 0x8086u), "bus=3 8086");
    const std::string long_text(5000, 'x');
    EXPECT_EQ(FormatString("[%s]", long_text.c_str()), "[" + long_text + "]");
    EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(DuplicateResultString, CopyLivesInJuxAllocHeap) {
    char* empty = DuplicateResultString("");
    EXPECT_EQ(empty[0], '\0');
    JuxFree(empty);  // must be valid: the copy came from JuxAlloc
    char* copy = DuplicateResultString("<a/>");
    EXPECT_STREQ(copy, "<a/>");
    JuxFree(copy);
    JuxFree(nullptr);
}

TEST(OperatorNew, ThrowsWhenTheHeapRefuses) {
    // The sanitizer runtime is told to return null here rather than abort.
    volatile size_t huge = static_cast<size_t>(1) << 62;
    EXPECT_THROW((void)operator new(huge), std::bad_alloc);
    EXPECT_EQ(operator new(huge, std::nothrow), nullptr);
}

TEST(SleepMilliseconds, GoesThroughTheSleepHook) {
    std::vector<uint32_t> slept;
    os::SetSleepHook([&](uint32_t ms) { slept.push_back(ms); });
    SleepMilliseconds(100);
    SleepMilliseconds(10000);
    os::SetSleepHook({});
    EXPECT_EQ(slept, (std::vector<uint32_t>{100, 10000}));
    // With the hook gone the wait is real; 19 instead of 20 allows for a tick count in whole
    // milliseconds.
    const uint64_t before = os::TickCountMilliseconds();
    SleepMilliseconds(20);
    EXPECT_GE(os::TickCountMilliseconds() - before, 19u);
}

}  // namespace
