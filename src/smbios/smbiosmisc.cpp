// Types 21 to 25 and 30 to 32: pointing device, portable battery, automatic reset, hardware
// security, power controls, out-of-band remote access, boot integrity services and boot status.
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// The byte indexes the rows directly, so 08h reads "Touch Screen"; the empty row 0 covers a zero
// byte.
constexpr const char* kPointingDeviceTypes[] = {
    "",          "Other",        "Unknown",        "Mouse", "Track Ball", "Track Point", "Glide Point",
    "Touch Pad", "Touch Screen", "Optical Sensor",
};

// The interface codes leave a gap from 09h to 9Fh.
constexpr CodeText kPointingDeviceInterfaces[] = {
    {0x01, "Other"},
    {0x02, "Unknown"},
    {0x03, "Serial"},
    {0x04, "PS/2"},
    {0x05, "Infrared"},
    {0x06, "HP-HIL"},
    {0x07, "Bus Mouse"},
    {0x08, "ADB (Apple Desktop Bus)"},
    {0xA0, "Bus Mouse DB-9"},
    {0xA1, "Bus Mouse micro-DIN"},
    {0xA2, "USB"},
};
// One more than the highest listed code, A2h. TranslatedCodeRows stores each text at table[code]
// without a range check, so a higher code added above needs this raised with it.
constexpr size_t kPointingDeviceInterfaceRows = 0xA3;

// Indexed by the chemistry code at 09h: 06h reads "Lithium-ion".
constexpr const char* kBatteryChemistries[] = {
    "",
    "Other",
    "Unknown",
    "Lead Acid",
    "Nickel Cadmium",
    "Nickel Metal Hydride",
    "Lithium-ion",
    "Zinc Air",
    "Lithium Polymer",
};

// Four rows, one for each value of a two-bit field, so the 03h masks in DecodeSystemReset keep the
// index in range with no further check. Removing a row would break that.
constexpr const char* kBootOptions[] = {"Unknown", "Operating System", "System Utilities", "Do Not Reboot"};
// Also one row per two-bit value, as DecodeHardwareSecurity masks its index the same way. Zero is
// a real state here, "Disabled".
constexpr const char* kSecurityStates[] = {"Disabled", "Enabled", "Not Implemented", "Unknown"};

// Row 0 holds a real result, so a zero status is shown as "No Error" and not as a field without a
// value.
constexpr const char* kBootStatuses[] = {
    "No Error",
    "No Bootable Media",
    "Normal OS Failed Load",
    "Firmware Detected Hardware Failure",
    "OS Detected Hardware Failure",
    "User Requested Reboot",
    "System Security Violation",
    "Previously Requested Image",
    "Watchdog Expired Reboot",
    "Reserved",
};

// Fields that came with SMBIOS 2.2; a 2.1 battery structure is 10h bytes long.
constexpr size_t kSbdsSerialOffset = 0x10;
// The offsets follow from the field sizes: the serial number and the date are WORDs, the chemistry
// and the multiplier single bytes, and the OEM value a DWORD from 16h to 19h.
constexpr size_t kSbdsDateOffset = 0x12;
constexpr size_t kSbdsChemistryOffset = 0x14;
constexpr size_t kCapacityMultiplierOffset = 0x15;
constexpr size_t kBatteryOemOffset = 0x16;

std::string EnabledText(bool set) { return set ? Translate("Enabled") : Translate("Disabled"); }

}  // namespace

// Each four-bit half becomes a character by setting 30h, the code of '0', so 59h gives "59". The
// halves are not range-checked: A to F come out as the characters ':' to '?'. A separator of '\0'
// means that nothing is appended after the digits.
std::string FormatBcdByte(uint8_t byte, char separator) {
    std::string text;
    text += static_cast<char>((byte >> 4) | 0x30);
    text += static_cast<char>((byte & 0x0F) | 0x30);
    if (separator != '\0') text += separator;
    return text;
}

void DecodeBuiltInPointingDevice(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                 XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Built-in Pointing Device"), "builtInPointingDevice",
                         21);
    const auto device_types = TranslatedRows(kPointingDeviceTypes);
    AddEnumProperty(element, "pointingDeviceType", Translate("Pointing Device Type"), device_types.data(),
                    device_types.size(), structure.Byte(0x04));
    // The rows between the listed codes are filled as well, so 09h reads "Undetermined" instead of
    // being empty.
    std::vector<std::string> interfaces = TranslatedCodeRows(
        kPointingDeviceInterfaces, kPointingDeviceInterfaceRows, Translate("Undetermined"));
    // The filler text has also landed in row 0. Clearing it makes a zero byte count as a field
    // without a value, as in the other device tables, and not as an undetermined interface.
    interfaces[0].clear();
    AddEnumProperty(element, "pointingDeviceInterfaceType", Translate("Pointing Device Interface Type"),
                    interfaces.data(), static_cast<uint32_t>(interfaces.size()), structure.Byte(0x05));
    AddHex16Property(element, "pointingDeviceButtons", Translate("Pointing Device Button Count"),
                     structure.Byte(0x06));
    root.AddChild(std::move(element));
}

// The fields up to 0Fh are written unconditionally, the later ones only as far as the structure
// reaches. Those are tested one by one and not by SMBIOS version, so a structure that ends among
// them still yields each field it holds in full.
void DecodePortableBattery(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                           XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Portable Battery"), "portableBattery", 22);
    // The string fields hold a number that selects one of the strings stored after the structure,
    // so StructureString needs both the structure and its string table.
    AddProperty(element, "batteryLocation", Translate("Battery Location"),
                StructureString(structure, strings, 0x04));
    AddProperty(element, "batteryManufacturer", Translate("Battery Manufacturer"),
                StructureString(structure, strings, 0x05));
    AddProperty(element, "batteryMfgDate", Translate("Portable Manufacture Date"),
                StructureString(structure, strings, 0x06));
    AddProperty(element, "batterySerialNo", Translate("Portable Serial Number"),
                StructureString(structure, strings, 0x07));
    AddProperty(element, "batteryDevName", Translate("Portable Device Name"),
                StructureString(structure, strings, 0x08));
    const auto chemistries = TranslatedRows(kBatteryChemistries);
    // This byte is a code for the table. The chemistry at 14h is a string instead and goes out
    // under its own name, so an element can carry both.
    AddEnumProperty(element, "deviceChemistry", Translate("Portable Device Chemistry"), chemistries.data(),
                    chemistries.size(), structure.Byte(0x09));
    // Kept in 32 bits: a WORD times the multiplier byte passes 16 bits.
    uint32_t capacity = structure.Word(0x0A);
    // A WORD of 6600 with a multiplier of 10 gives 66000. The largest product, 65535 times 255, is
    // 16711425 and fits easily. When the structure ends before the multiplier, the WORD stands as
    // it is.
    if (structure.Holds(kCapacityMultiplierOffset, 1)) capacity *= structure.Byte(kCapacityMultiplierOffset);
    AddProperty(element, "designCapacity", Translate("Design Capacity (mWatt-hours)"), capacity);
    AddHex16Property(element, "designVoltage", Translate("Design Voltage (mVolts)"), structure.Word(0x0C));
    AddProperty(element, "sbdsVersion", Translate("SBDS Version Number"),
                StructureString(structure, strings, 0x0E));
    AddProperty(element, "batteryDataMaxError", Translate("Maximum Error in Watt-hour Data"),
                FormatString("%d percent", structure.Byte(0x0F)));
    // The check asks for both bytes of the WORD, so a field cut in the middle is left out as well.
    if (structure.Holds(kSbdsSerialOffset, 2)) {
        AddHex16Property(element, "sbdsSerialNo", Translate("SBDS Serial Number"),
                         structure.Word(kSbdsSerialOffset));
    }
    if (structure.Holds(kSbdsDateOffset, 2)) {
        AddHex16Property(element, "sbdsMfgDate", Translate("SBDS Manufacture Date"),
                         structure.Word(kSbdsDateOffset));
    }
    if (structure.Holds(kSbdsChemistryOffset, 1)) {
        AddProperty(element, "sbdsDevChemistry", Translate("SBDS Device Chemistry"),
                    StructureString(structure, strings, kSbdsChemistryOffset));
    }
    // The design capacity written above already includes this factor; applying it again to that
    // property would count it twice.
    if (structure.Holds(kCapacityMultiplierOffset, 1)) {
        AddHex16Property(element, "designCapacityMultiplier", Translate("Design Capacity Multiplier"),
                         structure.Byte(kCapacityMultiplierOffset));
    }
    if (structure.Holds(kBatteryOemOffset, 4)) {
        AddHex32Property(element, "oemSpecific", Translate("OEM Specific Information"),
                         structure.Dword(kBatteryOemOffset));
    }
    root.AddChild(std::move(element));
}

void DecodeSystemReset(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                       XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Automatic System Reset"), "autoSystemReset", 23);
    // One byte packs four settings: bit 0 the reset, bits 1 and 2 the boot option, bits 3 and 4
    // the option on limit, bit 5 the watchdog. 33h reads as reset enabled, "Operating System",
    // "System Utilities" on limit and watchdog present.
    const uint8_t capabilities = structure.Byte(0x04);
    std::string text =
        (capabilities & 0x01) != 0 ? Translate("System Reset Enabled") : Translate("System Reset Disabled");
    text += ", " + Translate("Boot Option: ") + Translate(kBootOptions[(capabilities >> 1) & 0x03]);
    text += ", " + Translate("Boot Option on Limit: ") + Translate(kBootOptions[(capabilities >> 3) & 0x03]);
    // The outer parentheses are needed because + binds tighter than the conditional; without them
    // the separator would become part of the condition.
    text += ", " + ((capabilities & 0x20) != 0 ? Translate("Watchdog Timer Present")
                                               : Translate("Watchdog Timer Not Present"));
    // The raw byte is passed along too, since the text says nothing about bits 6 and 7.
    AddProperty(element, "resetCapabilities", Translate("Reset Capabilities"), text, capabilities);
    AddHex16Property(element, "resetCount", Translate("Reset Count"), structure.Word(0x05));
    AddHex16Property(element, "resetLimit", Translate("Reset Limit"), structure.Word(0x07));
    AddHex16Property(element, "resetTimerInterval", Translate("Reset Timer Interval"), structure.Word(0x09));
    AddHex16Property(element, "resetTimeout", Translate("Reset Timeout"), structure.Word(0x0B));
    root.AddChild(std::move(element));
}

void DecodeHardwareSecurity(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Hardware Security"), "hardwareSecurity", 24);
    const uint8_t settings = structure.Byte(0x04);
    // The order is tied to the bits: label i describes bits 2i and 2i + 1, so the front panel has
    // the lowest pair and the power-on password the highest.
    constexpr const char* kLabels[] = {"Front Panel Reset Status: ", "Administrator Password Status: ",
                                       "Keyboard Password Status: ", "Power-on Password Status: "};
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) text += ", ";
        // 46h splits from the bottom into 2, 1, 0 and 1, which reads "Not Implemented", "Enabled",
        // "Disabled", "Enabled".
        text += Translate(kLabels[i]) + Translate(kSecurityStates[(settings >> (2 * i)) & 0x03]);
    }
    AddProperty(element, "hardwareSecuritySettings", Translate("Hardware Security Settings"), text, settings);
    root.AddChild(std::move(element));
}

void DecodeSystemPowerControls(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                               XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Power Controls"), "systemPowerControls", 25);
    std::string schedule;
    // Month, day, hour and minute each get a slash after them. The second is added outside the
    // loop so that the text does not end in one: the bytes 12h, 25h, 07h, 30h and 00h give
    // "12/25/07/30/00".
    for (size_t offset = 0x04; offset < 0x08; ++offset)
        schedule += FormatBcdByte(structure.Byte(offset), '/');
    schedule += FormatBcdByte(structure.Byte(0x08), '\0');
    AddProperty(element, "nextScheduledPowerOn",
                Translate("Next Scheduled Power-on Month, Day, Hour, Minute, Second"), schedule);
    root.AddChild(std::move(element));
}

void DecodeOutOfBandRemoteAccess(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                 uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Out-of-band Remote Access"), "outOfBandRemoteAccess",
                         30);
    AddProperty(element, "remoteAccessMfg", Translate("Remote Access Facility Manufacturer"),
                StructureString(structure, strings, 0x04));
    const uint8_t connections = structure.Byte(0x05);
    // Bit 0 stands for inbound and bit 1 for outbound, so 02h reads inbound "Disabled" and
    // outbound "Enabled". The other bits show only in the raw byte passed with the text.
    const std::string text = Translate("Inbound Connection: ") + EnabledText((connections & 0x01) != 0) +
                             ", " + Translate("Outbound Connection: ") +
                             EnabledText((connections & 0x02) != 0);
    AddProperty(element, "remoteAccessConnections", Translate("Remote Access Connections"), text,
                connections);
    root.AddChild(std::move(element));
}

// The element consists of what WriteStructureHeader puts into it; no field after the header is
// read.
void DecodeBootIntegrityServices(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                 XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Boot Integrity Services"), "bootIntegrityServices",
                         31);
    root.AddChild(std::move(element));
}

void DecodeSystemBootInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                 XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Boot Information"), "SystemBootInfo", 32);
    const auto statuses = TranslatedRows(kBootStatuses);
    // The status byte lies at 0Ah, behind six bytes from 04h on that are not read here. 08h reads
    // "Watchdog Expired Reboot".
    AddEnumProperty(element, "BootStatus", Translate("Boot Status"), statuses.data(), statuses.size(),
                    structure.Byte(0x0A));
    root.AddChild(std::move(element));
}
