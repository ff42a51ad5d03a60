// The maker's records of BIOS features and of where the BIOS keeps its environment variables and its
// management log: types 194, 213, 214, 218 and 219. The management processor's commands read the
// type-219 flags by path (dovra, UEFIBootOnly, bothUEFILegacyBoot).
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// A row's place in this table and the two after it is the value of the byte looked up, so
// inserting or reordering rows changes the text shown for existing records.
constexpr const char* kMiscControls[] = {"EV Look-Up Not Supported", "EV Look-Up Supported"};
constexpr const char* kEvStorageTypes[] = {"TOBBIN NVRAM", "QDW NVRAM", "EV Look-Up Table"};
// Type 214 has its own, shorter table: the look-up table row that type 213 has at value 2 does not
// exist here.
constexpr const char* kQevStorageTypes[] = {"TOBBIN NVRAM", "QDW NVRAM"};

// This is a mask for bit 1 of type 213's control byte, not a row number; it decides whether the
// three look-up table fields are written.
constexpr uint8_t kLookUpTablePresent = 0x02;

// One row ties a property to one bit of the record, so adding a flag means adding a row, not code.
// The name is written as it stands, while the caption goes through Translate when the record is
// decoded.
struct FlagRow {
    const char* name;
    const char* caption;
    // Counted from the start of the record with its four-byte header, so 0x04 is the first byte
    // after the header.
    size_t offset;
    uint8_t mask;
};

// The four flags share byte 04h: a value of 05h shows serial port A and the parallel port as
// Enabled and the other two as Disabled.
constexpr FlagRow kSuperIoFlags[] = {
    {"SerialAEnabled", "Serial Port A Enabled Flag", 0x04, 0x01},
    {"SerialBEnabled", "Serial Port B Enabled Flag", 0x04, 0x02},
    {"ParallelEnabled", "Parallel Port Enabled Flag", 0x04, 0x04},
    {"FloppyEnabled", "Floppy Port Enabled Flag", 0x04, 0x08},
};

// Four flags sit in byte 04h, but dovra is bit 0 of byte 10h, which is why each row carries its
// own offset.
constexpr FlagRow kRomFeatureFlags[] = {
    {"kestranestatic", "Kestrane Static Low Power Mode", 0x04, 0x01},
    {"kestranedynamic", "Kestrane Dynamic Power Savings Mode", 0x04, 0x02},
    {"oslevelpowermanagement", "OS Level Power Management", 0x04, 0x04},
    {"wremPstatemonitoring", "Wrem Pstate Monitoring", 0x04, 0x08},
    {"dovra", "Dovra", 0x10, 0x01},
};

// Written only when the BIOS announces the boot mode, so a reader finds the property or nothing.
constexpr FlagRow kBootModeFlags[] = {
    {"UEFIBootOnly", "UEFI Boot only", 0x11, 0x04},
    {"bothUEFILegacyBoot", "Both UEFI and Legacy boot", 0x11, 0x10},
};

// Any bit left by the mask counts as set, whatever its position: 14h at offset 11h satisfies both
// boot mode rows, since it holds 04h and 10h.
bool FlagSet(const SmbiosStructureView& structure, const FlagRow& row) {
    return (structure.Byte(row.offset) & row.mask) != 0;
}

}  // namespace

void DecodeSuperIoFeatures(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                           XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Superio Enable/Disable Features"),
                         "SuperIOEnableDisable", 194);
    // Every row yields a property, set or clear, so a port that is off appears as "Disabled"
    // instead of being absent.
    for (const FlagRow& row : kSuperIoFlags) {
        AddProperty(element, row.name, Translate(row.caption),
                    Translate(FlagSet(structure, row) ? "Enabled" : "Disabled"));
    }
    root.AddChild(std::move(element));
}

void DecodeEnvironmentSupport(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                              XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("SMBIOS Environment Support"),
                         "SMBIOS environment support", 213);
    // Kept in a variable because it is used twice: as the row of the control table, and below as
    // the bit field that tells whether the look-up table fields are present.
    const uint8_t control = structure.Byte(0x04);
    AddTableProperty(element, "Misc. Control", Translate("Miscellaneous Control"),
                     TranslatedRows(kMiscControls), control);
    AddTableProperty(element, "Storage Type", Translate("Storage Type"), TranslatedRows(kEvStorageTypes),
                     structure.Byte(0x05));
    AddHex32Property(element, "Pointer to EV Log size", Translate("Pointer to EV Log Size"),
                     structure.Dword(0x06));
    AddHex32Property(element, "EV Log Start", Translate("EV Log Start"), structure.Dword(0x0A));
    AddHex32Property(element, "Pointer to EV Status Word", Translate("Pointer to EV Status Word"),
                     structure.Dword(0x0E));
    // With bit 1 clear the record announces no look-up table, so its address and length are left
    // out instead of being shown as if they meant something.
    if (control & kLookUpTablePresent) {
        AddHex32Property(element, "EV Lookup Table Address Low", Translate("EV Look-Up Table Address Low"),
                         structure.Dword(0x12));
        AddHex32Property(element, "EV Lookup Table Address High", Translate("EV Look-Up Table Address High"),
                         structure.Dword(0x16));
        AddHex32Property(element, "EV Lookup Table Length", Translate("EV Look-Up Table Length"),
                         structure.Dword(0x1A));
    }
    root.AddChild(std::move(element));
}

void DecodeQevSupport(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                      XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("TESK QEV Support Entry"), "TESKQEVSupportInfo214",
                         214);
    // Each version byte is a character ('1', '0'), not a number.
    std::string version;
    // Bytes 31h and 30h give "1.0"; formatting them as numbers would give "49.48".
    version += static_cast<char>(structure.Byte(0x04));
    version += '.';
    version += static_cast<char>(structure.Byte(0x05));
    AddProperty(element, "SMBIOS214QEVversion", Translate("QEV Version"), version);
    AddTableProperty(element, "SMBIOS214StorageType", Translate("Storage Type"),
                     TranslatedRows(kQevStorageTypes), structure.Byte(0x06));
    root.AddChild(std::move(element));
}

// Nothing beyond the header is decoded, so the element shows that the record exists and carries no
// property of its own.
void DecodeRecordInvalidation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                              XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("SMBIOS invalidation record"),
                         "TESKSMBIOSRecordInvalidation218", 218);
    root.AddChild(std::move(element));
}

// Two tables with two policies: the ROM features are written whether set or not, the boot modes
// only when set. Moving a row from one table to the other changes what a reader finds when the bit
// is clear.
void DecodeRomFeatureSupport(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Brellin ROM Feature support"),
                         "BrellinROMFeatureSupport219", 219);
    for (const FlagRow& row : kRomFeatureFlags) {
        AddProperty(element, row.name, Translate(row.caption),
                    Translate(FlagSet(structure, row) ? "Supported" : "Not Supported"));
    }
    for (const FlagRow& row : kBootModeFlags) {
        if (FlagSet(structure, row))
            AddProperty(element, row.name, Translate(row.caption), Translate("Supported"));
    }
    root.AddChild(std::move(element));
}
