// Types 5 and 6: memory controller and memory module information, obsolete since SMBIOS 2.1 and
// decoded only in older tables.
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// Rows are in bit order behind an empty row 0, so BitList and LowestBit find bit b in row b + 1.
// Inserting or moving a row changes what the following bits mean.
constexpr const char* kMemoryTypeRows[] = {"",          "Other",  "Unknown", "Standard", "Fast Page Mode",
                                           "EDO",       "Parity", "ECC",     "SIMM",     "DIMM",
                                           "Burst EDO", "SDRAM"};
constexpr const char* kMemorySpeedRows[] = {"", "Other", "Unknown", "70ns", "60ns", "50ns"};
// Indexed by the byte's value, not by bit: 03h reads "None", and zero meets the empty row 0.
constexpr const char* kErrorDetectingRows[] = {
    "", "Other", "Unknown", "None", "8-bit Parity", "32-bit ECC", "64-bit ECC", "128-bit ECC", "CRC"};
// Read by bit, unlike the detecting methods above: 08h is bit 3 and so row 4, "Single Bit Error
// Correcting".
constexpr const char* kErrorCorrectingRows[] = {"",
                                                "Other",
                                                "Unknown",
                                                "None",
                                                "Single Bit Error Correcting",
                                                "Double Bit Error Correcting",
                                                "Error Scrubbing"};
// Serves both the supported and the current interleave, each a plain value: 05h reads "Four Way
// Interleave".
constexpr const char* kInterleaveRows[] = {"",
                                           "Other",
                                           "Unknown",
                                           "One Way Interleave",
                                           "Two Way Interleave",
                                           "Four Way Interleave",
                                           "Eight Way Interleave",
                                           "Sixteen Way Interleave"};
constexpr const char* kModuleVoltageRows[] = {"", "5V", "3.3V", "2.9V"};
constexpr const char* kModuleErrorStatusRows[] = {
    "", "Uncorrectable Errors Received", "Correctable Errors Received", "Obtain Errors From Event Log"};

constexpr size_t kAssociatedSlotsOffset = 0x0E;
constexpr size_t kModuleHandlesOffset = 0x0F;

// Filled once per process, in the language set when the first old table is decoded.
std::vector<std::string>& MemoryTypeTable() {
    // Built on the first call and returned by reference, so that InitMemoryTypeTables fills the
    // one shared copy in place.
    static std::vector<std::string> table;
    return table;
}
std::vector<std::string>& MemorySpeedTable() {
    static std::vector<std::string> table;
    return table;
}

// True only below version 2.1. Both decoders test this first and return before they touch the
// root, so newer tables get no element from them.
bool DecodesObsoleteTypes() { return !SmbiosVersionAtLeast(2, 1); }

// Row k names bit k - 1; bits past the table add nothing.
std::string BitList(const std::vector<std::string>& table, uint32_t field) {
    std::string text;
    for (size_t k = 1; k < table.size(); ++k) {
        // The shift by k - 1 keeps the empty row 0 out of the list. A type field of 0500h has bits
        // 8 and 10 set, which picks rows 9 and 11: "DIMM, SDRAM".
        if ((field >> (k - 1)) & 1) {
            if (!text.empty()) text += ", ";
            text += table[k];
        }
    }
    return text;
}

// The row of the lowest set bit; a bit that names no row is reported as undetermined.
std::string LowestBit(const std::vector<std::string>& table, uint32_t field) {
    // The bound of 32 in the loop keeps the shift below the width of the field, since a shift by
    // 32 is undefined. A zero field leaves k at 32.
    size_t k = 0;
    while (k < 32 && ((field >> k) & 1) == 0) ++k;
    // With the seven correcting rows, 08h stops at k = 3 and gives row 4, while 40h stops at k = 6
    // and row 7 is past the end.
    return k + 1 < table.size() ? table[k + 1] : Translate("Undetermined");
}

// A zero field writes no property at all, instead of one with empty text. The raw field is passed
// beside the text, so bits that name no row are not lost to the call.
void AddBitList(XmlObject& element, const char* name, const char* caption,
                const std::vector<std::string>& table, uint32_t field) {
    if (field != 0) AddProperty(element, name, Translate(caption), BitList(table, field), field);
}

// Both helpers translate the caption themselves, so callers hand in the English text and must not
// wrap it in Translate.
void AddLowestBit(XmlObject& element, const char* name, const char* caption,
                  const std::vector<std::string>& table, uint32_t field) {
    if (field != 0) AddProperty(element, name, Translate(caption), LowestBit(table, field), field);
}

}  // namespace

// Each table is filled only while it is empty, which makes repeated calls harmless. It has to run
// before the tables are read: on an empty table BitList returns no names even for a nonzero field.
void InitMemoryTypeTables() {
    if (MemoryTypeTable().empty()) MemoryTypeTable() = TranslatedRows(kMemoryTypeRows);
    if (MemorySpeedTable().empty()) MemorySpeedTable() = TranslatedRows(kMemorySpeedRows);
}

// The value is a power of two in megabytes: 5 gives 32MB and 9 gives 512MB. From 10 on the unit
// changes, so 10 gives 1GB and 12 gives 4GB. Zero is taken as unknown, not as 1MB.
std::string FormatModuleSize(uint8_t exponent) {
    if (exponent == 0) return Translate("Unknown");
    if (exponent < 10) return FormatString("%uMB", 1u << exponent);
    // Sizes of 2^64 GB and more have no text; the field's seven bits reach 2^124 MB.
    if (exponent - 10 >= 64) return Translate("Undetermined");
    // Exponents 10 to 73 arrive here, which are shifts of 0 to 63, so the operand must be 64 bits
    // wide; a 32-bit one would fail from exponent 42 on.
    return FormatString("%lluGB", 1ull << (exponent - 10));
}

// Bit 7 tells a double from a single bank, and the low seven bits carry the size. The three codes
// at the top of that range are tested first because FormatModuleSize would take them for
// exponents. 85h gives "double-bank connection, Size Value 32MB".
std::string FormatInstalledModuleSize(uint8_t size) {
    const uint8_t n = size & 0x7F;
    if (n == 0x7D) return "Not determinable";
    if (n == 0x7E) return "Installed but not enabled";
    if (n == 0x7F) return "Not installed";
    // Without the std::string around the conditional, the first + would try to add two character
    // pointers, which does not compile.
    return std::string((size & 0x80) ? "double" : "single") + "-bank connection, " + "Size Value " +
           FormatModuleSize(n);
}

void DecodeMemoryControllerInformation(const SmbiosStructureView& structure, const SmbiosStringTable&,
                                       uint32_t, XmlObject& root) {
    if (!DecodesObsoleteTypes()) return;
    InitMemoryTypeTables();
    const std::vector<std::string> detecting = TranslatedRows(kErrorDetectingRows);
    const std::vector<std::string> correcting = TranslatedRows(kErrorCorrectingRows);
    const std::vector<std::string> interleave = TranslatedRows(kInterleaveRows);
    const std::vector<std::string> voltages = TranslatedRows(kModuleVoltageRows);

    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Controller Information"), "memCtrlrInfo", 5);
    AddEnumProperty(element, "errDetectingMethod", Translate("Error Detecting Method"), detecting.data(),
                    static_cast<uint32_t>(detecting.size()), structure.Byte(0x04));
    AddLowestBit(element, "errCorrectingCapability", "Error Correcting Capability", correcting,
                 structure.Byte(0x05));
    AddEnumProperty(element, "interleaveSupport", Translate("Interleave Support"), interleave.data(),
                    static_cast<uint32_t>(interleave.size()), structure.Byte(0x06));
    AddEnumProperty(element, "interleaveCurrent", Translate("Current Interleave"), interleave.data(),
                    static_cast<uint32_t>(interleave.size()), structure.Byte(0x07));
    AddProperty(element, "maxMemoryModuleSize", Translate("Maximul Memory Module Size"),
                FormatModuleSize(structure.Byte(0x08)));
    // A speed field of 0018h has bits 3 and 4 set and reads "60ns, 50ns".
    AddBitList(element, "supportedSpeeds", "Supported Speeds", MemorySpeedTable(), structure.Word(0x09));
    AddBitList(element, "supportedMemTypes", "Supported Memory Types", MemoryTypeTable(),
               structure.Word(0x0B));
    AddBitList(element, "memModuleVolts", "Memory Module Voltage", voltages, structure.Byte(0x0D));
    const uint8_t slots = structure.Byte(kAssociatedSlotsOffset);
    AddHex16Property(element, "numAssociatedMemorySlots", Translate("Number of Associated Memory Slots"),
                     slots);
    // The enabled capabilities follow the slots' handles; a structure cut before them has none.
    const size_t enabled_offset = kModuleHandlesOffset + 2 * static_cast<size_t>(slots);
    // With 4 slots the handles take 0Fh to 16h and the byte lies at 17h. The count comes from the
    // table itself and can push the offset up to 20Dh, so it is checked before the read.
    if (structure.Holds(enabled_offset, 1)) {
        AddBitList(element, "enabledErrCorrectingCapabilities", "Enabled Error Correcting Capabilities",
                   correcting, structure.Byte(enabled_offset));
    }
    root.AddChild(std::move(element));
}

void DecodeMemoryModuleInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                   uint32_t, XmlObject& root) {
    if (!DecodesObsoleteTypes()) return;
    InitMemoryTypeTables();
    const std::vector<std::string> error_status = TranslatedRows(kModuleErrorStatusRows);

    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Module Information"), "memModuleInfo", 6);
    AddProperty(element, "socketDesignation", Translate("Socket Designation"),
                StructureString(structure, strings, 0x04));
    AddHex16Property(element, "bankConnections", Translate("Bank (RAS#) Connections"), structure.Byte(0x05));
    // The current speed is a number of nanoseconds, not a bit field like the controller's speeds.
    const uint8_t speed = structure.Byte(0x06);
    // Zero gets a text of its own instead of "0 ns"; 46h reads "70 ns".
    AddProperty(element, "currentMemSpeed", Translate("Current Memory Speed"),
                speed == 0 ? Translate("Unknown") : FormatString("%u ns", static_cast<unsigned>(speed)),
                speed);
    AddBitList(element, "currentMemType", "Current Memory Type", MemoryTypeTable(), structure.Word(0x07));
    // The installed and enabled sizes both carry the bank bit and the special codes, whereas the
    // controller's maximum size is a bare exponent and goes straight to FormatModuleSize.
    AddProperty(element, "installedMemSize", Translate("Installed Memory Size"),
                FormatInstalledModuleSize(structure.Byte(0x09)));
    AddProperty(element, "enabledMemSize", Translate("Enabled Memory Size"),
                FormatInstalledModuleSize(structure.Byte(0x0A)));
    // Only the lowest set bit is named, so 04h reads "Obtain Errors From Event Log"; a status of
    // zero writes no property.
    AddLowestBit(element, "errStatus", "Error Status", error_status, structure.Byte(0x0B));
    root.AddChild(std::move(element));
}
