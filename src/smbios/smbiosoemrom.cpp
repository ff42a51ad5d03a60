// The maker's ROM and firmware records: types 193, 201, 203, 205, 212 and 216.
#include <string>
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosoemtables.h"
#include "smbios/smbioswriters.h"
#include "tervox_dl.h"

namespace {

// Type 193: the OEM binary strings need a length of 9, the power-management controller string 10,
// and only the full 28-byte record carries the six programmable-logic devices.
constexpr size_t kOemBinaryLength = 9;
// The string number is at 09h, the tenth byte, so a record of length 9 does not have it.
constexpr size_t kPowerPicLength = 10;
// Ten bytes up to the revisions, six revisions of two bytes and six string numbers of one byte: 10
// + 12 + 6 = 28.
constexpr size_t kProgrammableLogicLength = 28;
constexpr int kProgrammableLogicDevices = 6;
// Six words, from 0Ah up to 15h; the names start right after them at 16h. Changing the number of
// devices moves the names and the full length too.
constexpr size_t kProgrammableLogicRevisions = 0x0A;
constexpr size_t kProgrammableLogicNames = 0x16;

// Type 205: sixteen bytes per image from 06h on.
constexpr size_t kRomImageFirst = 0x06;
// A four-character signature, then three doublewords: address high, address low and length.
constexpr size_t kRomImageSize = 16;
constexpr size_t kRomSignatureSize = 4;

// Type 216: the firmware components, named as the management tools name them.
constexpr const char* kFirmwareTypes[] = {
    "",
    "systemROM",
    "redundantSystemROM",
    "systemROMBootblock",
    "powerManagementControllerFirmware",
    "powerManagementControllerFirmwareBootLoader",
    "ZRChassisFirmware",
    "ZRChassisFirmwareBootLoader",
    "cpldVersion",
    "meFirmware",
    "ZR Chassis PAL",
    "CSM",
    "PlatDef",
    "Cellvane (Torvan) Firmware",
};

// A version string of "0.0" is the ROM's way of saying the component reported none.
std::string ReplaceUnsetVersion(const std::string& text, const char* replacement) {
    // Only the exact text "0.0" is replaced; other strings, an empty one included, are returned
    // unchanged. The numeric formats of type 216 do not pass through here, so a "0.0" formatted
    // from bytes stays as it is.
    return text == "0.0" ? std::string(replacement) : text;
}

// With LowNibble this splits a byte that packs two version digits: 23h gives 2 and 3. Both return
// unsigned to match the %x they are formatted with.
unsigned HighNibble(uint8_t b) { return static_cast<unsigned>(b >> 4); }
unsigned LowNibble(uint8_t b) { return static_cast<unsigned>(b & 0x0F); }

// Carries the result from ReadFirmwareVersion to DecodeVersionIndicator. Both flags start false,
// so a format that sets nothing leads to no version property instead of an empty one.
struct FirmwareVersion {
    bool present = false;
    std::string version;
    bool has_additional = false;
    // Has a meaning only when has_additional is true, which format 7 alone sets.
    std::string additional;
};

// The format byte at 08h decides how the bytes from 09h on are read; format 0 ignores them and
// uses the string numbered at 07h. Each format that yields a version must set present, or the
// caller drops the text.
FirmwareVersion ReadFirmwareVersion(const SmbiosStructureView& s, const SmbiosStringTable& strings) {
    FirmwareVersion v;
    const uint8_t format = s.Byte(0x08);
    // The formats weigh these two bytes differently: 2, 4 and 5 take the major number from 09h,
    // while 1 and 6 take it from 0Ah. Check the order for each case before sharing code between
    // them.
    const uint8_t b9 = s.Byte(0x09);
    const uint8_t b10 = s.Byte(0x0A);
    switch (format) {
        case 0:
            LogMessage("Version data format type 0, Only String format is available\n");
            // String number 0 means the record has no such string, so the version is left absent;
            // otherwise it would be looked up and written without a text.
            if (s.Byte(0x07) != 0) {
                v.present = true;
                v.version = ReplaceUnsetVersion(StructureString(s, strings, 0x07), "N/A");
            }
            break;
        case 1:
            v.present = true;
            // Bit 7 of the low byte marks a bootleg (engineering) build.
            v.version = (b9 & 0x80) != 0 ? FormatString("Version 0x%x Bootleg 0x%x", b10 & 0x7Fu, b9 & 0x7Fu)
                                         : FormatString("0x%x", b10 & 0x7Fu);
            break;
        case 2:
            v.present = true;
            // One byte holds the whole version: 23h gives "2.3".
            v.version = FormatString("%x.%x", HighNibble(b9), LowNibble(b9));
            break;
        case 3:
            v.present = true;
            // Five words in a row from 09h to 12h, printed in hexadecimal without leading zeros,
            // so a word of 10 appears as "a".
            v.version =
                FormatString("%x.%x.%x.%x.%x", static_cast<unsigned>(s.Word(0x09)),
                             static_cast<unsigned>(s.Word(0x0B)), static_cast<unsigned>(s.Word(0x0D)),
                             static_cast<unsigned>(s.Word(0x0F)), static_cast<unsigned>(s.Word(0x11)));
            break;
        case 4:
            v.present = true;
            // Only the low six bits of 0Ah count here: 23h and 4Fh give "2.3.f".
            v.version = FormatString("%x.%x.%x", HighNibble(b9), LowNibble(b9), b10 & 0x3Fu);
            break;
        case 5:
            v.present = true;
            // As format 4, but with seven bits of 0Ah kept, so the same 23h and 4Fh give "2.3.4f".
            v.version = FormatString("%x.%x.%x", HighNibble(b9), LowNibble(b9), b10 & 0x7Fu);
            break;
        case 6:
            v.present = true;
            // Decimal, with the major number in the second byte: 09h holding 40 and 0Ah holding 2
            // give "2.40".
            v.version = FormatString("%d.%d", static_cast<int>(b10), static_cast<int>(b9));
            break;
        case 7:
            // The date is the version; the number becomes the additional version.
            v.present = true;
            // Month or day comes from 0Bh and 0Ch in stored order and the year from the word at
            // 0Dh: 3, 9 and 2020 give "03/09/2020".
            v.version = FormatString("%02d/%02d/%04d", static_cast<int>(s.Byte(0x0B)),
                                     static_cast<int>(s.Byte(0x0C)), static_cast<int>(s.Word(0x0D)));
            v.has_additional = true;
            // Here 09h is the major number and the minor one is padded to two digits: 2 and 5 give
            // "2.05".
            v.additional = FormatString("%d.%02d", static_cast<int>(b9), static_cast<int>(b10));
            break;
        default:
            // An unknown format is only logged; v stays empty, and the caller still writes the
            // firmware's type and name.
            LogMessage("Unknown version data format type: %x\n", static_cast<unsigned>(format));
            break;
    }
    return v;
}

}  // namespace

// The record has grown over time in steps of length, so each group of fields is read only if the
// length reaches it. The fields up to 06h are read without a test.
void DecodeOtherRomInfo(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                        XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Other ROM Info"), "OtherRomInfo", 193);
    const size_t length = structure.Length();
    AddProperty(element, "Length", Translate("Length"), structure.Byte(0x01));
    AddProperty(element, "RedROMInstalled", Translate("Redundant ROM Installed"), structure.Byte(0x04));
    AddProperty(element, "RedRomDate", Translate("Redundant System ROM"),
                StructureString(structure, strings, 0x05));
    AddProperty(element, "BootBlockRomDate", Translate("System ROM Bootblock"),
                StructureString(structure, strings, 0x06));
    // The last of the two string numbers is at 08h, so both are inside the record only from length
    // 9 on.
    if (length >= kOemBinaryLength) {
        AddProperty(element, "OemBinaryFilename", Translate("OEM ROM Binary Filename"),
                    StructureString(structure, strings, 0x07));
        AddProperty(element, "OemBinaryDate", Translate("OEM ROM Binary Date"),
                    StructureString(structure, strings, 0x08));
    }
    if (length >= kPowerPicLength) {
        AddProperty(element, "PowerPicRevision", Translate("Power Management Controller Firmware"),
                    ReplaceUnsetVersion(StructureString(structure, strings, 0x09), "Not Available"));
        // The programmable-logic revisions are shown only on the factory floor.
        if (qorIsFactory() == 1 && length == kProgrammableLogicLength) {
            // Counts from 1 because the number becomes part of the property name; the offsets
            // subtract 1 again. Device 6 has its revision at 14h and its name at 1Bh, the last
            // byte of the record.
            for (int i = 1; i <= kProgrammableLogicDevices; ++i) {
                const uint16_t revision = structure.Word(kProgrammableLogicRevisions + 2 * (i - 1));
                // A zero word means no revision for this device. The others keep their numbers, so
                // PALRevision3 can follow PALRevision1 directly.
                if (revision == 0) continue;
                // The caption is the device name from the record's own strings, so it is not
                // translated. Of the revision word only the low byte is shown, as two digits:
                // 0012h gives "0x12".
                AddProperty(element, FormatString("PALRevision%d", i),
                            StructureString(structure, strings, kProgrammableLogicNames + (i - 1)),
                            FormatString("0x%02X", static_cast<unsigned>(revision & 0xFF)));
            }
        }
    }
    root.AddChild(std::move(element));
}

void DecodeSalAccessTable(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("SAL Access Table"), "morvaneSalAccessTable", 201);
    AddProperty(element, "version", Translate("Version"), structure.Byte(0x04));
    // The two address halves follow the version byte, high half first.
    AddHex32Property(element, "AddressHigh", Translate("Address High"), structure.Dword(0x05));
    // Doublewords at 05h and 09h: the single version byte shifts both off a four-byte boundary, so
    // the offsets are not multiples of 4.
    AddHex32Property(element, "AddressLow", Translate("Address Low"), structure.Dword(0x09));
    root.AddChild(std::move(element));
}

void DecodeUpgradeMigrationPathRomInfo(const SmbiosStructureView& structure, const SmbiosStringTable&,
                                       uint32_t, XmlObject& root) {
    if (structure.Length() < 6) return;  // not even one family
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Upgrade Migration Path ROM Info"),
                         "morvaneUpgradeMigrationPathRomInfo", 203);
    // The number of families follows from the length, two bytes each from 04h on: a length of 8
    // leaves 4 bytes, which is two families. The second has its major version at 06h and its minor
    // version at 07h.
    const uint32_t families = ItemsThatFit(structure, 0x04, 2);
    AddProperty(element, "numberOfRomFamilies", Translate("Number of ROM Families"), families);
    for (uint32_t k = 0; k < families; ++k) {
        AddProperty(element, "majorVersion", Translate("Major Version"), structure.Byte(0x04 + 2 * k));
        AddProperty(element, "minorVersion", Translate("Minor Version"), structure.Byte(0x05 + 2 * k));
    }
    root.AddChild(std::move(element));
}

void DecodeRomVirtualDiskTable(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                               XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Embedded Rom Virtual Disk Table"),
                         "MorvaneEmbeddedROMvirtualDiskTable", 205);
    const uint8_t claimed = structure.Byte(0x05);
    // The count as claimed is what is shown; the loop below uses the limited one, so fewer images
    // than this number may follow.
    AddProperty(element, "NumberOfRomImages", Translate("Number of Rom Images"), claimed);
    const uint32_t images = ClampedItemCount(claimed, structure, kRomImageFirst, kRomImageSize);
    for (uint32_t k = 0; k < images; ++k) {
        const size_t item = kRomImageFirst + kRomImageSize * k;
        std::string signature;
        // The signature has no terminator when it fills all four bytes, so the loop stops at four
        // characters or at the first zero byte, whichever comes first. A shorter signature thus
        // carries no zero bytes into the document.
        for (size_t i = 0; i < kRomSignatureSize; ++i) {
            const uint8_t c = structure.Byte(item + i);
            if (c == 0) break;
            signature.push_back(static_cast<char>(c));
        }
        // A table of one row picked with index 0, so that the signature is written through the
        // enumeration writer, as text.
        const std::string rows[] = {signature};
        AddEnumProperty(element, "ImageIDSig", Translate("Image ID Signature"), rows, 0);
        AddHex32Property(element, "AddressHigh", Translate("Address High"), structure.Dword(item + 4));
        AddHex32Property(element, "AddressLow", Translate("Address Low"), structure.Dword(item + 8));
        AddHex32Property(element, "Length", Translate("Length"), structure.Dword(item + 12));
    }
    root.AddChild(std::move(element));
}

void DecodeBiosServiceInfo64(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("TESK 64-bit BIOS Service info"),
                         "TESK 64 bit Service Info", 212);
    AddHex32Property(element, "TESK 64 bit Service Info", Translate("TESK 64-bit BIOS Service signature"),
                     structure.Dword(0x04));
    // The address is stored low half first (the maker's tables hold FFF6F800h at 08h, 0 at 0Ch).
    AddHex32Property(element, "TESK 64 bit Service Addr. Hi",
                     Translate("TESK 64-bit BIOS service address hi"), structure.Dword(0x0C));
    // Written after the high half though it is stored before it; the two offsets are crossed on
    // purpose to keep the high, low order of the other address properties.
    AddHex32Property(element, "TESK 64 bit Service Addr. Lo",
                     Translate("TESK 64-bit BIOS service address lo"), structure.Dword(0x08));
    AddHex32Property(element, "TESK 64 bit length", Translate("TESK 64-bit BIOS service len(bytes)"),
                     structure.Dword(0x10));
    AddHex32Property(element, "TESK 64 bit code entry offset", Translate("TESK 64-bit BIOS entry offset"),
                     structure.Dword(0x14));
    root.AddChild(std::move(element));
}

void DecodeVersionIndicator(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Version Indicator Record"), "fwVersionIndicator",
                         216);
    // These names are identifiers for other tools, so they come from PlainOemRows and not from
    // TranslatedRows. The type is a word at 04h, and its value is the row: 8 gives "cpldVersion".
    const auto firmware_types = PlainOemRows(kFirmwareTypes);
    AddEnumProperty(element, "firmwareType", Translate("Firmware Type"), firmware_types.data(),
                    static_cast<uint32_t>(firmware_types.size()), structure.Word(0x04));
    AddProperty(element, "firmwareName", Translate("Firmware Name"),
                Translate(StructureString(structure, strings, 0x06)));
    const FirmwareVersion version = ReadFirmwareVersion(structure, strings);
    // Without a version the property is left out altogether, so a reader can tell an unreported
    // version from a reported one.
    if (version.present)
        AddProperty(element, "firmwareVersion", Translate("Firmware Version"), version.version);
    // Only the date format fills this: the date is then firmwareVersion and the number, such as
    // "2.05", is written here.
    if (version.has_additional) {
        AddProperty(element, "additionalFirmwareVersion", Translate("Additional Firmware Version"),
                    version.additional);
    }
    root.AddChild(std::move(element));
}
