// Types 1, 2 and 3: system information, base board and enclosure.
#include <cstring>
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbioswriters.h"

namespace {

// Offsets count from the first byte of the structure, its four-byte header included. The UUID
// fills 0x08 to 0x17, so the wake-up type follows it directly at 0x18.
constexpr size_t kUuidOffset = 0x08;
constexpr size_t kUuidSize = 16;
constexpr size_t kWakeTypeOffset = 0x18;
constexpr size_t kSkuNumberOffset = 0x19;
constexpr size_t kFamilyOffset = 0x1A;

// SMBIOS marks an unset UUID with all bits set, and one that is not present yet with all bits clear.
bool UuidIsAbsent(const uint8_t* uuid) {
    // Both flags start true and a single differing byte clears each, so a UUID that mixes 0x00 and
    // 0xFF bytes clears both and counts as present.
    bool all_ones = true;
    bool all_zeros = true;
    for (size_t i = 0; i < kUuidSize; ++i) {
        all_ones = all_ones && uuid[i] == 0xFF;
        all_zeros = all_zeros && uuid[i] == 0x00;
    }
    return all_ones || all_zeros;
}

// Works on a local copy, because the byte swaps below must not change the table, which the view
// only lends. The caller has checked that all 16 bytes are held; without that check, missing bytes
// would read as zero and pass for part of a UUID.
void AddUuid(XmlObject& element, const SmbiosStructureView& structure) {
    uint8_t uuid[kUuidSize];
    for (size_t i = 0; i < kUuidSize; ++i) uuid[i] = structure.Byte(kUuidOffset + i);
    if (UuidIsAbsent(uuid)) {
        // The short form leaves raw at "Not available", whereas a present UUID gets a raw of 0.
        AddProperty(element, "universalUniqueID", Translate("Universal Unique ID - UUID"),
                    Translate("UUID Not Present"));
        return;
    }
    // From 2.6 on, the first three fields are stored least significant byte first.
    if (SmbiosVersionAtLeast(2, 6)) {
        // Only the first eight bytes change order. Stored bytes 33 22 11 00 55 44 77 66 become 00
        // 11 22 33 44 55 66 77; the last eight are printed as stored. Below version 2.6 all 16
        // bytes are printed as stored.
        ReverseBytes(uuid, 4);
        ReverseBytes(uuid + 4, 2);
        ReverseBytes(uuid + 6, 2);
    }
    std::string text;
    // Two digits for each byte and no hyphens, which gives 32 characters. The cast matches the
    // argument to the unsigned conversion.
    for (uint8_t b : uuid) text += FormatString("%02X", static_cast<unsigned>(b));
    // A table of one row read at index 0 puts the text into value and "0" into raw.
    const std::string rows[] = {text};
    AddEnumProperty(element, "universalUniqueID", Translate("Universal Unique ID - UUID"), rows, 0);
}

}  // namespace

// The four strings are written without a length test, since a field that is not held falls back to
// slot 0 and shows as "Not available". The later fields are left out altogether when the structure
// ends before them.
void DecodeSystemInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Information"), "sysInfo", 1);
    AddProperty(element, "manufacturer", Translate("Manufacturer"),
                StructureString(structure, strings, 0x04));
    AddProperty(element, "productName", Translate("Product Name"), StructureString(structure, strings, 0x05));
    AddProperty(element, "version", Translate("Version"), StructureString(structure, strings, 0x06));
    // Refers to a slot of the string table, or to slot 0 when there is no such string. A serial
    // that does not begin with an ASCII digit or letter, an empty one included, is replaced as a
    // whole.
    const std::string& serial = StructureString(structure, strings, 0x07);
    AddProperty(element, "serialNumber", Translate("Serial Number"),
                SmbiosSerialHasText(serial) ? serial : Translate("No Information Available"));

    // The 2.1 fields: each only when the structure's length holds it.
    if (structure.Holds(kUuidOffset, kUuidSize)) AddUuid(element, structure);
    // The length test matters here: a missing byte would read as 0 and be reported as "Reserved".
    if (structure.Holds(kWakeTypeOffset, 1)) {
        // The row number is the wake-up code, so the order of the rows must not change. The nine
        // rows cover codes 0 to 8.
        const std::string wake_types[] = {
            Translate("Reserved"),          Translate("Other"),
            Translate("Unknown"),           Translate("APM Timer"),
            Translate("Modem Ring"),        Translate("Remote LAN"),
            Translate("Power Switch"),      "PCI PME#",
            Translate("AC Power Restored"),
        };
        const uint8_t code = structure.Byte(kWakeTypeOffset);
        // A code of 9 or more writes no property at all, unlike the enumerations written through
        // AddEnumProperty, which would show "Undetermined".
        if (code < std::size(wake_types))
            AddProperty(element, "wakeType", Translate("Wake-up Type"), wake_types[code]);
    }
    // Version and length must both allow these fields. Each has its own length test, so a
    // structure of 0x1A bytes yields the SKU number but no family.
    if (SmbiosVersionAtLeast(2, 4)) {
        if (structure.Holds(kSkuNumberOffset, 1)) {
            AddProperty(element, "skuNumber", Translate("SKU Number"),
                        StructureString(structure, strings, kSkuNumberOffset));
        }
        if (structure.Holds(kFamilyOffset, 1)) {
            AddProperty(element, "computerFamily", Translate("Computer Family"),
                        StructureString(structure, strings, kFamilyOffset));
        }
    }
    // The element is moved into root, so every property has to be added before this call.
    root.AddChild(std::move(element));
}

// No field is tested for its presence: what the structure does not hold reads as 0, which selects
// the empty string slot or the empty first row of the table below. The set of properties is
// therefore the same for a short structure.
void DecodeBaseBoardInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Base Board Information"), "BOARDINFO", 2);
    AddProperty(element, "manufacturer", Translate("Manufacturer"),
                StructureString(structure, strings, 0x04));
    AddProperty(element, "product", Translate("Product"), StructureString(structure, strings, 0x05));
    AddProperty(element, "version", Translate("Version"), StructureString(structure, strings, 0x06));
    AddProperty(element, "serialNumber", Translate("Serial Number"),
                StructureString(structure, strings, 0x07));
    AddProperty(element, "assetTagNumber", Translate("Asset Tag Number"),
                StructureString(structure, strings, 0x08));
    AddProperty(element, "chassisLocation", Translate("Chassis Location"),
                StructureString(structure, strings, 0x0A));
    // Indexed by the board type code. Row 0 is empty, so code 0 shows as "Not available"; the last
    // row is 13, so code 14 shows as "Undetermined" with a raw of 14.
    const std::string board_types[] = {
        "",
        Translate("Unknown"),
        Translate("Other"),
        Translate("Server Blade"),
        Translate("Connectivity Switch"),
        Translate("System Management Module"),
        Translate("Processor Module"),
        Translate("I/O Module"),
        Translate("Memory Module"),
        Translate("Daughter Board"),
        Translate("Motherboard"),
        Translate("Processor/Memory Module"),
        Translate("Processor/IO Module"),
        Translate("Interconnect Board"),
    };
    AddEnumProperty(element, "baseBoardType", Translate("System Board"), board_types, structure.Byte(0x0D));
    root.AddChild(std::move(element));
}

// Like the base board decoder, writes every property whatever the structure's length, with missing
// fields read as 0.
void DecodeSystemEnclosure(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                           XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Enclosure or Chassis"), "chassis", 3);
    AddProperty(element, "manufacturer", Translate("Manufacturer"),
                StructureString(structure, strings, 0x04));
    // Indexed by the seven-bit type. The empty rows 0, 30 and 31 show as "Not available", while 32
    // and above lie past the table and show as "Undetermined". A stored 0x89 is masked to 9 and
    // gives "Laptop" with a raw of 9; unmasked, it would miss the table.
    const std::string enclosure_types[] = {
        "",
        Translate("Other"),
        Translate("Unknown"),
        Translate("Desktop"),
        Translate("Low Profile Desktop"),
        Translate("Pizza Box"),
        Translate("Mini Tower"),
        Translate("Tower"),
        Translate("Portable"),
        Translate("Laptop"),
        Translate("Notebook"),
        Translate("Hand Held"),
        Translate("Docking Station"),
        Translate("All In One"),
        Translate("Sub-Notebook"),
        Translate("Space-saving"),
        Translate("Lunch Box"),
        Translate("Main Server Chassis"),
        Translate("Expansion Chassis"),
        Translate("Sub-Chassis"),
        Translate("Bus Expansion Chassis"),
        Translate("Peripheral Chassis"),
        Translate("RAID Chassis"),
        Translate("Rack Mount Chassis"),
        Translate("Sealed-case PC"),
        Translate("Multi-system Chassis"),
        Translate("CompactPCI"),
        Translate("AdvancedTCA"),
        Translate("Blade"),
        Translate("Blade Enclosure"),
        "",
        "",
    };
    // Bit 7 is the chassis lock; bits 6-0 are the type.
    AddEnumProperty(element, "type", Translate("Enclosure Type"), enclosure_types,
                    structure.Byte(0x05) & 0x7F);
    AddProperty(element, "version", Translate("Version"), StructureString(structure, strings, 0x06));
    // Unlike the system serial, this one is not tested for a leading digit or letter. A text that
    // is empty after trimming becomes "Not available" in the writer, not "No Information
    // Available".
    AddProperty(element, "serialNumber", Translate("Serial Number"),
                TrimWhitespace(StructureString(structure, strings, 0x07), 0));
    AddProperty(element, "assetTagNumber", Translate("Asset Tag Number"),
                StructureString(structure, strings, 0x08));
    root.AddChild(std::move(element));
}
