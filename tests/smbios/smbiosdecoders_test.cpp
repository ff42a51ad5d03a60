// Types 0 to 3: BIOS, system, base board and enclosure.
#include "smbios/smbiosdecoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

// Builds type 0 to 3 structures byte by byte, decodes each under a chosen SMBIOS version and
// compares the resulting XML by property name, order and value. Version and formatted length vary
// independently in the case tables, because a field can be left out for either reason: the table
// is too old to define it, or the structure ends before it. The small builder functions set the
// length by how many fields they append. The last test walks a whole table instead of one
// structure, so it has to set the version itself first.
struct Version {
    uint8_t major, minor;
};

// A type-0 structure of the given formatted length (12h without extension bytes, 14h with both).
Structure Bios(uint32_t characteristics, uint8_t rom_size, size_t extension_bytes, uint8_t ext1 = 0x33,
               uint8_t ext2 = 0x0D) {
    Structure s(0, 0x0000);
    // The 4 header bytes, three string numbers, the word, the ROM size and the quadword make 4 + 3
    // + 2 + 1 + 8 = 18 bytes, which is 12h. The blank at the end of "B41 " is deliberate: the
    // tests expect "B41".
    s.String("Varn").String("B41 ").Word(0xF000).String("03/14/2024").Byte(rom_size).Qword(characteristics);
    // With extension_bytes 1 the structure ends at 13h and ext2 is ignored; with 0 both arguments
    // are ignored.
    if (extension_bytes > 0) s.Byte(ext1);
    if (extension_bytes > 1) s.Byte(ext2);
    return s;
}

// The whole name list is compared, so a missing, extra or reordered property fails even when a
// case lists few values or none.
TEST(SmbiosBiosInformation, DecodesSizeCharacteristicsAndStrings) {
    struct Case {
        const char* name;
        Structure structure;
        Version version;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> names;
    };
    // Each extension byte becomes a property of its own under the same name, so the name stands
    // twice. The value expected under that name is 0033h, that of byte 1; byte 2 is covered here
    // by its place in the list.
    const std::vector<std::string> with_both = {"size",
                                                "characteristicBytes",
                                                "characteristicBytesExtension",
                                                "characteristicBytesExtension",
                                                "vendor",
                                                "biosVersion",
                                                "biosReleaseDate"};
    const std::vector<std::string> without = {"size", "characteristicBytes", "vendor", "biosVersion",
                                              "biosReleaseDate"};
    // The ROM size byte counts 64K blocks less one: 0 gives 64K, 1 gives 128K and 255 gives 256 *
    // 64 = 16384K. The 2.2 case carries both extension bytes, so only the version can keep them
    // out; the 2.3 case has the version but not the bytes. Version 3.0 has a minor number below 3,
    // so it would lose the properties if minor numbers alone were compared.
    const Case cases[] = {
        {"2.8 with both extension bytes",
         Bios(0x7FC99E80, 0, 2),
         {2, 8},
         {{"size", "64K Bytes"},
          {"characteristicBytes", "0x7FC99E80h"},
          {"characteristicBytesExtension", "0033h"},
          {"vendor", "Varn"},
          {"biosVersion", "B41"},
          {"biosReleaseDate", "03/14/2024"}},
         with_both},
        {"3.0 counts as later than 2.3",
         Bios(0x80, 255, 2),
         {3, 0},
         {{"size", "16384K Bytes"}, {"characteristicBytes", "0x80h"}},
         with_both},
        {"2.2 has no extension properties", Bios(0x80, 1, 2), {2, 2}, {{"size", "128K Bytes"}}, without},
        {"a 2.3 structure of length 12h holds no extension byte", Bios(0x80, 1, 0), {2, 3}, {}, without},
        {"length 13h holds only byte 1",
         Bios(0x80, 1, 1),
         {2, 4},
         {{"characteristicBytesExtension", "0033h"}},
         {"size", "characteristicBytes", "characteristicBytesExtension", "vendor", "biosVersion",
          "biosReleaseDate"}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(c.structure, c.version.major, c.version.minor);
        EXPECT_EQ(Attribute(e, "name"), "biosInfo0000") << c.name;
        EXPECT_EQ(Attribute(e, "caption"), "BIOS Information - Type 0") << c.name;
        EXPECT_EQ(PropertyNames(e), c.names) << c.name;
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        // The nested element holds the characteristics. It is there in each of these cases because
        // none of them sets bit 3, which would replace it.
        EXPECT_EQ(Children(e, "structure").size(), 1u) << c.name;
    }
}

// The version stays at 2.8 throughout, so the differences between cases come from the bits and the
// structure length alone.
TEST(SmbiosBiosInformation, CharacteristicBits) {
    struct Case {
        const char* name;
        Structure structure;
        std::vector<std::pair<std::string, std::string>> values;
    };
    // Bit 7 is PCI, bit 12 shadowing and bit 31 the last of the main bits tested. In the extension
    // bytes 01h sets ACPI only, 03h adds USB legacy, and 04h in byte 2 sets targeted distribution.
    // Shadowing has its own wording, "Allowed" or "Not Allowed", in place of Yes and No.
    const Case cases[] = {
        {"bits set and clear",
         Bios((1u << 7) | (1u << 12) | (1u << 31), 0, 2, 0x01, 0x04),
         {{"pci_support", "Yes"},
          {"isa_support", "No"},
          {"bios_shadowing", "Allowed"},
          {"nec_pc98_support", "Yes"},
          {"acpi_support", "Yes"},
          {"usb_legacy_support", "No"},
          {"target_distribution_support", "Yes"}}},
        {"shadowing clear",
         Bios(1u << 7, 0, 2, 0x00, 0x00),
         {{"bios_shadowing", "Not Allowed"}, {"acpi_support", "No"}}},
        {"one extension byte, as a 2.1 structure holds it",
         Bios(0, 0, 1, 0x03),
         {{"acpi_support", "Yes"}, {"usb_legacy_support", "Yes"}, {"network_boot_support", "No"}}},
        {"extension bytes absent read as clear",
         Bios(0, 0, 0),
         {{"acpi_support", "No"}, {"network_boot_support", "No"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(c.structure, 2, 8);
        const std::vector<const XmlObject*> nested = Children(e, "structure");
        // Must be an ASSERT: the lines below dereference nested[0].
        ASSERT_EQ(nested.size(), 1u) << c.name;
        EXPECT_EQ(smbiostest::AttributeNames(*nested[0]), (std::vector<std::string>{"name", "caption"}));
        // The count is the same for each case, also without extension bytes: an absent byte yields
        // "No" properties rather than fewer of them. Bits 4 to 31 give 28 properties, byte 1 gives
        // 8 and byte 2 gives 3, together 39.
        EXPECT_EQ(Children(*nested[0], "property").size(), 39u) << c.name;
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(Value(*nested[0], name), value) << c.name << " " << name;
    }
    // Children returns pointers into the temporary document, which lives until the end of this
    // statement. The names are copied out within the same statement; splitting it would need a
    // named XmlObject to keep the pointers valid.
    const std::vector<std::string> names =
        PropertyNames(*Children(DecodeOne(Bios(0, 0, 2), 2, 8), "structure")[0]);
    EXPECT_EQ(names.front(), "isa_support");
    // The list starts at bit 4, so index 18 is bit 22 and index 19 is bit 23. Index 31 is past the
    // 28 main bits and falls on bit 3 of extension byte 1.
    EXPECT_EQ(names[18], "5.25_360kb_floppy_support");
    EXPECT_EQ(names[19], "5.25_1.25mb_floppy_support");
    EXPECT_EQ(names[31], "i20_support");
    EXPECT_EQ(names.back(), "target_distribution_support");
}

// Bit 3 says that characteristics are not supported, so a plain property takes the place of the
// nested structure.
TEST(SmbiosBiosInformation, NotSupportedBitReplacesTheNestedElement) {
    const XmlObject e = DecodeOne(Bios(1u << 3, 0, 2), 2, 8);
    EXPECT_TRUE(Children(e, "structure").empty());
    EXPECT_EQ(Value(e, "bioscharacteristics"), "Not Supported");
    const std::vector<std::string> names = PropertyNames(e);
    // Indexes 0 to 3 are size, characteristicBytes and the two extension properties, which are
    // still written when bit 3 is set.
    EXPECT_EQ(names[4], "bioscharacteristics") << "after the extension properties";
}

// length_fields picks where the structure ends: 0 after the four strings (8 bytes), 1 after UUID
// and wake code (8 + 16 + 1 = 25), 2 after the SKU and family strings (27). For 1 and 2 the uuid
// must hold 16 bytes, or the later fields shift.
Structure System(uint8_t length_fields, const std::vector<uint8_t>& uuid, uint8_t wake,
                 const std::string& serial) {
    Structure s(1, 0x0100);
    s.String("Varn").String("RS2400 Gen10").String("").String(serial);
    // Returns before uuid and wake are read, so callers may pass an empty vector and 0.
    if (length_fields == 0) return s;
    for (uint8_t b : uuid) s.Byte(b);
    s.Byte(wake);
    if (length_fields == 1) return s;
    return s.String("SKU-1").String("RS");
}

TEST(SmbiosSystemInformation, DecodesByLengthAndVersion) {
    // From 2.6 on the first three fields, of 4, 2 and 2 bytes, are reversed: 33 22 11 00, 55 44,
    // 77 66 becomes 00112233, 4455, 6677. The last eight bytes keep their stored order.
    const std::vector<uint8_t> uuid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Shows that absence is judged on all sixteen bytes, not on the first. Its case uses version
    // 2.5, where the stored order is kept and FF stays in front.
    std::vector<uint8_t> first_ff(16, 0x12);
    first_ff[0] = 0xFF;
    struct Case {
        const char* name;
        Structure structure;
        Version version;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::vector<std::string> strings_only = {"manufacturer", "productName", "version", "serialNumber"};
    const std::vector<std::string> all = {"manufacturer",      "productName", "version",   "serialNumber",
                                          "universalUniqueID", "wakeType",    "skuNumber", "computerFamily"};
    // An empty version string reads "Not available", but an empty serial reads "No Information
    // Available". So does a serial that starts with a blank or a hyphen, even with text after it,
    // as in " 7CE0". Wake code 9 drops only its own property, while code 0 is still written as
    // "Reserved".
    const Case cases[] = {
        {"length 8: the four strings",
         System(0, {}, 0, "X1"),
         {3, 0},
         strings_only,
         {{"productName", "RS2400 Gen10"}, {"version", "Not available"}, {"serialNumber", "X1"}}},
        {"2.6 reverses the first three UUID fields",
         System(2, uuid, 6, "X1"),
         {2, 6},
         all,
         {{"universalUniqueID", "00112233445566778899AABBCCDDEEFF"},
          {"wakeType", "Power Switch"},
          {"skuNumber", "SKU-1"},
          {"computerFamily", "RS"}}},
        {"3.0 counts as later than 2.6",
         System(2, uuid, 7, "X1"),
         {3, 0},
         all,
         {{"universalUniqueID", "00112233445566778899AABBCCDDEEFF"}, {"wakeType", "PCI PME#"}}},
        {"2.5 keeps stored order, no SKU or family before 2.4",
         System(1, uuid, 8, "X1"),
         {2, 3},
         {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "wakeType"},
         {{"universalUniqueID", "33221100554477668899AABBCCDDEEFF"}, {"wakeType", "AC Power Restored"}}},
        {"a 2.1 structure of a 3.0 table has no SKU or family",
         System(1, uuid, 0, "X1"),
         {3, 0},
         {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "wakeType"},
         {{"wakeType", "Reserved"}}},
        {"wake code 9 is left out, the rest follows",
         System(2, uuid, 9, "X1"),
         {2, 8},
         {"manufacturer", "productName", "version", "serialNumber", "universalUniqueID", "skuNumber",
          "computerFamily"},
         {}},
        {"a first byte of FFh alone is a UUID",
         System(2, first_ff, 1, "X1"),
         {2, 5},
         all,
         {{"universalUniqueID", "FF121212121212121212121212121212"}}},
        {"all FFh is not present",
         System(2, std::vector<uint8_t>(16, 0xFF), 1, "X1"),
         {2, 8},
         all,
         {{"universalUniqueID", "UUID Not Present"}, {"wakeType", "Other"}}},
        {"all zeros is not present",
         System(2, std::vector<uint8_t>(16, 0), 2, "X1"),
         {2, 8},
         all,
         {{"universalUniqueID", "UUID Not Present"}, {"wakeType", "Unknown"}}},
        {"serial beginning with a blank",
         System(0, {}, 0, " 7CE0"),
         {2, 8},
         strings_only,
         {{"serialNumber", "No Information Available"}}},
        {"serial beginning with a hyphen",
         System(0, {}, 0, "-"),
         {2, 8},
         strings_only,
         {{"serialNumber", "No Information Available"}}},
        {"empty serial",
         System(0, {}, 0, ""),
         {2, 8},
         strings_only,
         {{"serialNumber", "No Information Available"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(c.structure, c.version.major, c.version.minor);
        EXPECT_EQ(Attribute(e, "name"), "sysInfo0100") << c.name;
        EXPECT_EQ(PropertyNames(e), c.names) << c.name;
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
    }
    const XmlObject e = DecodeOne(System(2, uuid, 1, "X"), 2, 8);
    // The raw value of the UUID is "0"; the sixteen bytes appear only in the text value.
    EXPECT_EQ(Raw(e, "universalUniqueID"), "0");
}

TEST(SmbiosBaseBoardAndEnclosure, DecodeTypesAndStrings) {
    struct Case {
        const char* name;
        Structure structure;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::pair<std::string, std::string>> raws;
    };
    // The version and asset tag strings are empty on purpose. The byte 09h and the word 0300h fill
    // the places before the type byte; neither shows up as a property in the name list checked
    // below.
    auto board = [](uint8_t type) {
        Structure s(2, 0x0200);
        s.String("Varn").String("RS2400 Gen10").String("").String("PW1").String("").Byte(0x09).String("Rear");
        return s.Word(0x0300).Byte(type).Byte(0);
    };
    // The type byte stands between the manufacturer and version strings, and its top bit is the
    // lock bit.
    auto chassis = [](uint8_t type, const std::string& serial) {
        Structure s(3, 0x0300);
        return s.String("Varn").Byte(type).String("").String(serial).String("A1").Bytes({3, 3, 3, 3});
    };
    // Chassis types lose only the top bit: 9Ch becomes 1Ch = 28, and A3h becomes 23h = 35. A mask
    // of 1Fh would turn 23h into 3 and name a wrong chassis. A code with an empty row reads "Not
    // available", one past the table "Undetermined". The raw value keeps the code in decimal
    // either way. Blanks around an enclosure serial are trimmed, unlike a system serial with a
    // leading blank.
    const Case cases[] = {
        {"motherboard",
         board(0x0A),
         {{"product", "RS2400 Gen10"}, {"chassisLocation", "Rear"}, {"baseBoardType", "Motherboard"}},
         {{"baseBoardType", "10"}}},
        {"board type 0 is not available",
         board(0x00),
         {{"baseBoardType", "Not available"}},
         {{"baseBoardType", "0"}}},
        {"board type 0Bh", board(0x0B), {{"baseBoardType", "Processor/Memory Module"}}, {}},
        {"board type 0Eh is past the table",
         board(0x0E),
         {{"baseBoardType", "Undetermined"}},
         {{"baseBoardType", "14"}}},
        {"rack mount chassis",
         chassis(0x17, "  VRN1 "),
         {{"type", "Rack Mount Chassis"}, {"serialNumber", "VRN1"}},
         {{"type", "23"}}},
        {"lock bit with blade", chassis(0x9C, "S"), {{"type", "Blade"}}, {{"type", "28"}}},
        {"1Fh has an empty row", chassis(0x1F, "S"), {{"type", "Not available"}}, {{"type", "31"}}},
        {"codes past 1Fh are not folded into the table",
         chassis(0x23, "S"),
         {{"type", "Undetermined"}},
         {{"type", "35"}}},
        {"lock bit with a code past the table",
         chassis(0xA3, "S"),
         {{"type", "Undetermined"}},
         {{"type", "35"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(c.structure, 2, 8);
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        for (const auto& [name, raw] : c.raws) EXPECT_EQ(Raw(e, name), raw) << c.name << " " << name;
    }
    const XmlObject b = DecodeOne(board(0x0A), 2, 8);
    EXPECT_EQ(Attribute(b, "name"), "BOARDINFO0200");
    EXPECT_EQ(Attribute(b, "caption"), "Base Board Information - Type 2");
    EXPECT_EQ(PropertyNames(b),
              (std::vector<std::string>{"manufacturer", "product", "version", "serialNumber",
                                        "assetTagNumber", "chassisLocation", "baseBoardType"}));
    const XmlObject c = DecodeOne(chassis(0x17, "S"), 2, 8);
    EXPECT_EQ(Attribute(c, "name"), "chassis0300");
    EXPECT_EQ(PropertyNames(c), (std::vector<std::string>{"manufacturer", "type", "version", "serialNumber",
                                                          "assetTagNumber"}));
}

TEST(SmbiosDecoders, ShortStructuresReadAbsentFields) {
    // Header-only structures followed by another structure: nothing of the next one may show.
    for (uint8_t type : {0, 1, 2, 3}) {
        smbiosbuild::Table t;
        t.Add(type, 0x0042);
        // The neighbour is filled with 41h, in its handle too, so a read past the 4-byte header
        // would show as "41" or "NEXT". The handle 0042h of the structure under test contains
        // neither.
        t.Add(200, 0x4141).Bytes({0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}).String("NEXT");
        // WalkBytes takes no version, so it is set beforehand. With 3.0 no field is held back for
        // its version, which leaves the length as the only protection.
        SetSmbiosVersion(3, 0);
        const XmlObject root = smbiostest::WalkBytes(t.Bytes());
        const std::vector<const XmlObject*> s = Children(root, "structure");
        // Two elements also prove that the walk found the second structure right after a
        // header-only one.
        ASSERT_EQ(s.size(), 2u) << int(type);
        for (const XmlObject* p : Children(*s[0], "property")) {
            EXPECT_EQ(Attribute(*p, "value").find("NEXT"), std::string::npos) << int(type);
            EXPECT_EQ(Attribute(*p, "value").find("41"), std::string::npos) << int(type);
        }
    }
}

}  // namespace
