// Types 21 to 25 and 30 to 32.
#include <gtest/gtest.h>

#include "smbios/smbiosdecoders.h"
#include "standardtypes_testing.h"

namespace {

using smbiosbuild::Structure;
using standardtest::CheckDecoded;
using standardtest::DecoderCase;

TEST(SmbiosPointingDevice, TypesInterfacesAndButtons) {
    // The interface codes have a gap: 09h lies between the low codes and the group that holds A2h
    // (USB), and must read "Undetermined" just like A3h past the end. A lookup that indexed one
    // continuous table would get one of these wrong. Code 0 reads "Not available" for both the
    // type and the interface. The button count is one byte but is printed with four digits.
    const DecoderCase cases[] = {
        {"USB touch pad",
         Structure(21, 1).Byte(7).Byte(0xA2).Byte(3),
         {{"pointingDeviceType", "Touch Pad", "7"},
          {"pointingDeviceInterfaceType", "USB", "162"},
          {"pointingDeviceButtons", "0003h"}}},
        {"interface in the gap",
         Structure(21, 1).Byte(0x0A).Byte(0x09).Byte(0),
         {{"pointingDeviceType", "Undetermined", "10"},
          {"pointingDeviceInterfaceType", "Undetermined", "9"}}},
        {"type and interface 0",
         Structure(21, 1).Byte(0).Byte(0).Byte(2),
         {{"pointingDeviceType", "Not available", "0"},
          {"pointingDeviceInterfaceType", "Not available", "0"}}},
        {"interface A3h",
         Structure(21, 1).Byte(3).Byte(0xA3).Byte(2),
         {{"pointingDeviceInterfaceType", "Undetermined", "163"}}},
        {"HP-HIL", Structure(21, 1).Byte(3).Byte(0x06).Byte(2), {{"pointingDeviceInterfaceType", "HP-HIL"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

// A 2.2 battery: location, maker, date, serial, name, chemistry, capacity, voltage, SBDS version, max
// error; then the 2.2 fields from 10h.
Structure Battery21(uint16_t capacity) {
    // These fields end at 10h: a 4-byte header, five string numbers, the chemistry byte, two
    // words, a string number and the error byte. Whatever a case appends starts the 2.2 fields, so
    // their order matters.
    return Structure(22, 2)
        .String("Rear")
        .String("Varn")
        .String("2024-01-02")
        .String("B123")
        .String("Pack")
        .Byte(6)
        .Word(capacity)
        .Word(0x2EE0)
        .String("1.1")
        .Byte(5);
}

Structure Battery22(uint16_t capacity, uint8_t multiplier) {
    // Serial number at 10h, date at 12h, chemistry string at 14h, multiplier at 15h and the OEM
    // DWORD at 16h, 26 bytes in all.
    return Battery21(capacity).Word(0x1234).Word(0x5821).String("LION").Byte(multiplier).Dword(0xCAFE);
}

TEST(SmbiosPortableBattery, CapacityMultiplierAndTheLaterFields) {
    // The shown capacity is the raw word times the multiplier: 1130h is 4400, and times 10 gives
    // 44000. The product needs more than 16 bits: 2710h times 10 is 100000, and FFFFh times FFh is
    // 16711425. A 2.1 structure has no multiplier byte, so 4400 stays as it is. Each later field
    // depends on the length by itself: the cut case ends after the multiplier at 15h, which still
    // applies, and only the OEM field is left out. The 2.2 date is printed as a raw word.
    const DecoderCase cases[] = {
        {"2.2 structure",
         Battery22(0x1130, 10),
         {{"batteryLocation", "Rear"},
          {"batteryManufacturer", "Varn"},
          {"batteryMfgDate", "2024-01-02"},
          {"batterySerialNo", "B123"},
          {"batteryDevName", "Pack"},
          {"deviceChemistry", "Lithium-ion", "6"},
          {"designCapacity", "44000"},
          {"designVoltage", "2EE0h"},
          {"sbdsVersion", "1.1"},
          {"batteryDataMaxError", "5 percent"},
          {"sbdsSerialNo", "1234h"},
          {"sbdsMfgDate", "5821h"},
          {"sbdsDevChemistry", "LION"},
          {"designCapacityMultiplier", "000Ah"},
          {"oemSpecific", "0000CAFEh"}}},
        {"a product past 16 bits is kept whole", Battery22(0x2710, 10), {{"designCapacity", "100000"}}},
        {"the largest product", Battery22(0xFFFF, 0xFF), {{"designCapacity", "16711425"}}},
        {"2.1 structure: no multiplier and no 2.2 fields",
         Battery21(0x1130),
         {{"designCapacity", "4400"}, {"batteryDataMaxError", "5 percent"}},
         {"sbdsSerialNo", "sbdsMfgDate", "sbdsDevChemistry", "designCapacityMultiplier", "oemSpecific"}},
        {"cut inside the 2.2 fields",
         Battery21(0x1130).Word(0x1234).Word(0x5821).Byte(0).Byte(10),
         {{"designCapacity", "44000"}, {"sbdsSerialNo", "1234h"}, {"designCapacityMultiplier", "000Ah"}},
         {"oemSpecific"}},
        {"chemistry past the table",
         Structure(22, 2).Zeros(5).Byte(9),
         {{"deviceChemistry", "Undetermined", "9"}}},
        {"chemistry 0", Structure(22, 2).Zeros(6), {{"deviceChemistry", "Not available", "0"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

TEST(SmbiosPlatformFeatures, ResetSecurityPowerAndRemoteAccess) {
    // Reset byte: bit 0 is enabled, bits 2-1 the boot option, bits 4-3 the option on limit, bit 5
    // the watchdog. 1Ch is 0 11 10 0: no watchdog, do not reboot, system utilities, disabled. The
    // security byte holds four 2-bit fields, printed from the lowest up: 1Bh is 00 01 10 11, so
    // front panel 3 (unknown), administrator 2 (not implemented), keyboard 1 (enabled), power-on 0
    // (disabled). In the remote access byte bit 0 is inbound and bit 1 outbound.
    const DecoderCase cases[] = {
        {"reset 21h",
         Structure(23, 3).Byte(0x21).Word(1).Word(2).Word(3).Word(0xFFFF),
         {{"resetCapabilities",
           "System Reset Enabled, Boot Option: Unknown, Boot Option on Limit: Unknown, Watchdog Timer "
           "Present",
           "33"},
          {"resetCount", "0001h"},
          {"resetLimit", "0002h"},
          {"resetTimerInterval", "0003h"},
          {"resetTimeout", "FFFFh"}}},
        {"reset 0Bh",
         Structure(23, 3).Byte(0x0B).Zeros(8),
         {{"resetCapabilities",
           "System Reset Enabled, Boot Option: Operating System, Boot Option on Limit: Operating System, "
           "Watchdog "
           "Timer Not Present",
           "11"}}},
        {"reset 1Ch",
         Structure(23, 3).Byte(0x1C).Zeros(8),
         {{"resetCapabilities",
           "System Reset Disabled, Boot Option: System Utilities, Boot Option on Limit: Do Not Reboot, "
           "Watchdog "
           "Timer Not Present"}}},
        {"security 1Bh",
         Structure(24, 4).Byte(0x1B),
         {{"hardwareSecuritySettings",
           "Front Panel Reset Status: Unknown, Administrator Password Status: Not Implemented, Keyboard "
           "Password "
           "Status: Enabled, Power-on Password Status: Disabled",
           "27"}}},
        {"security 00h",
         Structure(24, 4).Byte(0),
         {{"hardwareSecuritySettings",
           "Front Panel Reset Status: Disabled, Administrator Password Status: Disabled, Keyboard Password "
           "Status: "
           "Disabled, Power-on Password Status: Disabled"}}},
        {"security FFh",
         Structure(24, 4).Byte(0xFF),
         {{"hardwareSecuritySettings",
           "Front Panel Reset Status: Unknown, Administrator Password Status: Unknown, Keyboard Password "
           "Status: "
           "Unknown, Power-on Password Status: Unknown",
           "255"}}},
        {"power-on schedule",
         Structure(25, 5).Bytes({0x12, 0x31, 0x23, 0x59, 0x59}),
         {{"nextScheduledPowerOn", "12/31/23/59/59"}}},
        {"power-on schedule with FFh month",
         Structure(25, 5).Bytes({0xFF, 0x01, 0x00, 0x00, 0x00}),
         {{"nextScheduledPowerOn", "?\?/01/00/00/00"}}},
        {"remote access 01h",
         Structure(30, 6).String("Varn RA").Byte(1),
         {{"remoteAccessMfg", "Varn RA"},
          {"remoteAccessConnections", "Inbound Connection: Enabled, Outbound Connection: Disabled", "1"}}},
        {"remote access 02h",
         Structure(30, 6).Byte(0).Byte(2),
         {{"remoteAccessMfg", "Not available"},
          {"remoteAccessConnections", "Inbound Connection: Disabled, Outbound Connection: Enabled", "2"}}},
        {"boot status 0", Structure(32, 8).Zeros(6).Byte(0), {{"BootStatus", "No Error", "0"}}},
        {"boot status 8",
         Structure(32, 8).Zeros(6).Byte(8),
         {{"BootStatus", "Watchdog Expired Reboot", "8"}}},
        {"vendor boot status", Structure(32, 8).Zeros(6).Byte(0x80), {{"BootStatus", "Undetermined", "128"}}},
    };
    // The escape in the expected "?\?/01/00/00/00" keeps the compiler from reading the first three
    // characters as a trigraph for a backslash. The boot status cases put six zero bytes before
    // the status, which is the byte they test; 80h has no name and reads "Undetermined".
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

TEST(SmbiosPlatformFeatures, BootIntegrityServicesIsTheHeaderAlone) {
    // Ten bytes follow the header, so the absence of children shows that the decoder leaves the
    // body out, not that there was nothing to read.
    const XmlObject element = smbiostest::DecodeOne(Structure(31, 7).Zeros(10), 2, 8);
    EXPECT_EQ(smbiostest::Attribute(element, "name"), "bootIntegrityServices0007");
    EXPECT_EQ(smbiostest::Attribute(element, "caption"), "Boot Integrity Services - Type 31");
    EXPECT_EQ(element.ChildCount(), 0u);
}

TEST(SmbiosPlatformFeatures, FormatBcdByte) {
    struct Case {
        uint8_t byte;
        char separator;
        const char* text;
    };
    const Case cases[] = {{0x59, '\0', "59"}, {0xFF, '\0', "??"}, {0xA0, '/', ":0/"}, {0x00, ':', "00:"}};
    // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
    // character.
    for (const Case& c : cases) EXPECT_EQ(FormatBcdByte(c.byte, c.separator), c.text) << int(c.byte);
}

}  // namespace
