// The maker's management-agent, hood sensor, embedded NIC, power-consumption and power-supply
// records: types 198, 207, 209, 210, 221 and 230.
#include <string>
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbiosoemtables.h"
#include "smbios/smbioswriters.h"

namespace {

// Type 198: the flags byte, a reserved byte, the two word-aligned ECC fields, then the system type
// as the eleventh byte, which only a record of length 11 or more holds.
struct AgentFeature {
    // Position in the flags byte at 04h, counted from the lowest bit. The place of an entry in the
    // array decides only the order of output.
    uint8_t bit;
    const char* name;
    const char* caption;
};
constexpr AgentFeature kAgentFeatures[] = {
    {0, "PowerOnPasswordSupported", "Power On Password Supported"},
    {1, "NetworkServerModeSupported", "Network Server Mode Supported"},
    {2, "FloppyBootDisableSupported", "Floppy Boot Disable Supported"},
    {3, "QuickBlankSupported", "Quick Blank Supported"},
    {4, "QuickLockSupported", "Quick Lock Supported"},
};
constexpr size_t kEccThresholdOffset = 0x06;
constexpr size_t kEccIntervalOffset = 0x08;
constexpr size_t kSystemTypeOffset = 0x0A;
// One more than the offset, since offsets start at zero: a record of length 10 ends with byte 09h
// and lacks the system type.
constexpr size_t kSystemTypeLength = 11;
// Zero is a real code here, so there is no empty first row. The number of rows is also the limit
// that DecodeManagementAgentInformation compares the code with, so a new row moves it.
constexpr const char* kSystemTypes[] = {"Unknown", "Server", "Workstation", "Desktop", "Portable"};

// Indexed directly from zero: 00h reads "Disabled" and 03h "Setup Password".
constexpr const char* kHoodSensorStatus[] = {"Disabled", "Notify User", "Reserved", "Setup Password",
                                             "Hood Not Supported"};

// Types 209 and 221: eight bytes per network controller from 04h on.
constexpr size_t kNicFirst = 0x04;
// One device/function byte, one bus byte and the six bytes of the MAC address.
// DecodeNicMacAddresses reads them at offsets 0, 1 and 2 within the entry.
constexpr size_t kNicSize = 8;
constexpr size_t kMacSize = 6;

// Holds what differs between types 209 and 221: the names, the captions and the type number. The
// layout of the entries is the same, so one function decodes both, and a change to it affects both
// elements.
struct NicRecord {
    const char* name_word;
    const char* caption;
    int type;
    const char* count_name;
    const char* count_caption;
    const char* item_caption;
};
constexpr NicRecord kEmbeddedNics = {"varnMACAddress209",    "MAC Address - Embedded NICs", 209,
                                     "numberOfEmbeddedNICs", "Number of Embedded NICs",     "Embedded NIC #"};
constexpr NicRecord kIscsiNics = {
    "varniSCSIMACAddress221",    "MAC Address - Embedded iSCSI NICs", 221,
    "numberOfEmbeddediSCSINICs", "Number of Embedded iSCSI NICs",     "Embedded iSCSI NIC #"};

void DecodeNicMacAddresses(const NicRecord& record, const SmbiosStructureView& structure, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate(record.caption), record.name_word, record.type);
    // The count is not read from a field; it comes from ItemsThatFit, given the start and the size
    // of the entries. The loop relies on it to stay inside the structure. A count of zero still
    // writes the count property, with no entries after it.
    const uint32_t nics = ItemsThatFit(structure, kNicFirst, kNicSize);
    AddProperty(element, record.count_name, Translate(record.count_caption), nics);
    for (uint32_t k = 0; k < nics; ++k) {
        const size_t item = kNicFirst + kNicSize * k;
        // The PCI device/function byte, as the maker's own tables hold it (the NIC at 01.0 is 08h).
        const uint8_t location = structure.Byte(item);
        // Every controller writes the same property names into one element, so only their order
        // ties a MAC address to its controller. This number, counted from 1, opens each group and
        // has to stay first.
        AddProperty(element, "macEmbDev", Translate(record.item_caption), k + 1);
        // The upper five bits are the device and the lower three the function: 1Ah is device 3,
        // function 2.
        AddProperty(element, "macDev", Translate("Device"), static_cast<uint32_t>(location >> 3));
        AddProperty(element, "macFcn", Translate("Function"), static_cast<uint32_t>(location & 0x07u));
        AddProperty(element, "macBus", Translate("Bus Address"), structure.Byte(item + 1));
        // Each byte takes two upper-case digits with a leading zero, so 0Ah becomes "0A". The dash
        // goes before every byte except the first, which leaves none at the end.
        std::string mac;
        for (size_t i = 0; i < kMacSize; ++i) {
            if (i > 0) mac += "-";
            mac += FormatString("%02X", static_cast<unsigned>(structure.Byte(item + 2 + i)));
        }
        AddProperty(element, "macMacAdr", Translate("MAC Address"), mac);
    }
    root.AddChild(std::move(element));
}

}  // namespace

void DecodeManagementAgentInformation(const SmbiosStructureView& structure, const SmbiosStringTable&,
                                      uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Management Agent Information"),
                         "MorvaneManagementAgentInformation", 198);
    const uint8_t flags = structure.Byte(0x04);
    // Each feature is written whether its bit is set or not. 05h gives "Yes" for the power-on
    // password and the floppy boot disable, and "No" for the other three.
    for (const AgentFeature& f : kAgentFeatures) {
        AddProperty(element, f.name, Translate(f.caption), Translate((flags >> f.bit) & 1 ? "Yes" : "No"));
    }
    AddProperty(element, "ECCErrorThreshold", Translate("ECC Error Threshold"),
                structure.Word(kEccThresholdOffset));
    AddProperty(element, "ECCWarrantyThresholdInterval", Translate("ECC Error Threshold Interval in minutes"),
                structure.Word(kEccIntervalOffset));
    // The length is tested before the byte is read, so that a missing byte is not mistaken for
    // code 0, "Unknown".
    if (structure.Length() < kSystemTypeLength) {
        // Records older than the system-type byte come only from servers.
        AddProperty(element, "SystemType", Translate("System Type"), Translate("Server"));
    } else {
        const uint8_t code = structure.Byte(kSystemTypeOffset);
        const auto types = TranslatedRows(kSystemTypes);
        // Codes from 05h up are written as "Reserved" here, so AddEnumProperty gets no index past
        // the end of the table.
        if (code < types.size()) {
            AddEnumProperty(element, "SystemType", Translate("System Type"), types.data(),
                            static_cast<uint32_t>(types.size()), code);
        } else {
            AddProperty(element, "SystemType", Translate("System Type"), Translate("Reserved"));
        }
    }
    root.AddChild(std::move(element));
}

void DecodeHoodSensorExtensions(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Hood Sensor Extensions"),
                         "MorvaneHoodSensorExtensions207", 207);
    const auto status = TranslatedRows(kHoodSensorStatus);
    AddEnumProperty(element, "HOODsensorstatus", Translate("Hood Sensor Status"), status.data(),
                    static_cast<uint32_t>(status.size()), structure.Byte(0x04));
    // The time stamp packs the year (no century) down to the minute in bits 30 to 4, and below them
    // the seconds in two-second units, as a FAT time does.
    const uint32_t t = structure.Dword(0x05);
    // The fields are adjacent, so each shift equals the total width of the fields below it.
    // 0958B6A0h gives year 9, month 5, day 17, hour 13 and minute 42. The values are written as
    // stored, with no check that they form a real date.
    AddProperty(element, "hood_year", Translate("Year"), (t >> 24) & 0x7Fu);
    AddProperty(element, "hood_month", Translate("Month"), (t >> 20) & 0x0Fu);
    AddProperty(element, "hood_day", Translate("Day"), (t >> 15) & 0x1Fu);
    AddProperty(element, "hood_hour", Translate("Hour"), (t >> 10) & 0x1Fu);
    AddProperty(element, "hood_minute", Translate("Minute"), (t >> 4) & 0x3Fu);
    AddProperty(element, "hood_second", Translate("Second"), (t & 0x0Fu) * 2);
    root.AddChild(std::move(element));
}

void DecodeEmbeddedNicMacAddresses(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                   XmlObject& root) {
    // The record passed here supplies the type number and names; the string table is not needed,
    // as the entries hold only binary values.
    DecodeNicMacAddresses(kEmbeddedNics, structure, root);
}

void DecodeIscsiNicMacAddresses(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                XmlObject& root) {
    DecodeNicMacAddresses(kIscsiNics, structure, root);
}

void DecodePowerConsumption(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Power Consumption"), "TESKPowerConsumption210", 210);
    // The four readings are consecutive WORDs from 04h to 0Bh. They are written as found, with no
    // scaling and no check of the structure's length here.
    AddHex16Property(element, "Power usage", Translate("Power usage"), structure.Word(0x04));
    AddHex16Property(element, "Power Usage Low Pstate", Translate("Power usage low P-state"),
                     structure.Word(0x06));
    AddHex16Property(element, "Power Usage High PROCHOT", Translate("Power usage high PROCHOT P-state"),
                     structure.Word(0x08));
    AddHex16Property(element, "Power Usage Low PROCHOT", Translate("Power usage low PROCHOT P-state"),
                     structure.Word(0x0A));
    root.AddChild(std::move(element));
}

void DecodeOemPowerSupply(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("OEM PowerSupply"), "OEMPowerSupply", 230);
    // The handle is written as text, padded to four hexadecimal digits with an h behind them, so
    // 3Ah reads "003Ah".
    AddProperty(element, "PowerSupplyHandle", Translate("PowerSupply Handle"),
                FormatString("%04Xh", static_cast<unsigned>(structure.Word(0x04))));
    // The bytes at 06h and 07h are string numbers and not values, so they go through
    // StructureString.
    AddProperty(element, "PowerSupplyManufacturer", Translate("PowerSupply Manufacturer"),
                StructureString(structure, strings, 0x06));
    AddProperty(element, "PowerSupplyRevisionLevel", Translate("PowerSupply RevisonLevel"),
                StructureString(structure, strings, 0x07));
    // The three FRU bytes have no name table here, so their values are passed on without a text.
    AddProperty(element, "FRUAccessMethod", Translate("FRU Access Method"), structure.Byte(0x08));
    AddProperty(element, "FRUI2CBus", Translate("FRU I2C Bus"), structure.Byte(0x09));
    AddProperty(element, "FRUI2CAddress", Translate("FRU I2C Address"), structure.Byte(0x0A));
    root.AddChild(std::move(element));
}
