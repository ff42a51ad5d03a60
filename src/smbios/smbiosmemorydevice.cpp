// Types 16 and 17: the physical memory array and its memory devices.
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// The codes have a wide gap, from 0Ah to A0h, so they are listed as pairs and spread into a table
// indexed by code when the decoder runs.
constexpr CodeText kArrayLocations[] = {
    {0x01, "Other"},
    {0x02, "Unknown"},
    {0x03, "System Board or motherboard"},
    {0x04, "ISA add-on card"},
    {0x05, "EISA add-on card"},
    {0x06, "PCI add-on card"},
    {0x07, "MCA add-on card"},
    {0x08, "PCMCIA add-on card"},
    {0x09, "Proprietary add-on card"},
    {0x0A, "NuBus"},
    {0xA0, "PC-98/C20 add-on card"},
    {0xA1, "PC-98/C24 add-on card"},
    {0xA2, "PC-98/E add-on card"},
    {0xA3, "PC-98/Local Bus add-on card"},
};
// One more than the highest code above, A3h. A location with a higher code needs this raised too,
// or its row falls outside the expanded table.
constexpr size_t kArrayLocationRows = 0xA4;

// Indexed directly by the stored byte. The empty first row keeps "Other" at code 1, and a row
// inserted in the middle would shift the meaning of those after it.
constexpr const char* kArrayUses[] = {"",
                                      "Other",
                                      "Unknown",
                                      "System Memory",
                                      "Video Memory",
                                      "Flash Memory",
                                      "Non-volatile RAM",
                                      "Cache Memory"};
constexpr const char* kArrayErrorCorrections[] = {"",       "Other",          "Unknown",       "None",
                                                  "Parity", "Single-bit ECC", "Multi-bit ECC", "CRC"};
// The position is the code: DIMM is row 9 and SODIMM row 13. New form factors can only be
// appended.
constexpr const char* kFormFactors[] = {
    "",     "Other", "Unknown",      "SIMM", "SIP",    "Chip",  "DIP",    "ZIP", "Proprietary Card",
    "DIMM", "TSOP",  "Row of Chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM"};
// The empty rows hold the places of codes without a text here. They keep DDR3 at 18h and DDR4 at
// 1Ah; taking one out would rename the types that follow it.
constexpr const char* kMemoryTypes[] = {"",      "Other", "Unknown", "DRAM",   "EDRAM",  "VRAM",  "SRAM",
                                        "RAM",   "ROM",   "FLASH",   "EEPROM", "FEPROM", "EPROM", "CDRAM",
                                        "3DRAM", "SDRAM", "SGRAM",   "RDRAM",  "DDR",    "DDR2",  "DDR2-FBD",
                                        "",      "",      "",        "DDR3",   "",       "DDR4"};

// Tested before the capacity is formatted, since CapacityText would turn this marker into "2048
// GB".
constexpr uint32_t kUnknownCapacity = 0x80000000;
// Marks an unknown value in the width words and in the size word alike.
constexpr uint16_t kUnknownWord = 0xFFFF;
// A size word with this value says that the real size is in the double word at 1Ch.
constexpr uint16_t kExtendedSizeFollows = 0x7FFF;
// Counted in characters of the translated word. A width printed as a number has at most five
// digits and needs no cut.
constexpr size_t kWidthTextLimit = 15;
constexpr size_t kSizeTextLimit = 255;

// The length tests of the 2.3, 2.6 and 2.8 groups of type 17.
constexpr size_t kSpeedGroupAfter = 21;
// A length above 32 covers the attributes byte at 1Bh and the double word at 1Ch to 1Fh. The clock
// word at 20h needs 34 bytes, so it has its own test.
constexpr size_t kAttributesGroupAfter = 32;
// A length above 39 covers all three voltage words, 22h to 27h, so they are read without further
// tests.
constexpr size_t kVoltageGroupAfter = 39;

// Steps up a unit while the value exceeds 1023, at most to GB, and drops the remainder each time:
// 512 gives "512 KB", 1536 gives "1 MB" and 33554432 gives "32 GB".
std::string CapacityText(uint32_t kilobytes) {
    uint32_t value = kilobytes;
    char unit = 'K';
    if (value > 1023) {
        value /= 1024;
        unit = 'M';
        if (value > 1023) {
            value /= 1024;
            unit = 'G';
        }
    }
    return FormatString("%u %cB", value, unit);
}

// Gives the plain number of bits, such as "72", and a word only for the unknown marker. A width of
// 0 is printed as "0".
std::string WidthText(uint16_t width) {
    if (width == kUnknownWord) return Translate("Unknown").substr(0, kWidthTextLimit);
    return FormatString("%u", static_cast<unsigned>(width));
}

// Bit 15 of the size selects the unit and the other 15 bits hold the amount: 2000h gives "8192
// Mbytes" and 8200h gives "512 Kilobytes".
std::string SizeText(uint16_t size) {
    std::string text;
    // Has to come before the unit bit is looked at, because FFFFh also has bit 15 set and would be
    // shown as 32767 Kilobytes.
    if (size == kUnknownWord) {
        text = Translate("Unknown");
    } else if (size == 0) {
        text = Translate("Not Installed");
    } else {
        // The translated unit is a temporary string that lives until the whole call ends, so its
        // c_str() stays valid while the text is formatted.
        text = FormatString("%u %s", static_cast<unsigned>(size & 0x7FFF),
                            Translate((size & 0x8000) ? "Kilobytes" : "Mbytes").c_str());
    }
    return text.substr(0, kSizeTextLimit);
}

// A clock or a voltage, where 0 marks an unknown value.
void AddMeasure(XmlObject& element, const char* name, const char* caption, const char* unit, uint16_t value) {
    // Only the text changes for an unknown value; the number handed on below is still the stored
    // 0. The unit is used as given, without translation.
    const std::string text =
        value == 0 ? Translate("Unknown") : FormatString("%u %s", static_cast<unsigned>(value), unit);
    AddProperty(element, name, Translate(caption), text, value);
}

// A slot without a locator string is shown as "Unknown", while the other strings of a memory
// device, such as the manufacturer, are written even when empty.
void AddLocator(XmlObject& element, const char* name, const char* caption, const std::string& locator) {
    AddProperty(element, name, Translate(caption), locator.empty() ? Translate("Unknown") : locator);
}

}  // namespace

// Describes the array as a whole; its modules arrive as separate structures and are decoded by
// DecodeMemoryDevice.
void DecodePhysicalMemoryArray(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                               XmlObject& root) {
    const std::vector<std::string> locations = TranslatedCodeRows(kArrayLocations, kArrayLocationRows);

    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Physical Memory Array"), "memArray", 16);
    AddTableProperty(element, "location", Translate("Location"), locations, structure.Byte(0x04));
    AddTableProperty(element, "use", Translate("Use"), TranslatedRows(kArrayUses), structure.Byte(0x05));
    AddTableProperty(element, "memoryErrorCorrection", Translate("Memory Error Correction"),
                     TranslatedRows(kArrayErrorCorrections), structure.Byte(0x06));
    const uint32_t capacity = structure.Dword(0x07);
    // The unknown case passes on no number, so the marker cannot be taken for a capacity. A known
    // capacity goes along in kilobytes, unrounded, next to its shortened text.
    if (capacity == kUnknownCapacity) {
        AddProperty(element, "maxCapacity", Translate("Maximum Capacity"), Translate("Unknown"));
    } else {
        AddProperty(element, "maxCapacity", Translate("Maximum Capacity"), CapacityText(capacity), capacity);
    }
    AddHex16Property(element, "memoryErrorInfoHandle", Translate("Memory Error Information Handle"),
                     structure.Word(0x0B));
    AddProperty(element, "numberOfMemoryDevices", Translate("Number of Memory Devices"),
                structure.Word(0x0D));
    root.AddChild(std::move(element));
}

// Fields up to 14h are read without a length test. The later ones came with newer SMBIOS versions
// and are added group by group as the length allows, so a short structure gives an element with
// fewer properties.
void DecodeMemoryDevice(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                        XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Device"), "MEMDEVICE", 17);
    // The handle of the array that holds this device, written as an attribute of the element and
    // not as one of its properties.
    element.SetAttribute("arrayHandle", FormatString("%04Xh", static_cast<unsigned>(structure.Word(0x04))));

    AddHex16Property(element, "memoryErrorInfoHandle", Translate("Memory Error Information Handle"),
                     structure.Word(0x06));
    const uint16_t total_width = structure.Word(0x08);
    AddProperty(element, "totalWidth", Translate("Total Width"), WidthText(total_width), total_width);
    const uint16_t data_width = structure.Word(0x0A);
    AddProperty(element, "dataWidth", Translate("Data Width"), WidthText(data_width), data_width);
    // Kept in a variable because the value also decides, further down, whether the extended size
    // is reported. The raw form is written in hex, which leaves the unit bit visible.
    const uint16_t size = structure.Word(0x0C);
    AddProperty(element, "size", Translate("Size"), SizeText(size),
                FormatString("%04Xh", static_cast<unsigned>(size)));
    AddTableProperty(element, "formFactor", Translate("Form Factor"), TranslatedRows(kFormFactors),
                     structure.Byte(0x0E));
    AddProperty(element, "deviceSet", Translate("Device Set"), structure.Byte(0x0F));
    AddLocator(element, "deviceLocator", "Device Locator", StructureString(structure, strings, 0x10));
    AddLocator(element, "bankLocator", "Bank Locator", StructureString(structure, strings, 0x11));
    AddTableProperty(element, "memoryType", Translate("Memory Type"), TranslatedRows(kMemoryTypes),
                     structure.Byte(0x12));
    AddProperty(element, "typeDetail", Translate("Type Detail"), structure.Word(0x13));

    // Each later field also needs the structure to hold it: a length that passes a group's test may
    // still end inside the group.
    const size_t length = structure.Length();
    if (length > kSpeedGroupAfter) {
        if (structure.Holds(0x15, 2)) {
            const uint16_t speed = structure.Word(0x15);
            AddProperty(element, "speed", Translate("Speed"),
                        FormatString("%u MHz", static_cast<unsigned>(speed)), speed);
        }
        // Each offset is a single byte holding a string number. A structure of 24 bytes ends after
        // 17h, so it yields the speed and the manufacturer but none of the other three texts.
        const struct {
            const char* name;
            const char* caption;
            size_t offset;
        } texts[] = {{"manufacturer", "Manufacturer", 0x17},
                     {"serialNumber", "Serial Number", 0x18},
                     {"assetTagNumber", "Asset Tag Number", 0x19},
                     {"partNumber", "Part Number", 0x1A}};
        for (const auto& t : texts) {
            if (structure.Holds(t.offset, 1)) {
                AddProperty(element, t.name, Translate(t.caption),
                            StructureString(structure, strings, t.offset));
            }
        }
    }
    if (length > kAttributesGroupAfter) {
        const uint8_t attributes = structure.Byte(0x1B);
        AddProperty(element, "attributes", Translate("Attributes"),
                    FormatString("%02Xh", static_cast<unsigned>(attributes)), attributes);
        // The double word counts only when the 16-bit size defers to it. It is printed in
        // megabytes without conversion: 65536 gives "65536 Mbytes".
        if (size == kExtendedSizeFollows) {
            const uint32_t extended = structure.Dword(0x1C);
            AddProperty(element, "extendedSize", Translate("Extended Size"),
                        FormatString("%u %s", extended, Translate("Mbytes").c_str()), extended);
        }
        if (structure.Holds(0x20, 2)) {
            AddMeasure(element, "cfgMemClockSpeed", "Configured Memory Clock Speed", "MHz",
                       structure.Word(0x20));
        }
    }
    if (length > kVoltageGroupAfter) {
        // The voltages are in millivolts and share AddMeasure with the clock speed, so a stored 0
        // is shown as "Unknown" and 1200 as "1200 mV".
        AddMeasure(element, "minimumVoltage", "Minimum Voltage", "mV", structure.Word(0x22));
        AddMeasure(element, "maximumVoltage", "Maximum Voltage", "mV", structure.Word(0x24));
        AddMeasure(element, "cfgVoltage", "Configured Voltage", "mV", structure.Word(0x26));
    }
    root.AddChild(std::move(element));
}
