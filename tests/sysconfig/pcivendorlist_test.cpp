// The vendor list, read once per process from "pcivendors.txt" in the current directory (each test
// runs in a process of its own), and the pointer array that holds it.
#include "sysconfig/pcivendorlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "os/system.h"
#include "support/freshprocess.h"
#include "sysconfig/checkedptrarray.h"

namespace {

// Binary mode keeps the bytes as given, so a test decides where "\r\n" or a byte above 7Fh stands.
// The temporary stream is closed when the statement ends, so the whole text is on disk before the
// next lookup. An existing file is replaced.
void WriteVendorFile(const std::string& text) { std::ofstream("pcivendors.txt", std::ios::binary) << text; }

// The preset text tells two results apart: an absent vendor leaves "<unchanged>", while a vendor
// whose line has no name sets the string to "".
std::string NameOf(uint16_t vendor) {
    std::string name = "<unchanged>";
    LookupPciVendorName(vendor, name);
    return name;
}

TEST(PciVendorList, ReadsTheLinesOfTheFile) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Sorted by identifier, as the suite ships it; the last line has no line end.
    WriteVendorFile(
        "# PCI vendors of the suite\n"
        "\n"
        "0e11 Compaq\n"
        "1000\tBroadcom / LSI   \n"
        "10B5 Broadcom / PLX\r\n"
        "  15B3 Mellanox Technologies\n"
        "1A03 ASPEED Technology, Inc.\x01\x02\n"
        "1f3a Varn \xc3\xa9\n"
        "not a vendor\n"
        "8086 Intel Corporation   \n" +
        std::string("8087 ") + std::string(1018, 'N') + "9999 Planted\n" + "FFFF");
    // The name starts at a fixed column, offset 5. In "  15B3 Mellanox" the two blanks push the
    // last digit to that offset, hence the "3 " before the name. The 8087 line is 5 + 1018 = 1023
    // characters up to the last N, so "9999 Planted" begins just past the read limit and would
    // become an entry if the remainder were taken as a new line.
    struct Case {
        const char* name;
        uint16_t vendor;
        std::string expected;
    } const cases[] = {
        {"lower-case digits", 0x0E11, "Compaq"},
        {"tab separator, trailing blanks cut", 0x1000, "Broadcom / LSI"},
        {"carriage return cut", 0x10B5, "Broadcom / PLX"},
        {"the name column does not move for leading blanks", 0x15B3, "3 Mellanox Technologies"},
        {"control characters cut", 0x1A03, "ASPEED Technology, Inc."},
        {"bytes above 7Fh kept", 0x1F3A, "Varn \xc3\xa9"},
        {"last in the file", 0x8086, "Intel Corporation"},
        {"a line is read to 1023 characters", 0x8087, std::string(1018, 'N')},
        {"the rest of a long line is no line", 0x9999, "<unchanged>"},
        {"a line without a name has an empty one", 0xFFFF, ""},
        {"an absent vendor leaves the text", 0x1234, "<unchanged>"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameOf(c.vendor), c.expected) << c.name;
}

TEST(PciVendorList, ShortLinesGiveEmptyNames) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Three lines that end at or near the name column: "10B5 " stops right at offset 5, "8086"
    // stops before it, and the second blank of "1A03  X" already belongs to the name.
    WriteVendorFile("10B5 \n1A03  X\n8086");
    EXPECT_EQ(NameOf(0x8086), "");
    EXPECT_EQ(NameOf(0x10B5), "");
    EXPECT_EQ(NameOf(0x1A03), " X");
}

TEST(PciVendorList, AMissingFileIsTriedAgainAndAReadOneKept) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::remove("pcivendors.txt");
    SetVerbose(true);
    std::string log;
    os::SetDebugOutputSink([&log](const char* text) { log += text; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(NameOf(0x8086), "<unchanged>");
    EXPECT_EQ(NameOf(0x8086), "<unchanged>");
    testing::internal::GetCapturedStderr();
    // The sink refers to the local string, so it is taken out before that string goes away.
    os::SetDebugOutputSink({});
    SetVerbose(false);
    // The message stands there twice because a failed open is not remembered: the second lookup
    // tried the file again.
    EXPECT_EQ(log, "unable to open ./pcivendors.txt\nunable to open ./pcivendors.txt\n");

    WriteVendorFile("8086 Intel Corporation\n");
    EXPECT_EQ(NameOf(0x8086), "Intel Corporation");
    WriteVendorFile("8086 Changed\n10B5 Added\n");
    EXPECT_EQ(NameOf(0x8086), "Intel Corporation") << "read once per process";
    EXPECT_EQ(NameOf(0x10B5), "<unchanged>");
}

TEST(PciVendorList, AnUnsortedFileHidesEntriesFromTheSearch) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // A search that halves the list looks at 1000 in the middle first and finds it. For 8086 it
    // goes on to the right half, where only 10B5 is left, and never sees the first line.
    WriteVendorFile("8086 Intel Corporation\n1000 Broadcom / LSI\n10B5 Broadcom / PLX\n");
    EXPECT_EQ(NameOf(0x1000), "Broadcom / LSI");
    EXPECT_EQ(NameOf(0x8086), "<unchanged>");
}

TEST(CheckedPtrArray, GrowsByAQuarterAndChecksItsIndex) {
    CheckedPtrArray<int> array;
    std::vector<int> values(200);
    std::vector<uint32_t> capacities = {array.Capacity()};
    for (int& value : values) {
        array.Add(&value);
        if (array.Capacity() != capacities.back()) capacities.push_back(array.Capacity());
    }
    // Each step adds a quarter, rounded down: 64 + 16 = 80, and later 125 + 31 = 156 and 195 + 48
    // = 243.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{64, 80, 100, 125, 156, 195, 243}));
    EXPECT_EQ(array.Count(), 200u);
    EXPECT_EQ(array.At(0), &values[0]);
    EXPECT_EQ(array.At(199), &values[199]);
    try {
        // Index 200 equals the count but lies below the capacity of 243, so this shows that the
        // check goes by the entries added and not by the room allocated.
        array.At(200);
        ADD_FAILURE() << "no exception";
    } catch (const char* error) {
        // The array throws a plain C string, which a handler for std::exception would not catch.
        EXPECT_STREQ(error, "Error: Index out of bounds.");
    }
}

}  // namespace
