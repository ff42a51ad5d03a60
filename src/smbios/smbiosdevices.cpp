// Types 10 to 15: on-board devices, product ID (OEM strings), system configuration options, BIOS
// language, group associations and the system event log.
#include <algorithm>
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// Used both for the header and for the report of an unknown device code, so the two name the same
// record type.
constexpr uint8_t kOnBoardDevicesType = 10;

// Codes 08h and above came with SMBIOS 2.6 and later revisions.
constexpr const char* kOnBoardDeviceTypes[] = {
    "",
    "Other",
    "Unknown",
    "Video",
    "SCSI Controller",
    "Ethernet",
    "Token Ring",
    "Sound",
    "PATA Controller",
    "SATA Controller",
    "SAS Controller",
    "Wireless LAN",
    "Bluetooth",
    "WWAN",
    "eMMC (embedded Multi-Media Controller)",
    "NVMe Controller",
    "UFS Controller",
};

// Rows 00h to 17h are the codes themselves; the last three rows stand for the ranges.
constexpr const char* kLogTypes[] = {
    "",
    "Single-bit ECC Memory Error",
    "Multi-bit ECC Memory Error",
    "Parity Memory Error",
    "Bus Time-out",
    "I/O Channel Check",
    "Software NMI",
    "POST Memory Resize",
    "POST Error",
    "PCI Parity Error",
    "PCI System Error",
    "CPU Failure",
    "EISA FailSafe Timer Time-out",
    "Correctable Memory Log Disabled",
    "Logging Disabled For Specific Event Type",
    "",
    "System Limit Exceeded, e.g. Voltage or Temperature",
    "Asynchronous Hardware Timer Expired",
    "System Configuration Info",
    "Hard-disk Info",
    "System Reconfigured",
    "Uncorrectable CPU-complex Error",
    "Log Area Reset/Cleared",
    "System Boot",
    "Unused Type",
    "OEM Type",
    "End of Log",
};
// Must match the last row that stands for its own code, "System Boot". The three row numbers below
// follow it directly, so a name inserted above moves them too.
constexpr size_t kLastNamedLogType = 0x17;
constexpr size_t kUnusedLogTypeRow = 24;
constexpr size_t kOemLogTypeRow = 25;
constexpr size_t kEndOfLogRow = 26;

// Turns any code byte into a row of kLogTypes, so the caller can index without a bounds check.
// 0x17 keeps its own row, 0x18 to 0x7F share row 24, 0x80 to 0xFE share row 25, and 0xFF gives row
// 26.
size_t LogTypeRow(uint8_t code) {
    if (code <= kLastNamedLogType) return code;
    if (code < 0x80) return kUnusedLogTypeRow;
    if (code < 0xFF) return kOemLogTypeRow;
    return kEndOfLogRow;
}

// The header format, descriptor count and descriptor length are single bytes that follow one
// another, and the descriptors start right after them at 0x17.
constexpr size_t kLogHeaderFormatOffset = 0x14;
constexpr size_t kLogDescriptorCountOffset = 0x15;
constexpr size_t kLogDescriptorLengthOffset = 0x16;
constexpr size_t kLogDescriptorsOffset = 0x17;
// Each descriptor is read for two bytes, its log type and its data format type, however long the
// structure says a descriptor is.
constexpr size_t kLogDescriptorReadSize = 2;
constexpr size_t kLogDescriptorsMinLength = 20;  // a 2.0 structure, 14h bytes, has no descriptors

}  // namespace

// The structure has no count field that this decoder reads: the number of devices follows from the
// room behind the 4-byte header, at two bytes for each device.
void DecodeOnBoardDevices(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("OnBoard Devices Information"), "onboardDevicesInfo",
                         kOnBoardDevicesType);
    // Translated once before the loop, as each device looks up its name in the same rows.
    const auto type_names = TranslatedRows(kOnBoardDeviceTypes);
    const size_t count = ItemsThatFit(structure, 4, 2);
    for (size_t k = 0; k < count; ++k) {
        // Bit 7 is the enabled flag and the low seven bits are the device type. 0x85 splits into
        // enabled and code 5, and is written as "Enabled, Ethernet".
        const uint8_t device = structure.Byte(0x04 + 2 * k);
        const uint8_t code = device & 0x7F;
        std::string name;
        // The seven bits can reach 127, but the table ends at 0x10, so a code from 0x11 up gets
        // the invalid-code text instead of a row.
        if (code < type_names.size()) {
            name = type_names[code];
        } else {
            name = InvalidCodeText(code);
            // The report goes to the root, not to this element, and the loop carries on: the
            // device is still written with its state, its substitute name and its description.
            ReportUndecodableValue(root,
                                   FormatString(Translate("record type: %d, device type: %02xh").c_str(),
                                                kOnBoardDevicesType, code));
        }
        const std::string state = (device & 0x80) != 0 ? Translate("Enabled") : Translate("Disabled");
        // The raw value is the whole byte with the enabled flag still in it, 0x85 rather than 5 in
        // the example above.
        AddProperty(element, "deviceType", Translate("Device Type"), state + ", " + name, device);
        AddProperty(element, "deviceDescription", Translate("Device Description"),
                    StructureString(structure, strings, 0x05 + 2 * k));
    }
    root.AddChild(std::move(element));
}

// Writes an element only when the string count at 0x04 is exactly 1; with another count the root
// is left unchanged.
void DecodeProductIdInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                uint32_t, XmlObject& root) {
    if (structure.Byte(0x04) != 1) return;
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Product ID Information"), "productID", 11);
    // String numbers start at 1, so this is the first string of the structure.
    AddProperty(element, "productID", Translate("Product ID"), strings[1]);
    root.AddChild(std::move(element));
}

// Writes one property for each string, all under the same name, in string order.
void DecodeSystemConfigurationOptions(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                      uint32_t string_count, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Configuration Options"), "sysConfigOptions",
                         12);
    // The count byte may claim more strings than the structure carries.
    const uint32_t count = std::min<uint32_t>(structure.Byte(0x04), string_count > 0 ? string_count - 1 : 0);
    for (uint32_t k = 1; k <= count; ++k) {
        AddProperty(element, "sysConfigOptionStrings", Translate("System Configuration Option Strings"),
                    strings[k]);
    }
    root.AddChild(std::move(element));
}

// The byte at 0x04 is written as a plain number of languages; the byte at 0x15 is a string number,
// resolved to the name of the current language.
void DecodeBiosLanguageInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                   uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("BIOS Language Information"), "biosLanguage", 13);
    AddProperty(element, "installableLanguages", Translate("Installable Languages"), structure.Byte(0x04));
    AddProperty(element, "currentLanguage", Translate("Current Language"),
                StructureString(structure, strings, 0x15));
    root.AddChild(std::move(element));
}

// The group's name comes first, then a type and a handle for each member. The two properties
// repeat under the same names, so only their order pairs a type with its handle.
void DecodeGroupAssociations(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Group Associations"), "groupAssociations", 14);
    AddProperty(element, "associationGroupName", Translate("Association Group Name"),
                StructureString(structure, strings, 0x04));
    // The offset 5 and size 3 must agree with the reads in the loop: one type byte, then a
    // two-byte handle. Item 1 has its type at 0x08 and its handle at 0x09.
    const size_t count = ItemsThatFit(structure, 5, 3);
    for (size_t k = 0; k < count; ++k) {
        AddHex16Property(element, "associatedItemType", Translate("Associated Item Type"),
                         structure.Byte(0x05 + 3 * k));
        AddHex16Property(element, "associatedItemHandle", Translate("Associated Item Handle"),
                         structure.Word(0x06 + 3 * k));
    }
    root.AddChild(std::move(element));
}

// Writes the fixed fields first, then the header format and the descriptors as far as the
// structure's length reaches. No strings are used, hence the unnamed parameter.
void DecodeSystemEventLog(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Event Log"), "systemEventLog", 15);
    AddHex16Property(element, "logAreaLength", Translate("Log Area Length"), structure.Word(0x04));
    AddHex16Property(element, "logHdrStartOffset", Translate("Log Header Start Offset"),
                     structure.Word(0x06));
    AddHex16Property(element, "logDataStartOffset", Translate("Log Data Start Offset"), structure.Word(0x08));
    AddHex16Property(element, "logAccessMethod", Translate("Log Access Method"), structure.Byte(0x0A));
    AddHex16Property(element, "logStatus", Translate("Log Status"), structure.Byte(0x0B));
    AddHex32Property(element, "logChangeToken", Translate("Log Change Token"), structure.Dword(0x0C));
    AddHex32Property(element, "logAccessMethodAddr", Translate("Log Access Method Address"),
                     structure.Dword(0x10));
    // A 2.0 structure ends before the header format; its 0 would claim "no header".
    if (structure.Holds(kLogHeaderFormatOffset, 1)) {
        AddHex16Property(element, "logHdrFormat", Translate("Log Header Format"),
                         structure.Byte(kLogHeaderFormatOffset));
    }
    // A structure of exactly 20 bytes ends at offset 0x13, before the header format, count and
    // length bytes.
    if (structure.Length() > kLogDescriptorsMinLength) {
        const auto log_types = TranslatedRows(kLogTypes);
        const uint8_t count = structure.Byte(kLogDescriptorCountOffset);
        const uint8_t length = structure.Byte(kLogDescriptorLengthOffset);
        // The count comes from the firmware: stop at the first descriptor the structure does not hold.
        for (size_t k = 0; k < count; ++k) {
            // The stride is the length the structure gives, not the two bytes read, so extra bytes
            // of longer descriptors are skipped. With a length of 3, descriptor 2 starts at 0x17 +
            // 6 = 0x1D.
            const size_t offset = kLogDescriptorsOffset + k * length;
            if (!structure.Holds(offset, kLogDescriptorReadSize)) break;
            const uint8_t code = structure.Byte(offset);
            // The name may stand for a whole range of codes, so the raw code is written beside it:
            // 0x80 and 0x90 both read "OEM Type" and differ only there.
            AddProperty(element, "logType", Translate("Log Type"), log_types[LogTypeRow(code)], code);
            AddHex16Property(element, "logDataFormatType", Translate("Log Variable Data Format Type"),
                             structure.Byte(offset + 1));
        }
    }
    root.AddChild(std::move(element));
}
