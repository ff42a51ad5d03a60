// A table holding one structure of every decoded type, and some types without a decoder, through both
// roads of the SMBIOS document: each road keeps every structure and decodes it as the decoders do
// alone. The document is built once per process, so each road and version is a test of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "os/deviceio.h"
#include "os/sim/hardware.h"
#include "os/sim/healthdriver.h"
#include "os/wmimodel.h"
#include "os/wmismbios.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbiosdocument.h"
#include "smbiostesting.h"
#include "support/freshprocess.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;

// The length of each structure's formatted area: the standard's full length for the standard types,
// so that every version-gated field is present, and room for one item of each OEM record.
struct TypeLength {
    uint8_t type;
    uint8_t length;
};
constexpr TypeLength kStandardLengths[] = {
    {0, 0x1A},  {1, 0x1B},  {2, 0x11},  {3, 0x17},  {4, 0x30},  {5, 0x12},  {6, 0x0C},  {7, 0x1B},
    {8, 0x09},  {9, 0x11},  {10, 0x08}, {11, 0x05}, {12, 0x05}, {13, 0x16}, {14, 0x08}, {15, 0x18},
    {16, 0x17}, {17, 0x54}, {18, 0x17}, {19, 0x1F}, {20, 0x23}, {21, 0x07}, {22, 0x1A}, {23, 0x0D},
    {24, 0x05}, {25, 0x09}, {26, 0x16}, {27, 0x0F}, {28, 0x16}, {29, 0x16}, {30, 0x06}, {31, 0x1C},
    {32, 0x0B}, {33, 0x1F}, {34, 0x0B}, {35, 0x0B}, {38, 0x12}, {39, 0x16},
};
constexpr uint8_t kOemLength = 0x20;
// Types without a decoder: the standard's management thresholds and memory channel, and two OEM types.
constexpr uint8_t kUndecodedTypes[] = {36, 37, 150, 240};

uint8_t LengthOf(uint8_t type) {
    for (const TypeLength& row : kStandardLengths) {
        if (row.type == type) return row.length;
    }
    return kOemLength;
}

// Every byte of the formatted area is 01h: each string number names the structure's one string, each
// code is a valid row, each count asks for one item, and every item fits. No decoder has a value it
// must report as an error.
smbiosbuild::Table FullTable() {
    smbiosbuild::Table table;
    for (const SmbiosDecoderRow* row = SmbiosDecoderTable(); row->decoder != nullptr; ++row) {
        smbiosbuild::Structure& s = table.Add(row->type, static_cast<uint16_t>(row->type << 8));
        for (uint8_t i = 4; i < LengthOf(row->type); ++i) s.Byte(0x01);
        s.ExtraString("Varn RS-2400 text");
    }
    for (uint8_t type : kUndecodedTypes) {
        smbiosbuild::Structure& s = table.Add(type, static_cast<uint16_t>(type << 8));
        for (uint8_t i = 4; i < 0x10; ++i) s.Byte(i);
        s.ExtraString("undecoded");
    }
    table.Add(127, 0x7F00);
    return table;
}

std::vector<XmlObject> StructuresOf(const XmlObject& root) {
    std::vector<XmlObject> found;
    for (const XmlObject* s : Children(root, "structure")) found.push_back(*s);
    return found;
}

// The types each structure element names, in document order.
std::vector<std::string> TypesOf(const std::vector<XmlObject>& structures) {
    std::vector<std::string> types;
    for (const XmlObject& s : structures) types.push_back(Attribute(s, "type"));
    return types;
}

// The types of the table in order, less types 5 and 6 in tables of 2.1 and later, which give no
// element there; unknown types are named by their hex dumps' type attribute.
std::vector<std::string> ExpectedTypes(uint8_t major, uint8_t minor) {
    const bool obsolete_decoded = major < 2 || (major == 2 && minor < 1);
    std::vector<std::string> types;
    for (const SmbiosDecoderRow* row = SmbiosDecoderTable(); row->decoder != nullptr; ++row) {
        if ((row->type == 5 || row->type == 6) && !obsolete_decoded) continue;
        types.push_back(std::to_string(row->type));
    }
    for (uint8_t type : kUndecodedTypes) types.push_back(std::to_string(type));
    types.push_back("127");
    return types;
}

// The types with a decoder: 0 to 35, 38, 39, 193 to 222, 224, 228, 230 and 236, 72 in all.
std::vector<int> DecodedTypes() {
    std::vector<int> types;
    for (int t = 0; t <= 35; ++t) types.push_back(t);
    types.insert(types.end(), {38, 39});
    for (int t = 193; t <= 222; ++t) types.push_back(t);
    types.insert(types.end(), {224, 228, 230, 236});
    return types;
}

void CheckDocument(const XmlObject& document, uint8_t major, uint8_t minor) {
    std::vector<int> table_types;
    for (const SmbiosDecoderRow* row = SmbiosDecoderTable(); row->decoder != nullptr; ++row)
        table_types.push_back(row->type);
    ASSERT_EQ(table_types, DecodedTypes()) << "the full table would miss a decoder";
    const std::vector<uint8_t> bytes = FullTable().Bytes();
    EXPECT_TRUE(Children(document, "error").empty()) << document.ToString();
    const std::vector<XmlObject> got = StructuresOf(document);
    EXPECT_EQ(TypesOf(got), ExpectedTypes(major, minor));
    // The road changes nothing of what the decoders write for the same bytes and version.
    SetSmbiosVersion(major, minor);
    const std::vector<XmlObject> alone = StructuresOf(smbiostest::WalkBytes(bytes));
    ASSERT_EQ(got.size(), alone.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ToString(), alone[i].ToString()) << Attribute(got[i], "name");
    }
    // Each decoded type gives its own element, never the hex dump of a type without a decoder, and
    // every element but the header-only records holds properties.
    for (const XmlObject& s : got) {
        const std::string type = Attribute(s, "type");
        const bool has_decoder =
            FindSmbiosDecoder(static_cast<uint8_t>(std::stoi(type))) != DecodeUnknownStructure;
        EXPECT_EQ(Attribute(s, "caption") == "SMBIOS Structure Type " + type, !has_decoder) << type;
        const bool header_only = type == "31" || type == "218" || type == "222";
        EXPECT_EQ(s.ChildCount() == 0, header_only) << type;
    }
}

void RunPhysicalRoad(uint8_t major, uint8_t minor) {
    // The document is built once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    constexpr uint32_t kWindow = 0xF0000;
    const smbiosbuild::Table table = FullTable();
    const std::vector<uint8_t> bytes = table.Bytes();
    ASSERT_LT(bytes.size(), 0x8000u);
    std::vector<uint8_t> image(0x10000, 0);
    const std::vector<uint8_t> entry_point = table.EntryPoint(major, minor, kWindow + 0x8000);
    std::copy(entry_point.begin(), entry_point.end(), image.begin() + 0x100);
    std::copy(bytes.begin(), bytes.end(), image.begin() + 0x8000);
    auto machine = std::make_shared<os::sim::MachineHardware>();
    ASSERT_TRUE(machine->AddMemory(kWindow, image));
    auto health = std::make_shared<os::sim::HealthDriver>();
    health->SetHardware(machine);
    os::MountDevice(os::sim::HealthDriver::kDeviceName, health);
    // WMI holds nothing, so a document with structures came from the window.
    os::wmi::ReplaceMachineRepository(std::make_shared<os::wmi::Repository>(L"TESTSRV"));

    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(smbiostest::Value(document, "structCount"), std::to_string(table.Count()));
    CheckDocument(document, major, minor);
}

void RunWmiRoad(uint8_t major, uint8_t minor) {
    // The document is built once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto repository = std::make_shared<os::wmi::Repository>(L"TESTSRV");
    os::wmi::RawSmbiosTable raw;
    raw.major_version = major;
    raw.minor_version = minor;
    raw.data = FullTable().Bytes();
    os::wmi::AddRawSmbiosTables(*repository, raw);
    os::wmi::ReplaceMachineRepository(repository);

    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(smbiostest::Value(document, "majorVersion"), std::to_string(major));
    CheckDocument(document, major, minor);
}

TEST(SmbiosFullTable, PhysicalRoadVersion32) { RunPhysicalRoad(3, 2); }
TEST(SmbiosFullTable, PhysicalRoadVersion20) { RunPhysicalRoad(2, 0); }
TEST(SmbiosFullTable, WmiRoadVersion32) { RunWmiRoad(3, 2); }
TEST(SmbiosFullTable, WmiRoadVersion20) { RunWmiRoad(2, 0); }

}  // namespace
