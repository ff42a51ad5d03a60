// Type 0, BIOS information.
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbioswriters.h"

namespace {

// One row of a feature table: the bit's position in the field passed to AddBits, the property name
// written to the XML, and the caption, which is kept untranslated and goes through Translate on
// output.
struct CharacteristicBit {
    uint8_t bit;
    const char* name;
    const char* caption;
};

// Bits 4 to 31 of the characteristics field.
constexpr CharacteristicBit kCharacteristicBits[] = {
    {4, "isa_support", "ISA support"},
    {5, "mca_support", "MCA support"},
    {6, "eisa_support", "EISA support"},
    {7, "pci_support", "PCI support"},
    {8, "pcmcia_support", "PC Card (PCMCIA) support"},
    {9, "pnp_support", "PNP support"},
    {10, "apm_support", "APM support"},
    {11, "bios_upgradeable", "BIOS Upgradeable"},
    {12, "bios_shadowing", "BIOS shadowing"},
    {13, "vl_vesa_support", "VL-VESA support"},
    {14, "escd_support", "ESCD support"},
    {15, "cd_boot_support", "Boot from CD support"},
    {16, "boot_select_support", "Selectable boot support"},
    {17, "bios_rom_socketed", "BIOS ROM socketed"},
    {18, "pcmcia_boot_support", "Boot from PC Card (PCMCIA) support"},
    {19, "edd_support", "EDD support"},
    {20, "nec_9800_floppy_support", "Japanese floppy for NEC 9800 1.2 MB support (int 13h)"},
    {21, "toshiba_floppy_support", "Japanese floppy for Toshiba 1.2 MB support (int 13h)"},
    {22, "5.25_360kb_floppy_support", "5.25\"/ 360 KB floppy services support (int 13h)"},
    {23, "5.25_1.25mb_floppy_support", "5.25\"/1.2 MB floppy services support (int 13h)"},
    {24, "3.5_720kb_floppy_support", "3.5\"/720 KB floppy services support (int 13h)"},
    {25, "3.5_2.88mb_floppy_support", "3.5\"/2.88 MB floppy services support (int 13h)"},
    {26, "print_screen_support", "Print screen service support (int 5h)"},
    {27, "8042_keyboard_support", "8042 keyboard services support"},
    {28, "serial_support", "Serial services support"},
    {29, "printer_support", "Printer services support"},
    {30, "cga_video_support", "CGA/mono video services support"},
    {31, "nec_pc98_support", "NEC PC-98"},
};

// Bits 0 to 10 of the two extension bytes (byte 12h low, 13h high).
constexpr CharacteristicBit kExtensionBits[] = {
    {0, "acpi_support", "ACPI support"},
    {1, "usb_legacy_support", "USB legacy support"},
    {2, "agp_support", "AGP support"},
    {3, "i20_support", "I2O boot support"},
    {4, "ls_120_boot_support", "LS-120 boot support"},
    {5, "atapi_drive_boot_support", "ATAPI Zip drive boot support"},
    {6, "ieee1394_support", "IEEE 1394 boot support"},
    {7, "smart_battery_support", "Smart battery support"},
    {8, "bios_boot_specs_support", "BIOS boot specification support"},
    {9, "network_boot_support", "Function key-initiated network boot support"},
    {10, "target_distribution_support", "Targeted content distribution support"},
};

// Has to stay the bit of the bios_shadowing row in kCharacteristicBits, since AddBits picks the
// wording by this number.
constexpr uint8_t kShadowingBit = 12;
// A mask, unlike kShadowingBit, which is a bit position: 1u << 3 is 0x08 and is tested directly
// against the field.
constexpr uint32_t kCharacteristicsNotSupported = 1u << 3;

// Writes one property per table row, whether its bit is set or clear, so a reader sees absent
// features too. Bits of the field without a row are dropped silently. Rows must keep their bit
// below 32, the width of the field, or the shift is undefined.
void AddBits(XmlObject& element, const CharacteristicBit* bits, size_t count, uint32_t field,
             bool shadowing_texts) {
    for (size_t i = 0; i < count; ++i) {
        // For a field of 0x90, bits 4 and 7 give 1 and the other rows give 0; with the first table
        // that is ISA and PCI support.
        const bool set = (field >> bits[i].bit) & 1;
        std::string value;
        // Bit numbers start again at 0 in the extension table, so the number alone does not
        // identify shadowing. The flag limits this wording to the first table, even if the other
        // one later gains a row for bit 12.
        if (shadowing_texts && bits[i].bit == kShadowingBit) {
            value = Translate(set ? "Allowed" : "Not Allowed");
        } else {
            value = Translate(set ? "Yes" : "No");
        }
        AddProperty(element, bits[i].name, Translate(bits[i].caption), value);
    }
}

}  // namespace

// The result takes one of two shapes under the name bioscharacteristics: a plain property when the
// firmware reports characteristics as not supported, otherwise a nested structure with a property
// per feature. Code that reads the XML has to accept both.
void DecodeBiosCharacteristics(XmlObject& element, const SmbiosStructureView& structure) {
    // Takes the first four bytes of the field at 0Ah, which hold bits 0 to 31 and so cover the
    // whole first table.
    const uint32_t characteristics = ReadDword(structure, 0x0A);
    // Tested before anything is built, because with this bit set the other bits carry no answer.
    // The return skips the extension bytes as well.
    if (characteristics & kCharacteristicsNotSupported) {
        AddProperty(element, "bioscharacteristics", Translate("Characteristics"), Translate("Not Supported"));
        return;
    }
    XmlObject nested;
    nested.SetName("structure");
    nested.SetAttribute("name", "bioscharacteristics");
    nested.SetAttribute("caption", Translate("Characteristics"));
    AddBits(nested, kCharacteristicBits, std::size(kCharacteristicBits), characteristics, true);
    // Each extension byte on its own: a structure that holds only the first (SMBIOS 2.1 and 2.2) keeps
    // its bits; a byte it does not hold reads as zero, its features absent.
    const uint16_t extension = static_cast<uint16_t>(structure.Byte(0x12) | structure.Byte(0x13) << 8);
    // Goes into the same nested element as the first table, but in a call of its own because its
    // bits count from 0. The byte at 13h sits in the upper half: a value of 0x04 there becomes
    // 0x0400, bit 10, targeted content distribution.
    AddBits(nested, kExtensionBits, std::size(kExtensionBits), extension, false);
    element.AddChild(nested);
}

void DecodeBiosInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                           XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("BIOS Information"), "biosInfo", 0);
    // The byte counts 64 KB blocks less one: 0x0F gives (15 + 1) * 64, written as "1024K Bytes".
    // The sum is done in int, so it does not wrap at 256.
    AddProperty(element, "size", Translate("Size"),
                FormatString("%iK Bytes", (structure.Byte(0x09) + 1) * 64));
    // The cast matches the argument to %lX, since uint32_t need not be unsigned long. This is the
    // raw value of the same dword that DecodeBiosCharacteristics spells out below.
    AddProperty(element, "characteristicBytes", Translate("BIOS Characteristics"),
                FormatString("0x%lXh", static_cast<unsigned long>(ReadDword(structure, 0x0A))));
    // The version test governs only the raw bytes. The features decoded from them are listed by
    // DecodeBiosCharacteristics for older versions too.
    if (SmbiosVersionAtLeast(2, 3)) {
        // Each extension byte only when the structure's length holds it.
        if (structure.Holds(0x12, 1)) {
            AddHex16Property(element, "characteristicBytesExtension",
                             Translate("BIOS Characteristics Extension Byte 1"), structure.Byte(0x12));
        }
        if (structure.Holds(0x13, 1)) {
            AddHex16Property(element, "characteristicBytesExtension",
                             Translate("BIOS Characteristics Extension Byte 2"), structure.Byte(0x13));
        }
    }
    DecodeBiosCharacteristics(element, structure);
    // The bytes at 04h, 05h and 08h hold string numbers, not text; StructureString resolves them
    // through the string table that belongs to this structure.
    AddProperty(element, "vendor", Translate("Vendor"), StructureString(structure, strings, 0x04));
    AddProperty(element, "biosVersion", Translate("BIOS Version"), StructureString(structure, strings, 0x05));
    AddProperty(element, "biosReleaseDate", Translate("BIOS Release Date"),
                StructureString(structure, strings, 0x08));
    // The element is moved into the tree, so properties have to be added before this line.
    root.AddChild(std::move(element));
}
