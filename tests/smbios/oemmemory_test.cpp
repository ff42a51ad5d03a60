// The maker's memory records: types 200, 202, 206 and 208.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oemtesting.h"

namespace {

using oemtest::Decode;
using oemtest::ExpectCases;
using oemtest::kNotAvailable;
using oemtest::Prop;
using oemtest::Props;
using smbiosbuild::Structure;
using smbiostest::Attribute;

// Checks the decoding of four memory record types with short hand-built records and full lists of
// expected properties. The first test covers the SPD list, whose number of items follows from the
// record's length; the second covers fixed layouts in which some codes turn into text. SpdProps
// builds the flat list for the first one: the count, then an offset and a data property for each
// item.
std::vector<Prop> SpdProps(const char* count, std::vector<std::pair<const char*, const char*>> items) {
    std::vector<Prop> props = {{"NumberOfSPDBytes", count, kNotAvailable}};
    for (const auto& [offset, data] : items) {
        props.push_back({"SpdByteOffset", offset, kNotAvailable});
        props.push_back({"SpdByteData", data, kNotAvailable});
    }
    return props;
}

TEST(OemMemoryRecords, ServiceRequiredSpdBytes) {
    // Two-byte items start at 06h, after a word that is not shown, so their number is (length - 6)
    // / 2: lengths 7, 8, 9 and 12 give 0, 1, 1 and 3. With no item the whole element is left out.
    EXPECT_TRUE(Decode(Structure(200, 0xC800).Bytes({0x11, 0x00, 0x7E})).empty()) << "length 7: no element";
    ExpectCases({
        {"length 8: one item", Structure(200, 0xC800).Bytes({0x11, 0x00, 0x7E, 0x01}),
         SpdProps("1", {{"126", "1"}})},
        {"length 9: still one item", Structure(200, 0xC800).Bytes({0x11, 0x00, 0x7E, 0x01, 0x80}),
         SpdProps("1", {{"126", "1"}})},
        {"length 12: three items",
         Structure(200, 0xC800).Bytes({0x11, 0x00, 0x7E, 0x01, 0x7F, 0x02, 0x80, 0xFF}),
         SpdProps("3", {{"126", "1"}, {"127", "2"}, {"128", "255"}})},
    });
}

TEST(OemMemoryRecords, MemoryLocationHotPlugAndDualChannel) {
    // Slot FFh reads System Board, while slot 2 stays a number. Handles are decimal here: 1103h is
    // 4355. A status past the table becomes Undetermined but keeps its raw code, 7.
    ExpectCases({
        {"on the system board; handles in decimal",
         Structure(202, 0x00CA).Word(0x1103).Byte(0xFF).Byte(4),
         {{"MorvaneMemoryLocationHandle", "202", kNotAvailable},
          {"MorvaneMemoryLocationType17Handle", "4355", kNotAvailable},
          {"MorvaneMemoryLocationPhysicalSlotDesignator", "System Board", kNotAvailable},
          {"MorvaneMemoryLocationPhysicalSocketDesignator", "4", kNotAvailable}}},
        {"in slot 2",
         Structure(202, 0x00CA).Word(0x1103).Byte(0x02).Byte(1),
         {{"MorvaneMemoryLocationHandle", "202", kNotAvailable},
          {"MorvaneMemoryLocationType17Handle", "4355", kNotAvailable},
          {"MorvaneMemoryLocationPhysicalSlotDesignator", "2", kNotAvailable},
          {"MorvaneMemoryLocationPhysicalSocketDesignator", "1", kNotAvailable}}},
        {"online spare",
         Structure(206, 0xCE00).Bytes({0x03, 0x11, 5}),
         {{"DIMMstatus", "Online Spare Memory", "5"}}},
        {"mirrored spare",
         Structure(206, 0xCE00).Bytes({0, 0, 6}),
         {{"DIMMstatus", "Mirrored Spare Memory", "6"}}},
        {"a status past the table",
         Structure(206, 0xCE00).Bytes({0, 0, 7}),
         {{"DIMMstatus", "Undetermined", "7"}}},
        {"dual channel on", Structure(208, 0xD000).Byte(1), {{"ddrDualChannelMemory", "1", kNotAvailable}}},
    });
    const std::vector<XmlObject> e = Decode(Structure(208, 0xD000).Byte(1));
    // Indexing e[0] below needs this to hold.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Attribute(e[0], "name"), "ddrDualChannelMemoryD000");
    EXPECT_EQ(Attribute(e[0], "caption"), "Dual Channel Memory Mode Enabled - Type 208");
}

}  // namespace
