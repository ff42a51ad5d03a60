// Type 7: cache information.
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// The decoder masks the mode to two bits, so these four rows cover every index it can pass.
constexpr const char* kOperationalModes[] = {"Write Through", "Write Back", "Varies with Memory Address",
                                             "Unknown"};
constexpr const char* kEnabled[] = {"Disabled", "Enabled"};
constexpr const char* kLocations[] = {"Internal", "External", "Other", "Unknown"};
constexpr const char* kSocketed[] = {"Not Socketed", "Socketed"};
// The code byte itself is the index. Codes start at 1, so the empty first row keeps "Other" at 1
// and "Single-bit ECC" at 5. The next two tables begin with an empty row for the same reason.
constexpr const char* kErrorCorrectionTypes[] = {"",       "Other",          "Unknown",       "None",
                                                 "Parity", "Single-bit ECC", "Double-bit ECC"};
constexpr const char* kSystemCacheTypes[] = {"", "Other", "Unknown", "Instruction", "Data", "Unified"};
constexpr const char* kAssociativities[] = {"",
                                            "Other",
                                            "Unknown",
                                            "Direct Mapped",
                                            "2-way Set Associative",
                                            "4-way Set Associative",
                                            "Fully Associative",
                                            "8-way Set Associative",
                                            "16-way Set Associative"};
// Indexed by bit number, not by code: FormatSramTypes reads one row for each of the byte's eight
// bits. The empty last row keeps bit 7 inside the array.
constexpr const char* kSramTypes[] = {"Other",          "Unknown",     "Non-Burst",    "Burst",
                                      "Pipeline Burst", "Synchronous", "Asynchronous", ""};

// The 2.1 fields from the speed to the associativity.
constexpr size_t kSpeedOffset = 0x0F;
// Also marks the end of the optional group: the decoder derives the group's size, 0x12 - 0x0F + 1
// = 4 bytes, from this and the speed offset.
constexpr size_t kAssociativityOffset = 0x12;

// Bit 15 selects the unit, 64 KB when set and 1 KB when clear, and the low 15 bits count the
// units. 0x0200 gives 512 and 0x8010 gives 16 * 64 = 1024. The largest result, 32767 * 64 =
// 2097088, needs the 32-bit return type.
uint32_t CacheSizeKilobytes(uint16_t word) {
    const uint32_t units = word & 0x7FFF;
    return (word & 0x8000) ? units * 64 : units;
}

}  // namespace

// Takes the size word as two bytes, with the unit flag in the top bit of the high one. Low 0x00
// and high 0x02 give "512KB"; low 0x10 and high 0x80 give 1024 KB, printed as "1.0MB".
std::string FormatCacheSize(uint8_t low, uint8_t high) {
    float size = static_cast<float>(((high & 0x7F) << 8) | low);
    if (high & 0x80) size *= 64;
    char unit = 'K';
    // The step to megabytes divides by 1000, not 1024, and happens only above 1000, so 1000 stays
    // "1000KB" while 2048 becomes 2.048 and prints as "2MB".
    if (size > 1000) {
        size = static_cast<float>(size / 1000.0);
        unit = 'M';
    }
    // One decimal is kept only below 2, where rounding to a whole number would lose the most: 1536
    // KB prints as "1.5MB", 6144 KB as "6MB".
    const int width = size < 2 ? 3 : 1;
    const int precision = size < 2 ? 1 : 0;
    return FormatString("%*.*f%cB", width, precision, static_cast<double>(size), unit);
}

// Joins the names of the set bits, lowest bit first, with single spaces: 0x28 has bits 3 and 5 and
// gives "Burst Synchronous". A byte of 0 gives an empty string.
std::string FormatSramTypes(uint8_t bits) {
    std::string text;
    std::string separator;
    for (int i = 0; i < 8; ++i) {
        if ((bits >> i) & 1) {
            text += separator;
            // The empty row is kept away from Translate and adds no name.
            text += kSramTypes[i][0] == '\0' ? std::string() : Translate(kSramTypes[i]);
            separator = " ";
        }
    }
    return text;
}

void DecodeCacheInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Cache Information"), "cacheInfo", 7);
    AddProperty(element, "cpu2cachecrossreference", Translate("Cache Handle"),
                FormatString("%X", static_cast<unsigned>(structure.Handle())));
    AddProperty(element, "socketDesignation", Translate("Socket Designation"),
                StructureString(structure, strings, 0x04));
    // Low byte of the cache configuration; level, socket, location and enable bits are cut from it
    // below. The operational mode sits in the next byte, at 0x06.
    const uint8_t configuration = structure.Byte(0x05);
    AddTableProperty(element, "operationalMode", Translate("Operational Mode"),
                     TranslatedRows(kOperationalModes), structure.Byte(0x06) & 0x03);
    AddTableProperty(element, "enableBit", Translate("Enable Bit"), TranslatedRows(kEnabled),
                     (configuration >> 7) & 0x01);
    AddTableProperty(element, "location", Translate("Location"), TranslatedRows(kLocations),
                     (configuration >> 5) & 0x03);
    AddTableProperty(element, "socketed", Translate("Socketed"), TranslatedRows(kSocketed),
                     (configuration >> 3) & 0x01);
    // The three level bits count from zero, so 0 is written as "L1" and 7 as "L8".
    AddProperty(element, "cacheLevel", Translate("Cache Level"),
                FormatString("L%u", static_cast<unsigned>((configuration & 0x07) + 1)));
    const uint16_t maximum = structure.Word(0x07);
    AddProperty(element, "maxCacheSize", Translate("Maximum Cache Size"),
                FormatCacheSize(static_cast<uint8_t>(maximum), static_cast<uint8_t>(maximum >> 8)));
    const uint16_t installed = structure.Word(0x09);
    // The text and the raw value are derived separately from the same word: the text is rounded
    // for display, while the raw value stays an exact number of kilobytes. A word of 0 means an
    // empty socket and gives raw 0.
    AddProperty(element, "installedCacheSize", Translate("Installed Cache Size"),
                installed == 0
                    ? Translate("Not Installed")
                    : FormatCacheSize(static_cast<uint8_t>(installed), static_cast<uint8_t>(installed >> 8)),
                CacheSizeKilobytes(installed));
    AddProperty(element, "supportedSRAM", Translate("Supported SRAM"), FormatSramTypes(structure.Byte(0x0B)));
    AddProperty(element, "currentSRAM", Translate("Current SRAM"), FormatSramTypes(structure.Byte(0x0D)));

    // The four fields are written together or not at all, so a structure that ends before the
    // associativity gets none of them.
    if (structure.Holds(kSpeedOffset, kAssociativityOffset - kSpeedOffset + 1)) {
        // A speed of 0 stands for unknown, so it must not be printed as "0 nanoseconds".
        const uint8_t speed = structure.Byte(kSpeedOffset);
        AddProperty(element, "cacheSpeed", Translate("Cache Speed"),
                    speed == 0
                        ? Translate("Unknown")
                        : FormatString("%u ", static_cast<unsigned>(speed)) + Translate("nanoseconds"));
        AddTableProperty(element, "errorCorrectionType", Translate("Error Correction Type"),
                         TranslatedRows(kErrorCorrectionTypes), structure.Byte(0x10));
        AddTableProperty(element, "sysCacheType", Translate("System Cache Type"),
                         TranslatedRows(kSystemCacheTypes), structure.Byte(0x11));
        AddTableProperty(element, "cacheAssociativity", Translate("Associativity"),
                         TranslatedRows(kAssociativities), structure.Byte(kAssociativityOffset));
    }
    root.AddChild(std::move(element));
}
