// The maker's records of identity, location and BIOS features: types 194, 195, 196, 204, 213, 214,
// 218, 219 and 222.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiostest::Attribute;
using smbiostest::AttributeNames;
using smbiostest::Children;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

using Values = std::vector<std::pair<std::string, std::string>>;

// Checks just the properties listed, so a row may name only those it is about; extra properties
// need a PropertyNames check. The raw list may be empty. Failures do not stop the loop, and the
// name and property in the message tell which row and field went wrong.
void ExpectValues(const XmlObject& e, const Values& values, const Values& raws, const std::string& name) {
    for (const auto& [property, value] : values)
        EXPECT_EQ(Value(e, property), value) << name << " " << property;
    for (const auto& [property, raw] : raws) EXPECT_EQ(Raw(e, property), raw) << name << " " << property;
}

// The identifier starts after five characters and ends at the sixteenth of the text, so it has at
// most eleven. The 20-character row loses its last four letters, LMNO. A text with nothing after
// the prefix reads Not available.
TEST(SmbiosServerSystemId, IdentifierAfterThePrefix) {
    struct Case {
        const char* name;
        std::string text;
        const char* identifier;
    };
    const Case cases[] = {
        {"no string", "", "Not available"},
        {"4 characters", "$0E1", "Not available"},
        {"5 characters, the prefix alone", "$0E11", "Not available"},
        {"8 characters", "$0E11A5C", "A5C"},
        {"16 characters", "$0E11SRV-2U-0A5C", "SRV-2U-0A5C"},
        {"20 characters", "$0E11ABCDEFGHIJKLMNO", "ABCDEFGHIJK"},
    };
    for (const Case& c : cases) {
        Structure s(195, 0xC300);
        s.String(c.text);
        // The decoded element is checked both directly and through its root, because the
        // identifier is also looked up by path.
        XmlObject root;
        XmlObject e;
        // The 4-character text is shorter than the prefix, and std::string::substr throws when the
        // start is past the end. The element is declared before the macro because a variable
        // declared inside it would not outlive it.
        ASSERT_NO_THROW(e = DecodeOne(s, 2, 8, &root)) << c.name;
        EXPECT_EQ(Attribute(e, "name"), "ServerSystemIDC300") << c.name;
        EXPECT_EQ(PropertyNames(e), std::vector<std::string>{"ServerSystemID"}) << c.name;
        EXPECT_EQ(Value(e, "ServerSystemID"), c.identifier) << c.name;
        EXPECT_EQ(root.GetNodeValue("structure[@type='195']/property[@name='ServerSystemID']/@value", ""),
                  c.identifier)
            << c.name;
    }
}

// One byte holds four fields: bit 0 is presence, bits 1 to 3 the type, bits 4 to 6 the revision
// and bit 7 the alert suppression. For 73h the type is (73h >> 1) & 7 = 1 and the revision (73h >>
// 4) & 7 = 7.
TEST(SmbiosOemSystemInformation, DisplayFlags) {
    struct Case {
        uint8_t flags;
        Values values;
        Values raws;
    };
    // 0Bh gives type 5, which reads as reserved but keeps its raw number. 80h shows that bit 7
    // does not leak into the revision, which stays 0. 04h has the presence bit clear and still
    // reports its type, 2.
    const Case cases[] = {
        {0x0B,
         {{"LcdPresent", "LCD present"},
          {"LCDType", "Reserved LCD type"},
          {"LcdRevision", "0"},
          {"LcdAlertSuppression", "LCD Suppression not supported"}},
         {{"LCDType", "5"}}},
        {0x80,
         {{"LcdPresent", "LCD not present or not supported"},
          {"LCDType", "Unknown LCD type"},
          {"LcdRevision", "0"},
          {"LcdAlertSuppression", "LCD Alert Suppression support"}},
         {{"LCDType", "0"}}},
        {0x73, {{"LCDType", "4x16 LCD"}, {"LcdRevision", "7"}}, {}},
        {0x04, {{"LCDType", "2x20 LCD"}}, {}},
    };
    for (const Case& c : cases) {
        Structure s(196, 0xC400);
        s.Byte(c.flags);
        const XmlObject e = DecodeOne(s, 2, 8);
        EXPECT_EQ(Attribute(e, "name"), "MorvaneSystemInformationC400");
        // The label is the flag byte in decimal, so a failure in the 0Bh row is marked 11.
        ExpectValues(e, c.values, c.raws, std::to_string(c.flags));
    }
}

// The bay is a string while the bay quantity and the bays consumed are bytes, printed in decimal.
// The handle is printed in decimal too: 00CCh is 204, the same number as the type.
TEST(SmbiosSystemRackLocator, Fields) {
    Structure s(204, 0x00CC);
    s.String("Rack 12").String("Enclosure A").String("c7000").String("Bay 3").Byte(16).Byte(2);
    const XmlObject e = DecodeOne(s, 2, 8);
    EXPECT_EQ(PropertyNames(e),
              (std::vector<std::string>{"SystemRackLocatorHandle", "RackName", "EnclosureName",
                                        "EnclosureModel", "EnclosureSystemBay", "EnclosureSystemBayQuantity",
                                        "EnclosureSystemBaysConsumedBySystem"}));
    ExpectValues(e,
                 {{"SystemRackLocatorHandle", "204"},
                  {"RackName", "Rack 12"},
                  {"EnclosureName", "Enclosure A"},
                  {"EnclosureModel", "c7000"},
                  {"EnclosureSystemBay", "Bay 3"},
                  {"EnclosureSystemBayQuantity", "16"},
                  {"EnclosureSystemBaysConsumedBySystem", "2"}},
                 {}, "rack locator");
}

// These types give an element with attributes and no properties. Their names end with the type
// number and the handle in hex.
TEST(SmbiosOemRecords, HeaderOnlyRecords) {
    struct Case {
        uint8_t type;
        const char* name;
        const char* caption;
    };
    const Case cases[] = {
        {222, "varnFactInfo222DE00", "Interesting Factory Information - Type 222"},
        {218, "TESKSMBIOSRecordInvalidation218DE00", "SMBIOS invalidation record - Type 218"},
    };
    for (const Case& c : cases) {
        Structure s(c.type, 0xDE00);
        // A body byte is present so that the missing children come from the type, not from an
        // empty body.
        s.Byte(0x55);
        const XmlObject e = DecodeOne(s, 2, 8);
        EXPECT_EQ(AttributeNames(e),
                  (std::vector<std::string>{"refnum", "name", "type", "caption", "handle"}));
        EXPECT_EQ(Attribute(e, "name"), c.name);
        EXPECT_EQ(Attribute(e, "caption"), c.caption);
        EXPECT_EQ(e.ChildrenBegin(), e.ChildrenEnd()) << c.name;
    }
}

// 05h sets bits 0 and 2, so enabled and disabled ports alternate in the order listed.
TEST(SmbiosSuperIoFeatures, PortFlags) {
    Structure s(194, 0xC200);
    s.Byte(0x05);
    const XmlObject e = DecodeOne(s, 2, 8);
    EXPECT_EQ(Attribute(e, "name"), "SuperIOEnableDisableC200");
    ExpectValues(e,
                 {{"SerialAEnabled", "Enabled"},
                  {"SerialBEnabled", "Disabled"},
                  {"ParallelEnabled", "Enabled"},
                  {"FloppyEnabled", "Disabled"}},
                 {}, "super I/O");
    // Disabled ports are still reported, and the unused upper bits add no property.
    EXPECT_EQ(PropertyNames(e).size(), 4u);
}

// The six double words are three pointers, then the low address, high address and length of the
// look-up table. They are written whatever the control byte says, so a missing table property is
// due to the flag and not to the length.
Structure EnvironmentSupport(uint8_t control, uint8_t storage) {
    Structure s(213, 0xD500);
    s.Byte(control)
        .Byte(storage)
        .Dword(0x000E1000)
        .Dword(0x000E2000)
        .Dword(0x000E3000)
        .Dword(0xFFC00000)
        .Dword(0)
        .Dword(0x10000);
    return s;
}

// Bit 1 of the control byte decides whether the table's three properties follow the first five.
// The control text goes by the whole value instead: 0 and 1 have texts, while 2 adds the table and
// still reads Undetermined.
TEST(SmbiosEnvironmentSupport, LookUpTableFollowsBitOne) {
    const std::vector<std::string> five = {"Misc. Control", "Storage Type", "Pointer to EV Log size",
                                           "EV Log Start", "Pointer to EV Status Word"};
    // The three names go at the end because the later comparison depends on order.
    std::vector<std::string> eight = five;
    eight.insert(eight.end(),
                 {"EV Lookup Table Address Low", "EV Lookup Table Address High", "EV Lookup Table Length"});
    struct Case {
        const char* name;
        uint8_t control, storage;
        std::vector<std::string> names;
        Values values;
        Values raws;
    };
    // The storage byte has no say in the table's properties: storage 3 has its own bit 1 set, yet
    // with control 0 only five names come out. Its text is Undetermined, with 3 kept as the raw
    // value.
    const Case cases[] = {
        {"not supported",
         0x00,
         0x01,
         five,
         {{"Misc. Control", "EV Look-Up Not Supported"},
          {"Storage Type", "QDW NVRAM"},
          {"Pointer to EV Log size", "000E1000h"},
          {"EV Log Start", "000E2000h"},
          {"Pointer to EV Status Word", "000E3000h"}},
         {{"Misc. Control", "0"}}},
        {"supported without bit 1",
         0x01,
         0x00,
         five,
         {{"Misc. Control", "EV Look-Up Supported"}, {"Storage Type", "TOBBIN NVRAM"}},
         {}},
        {"bit 1 alone",
         0x02,
         0x02,
         eight,
         {{"Misc. Control", "Undetermined"},
          {"Storage Type", "EV Look-Up Table"},
          {"EV Lookup Table Address Low", "FFC00000h"},
          {"EV Lookup Table Address High", "00000000h"},
          {"EV Lookup Table Length", "00010000h"}},
         {{"Misc. Control", "2"}}},
        {"storage past the table",
         0x00,
         0x03,
         five,
         {{"Storage Type", "Undetermined"}},
         {{"Storage Type", "3"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(EnvironmentSupport(c.control, c.storage), 2, 8);
        EXPECT_EQ(Attribute(e, "name"), "SMBIOS environment supportD500") << c.name;
        EXPECT_EQ(PropertyNames(e), c.names) << c.name;
        ExpectValues(e, c.values, c.raws, c.name);
    }
}

// The version bytes are characters, not numbers: 31h and 30h read as 1.0. Storage 2 is
// Undetermined here although type 213 has a text for it, so the two types need separate limits.
TEST(SmbiosQevSupport, VersionCharacters) {
    struct Case {
        uint8_t major, minor, storage;
        Values values;
        Values raws;
    };
    const Case cases[] = {
        {'1',
         '0',
         0x01,
         {{"SMBIOS214QEVversion", "1.0"}, {"SMBIOS214StorageType", "QDW NVRAM"}},
         {{"SMBIOS214StorageType", "1"}}},
        {'1', '2', 0x00, {{"SMBIOS214QEVversion", "1.2"}, {"SMBIOS214StorageType", "TOBBIN NVRAM"}}, {}},
        {'2', '1', 0x02, {{"SMBIOS214StorageType", "Undetermined"}}, {{"SMBIOS214StorageType", "2"}}},
    };
    for (const Case& c : cases) {
        Structure s(214, 0xD600);
        s.Byte(c.major).Byte(c.minor).Byte(c.storage);
        const XmlObject e = DecodeOne(s, 2, 8);
        EXPECT_EQ(Attribute(e, "name"), "TESKQEVSupportInfo214D600");
        // The label starts from a std::string because adding two chars alone would add their codes
        // as integers. The last row is labelled 21.
        ExpectValues(e, c.values, c.raws, std::string(1, char(c.major)) + char(c.minor));
    }
}

// With the 4-byte header, the power flags are at 04h, the branded byte at 10h and the boot byte at
// 11h. The zero runs hold these offsets, so changing a run moves the bytes that follow it.
Structure RomFeatures(uint8_t power, uint8_t branded, uint8_t boot) {
    Structure s(219, 0xDB00);
    s.Byte(power).Zeros(11).Byte(branded).Byte(boot).Zeros(2);
    return s;
}

// The first five properties are always expected, as Supported or Not Supported. The boot modes
// appear only when their bits are set: 14h sets bits 2 and 4 and gives both, 10h sets bit 4 and
// gives bothUEFILegacyBoot alone.
TEST(SmbiosRomFeatureSupport, FlagsAndBootModes) {
    const std::vector<std::string> five = {"kestranestatic", "kestranedynamic", "oslevelpowermanagement",
                                           "wremPstatemonitoring", "dovra"};
    struct Case {
        const char* name;
        uint8_t power, branded, boot;
        std::vector<std::string> names;
        Values values;
    };
    // The branded values 01h and FEh are complements, which ties dovra to bit 0 alone. Power 02h
    // turns on kestranedynamic and leaves kestranestatic off, so that flag is bit 1.
    const Case cases[] = {
        {"both boot modes",
         0x00,
         0x00,
         0x14,
         {"kestranestatic", "kestranedynamic", "oslevelpowermanagement", "wremPstatemonitoring", "dovra",
          "UEFIBootOnly", "bothUEFILegacyBoot"},
         {{"UEFIBootOnly", "Supported"}, {"bothUEFILegacyBoot", "Supported"}, {"dovra", "Not Supported"}}},
        {"no boot mode",
         0x0F,
         0x01,
         0x00,
         five,
         {{"kestranestatic", "Supported"},
          {"kestranedynamic", "Supported"},
          {"oslevelpowermanagement", "Supported"},
          {"wremPstatemonitoring", "Supported"},
          {"dovra", "Supported"}}},
        {"legacy and UEFI only",
         0x02,
         0xFE,
         0x10,
         {"kestranestatic", "kestranedynamic", "oslevelpowermanagement", "wremPstatemonitoring", "dovra",
          "bothUEFILegacyBoot"},
         {{"kestranestatic", "Not Supported"}, {"kestranedynamic", "Supported"}, {"dovra", "Not Supported"}}},
    };
    for (const Case& c : cases) {
        XmlObject root;
        const XmlObject e = DecodeOne(RomFeatures(c.power, c.branded, c.boot), 2, 8, &root);
        EXPECT_EQ(Attribute(e, "name"), "BrellinROMFeatureSupport219DB00") << c.name;
        EXPECT_EQ(PropertyNames(e), c.names) << c.name;
        ExpectValues(e, c.values, {}, c.name);
        // The path lookup by type and property name must give the same text as the direct read of
        // the element.
        EXPECT_EQ(root.GetNodeValue("structure[@type='219']/property[@name='dovra']/@value", "???"),
                  Value(e, "dovra"))
            << c.name;
    }
}

}  // namespace
