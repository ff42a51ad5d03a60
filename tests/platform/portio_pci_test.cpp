// Configuration-space reads and writes through the kernel access driver.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kernelsupport.h"
#include "platform/driver.h"
#include "platform/portio.h"
#include "support/freshprocess.h"

namespace {

// The kernel access driver's handle is opened once per process, on the machine mounted then: a test
// that reads a machine through it runs in a process of its own.

using tervox::test::LogCapture;
using tervox::test::MountKernelDriver;
using tervox::test::SmallMachine;

// A missing driver, a refused call and a register out of range are expected to end in this one
// text, so what() does not tell them apart.
constexpr const char* kPciFailure = "PCI config space access via driver failed";

// Turns the outcome of a read into text that one EXPECT_EQ can compare. A read that returns gives
// "no exception", which differs from kPciFailure; an exception of another type passes through and
// fails the test.
std::string DomainErrorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::domain_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST(PciConfig, ReadsPickTheirPartOfTheDword) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(SmallMachine());
    // Dword n of the host bridge is 0x11223344 + n * 0x01010101.
    struct Case {
        const char* name;
        std::function<uint32_t()> read;
        uint32_t expected;
    };
    // The dword and word readers take an index, the byte reader a byte offset. Dword 1 is
    // 0x12233445: word 2 is its low half 0x3445, word 3 its high half 0x1223, and byte 6 lies 6 -
    // 4 = 2 bytes up, 0x23. Dword 63 is 0x11223344 + 0x3F3F3F3F = 0x50617283, so word 127 is
    // 0x5061 and byte 255 is 0x50. An absent function reads as all ones and does not throw.
    const Case cases[] = {
        {"dword 0", [] { return ReadPciConfigDword(0, 0, 0, 0); }, 0x11223344},
        {"dword 63, the last", [] { return ReadPciConfigDword(0, 0, 0, 63); }, 0x11223344 + 63 * 0x01010101},
        {"word 2 is the low half of dword 1", [] { return ReadPciConfigWord(0, 0, 0, 2); }, 0x3445},
        {"word 3 is the high half of dword 1", [] { return ReadPciConfigWord(0, 0, 0, 3); }, 0x1223},
        {"word 127, the last", [] { return ReadPciConfigWord(0, 0, 0, 127); }, 0x5061},
        {"byte 6 is byte 2 of dword 1", [] { return ReadPciConfigByte(0, 0, 0, 6); }, 0x23},
        {"byte 255, the last", [] { return ReadPciConfigByte(0, 0, 0, 255); }, 0x50},
        {"a function that is not there", [] { return ReadPciConfigDword(0, 3, 0, 0); }, 0xFFFFFFFF},
        {"a bridge's header type", [] { return ReadPciConfigByte(0, 0x1c, 0, 0x0e); }, 0x81},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

TEST(PciConfig, ReadsWithoutTheDriverThrowTheDomainError) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigDword(0, 0, 0, 0); }), kPciFailure);
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigByte(0, 0, 0, 6); }), kPciFailure);
}

TEST(PciConfig, ARefusedReadThrowsTheDomainError) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(SmallMachine());
    // The dword request is the one made to fail, yet the word read below throws: a word is cut
    // from a dword read.
    probe->Fail(kIoctlReadPciConfigDword, 1117);
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigWord(0, 0, 0, 0); }), kPciFailure);
}

TEST(PciConfig, RegistersBeyondTheSpaceAreRefusedNotWrapped) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The packet's offset is one byte: without the bound, dword 64 would read register 0.
    auto probe = MountKernelDriver(SmallMachine());
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigDword(0, 0, 0, 64); }), kPciFailure);
    // 255 fits one byte as a number, but as a dword index it means byte offset 1020 (0x3FC), which
    // cut to a byte would be 0xFC, the offset of dword 63.
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigDword(0, 0, 0, 255); }), kPciFailure);
    EXPECT_EQ(DomainErrorOf([] { ReadPciConfigWord(0, 0, 0, 128); }), kPciFailure);
    EXPECT_TRUE(probe->codes.empty());

    LogCapture log;
    // Writes out of range report through the log and return, where the reads throw.
    uqorSetPciConfigDWORD(0, 0, 0, 64, 0xDEADBEEF);
    qorSetPciConfigWORD(0, 0, 0, 128, 0xBEEF);
    EXPECT_EQ(log.lines,
              "uqorSetPciConfigDWORD - unable to write to pci config space\n"
              "qorSetPciConfigWORD - unable to write to pci config space\n");
    // Register 0 is where a wrapped write would land. Its old value, and this read as the sole
    // request the driver has seen, show that neither write was sent.
    EXPECT_EQ(ReadPciConfigDword(0, 0, 0, 0), 0x11223344u);
    EXPECT_EQ(probe->codes, std::vector<uint32_t>{kIoctlReadPciConfigDword});
}

TEST(PciConfig, SpaceTransfersStayInsideTheSpace) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = SmallMachine();
    auto probe = MountKernelDriver(machine);
    struct Case {
        const char* name;
        uint16_t length;
        uint8_t offset;
        bool sent;
    };
    // A transfer is sent when offset + length is at most 256: 255 + 1 passes, 255 + 2 and 100 +
    // 200 do not. A length of 0 is sent too and succeeds.
    const Case cases[] = {
        {"the whole space", 256, 0, true}, {"one byte at the end", 1, 255, true},
        {"nothing", 0, 0, true},           {"longer than the space", 257, 0, false},
        {"past the end", 2, 255, false},   {"past the end from the middle", 200, 100, false},
    };
    for (const Case& c : cases) {
        // The write that ended the previous round may have left its own request here.
        probe->codes.clear();
        // 300 bytes leave room to look at read[256] after a transfer of the whole space.
        std::vector<uint8_t> read(300, 0xAB);
        LogCapture log;
        const uint32_t status = DiagDriverGetPciSpace(read.data(), c.length, 0, 0, 0, c.offset);
        EXPECT_EQ(status, c.sent ? 0u : 1u) << c.name;
        EXPECT_EQ(probe->codes.size(), c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(log.lines, c.sent ? "" : "DiagDriverGetPciSpace trying to write too big a buffer\n")
            << c.name;
        const std::vector<uint8_t> space = machine->ConfigSpace({0, 0, 0});
        if (c.sent) {
            EXPECT_TRUE(std::equal(read.begin(), read.begin() + c.length, space.begin() + c.offset))
                << c.name;
            EXPECT_EQ(read[c.length], 0xAB) << c.name;  // nothing beyond the length
        } else {
            EXPECT_EQ(read[0], 0xAB) << c.name;
        }
        log.lines.clear();
        // After a sent read the buffer holds the function's own bytes, so this puts the same
        // values back.
        const uint32_t set = DiagDriverSetPciSpace(read.data(), c.length, 0, 0, 0, c.offset);
        EXPECT_EQ(set, c.sent ? 0u : 1u) << c.name;
        EXPECT_EQ(log.lines, c.sent ? "" : "DiagDriverSetPciSpace trying to write too big a buffer\n")
            << c.name;
    }
}

TEST(PciConfig, WritesReachTheFunctionAtTheirOffset) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = SmallMachine();
    auto probe = MountKernelDriver(machine);
    // Dword 4 is bytes 0x10 to 0x13, word 3 is bytes 6 and 7, and the byte goes to 0x3c: the three
    // writes do not overlap, so no read below depends on their order.
    uqorSetPciConfigDWORD(0, 0, 0, 4, 0xA1B2C3D4);
    qorSetPciConfigWORD(0, 0, 0, 3, 0x0506);
    qorSetPciConfigBYTE(0, 0, 0, 0x3c, 0x0b);
    EXPECT_EQ(ReadPciConfigDword(0, 0, 0, 4), 0xA1B2C3D4u);
    EXPECT_EQ(ReadPciConfigWord(0, 0, 0, 3), 0x0506u);
    EXPECT_EQ(ReadPciConfigByte(0, 0, 0, 0x3c), 0x0bu);
    // Dword 15 began as 0x20314253, which puts 0x42 at 0x3d. A byte write that sent a whole dword
    // would disturb it.
    EXPECT_EQ(ReadPciConfigByte(0, 0, 0, 0x3d), 0x42u);  // its neighbour kept
    // A function that is not there takes writes and stays absent.
    uqorSetPciConfigDWORD(0, 3, 0, 0, 0);
    EXPECT_EQ(ReadPciConfigDword(0, 3, 0, 0), 0xFFFFFFFFu);

    // With the driver present, a refused write is logged and does not throw; the register stays at
    // 0x0b.
    probe->Fail(kIoctlWritePciSpace, 5);
    LogCapture log;
    qorSetPciConfigBYTE(0, 0, 0, 0x3c, 0x0a);
    EXPECT_EQ(log.Count("qorSetPciConfigBYTE - unable to write to pci config space\n"), 1);
    EXPECT_EQ(ReadPciConfigByte(0, 0, 0, 0x3c), 0x0bu);
}

TEST(PciConfig, WritesWithoutTheDriverThrowMinusOne) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"dword", [] { uqorSetPciConfigDWORD(0, 0, 0, 0, 1); }},
        {"word", [] { qorSetPciConfigWORD(0, 0, 0, 0, 1); }},
        {"byte", [] { qorSetPciConfigBYTE(0, 0, 0, 0, 1); }},
    };
    for (const Case& c : cases) {
        // Starting at 0 makes a write that returns normally fail the check. The setters throw a
        // plain int here, not the domain_error of the reads, so a caller needs a handler for both.
        int thrown = 0;
        try {
            c.write();
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, -1) << c.name;
    }
}

TEST(PciConfig, TheSummaryHooksDoNothing) {
    uint8_t table[4] = {1, 2, 3, 4};
    // The result 0 and the untouched first byte show that the table is not filled in. The second
    // hook has to accept a null pointer.
    EXPECT_EQ(GetIrqRoutingTableFallback(table, sizeof table), 0u);
    EXPECT_EQ(table[0], 1);
    PostProcessPciSummary(nullptr);
}

}  // namespace
