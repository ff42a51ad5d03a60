// Types 34, 35, 38 and 39: management device and its components, the IPMI device and the system
// power supplies.
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// Rows 1 and 2 are words to translate; the parts' names are not.
constexpr const char* kManagementDeviceTypes[] = {
    "",
    "Other",
    "Unknown",
    "National Semiconductor LM75",
    "National Semiconductor LM78",
    "National Semiconductor LM79",
    "National Semiconductor LM80",
    "National Semiconductor LM81",
    "Analog Devices ADM9240",
    "Dallas Semiconductor DS1780",
    "Maxim 1617",
    "Genesys GL518SM",
    "Winbond W83781D",
    "Holtek HT82h791",
};
// Rows below this index go through Translate, the rest are copied as they stand. Row 0 is empty
// and skipped by the decoder, so in effect rows 1 and 2 are translated. A new word to translate
// has to sit below this limit, and a part name above it.
constexpr size_t kTranslatedDeviceTypeRows = 3;

// The stored byte is the row index, so the order of the rows is the encoding: 3 selects "I/O
// Port". The empty row 0 is there to put "Other" at code 1.
constexpr const char* kManagementAddressTypes[] = {"", "Other", "Unknown", "I/O Port", "Memory", "SM Bus"};

// Counted from 0 with a real text in the first row, unlike the two tables above that begin with an
// empty one. The decoder checks the code against the row count before indexing.
constexpr const char* kIpmiInterfaces[] = {
    "Unknown",
    "KCS: Keyboard Controller Style",
    "SMIC: Server Management Interface Chip",
    "BT: Block Transfer",
    "SSIF: SMBus System Interface",
};
// Indexed by the top two bits of the modifier byte without a range check. Those bits give 0 to 3,
// so the table has to keep exactly four rows, and "Reserved" fills the last.
constexpr const char* kRegisterSpacings[] = {
    "Successive Byte Boundaries",
    "32-bit Boundaries",
    "16-byte Boundaries",
    "Reserved",
};

// A stored FFh stands for no storage device and is shown as a word instead of as an address.
constexpr uint8_t kNoNvStorageDevice = 0xFF;
// One byte shared by several fields: register spacing in bits 7 and 6, bit 0 of the base address
// in bit 4, and the interrupt flags in bits 3, 1 and 0.
constexpr size_t kIpmiModifierOffset = 0x10;
// Guards the two masks below: polarity and trigger mode are reported only while this bit is set,
// because a clear bit there would otherwise read as "Active Low" or "Edge".
constexpr uint8_t kIpmiInterruptInfoPresent = 0x08;
constexpr uint8_t kIpmiInterruptActiveHigh = 0x02;
constexpr uint8_t kIpmiInterruptLevel = 0x01;
// The mask selects bit 4 of the modifier, but the value it carries belongs in bit 0 of the
// address, so the decoder tests it and does not OR it in directly.
constexpr uint8_t kIpmiAddressBit0 = 0x10;

}  // namespace

// Fills a local element and hands it to root in the last step, so root does not see a half-built
// entry. The unnamed integer parameter is not used; it keeps the signature in line with the other
// decoders.
void DecodeManagementDevice(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Management Device"), "managementDevice", 34);
    AddProperty(element, "mgmtDeviceDescription", Translate("Management Device Description"),
                StructureString(structure, strings, 0x04));
    // Sized from the table so the two cannot drift apart. The loop starts at 1, which leaves row 0
    // an empty string.
    std::string device_types[std::size(kManagementDeviceTypes)];
    for (size_t i = 1; i < std::size(kManagementDeviceTypes); ++i) {
        device_types[i] =
            i < kTranslatedDeviceTypeRows ? Translate(kManagementDeviceTypes[i]) : kManagementDeviceTypes[i];
    }
    AddEnumProperty(element, "mgmtDeviceType", Translate("Management Device Type"), device_types,
                    structure.Byte(0x05));
    AddHex32Property(element, "mgmtDeviceAddress", Translate("Management Device Address"),
                     structure.Dword(0x06));
    // Held in a local variable so that the pointer and the count passed below come from the same
    // living container.
    const auto address_types = TranslatedRows(kManagementAddressTypes);
    AddEnumProperty(element, "mgmtDeviceAddressType", Translate("Management Device Address Type"),
                    address_types.data(), address_types.size(), structure.Byte(0x0A));
    root.AddChild(std::move(element));
}

// The three words after the description are handles, the numbers by which structures refer to each
// other. They are written in hex as found; nothing here looks up the structures they point to.
void DecodeManagementDeviceComponent(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                     uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Management Device Component"), "mgmtDeviceComponent",
                         35);
    AddProperty(element, "mgmtDevComponentDescription", Translate("Management Device Component Description"),
                StructureString(structure, strings, 0x04));
    AddHex16Property(element, "mgmtDeviceHandle", Translate("Management Device Handle"),
                     structure.Word(0x05));
    AddHex16Property(element, "mgmtDevComponentHandle", Translate("Management Device Component Handle"),
                     structure.Word(0x07));
    AddHex16Property(element, "mgmtDevThresholdHandle", Translate("Management Device Threshold Handle"),
                     structure.Word(0x09));
    root.AddChild(std::move(element));
}

// Most of the work is in the base address, whose lowest bit is stored apart from the rest, and in
// the modifier byte, which is read once and then taken apart by masks.
void DecodeIpmiDeviceInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                 XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("IPMI Device Information"), "SMBSTRUCT",
                         structure.Type());

    const uint8_t interface_type = structure.Byte(0x04);
    // Codes from 5 upward have no row and become "Unspecified"; without the comparison they would
    // index past the table.
    AddProperty(element, "InterfaceType", Translate("Interface Type"),
                interface_type < std::size(kIpmiInterfaces) ? Translate(kIpmiInterfaces[interface_type])
                                                            : Translate("Unspecified"));
    const uint8_t revision = structure.Byte(0x05);
    // The major version is in the high four bits and the minor in the low four: 15h gives "1.5"
    // and 20h gives "2.0".
    AddProperty(
        element, "IPMISpecRev", Translate("IPMI Specification Version"),
        FormatString("%u.%u", static_cast<unsigned>(revision >> 4), static_cast<unsigned>(revision & 0x0F)));
    AddProperty(element, "I2CSlaveAddr", Translate("I2C Slave Address"),
                FormatString("%02Xh", static_cast<unsigned>(structure.Byte(0x06))));
    const uint8_t nv_storage = structure.Byte(0x07);
    AddProperty(element, "NVStorageDevAddr", Translate("NV Storage Device Address"),
                nv_storage == kNoNvStorageDevice ? Translate("Unavailable")
                                                 : FormatString("%02Xh", static_cast<unsigned>(nv_storage)));

    // Bit 0 of the stored address says I/O or memory space; the address's own bit 0 is kept in
    // the modifier byte, when the structure has one.
    const uint32_t low = structure.Dword(0x08);
    const uint32_t high = structure.Dword(0x0C);
    const uint8_t modifier = structure.Byte(kIpmiModifierOffset);
    // Clears the space flag, then puts the real bit 0 in its place. A stored 00000CA3h with
    // modifier bit 4 clear gives 00000CA2h, and with it set 00000CA3h; both are I/O addresses.
    const uint32_t address_low = (low & ~1u) | ((modifier & kIpmiAddressBit0) != 0 ? 1u : 0u);
    AddProperty(element, "BaseAddress", Translate("Base Address"),
                FormatString("%08X%08Xh", high, address_low));
    // Tests the stored low half and not address_low, where bit 0 already belongs to the address
    // and no longer tells the space.
    AddProperty(element, "BaseAddressMapping", Translate("Base Address Mapping"),
                (low & 1u) != 0 ? Translate("IO") : Translate("Memory"));

    // The shift leaves just bits 7 and 6: a modifier of 40h gives row 1, "32-bit Boundaries".
    AddProperty(element, "RegisterSpacing", Translate("Register Spacing"),
                Translate(kRegisterSpacings[modifier >> 6]));
    if ((modifier & kIpmiInterruptInfoPresent) != 0) {
        AddProperty(
            element, "IntrPolarity", Translate("Interrupt Polarity"),
            (modifier & kIpmiInterruptActiveHigh) != 0 ? Translate("Active High") : Translate("Active Low"));
        AddProperty(element, "IntrTrigMode", Translate("Interrupt Trigger Mode"),
                    (modifier & kIpmiInterruptLevel) != 0 ? Translate("Level") : Translate("Edge"));
    }
    const uint8_t interrupt = structure.Byte(0x11);
    // Zero means that no interrupt number is given. The property is written in both cases, while
    // polarity and trigger mode are left out when their flag is clear.
    if (interrupt != 0) {
        AddProperty(element, "IntNumber", Translate("Interrupt Number"), interrupt);
    } else {
        AddProperty(element, "IntNumber", Translate("Interrupt Number"), Translate("Unspecified"));
    }
    root.AddChild(std::move(element));
}

// Writes the group number and then seven texts. The bytes at 05h to 0Bh are string numbers, which
// StructureString resolves through the structure's own strings.
void DecodePowerSupplyInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                  uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Power Supply Info"), "PowerSupplyInfo", 39);
    AddProperty(element, "PowerUnitGroup", Translate("Power Unit Group"), structure.Byte(0x04));
    // The name is the fixed identifier in the output and the caption is the text given to
    // Translate, so only the caption changes with the language.
    struct StringField {
        const char* name;
        const char* caption;
        size_t offset;
    };
    constexpr StringField kStrings[] = {
        {"Location", "Location", 0x05},
        {"DeviceName", "Device Name", 0x06},
        {"Manufacturer", "Manufacturer", 0x07},
        {"SerialNumber", "Serial Number", 0x08},
        {"AssetTagNumber", "Asset Tag Number", 0x09},
        {"ModelPartNumber", "Model Part Number", 0x0A},
        {"RevisionLevel", "Revision Level", 0x0B},
    };
    // The row order of kStrings is the order of the properties in the element.
    for (const StringField& field : kStrings) {
        AddProperty(element, field.name, Translate(field.caption),
                    StructureString(structure, strings, field.offset));
    }
    root.AddChild(std::move(element));
}
