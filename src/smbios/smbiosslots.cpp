// Types 8 and 9: port connectors and system slots. The PCI summary's slot sources read the slot
// properties by name (SlotID, slotType, slotDataBusWidth, PCIBus, PCIDev, PCIFun, CurrentUsage),
// so their names and value forms are fixed.
#include <cstring>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// Decodes port connectors and system slots into XML elements, and tells whether a slot type code
// belongs to the PCI family. The type tables list only the assigned codes; the decoders expand
// them on each call into translated tables indexed directly by code, while the PCI check searches
// the untranslated rows. A slot's type code also selects its link speed, and its PCI address is
// written only when version, length and value all allow it.
constexpr CodeText kPortTypes[] = {
    {0x00, "None"},
    {0x01, "Parallel Port XT/AT Compatible"},
    {0x02, "Parallel Port PS/2"},
    {0x03, "Parallel Port ECP"},
    {0x04, "Parallel Port EPP"},
    {0x05, "Parallel Port ECP/EPP"},
    {0x06, "Serial Port XT/AT Compatible"},
    {0x07, "Serial Port 16450 Compatible"},
    {0x08, "Serial Port 16550 Compatible"},
    {0x09, "Serial Port 16550A Compatible"},
    {0x0A, "SCSI Port"},
    {0x0B, "MIDI Port"},
    {0x0C, "Joy Stick Port"},
    {0x0D, "Keyboard Port"},
    {0x0E, "Mouse Port"},
    {0x0F, "SSA SCSI"},
    {0x10, "USB"},
    {0x11, "FireWire (IEEE 1394)"},
    {0x12, "PCMCIA Type I"},
    {0x13, "PCMCIA Type II"},
    {0x14, "PCMCIA Type III"},
    {0x15, "Cardbus"},
    {0x16, "Access Bus Port"},
    {0x17, "SCSI II"},
    {0x18, "SCSI Wide"},
    {0x19, "PC-98"},
    {0x1A, "PC-98-Hireso"},
    {0x1B, "PC-H98"},
    {0x1C, "Video Port"},
    {0x1D, "Audio Port"},
    {0x1E, "Modem Port"},
    {0x1F, "Network Port"},
    {0x20, "SATA"},
    {0x21, "SAS"},
    {0xA0, "8251 Compatible"},
    {0xA1, "8251 FIFO Compatible"},
    {0xFF, "Other"},
};
// One row for every value of a byte, so the port type can index the expanded table without a range
// check. A smaller number would make that lookup unsafe.
constexpr size_t kPortTypeRows = 256;

// The PCI check looks for "PCI" in these texts, so rewording a row can change which slots count as
// PCI.
constexpr CodeText kSlotTypes[] = {
    {0x01, "Other"},
    {0x02, "Unknown"},
    {0x03, "ISA"},
    {0x04, "MCA"},
    {0x05, "EISA"},
    {0x06, "PCI"},
    {0x07, "PC Card (PCMCIA)"},
    {0x08, "VL-VESA"},
    {0x09, "Proprietary"},
    {0x0A, "Processor Card Slot"},
    {0x0B, "Proprietary Memory Card Slot"},
    {0x0C, "I/O Riser Card Slot"},
    {0x0D, "NuBus"},
    {0x0E, "PCI - 66MHz Capable"},
    {0x0F, "AGP"},
    {0x10, "AGP 2X"},
    {0x11, "AGP 4X"},
    {0x12, "PCI-X"},
    {0x13, "AGP 8X"},
    {0xA0, "PC-98/C20"},
    {0xA1, "PC-98/C24"},
    {0xA2, "PC-98/E"},
    {0xA3, "PC-98/Local Bus"},
    {0xA4, "PC-98/Card"},
    {0xA5, "PCI Express"},
    {0xA6, "PCI Express 1x"},
    {0xA7, "PCI Express 2x"},
    {0xA8, "PCI Express 4x"},
    {0xA9, "PCI Express 8x"},
    {0xAA, "PCI Express 16x"},
    {0xAB, "PCI Express Gen 2"},
    {0xAC, "PCI Express Gen 2 1x"},
    {0xAD, "PCI Express Gen 2 2x"},
    {0xAE, "PCI Express Gen 2 4x"},
    {0xAF, "PCI Express Gen 2 8x"},
    {0xB0, "PCI Express Gen 2 16x"},
    {0xB1, "PCI Express Gen3"},
    {0xB2, "PCI Express Gen3 1x"},
    {0xB3, "PCI Express Gen3 2x"},
    {0xB4, "PCI Express Gen3 4x"},
    {0xB5, "PCI Express Gen3 8x"},
    {0xB6, "PCI Express Gen3 16x"},
};
// One more than the last listed code, B6h. It must grow when a higher code is added, and the link
// speed ranges may need a new entry as well.
constexpr size_t kSlotTypeRows = 0xB7;
constexpr size_t kBusOffset = 0x0F;
constexpr size_t kDeviceFunctionOffset = 0x10;

constexpr const char* kDataBusWidths[] = {"",       "Other",  "Unknown", "8 bit", "16 bit",
                                          "32 bit", "64 bit", "128 bit", "1x",    "2x",
                                          "4x",     "8x",     "12x",     "16x",   "32x"};
// Row 0 doubles as the fallback for usage codes past the end, which is why it holds a real word
// and not an empty text.
constexpr const char* kSlotUsages[] = {"Unknown", "Other", "Unknown", "Available", "In Use"};

// The ranges follow the three PCI Express groups of the slot type table, six codes each: A8h, "PCI
// Express 4x", gives 2.5 GT/s. Null means the type has no speed to show, as for plain PCI.
const char* LinkSpeed(uint8_t slot_type) {
    if (slot_type >= 0xA5 && slot_type <= 0xAA) return "2.5 GT/s";
    if (slot_type >= 0xAB && slot_type <= 0xB0) return "5.0 GT/s";
    if (slot_type >= 0xB1 && slot_type <= 0xB6) return "8.0 GT/s";
    return nullptr;
}

}  // namespace

// Searching the untranslated text keeps the answer independent of the language. PCI-X and PCI
// Express match as well, "PC Card (PCMCIA)" does not since its letters are not adjacent, and an
// unlisted code is false.
bool IsPciSlotTypeCode(uint32_t code) {
    for (const CodeText& row : kSlotTypes) {
        if (row.code == code) return std::strstr(row.text, "PCI") != nullptr;
    }
    return false;
}

void DecodePortConnectorInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                    uint32_t, XmlObject& root) {
    const std::vector<std::string> port_types = TranslatedCodeRows(kPortTypes, kPortTypeRows);
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Port Connector Information"), "portInfo", 8);
    AddProperty(element, "internalReferenceDesignator", Translate("Internal Reference Designator"),
                StructureString(structure, strings, 0x04));
    AddProperty(element, "externalReferenceDesignator", Translate("External Reference Designator"),
                StructureString(structure, strings, 0x06));
    AddProperty(element, "portType", Translate("Port Type"), port_types[structure.Byte(0x08)]);
    root.AddChild(std::move(element));
}

void DecodeSystemSlot(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                      XmlObject& root) {
    const std::vector<std::string> slot_types = TranslatedCodeRows(kSlotTypes, kSlotTypeRows);
    const std::vector<std::string> usages = TranslatedRows(kSlotUsages);
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Slot"), "slotInfo", 9);
    AddProperty(element, "slotDesignation", Translate("Slot Designation"),
                StructureString(structure, strings, 0x04));

    const uint8_t type = structure.Byte(0x05);
    // The type is a full byte but the table ends at B6h, so B7h and above take the other branch,
    // which shows the number in the text and passes no raw value.
    if (type < slot_types.size()) {
        AddProperty(element, "slotType", Translate("Slot Type"), slot_types[type], type);
    } else {
        AddProperty(element, "slotType", Translate("Slot Type"),
                    FormatString("Slot type out of range: (%02Xh)", static_cast<unsigned>(type)));
    }
    // The property is left out entirely for types without a link speed.
    if (const char* speed = LinkSpeed(type))
        AddProperty(element, "slotLinkSpeed", Translate("Slot Link Speed"), speed);

    AddTableProperty(element, "slotDataBusWidth", Translate("Slot Data Bus Width"),
                     TranslatedRows(kDataBusWidths), structure.Byte(0x06));
    const uint8_t usage = structure.Byte(0x07);
    // An unknown usage code falls back to the text of row 0, but the raw value is still passed on:
    // 7 is written as "Unknown" with 7 beside it.
    AddProperty(element, "CurrentUsage", Translate("Current Usage"),
                usages[usage < usages.size() ? usage : 0], usage);
    AddProperty(element, "SlotID", Translate("Slot ID"), structure.Word(0x09));

    // Bus FFh with device/function FFh marks a slot that has no PCI address; so does a structure
    // written before 2.6 that ends before the address, whatever the table's version.
    const uint8_t bus = structure.Byte(kBusOffset);
    // Both address bytes are read early, but they are used only after the length check below has
    // passed.
    const uint8_t device_function = structure.Byte(kDeviceFunctionOffset);
    // The length check covers both bytes at once, 0Fh and 10h. Both must be FFh for the address to
    // be dropped; bus FFh with another device/function value is still written.
    if (SmbiosVersionAtLeast(2, 6) && structure.Holds(kBusOffset, 2) &&
        !(bus == 0xFF && device_function == 0xFF)) {
        AddProperty(element, "PCIBus", Translate("PCI Bus"), FormatString("%u", static_cast<unsigned>(bus)));
        // The upper five bits are the device and the lower three the function: FAh gives device
        // 31, function 2. All three numbers are written as decimal text.
        AddProperty(element, "PCIDev", Translate("PCI Device"),
                    FormatString("%u", static_cast<unsigned>(device_function >> 3)));
        AddProperty(element, "PCIFun", Translate("PCI Function"),
                    FormatString("%u", static_cast<unsigned>(device_function & 0x07)));
    }
    root.AddChild(std::move(element));
}
