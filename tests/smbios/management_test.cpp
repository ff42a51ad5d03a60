// Types 34, 35, 38 and 39.
#include <gtest/gtest.h>

#include "standardtypes_testing.h"

namespace {

using smbiosbuild::Structure;
using standardtest::CheckDecoded;
using standardtest::DecoderCase;

TEST(SmbiosManagementDevice, DeviceAndComponent) {
    // Two fallbacks are kept apart. Code 0 has an empty row and reads "Not available", while a
    // code past the last row reads "Undetermined": device type 0Dh (13) is the last name, so 0Eh
    // (14) falls outside, as does address type 6 after 5. A string number of 0, written here as
    // Byte(0), also reads "Not available". In the component case a threshold handle of FFFFh is
    // printed as a plain number, like the other handles.
    const DecoderCase cases[] = {
        {"LM78 on the I/O ports",
         Structure(34, 0x2C).String("LM78-1").Byte(4).Dword(0x0295).Byte(3),
         {{"mgmtDeviceDescription", "LM78-1"},
          {"mgmtDeviceType", "National Semiconductor LM78", "4"},
          {"mgmtDeviceAddress", "00000295h"},
          {"mgmtDeviceAddressType", "I/O Port", "3"}}},
        {"type 0 and SM Bus",
         Structure(34, 0x2C).Byte(0).Byte(0).Dword(0x5C).Byte(5),
         {{"mgmtDeviceDescription", "Not available"},
          {"mgmtDeviceType", "Not available", "0"},
          {"mgmtDeviceAddressType", "SM Bus", "5"}}},
        {"last type and past the tables",
         Structure(34, 0x2C).Byte(0).Byte(0x0D).Dword(0).Byte(6),
         {{"mgmtDeviceType", "Holtek HT82h791", "13"}, {"mgmtDeviceAddressType", "Undetermined", "6"}}},
        {"type 0Eh",
         Structure(34, 0x2C).Byte(0).Byte(0x0E).Dword(0).Byte(1),
         {{"mgmtDeviceType", "Undetermined", "14"}, {"mgmtDeviceAddressType", "Other", "1"}}},
        {"component",
         Structure(35, 0x2F).String("Fan 1").Word(0x0029).Word(0x0033).Word(0xFFFF),
         {{"mgmtDevComponentDescription", "Fan 1"},
          {"mgmtDeviceHandle", "0029h"},
          {"mgmtDevComponentHandle", "0033h"},
          {"mgmtDevThresholdHandle", "FFFFh"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

// An IPMI device: interface, revision, I2C address, NV storage, base address (low, high), then the
// modifier byte and the interrupt number.
Structure Ipmi(uint8_t interface_type, uint8_t revision, uint8_t nv, uint32_t low, uint32_t high) {
    // The result is 10h bytes long: a 4-byte header, four single bytes and two DWORDs. A case that
    // needs the modifier byte and the interrupt number must append both, in that order; leaving
    // them off gives the short form.
    return Structure(38, 0x44).Byte(interface_type).Byte(revision).Byte(0x20).Byte(nv).Dword(low).Dword(high);
}

TEST(SmbiosIpmiDevice, InterfaceAddressAndInterrupt) {
    // Bit 0 of the low DWORD selects the address space, so CA3h means I/O, and FED40000h means
    // memory. For I/O the real bit 0 comes from bit 4 of the modifier byte: 00h turns CA3h into
    // CA2h, and 10h gives CA3h back. Bits 7-6 are the register spacing: 40h is 01 (32-bit), 88h is
    // 10 (16-byte), C0h is 11 (reserved). Bit 3 says that interrupt details are given; without it
    // polarity and trigger mode are left out. In 0Bh bits 1 and 0 are set, for active high and
    // level; in 88h both are clear, for active low and edge. Interrupt number 0 reads
    // "Unspecified".
    const DecoderCase cases[] = {
        {"KCS at CA2h in I/O space",
         Ipmi(1, 0x20, 0xFF, 0x00000CA3, 0).Byte(0x00).Byte(0),
         {{"InterfaceType", "KCS: Keyboard Controller Style", "Not available"},
          {"IPMISpecRev", "2.0"},
          {"I2CSlaveAddr", "20h"},
          {"NVStorageDevAddr", "Unavailable"},
          {"BaseAddress", "0000000000000CA2h"},
          {"BaseAddressMapping", "IO"},
          {"RegisterSpacing", "Successive Byte Boundaries"},
          {"IntNumber", "Unspecified"}},
         {"IntrPolarity", "IntrTrigMode"}},
        {"an odd I/O address takes bit 0 from the modifier byte",
         Ipmi(1, 0x20, 0xFF, 0x00000CA3, 0).Byte(0x10).Byte(0),
         {{"BaseAddress", "0000000000000CA3h"}, {"BaseAddressMapping", "IO"}}},
        {"memory-mapped",
         Ipmi(3, 0x51, 0xA0, 0xFED40000, 0x1).Byte(0x40).Byte(10),
         {{"InterfaceType", "BT: Block Transfer"},
          {"IPMISpecRev", "5.1"},
          {"NVStorageDevAddr", "A0h"},
          {"BaseAddress", "00000001FED40000h"},
          {"BaseAddressMapping", "Memory"},
          {"RegisterSpacing", "32-bit Boundaries"},
          {"IntNumber", "10", "Not available"}},
         {"IntrPolarity", "IntrTrigMode"}},
        {"interrupt information",
         Ipmi(4, 0x20, 0, 0xCA3, 0).Byte(0x0B).Byte(5),
         {{"InterfaceType", "SSIF: SMBus System Interface"},
          {"RegisterSpacing", "Successive Byte Boundaries"},
          {"IntrPolarity", "Active High"},
          {"IntrTrigMode", "Level"},
          {"IntNumber", "5"}}},
        {"active low, edge, 16-byte spacing",
         Ipmi(2, 0x15, 0, 0xCA3, 0).Byte(0x88).Byte(0),
         {{"InterfaceType", "SMIC: Server Management Interface Chip"},
          {"RegisterSpacing", "16-byte Boundaries"},
          {"IntrPolarity", "Active Low"},
          {"IntrTrigMode", "Edge"}}},
        {"interface past the table",
         Ipmi(5, 0x20, 0, 0xCA3, 0).Byte(0xC0).Byte(0),
         {{"InterfaceType", "Unspecified"}, {"RegisterSpacing", "Reserved"}}},
        {"a 10h-byte structure has no modifier byte",
         Ipmi(1, 0x10, 0, 0xCA3, 0),
         {{"BaseAddress", "0000000000000CA2h"},
          {"RegisterSpacing", "Successive Byte Boundaries"},
          {"IntNumber", "Unspecified"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);

    // The two zeros stand in the modifier and interrupt bytes, which makes this the full-length
    // form. The name ends in the structure's handle, 44h, as four digits.
    const XmlObject element = smbiostest::DecodeOne(Ipmi(1, 0x20, 0, 0xCA3, 0).Zeros(2), 2, 8);
    EXPECT_EQ(smbiostest::Attribute(element, "name"), "SMBSTRUCT0044");
    EXPECT_EQ(smbiostest::Attribute(element, "type"), "38");
    EXPECT_EQ(smbiostest::Attribute(element, "caption"), "IPMI Device Information - Type 38");
}

TEST(SmbiosPowerSupply, GroupAndStrings) {
    // The first structure carries five words after its strings and the second ends right after its
    // seven string numbers. Neither case expects a property from those words. A string number of 0
    // still yields its property, with "Not available" as the value.
    const DecoderCase cases[] = {
        {"all strings",
         Structure(39, 0x50)
             .Byte(1)
             .String("PSU 1")
             .String("Power Supply 1")
             .String("Varn")
             .String("PS0001")
             .String("AT-1")
             .String("865414-B21")
             .String("A02")
             .Word(800)
             .Word(0x11A2)
             .Word(0xFFFF)
             .Word(0xFFFF)
             .Word(0xFFFF),
         {{"PowerUnitGroup", "1"},
          {"Location", "PSU 1"},
          {"DeviceName", "Power Supply 1"},
          {"Manufacturer", "Varn"},
          {"SerialNumber", "PS0001"},
          {"AssetTagNumber", "AT-1"},
          {"ModelPartNumber", "865414-B21"},
          {"RevisionLevel", "A02"}}},
        {"every string number 0",
         Structure(39, 0x50).Byte(2).Zeros(7),
         {{"PowerUnitGroup", "2"},
          {"Location", "Not available"},
          {"DeviceName", "Not available"},
          {"Manufacturer", "Not available"},
          {"SerialNumber", "Not available"},
          {"AssetTagNumber", "Not available"},
          {"ModelPartNumber", "Not available"},
          {"RevisionLevel", "Not available"}}},
    };
    for (const DecoderCase& c : cases) {
        CheckDecoded(c);
        // Eight is the group plus seven strings. The exact count shows that the trailing words add
        // no property and that empty strings drop none, so a decoder that starts to show the words
        // has to change this number too.
        EXPECT_EQ(smbiostest::PropertyNames(smbiostest::DecodeOne(c.structure, 2, 8)).size(), 8u) << c.name;
    }
}

}  // namespace
