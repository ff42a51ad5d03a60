// Types 18 and 33 (memory error information, 32-bit and 64-bit), 19 (memory array mapped address)
// and 20 (memory device mapped address).
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// The one type that selects the layout with 64-bit addresses in the shared decoder below.
constexpr uint8_t kMemoryError64Type = 33;

// Indexed by the stored byte, with an empty row for code 0, as are the two tables that follow. The
// order is the encoding, so a new text goes at the end.
constexpr const char* kErrorTypes[] = {
    "",
    "Other",
    "Unknown",
    "OK",
    "Bad Read",
    "Parity Error",
    "Single-bit Error",
    "Double-bit Error",
    "Multi-bit Error",
    "Nibble Error",
    "Checksum Error",
    "CRC Error",
    "Corrected Single-bit Error",
    "Corrected Error",
    "Uncorrectable Error",
};
constexpr const char* kErrorGranularities[] = {"", "Other", "Unknown", "Device Level",
                                               "Memory Partition Level"};
constexpr const char* kErrorOperations[] = {"", "Other", "Unknown", "Read", "Write", "Partial Write"};

// SMBIOS marks an address it does not know with only the top bit set.
constexpr uint32_t kUnknownAddress32 = 0x80000000u;
// The 64-bit form needs its own marker: the 32-bit one, widened, would be an ordinary address at 2
// GB.
constexpr uint64_t kUnknownAddress64 = 0x8000000000000000ull;
// The resolution is a 32-bit field in both structure types, so one marker serves both.
constexpr uint32_t kUnknownResolution = 0x80000000u;

// The argument's type chooses between this and the 64-bit overload, and with it the width of the
// text: 8 digits here, 16 there. Changing a caller's variable type changes its output.
std::string AddressText(uint32_t address) { return FormatString("%08X", address); }

std::string AddressText(uint64_t address) {
    // Printed as two halves, the upper one first and both padded with zeros, so 4 GB becomes
    // "0000000100000000".
    return FormatString("%08X%08X", static_cast<uint32_t>(address >> 32), static_cast<uint32_t>(address));
}

// Holds what differs between the two structure types. The fields up to the array address at 0Bh
// have the same offsets in both and are written directly in the decoder.
struct MemoryErrorLayout {
    const char* caption;
    uint8_t type;
    size_t resolution_offset;
    size_t device_address_offset;
};

// The resolution offset comes before the device address offset here, although the device address
// comes first in the structure. Swapped values would compile without complaint and mix up the two
// fields.
constexpr MemoryErrorLayout kMemoryError32 = {"32-Bit Memory Error Info", 18, 0x13, 0x0F};
// Both addresses take 8 bytes instead of 4, which moves the device address from 0Fh to 13h and the
// resolution from 13h to 1Bh.
constexpr MemoryErrorLayout kMemoryError64 = {"64-Bit Memory Error Info", 33, 0x1B, 0x13};

// The extended addresses of type 19 (SMBIOS 2.7) are in bytes, where the DWORDs count kilobytes.
constexpr size_t kExtendedStartOffset = 0x0F;
// The last extended field: 8 bytes from 17h end at 1Eh, so a structure that holds it also holds
// the extended start before it.
constexpr size_t kExtendedEndOffset = 0x17;
// Both 32-bit addresses must have this value before the extended pair is used.
constexpr uint32_t kUseExtendedAddress = 0xFFFFFFFFu;
// 1024 times 1024. This divisor and the next are powers of two, which a float represents exactly.
constexpr float kKilobytesPerGigabyte = 1048576.0f;
constexpr float kBytesPerGigabyte = 1073741824.0f;

}  // namespace

// Serves both structure types. The layout supplies the caption, the type number and the moved
// offsets, while the width of the addresses is settled by a separate branch.
void DecodeMemoryErrorInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                  XmlObject& root) {
    // A type other than 33 is read with the 32-bit layout, so this decoder is to be registered for
    // types 18 and 33 alone.
    const bool wide = structure.Type() == kMemoryError64Type;
    const MemoryErrorLayout& layout = wide ? kMemoryError64 : kMemoryError32;
    XmlObject element;
    // Both types get the same element name; the caption and the type number tell them apart.
    WriteStructureHeader(element, structure, Translate(layout.caption), "memError32BitInfo", layout.type);

    const auto error_types = TranslatedRows(kErrorTypes);
    const auto granularities = TranslatedRows(kErrorGranularities);
    const auto operations = TranslatedRows(kErrorOperations);
    AddEnumProperty(element, "errorType", Translate("Error Type"), error_types.data(), error_types.size(),
                    structure.Byte(0x04));
    AddEnumProperty(element, "errorGranularity", Translate("Error Granularity"), granularities.data(),
                    granularities.size(), structure.Byte(0x05));
    AddEnumProperty(element, "errorOperation", Translate("Error Operation"), operations.data(),
                    operations.size(), structure.Byte(0x06));

    const uint32_t syndrome = structure.Dword(0x07);
    // A syndrome of 0 is reported as unknown and not as a number.
    if (syndrome == 0) {
        AddProperty(element, "vendorECCSyndrome", Translate("Vendor ECC Syndrome"), Translate("Unknown"));
    } else {
        AddHex64Property(element, "vendorECCSyndrome", Translate("Vendor ECC Syndrome"), syndrome);
    }

    // Declared ahead of the branches so that both fill the same two texts and the properties are
    // written in one place.
    std::string array_address;
    std::string device_address;
    // The branches differ in the width of the read, the marker compared and the AddressText
    // overload. The three have to agree, or an unknown address would be printed as a number.
    if (wide) {
        const uint64_t array = structure.Qword(0x0B);
        const uint64_t device = structure.Qword(layout.device_address_offset);
        array_address = array == kUnknownAddress64 ? Translate("Unknown") : AddressText(array);
        device_address = device == kUnknownAddress64 ? Translate("Unknown") : AddressText(device);
    } else {
        const uint32_t array = structure.Dword(0x0B);
        const uint32_t device = structure.Dword(layout.device_address_offset);
        array_address = array == kUnknownAddress32 ? Translate("Unknown") : AddressText(array);
        device_address = device == kUnknownAddress32 ? Translate("Unknown") : AddressText(device);
    }
    AddProperty(element, "memArrayErrAddress", Translate("Memory Array Error Address"), array_address);
    AddProperty(element, "devErrorAddress", Translate("Device Error Address"), device_address);

    const uint32_t resolution = structure.Dword(layout.resolution_offset);
    // Compared before formatting, so the marker is shown as a word and not as a resolution of
    // 80000000h.
    if (resolution == kUnknownResolution) {
        AddProperty(element, "errorResolution", Translate("Error Resolution"), Translate("Unknown"));
    } else {
        AddHex32Property(element, "errorResolution", Translate("Error Resolution"), resolution);
    }
    root.AddChild(std::move(element));
}

// Reports the address range as stored and works out its size in gigabytes, first from the 32-bit
// addresses and then, where they defer to it, from the extended pair.
void DecodeMemoryArrayMappedAddress(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                    XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Array Mapped Address"), "MemArrayMapAddr", 19);
    // Both are kept because they serve three times: as properties, for the size and for the test
    // on the extended addresses.
    const uint32_t start = structure.Dword(0x04);
    const uint32_t end = structure.Dword(0x08);
    AddHex32Property(element, "StartAddr", Translate("Starting Address"), start);
    AddHex32Property(element, "EndAddr", Translate("Ending Address"), end);
    AddHex16Property(element, "MemArrayHandle", Translate("Memory Array Handle"), structure.Word(0x0C));
    AddProperty(
        element, "PartitionWidth", Translate("Partition Width"),
        Translate("Identifies the number of Memory Devices that form a single row of memory for the address "
                  "partition defined by this structure."),
        structure.Byte(0x0E), "");

    // The end address is part of the range, hence the added 1. Start 0 and end 00FFFFFFh make
    // 16777216 KB, which divided by 1048576 is 16 GB.
    float size = static_cast<float>(static_cast<uint32_t>(end - start + 1u)) / kKilobytesPerGigabyte;
    // The extended addresses count only when the structure holds both of them.
    const bool extended =
        structure.Holds(kExtendedEndOffset, 8) && start == kUseExtendedAddress && end == kUseExtendedAddress;
    // Here the 32-bit addresses are only markers, so the size worked out from them is replaced
    // below.
    if (extended) {
        const uint64_t extended_start = structure.Qword(kExtendedStartOffset);
        const uint64_t extended_end = structure.Qword(kExtendedEndOffset);
        AddProperty(element, "extendedStartAddress", Translate("Extended Starting Address"),
                    AddressText(extended_start));
        AddProperty(element, "extendedEndAddress", Translate("Extended Ending Address"),
                    AddressText(extended_end));
        // The same inclusive count, now in bytes: 100000000h to 4FFFFFFFFh spans 400000000h bytes,
        // or 16 GB. The subtraction stays in 64 bits and is turned into a float only at the end.
        size =
            static_cast<float>(static_cast<uint64_t>(extended_end - extended_start + 1u)) / kBytesPerGigabyte;
    }
    // The size goes out twice, as text with its unit and as a bare number, both with six decimals:
    // "16.000000". The casts match the double that %f expects.
    AddProperty(element, "memoryRange", Translate("Mapped memory size"),
                FormatString("%f %s", static_cast<double>(size), Translate("Gbytes").c_str()),
                FormatString("%f", static_cast<double>(size)));
    root.AddChild(std::move(element));
}

// Ties a range of addresses to one memory device and, through the second handle, to the mapped
// range of the array it belongs to. The addresses are written as stored; no size is worked out
// here.
void DecodeMemoryDeviceMappedAddress(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                     XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Device Mapped Address"), "MemDeviceMapAddr",
                         20);
    AddHex32Property(element, "StartAddr", Translate("Starting Address"), structure.Dword(0x04));
    AddHex32Property(element, "EndAddr", Translate("Ending Address"), structure.Dword(0x08));
    AddHex16Property(element, "MemDeviceHandle", Translate("Memory Device Handle"), structure.Word(0x0C));
    AddHex16Property(element, "MemArrayHandle", Translate("Memory Array Handle"), structure.Word(0x0E));
    // This and the two properties after it pair a fixed, translated explanation with the stored
    // byte, which is passed on without being interpreted.
    AddProperty(element, "PartitionRowPosition", Translate("Partition Row Position"),
                Translate("Identifies the position of the referenced Memory Device in a row of the address "
                          "partition."),
                structure.Byte(0x10), "");
    AddProperty(element, "InterleavePosition", Translate("Interleave Position"),
                Translate("The position of the referenced Memory Device in an interleave."),
                structure.Byte(0x11), "");
    AddProperty(element, "InterleaveDataDepth", Translate("Interleave Data Depth"),
                Translate("The maximum number of consecutive rows from the referenced Memory Device that are "
                          "accessed in a single interleaved transfer."),
                structure.Byte(0x12), "");
    root.AddChild(std::move(element));
}
