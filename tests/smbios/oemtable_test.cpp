// The maker's records inside whole tables: cut short at the table's end, behind and before other
// structures, on both roads of the walk, and other makers' records under the same type numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "oemtesting.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbioswalk.h"
#include "support/testenvironment.h"

namespace {

using oemtest::kNotAvailable;
using oemtest::Prop;
using oemtest::Props;
using smbiostest::Attribute;
using smbiostest::Children;

// Runs the decoders through the table walk instead of on single records, to show that they stay
// within their own bytes and do not disturb their neighbours. One list of the maker's types drives
// the checks on bare headers, at the table's end and before another structure. WalkExactly turns
// raw bytes into a document root whose structure children the tests inspect. Two further tests
// compare both ways of walking a mixed table and decode a table dumped from another maker's
// machine.
struct OemType {
    uint8_t type;
    // The element's name without the four digits of the handle that follow it; some words end in
    // the type number themselves, as in varnMACAddress209.
    const char* name_word;
    bool needs_items;  // writes nothing for a record too short to hold one item
};
// Just 200 and 203 need items. The other types write their element for a bare header too, so a new
// row needs the right flag for the expected element counts to hold.
constexpr OemType kOemTypes[] = {
    {193, "OtherRomInfo", false},
    {197, "MorvaneProcessorInformation", false},
    {198, "MorvaneManagementAgentInformation", false},
    {199, "CPUMicrocodePatchSupport", false},
    {200, "serviceRequiredDimSpdInformation", true},
    {201, "morvaneSalAccessTable", false},
    {202, "MorvaneMemoryLocation", false},
    {203, "morvaneUpgradeMigrationPathRomInfo", true},
    {205, "MorvaneEmbeddedROMvirtualDiskTable", false},
    {206, "MorvaneHotPlugMemoryExtensions", false},
    {207, "MorvaneHoodSensorExtensions207", false},
    {208, "ddrDualChannelMemory", false},
    {209, "varnMACAddress209", false},
    {210, "TESKPowerConsumption210", false},
    {211, "ProcessorTcontrolInfo211", false},
    {212, "TESK 64 bit Service Info", false},
    {215, "varnShaftReplacementInfo215", false},
    {216, "fwVersionIndicator", false},
    {217, "TESKProcessorDiodeOffset217", false},
    {220, "TESKSMBIOSLogicalProcessorMapping220", false},
    {221, "varniSCSIMACAddress221", false},
    {224, "TpmInfo", false},
    {228, "I2CSegmentMapping", false},
    {230, "OEMPowerSupply", false},
    {236, "SmbiosBackplaneFRU", false},
};

// Walks the bytes from a heap block of exactly their size, so that the sanitizer sees any read past
// the table's end.
XmlObject WalkExactly(const std::vector<uint8_t>& bytes) {
    // A vector may own more memory than its size, and a read into that spare room could go
    // unnoticed. This block ends where the table ends.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    // The version is set on each call, before the walk, so a result does not depend on what an
    // earlier test left behind.
    SetSmbiosVersion(2, 8);
    XmlObject root;
    root.SetName("structure");
    WalkSmbiosTableBytes(block.get(), bytes.size(), root);
    return root;
}

TEST(OemRecordsInTables, EveryOemTypeHasItsRow) {
    for (const OemType& t : kOemTypes) {
        // A type without a row of its own gets DecodeUnknownStructure, so a missing row shows as
        // that address. The cast to int prints the type as a number and not as a character.
        EXPECT_NE(FindSmbiosDecoder(t.type), &DecodeUnknownStructure) << int(t.type);
    }
}

TEST(OemRecordsInTables, HeaderOnlyAtTheVeryEndOfTheTable) {
    // The header is the table's last four bytes: no string set follows, and the length byte may
    // claim a formatted area the table does not hold.
    for (const OemType& t : kOemTypes) {
        // Length 4 is true; 1Ch and FFh claim 28 and 255 bytes where the table has only four.
        for (uint8_t length : {uint8_t{4}, uint8_t{0x1C}, uint8_t{0xFF}}) {
            // The handle is stored low byte first: 42h, 00h is 0042h, the suffix expected in the
            // name below.
            const XmlObject root = WalkExactly({t.type, length, 0x42, 0x00});
            const std::vector<const XmlObject*> s = Children(root, "structure");
            const std::string label = std::to_string(t.type) + " length " + std::to_string(length);
            EXPECT_TRUE(Children(root, "error").empty()) << label;
            // These types must write nothing even when the length byte claims room for items,
            // since the table holds none.
            if (t.needs_items) {
                EXPECT_TRUE(s.empty()) << label;
                continue;
            }
            // Ends the whole test, not just this round, because the next lines read s[0].
            ASSERT_EQ(s.size(), 1u) << label;
            EXPECT_EQ(Attribute(*s[0], "type"), std::to_string(t.type)) << label;
            EXPECT_EQ(Attribute(*s[0], "name"), std::string(t.name_word) + "0042") << label;
        }
    }
}

TEST(OemRecordsInTables, HeaderOnlyRecordsShowNothingOfTheNextStructure) {
    for (const OemType& t : kOemTypes) {
        smbiosbuild::Table table;
        table.Add(t.type, 0x0042);
        // The neighbour is filled with 41h, its handle included. A decoder that reads on would
        // show it as 41 in hexadecimal, 65 in decimal, AAAA as text or NEXT as a string.
        table.Add(192, 0x4141)
            .Bytes({0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41})
            .String("NEXT");
        const XmlObject root = WalkExactly(table.Bytes());
        const std::vector<const XmlObject*> s = Children(root, "structure");
        // The type 192 structure gives one element of its own, so it is the only one left when the
        // record before it writes nothing.
        ASSERT_EQ(s.size(), t.needs_items ? 1u : 2u) << int(t.type);
        if (t.needs_items) continue;
        for (const Prop& p : Props(*s[0])) {
            // Only values are searched. The record's own handle, 0042h or 66 in decimal, contains
            // none of these patterns, so a type that prints its handle does not fail by mistake.
            for (const char* leak : {"NEXT", "41", "65", "AAAA"}) {
                EXPECT_EQ(p.value.find(leak), std::string::npos)
                    << int(t.type) << " " << p.name << " " << p.value;
            }
        }
    }
}

TEST(OemRecordsInTables, BothRoadsGiveTheSameElements) {
    smbiosbuild::Table table;
    // The table mixes types with and without their own decoder, so an error in stepping from one
    // to the next would shift the elements that follow. Both walks get the same bytes.
    table.Add(0, 0x0000)
        .String("Varn")
        .String("B41")
        .Word(0xF000)
        .String("03/14/2024")
        .Byte(0xFF)
        .Qword(0x80);
    table.Add(197, 0xC500).Word(0x0400).Byte(0).Byte(1).Byte(0xFF).Byte(1);
    table.Add(220, 0xDC00).Byte(2).Bytes({0, 0x00, 0xC5, 0, 0, 1, 0x00, 0xC5, 0, 1});
    table.Add(209, 0xD100).Bytes({0x00, 0x01, 0xA4, 0xBF, 0x01, 0x3C, 0x5E, 0x10});
    table.Add(216, 0xD800).Word(1).String("System ROM").String("").Byte(7).Bytes({1, 5, 3, 14, 0xE8, 0x07});
    table.Add(230, 0xE600).Word(0x2700).String("Varn").String("A00").Byte(1).Byte(3).Byte(0xB0);
    table.Add(229, 0xE500).Bytes({1, 2, 3});  // no decoder of its own
    table.Add(236, 0xEC00).Bytes({0xA0, 1, 0, 2, 0, 0x50});
    table.Add(127, 0x7F00);
    const std::vector<uint8_t> bytes = table.Bytes();

    const XmlObject wmi = WalkExactly(bytes);
    XmlObject physical;
    physical.SetName("structure");
    SmbiosEntryPointFields entry;
    // The field has 16 bits, so the table must stay below 65536 bytes or the second walk would be
    // given a length that is too small.
    entry.table_length = static_cast<uint16_t>(bytes.size());
    entry.structure_count = table.Count();
    WalkSmbiosStructures(entry, bytes.data(), bytes.size(), physical);

    const std::vector<const XmlObject*> a = Children(wmi, "structure");
    const std::vector<const XmlObject*> b = Children(physical, "structure");
    // All nine structures count, the one without a decoder and the end-of-table structure
    // included. This has to hold before the names are indexed with the same i.
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(b.size(), a.size());
    const char* names[] = {"biosInfo0000",
                           "MorvaneProcessorInformationC500",
                           "TESKSMBIOSLogicalProcessorMapping220DC00",
                           "varnMACAddress209D100",
                           "fwVersionIndicatorD800",
                           "OEMPowerSupplyE600",
                           "SMBSTRUCTE500",
                           "SmbiosBackplaneFRUEC00",
                           "SMBSTRUCT7F00"};
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(Attribute(*a[i], "name"), names[i]);
        // Names are checked on the first walk only; the properties are compared between the two.
        EXPECT_EQ(Props(*a[i]), Props(*b[i])) << names[i];
    }
    // Two walks could agree on a wrong result, so one record is also held to fixed values: E8h,
    // 07h is 07E8h, the year 2024.
    EXPECT_EQ(Props(*a[4]), (std::vector<Prop>{{"firmwareType", "systemROM", "1"},
                                               {"firmwareName", "System ROM", kNotAvailable},
                                               {"firmwareVersion", "03/14/2024", kNotAvailable},
                                               {"additionalFirmwareVersion", "1.05", kNotAvailable}}));
}

// Another maker's records under four of these type numbers: decoded by the layouts of this BIOS,
// they must read only their own bytes and leave the rest of the document whole.
TEST(OemRecordsInTables, AnotherMakersRecordsUnderTheSameNumbers) {
    std::ifstream in(tervox::test::SourcePath("tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin"),
                     std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file gives an empty vector, and begin() + 0x20 would then lie past its end.
    ASSERT_GT(file.size(), 0x20u);
    // The dump's 64-bit entry point places the table at 20h; its structures run to the end-of-table.
    const XmlObject root = WalkExactly(std::vector<uint8_t>(file.begin() + 0x20, file.end()));
    const std::vector<const XmlObject*> s = Children(root, "structure");
    // back() on the next line needs at least one element.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(Attribute(*s.back(), "type"), "127") << "the walk goes on to the end-of-table structure";
    EXPECT_TRUE(Children(root, "error").empty());

    struct Case {
        const char* name;
        std::vector<Prop> props;
    };
    // The values are what these layouts yield from foreign bytes, not meaningful settings. Type
    // 208 passes its byte on as it is, 3, and the firmware type 0201h, or 513, lies past the table
    // and keeps its code as the raw value.
    const Case cases[] = {
        {"ddrDualChannelMemoryD000", {{"ddrDualChannelMemory", "3", kNotAvailable}}},
        {"TESKPowerConsumption210D200",
         {{"Power usage", "02F8h", kNotAvailable},
          {"Power Usage Low Pstate", "0303h", kNotAvailable},
          {"Power Usage High PROCHOT", "8006h", kNotAvailable},
          {"Power Usage Low PROCHOT", "0504h", kNotAvailable}}},
        {"TESK 64 bit Service InfoD400",
         {{"TESK 64 bit Service Info", "00710070h", kNotAvailable},
          {"TESK 64 bit Service Addr. Hi", "FE78005Ch", kNotAvailable},
          {"TESK 64 bit Service Addr. Lo", "00000000h", kNotAvailable},
          {"TESK 64 bit length", "78005D01h", kNotAvailable},
          {"TESK 64 bit code entry offset", "FFFF00FEh", kNotAvailable}}},
        // Nine bytes long: the version words of format 3 lie past the record and read as zeros.
        {"fwVersionIndicatorD800",
         {{"firmwareType", "Undetermined", "513"},
          {"firmwareName", kNotAvailable, kNotAvailable},
          {"firmwareVersion", "0.0.0.0.0", kNotAvailable}}},
    };
    for (const Case& c : cases) {
        const XmlObject* found = nullptr;
        for (const XmlObject* e : s) {
            // The name includes the handle, which picks out the one record meant. The pointer
            // leads into root, which outlives the loop.
            if (Attribute(*e, "name") == c.name) found = e;
        }
        // Stops before a null pointer is followed when no element has the name.
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(Props(*found), c.props) << c.name;
    }
}

}  // namespace
