// Type 4: processor information.
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbioswriters.h"

namespace {

// Decodes a processor record into one XML element, in the order in which the structure grew. The
// base fields are read unconditionally, the cache handles and string fields only where the
// structure is long enough, and the core, thread and characteristics fields only if the SMBIOS
// version is also at least 2.5. Small helpers turn the family, voltage and speed codes into text.
// The family lookup is visible outside this file, the other helpers are not.
struct ProcessorFamily {
    uint8_t code;
    const char* text;
};

// Searched by code, not indexed, so gaps are harmless and row order does not affect the result as
// long as each code appears once. The names are shown untranslated. Code 02h is missing on purpose
// for the lookup, which answers it before searching.
constexpr ProcessorFamily kProcessorFamilies[] = {
    {0x03, "8086"},
    {0x04, "80286"},
    {0x05, "Intel386"},
    {0x06, "Intel486"},
    {0x07, "8087"},
    {0x08, "80287"},
    {0x09, "80387"},
    {0x0A, "80487"},
    {0x0B, "Intel(R) Pentium(R)"},
    {0x0C, "Intel(R) Pentium(R) Pro"},
    {0x0D, "Intel(R) Pentium(R) II"},
    {0x0E, "Intel(R) Pentium(R)/MMX"},
    {0x0F, "Intel(R) Celeron(R)"},
    {0x10, "Intel(R) Pentium(R) II Xeon"},
    {0x11, "Intel(R) Pentium(R) III"},
    {0x12, "M1"},
    {0x13, "M2"},
    {0x1D, "AMD Athlon"},
    {0x82, "Intel(R) Itanium"},
    {0x83, "AMD Athlon 64"},
    {0x84, "AMD Opteron"},
    {0x85, "AMD Sempron"},
    {0x86, "AMD Turion 64 Mobile Technology"},
    {0x87, "Dual-Core AMD Opteron"},
    {0x88, "AMD Athlon 64 X2 Dual-Core"},
    {0xA1, "Quad-Core Intel(R) Xeon(R) 3200 Series"},
    {0xA2, "Dual-Core Intel(R) Xeon(R) 3000 Series"},
    {0xA3, "Quad-Core Intel(R) Xeon(R) 5300 Series"},
    {0xA4, "Dual-Core Intel(R) Xeon(R) 5100 Series"},
    {0xA5, "Dual-Core Intel(R) Xeon(R) 5000 Series"},
    {0xA6, "Dual-Core Intel(R) Xeon(R) LV"},
    {0xA7, "Dual-Core Intel(R) Xeon(R) ULV"},
    {0xA8, "Dual-Core Intel(R) Xeon(R) 7100 Series"},
    {0xA9, "Quad-Core Intel(R) Xeon(R) 5400 Series"},
    {0xAA, "Quad-Core Intel(R) Xeon(R)"},
    {0xAB, "Dual-Core Intel(R) Xeon(R) 5200 Series"},
    {0xAC, "Dual-Core Intel(R) Xeon(R) 7200 Series"},
    {0xAD, "Quad-Core Intel(R) Xeon(R) 7300 Series"},
    {0xAE, "Quad-Core Intel(R) Xeon(R) 7400 Series"},
    {0xAF, "Multi-Core Intel(R) Xeon(R) 7400 Series"},
    {0xB0, "Pentium(R) III Xeon(R)"},
    {0xB1, "Pentium(R) III SpeedStep"},
    {0xB2, "Pentium(R) 4"},
    {0xB3, "Intel(R) Xeon(R)"},
    {0xB5, "Intel(R) Xeon(R) MP"},
    {0xB6, "AMD Athlon XP"},
    {0xB7, "AMD Athlon MP"},
    {0xB8, "Intel(R) Itanium 2"},
    {0xB9, "Intel(R) Pentium(R) M"},
    {0xBA, "Intel(R) Celeron(R) D"},
    {0xBB, "Intel(R) Pentium(R) D"},
    {0xBC, "Intel(R) Pentium(R) Extreme Edition"},
    {0xBD, "Intel(R) Core Solo"},
    {0xBF, "Intel(R) Core 2 Duo"},
    {0xC0, "Intel(R) Core 2 Solo"},
    {0xC1, "Intel(R) Core 2 Extreme"},
    {0xC2, "Intel(R) Core 2 Quad"},
    {0xC3, "Intel(R) Core 2 Extreme mobile"},
    {0xC4, "Intel(R) Core 2 Duo mobile"},
    {0xC5, "Intel(R) Core 2 Solo mobile"},
    {0xC6, "Intel(R) Core i7"},
    {0xC7, "Dual-Core Intel(R) Celeron(R)"},
    {0xCD, "Intel(R) Core i5"},
    {0xCE, "Intel(R) Core i3"},
    {0xD6, "Multi-Core Intel(R) Xeon(R)"},
    {0xD7, "Dual-Core Intel(R) Xeon(R) 3xxx Series"},
    {0xD8, "Quad-Core Intel(R) Xeon(R) 3xxx Series"},
    {0xDA, "Dual-Core Intel(R) Xeon(R) 5xxx Series"},
    {0xDB, "Quad-Core Intel(R) Xeon(R) 5xxx Series"},
    {0xDD, "Dual-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xDE, "Quad-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xDF, "Multi-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xE0, "Multi-Core Intel(R) Xeon(R) 3400 Series"},
    {0xE6, "Embedded AMD Opteron Quad-Core"},
    {0xE7, "AMD Phenom Triple-Core"},
    {0xE8, "AMD Turion Ultra Dual-Core Mobile"},
    {0xE9, "AMD Turion Dual-Core Mobile"},
    {0xEA, "AMD Athlon Dual-Core"},
    {0xEB, "AMD Sempron SI"},
    {0xEC, "AMD Phenom II"},
    {0xED, "AMD Athlon II"},
    {0xEE, "Six-Core AMD Opteron"},
    {0xEF, "AMD Sempron M"},
};

// First of three consecutive two-byte handles, at 1Ah, 1Ch and 1Eh for L1, L2 and L3; the serial
// number's string index follows at 20h.
constexpr size_t kCacheHandlesOffset = 0x1A;
constexpr size_t kSerialNumberOffset = 0x20;
constexpr size_t kAssetTagOffset = 0x21;
constexpr size_t kPartNumberOffset = 0x22;
constexpr size_t kCoreCountOffset = 0x23;
constexpr size_t kCoreEnabledOffset = 0x24;
constexpr size_t kThreadCountOffset = 0x25;
constexpr size_t kCharacteristicsOffset = 0x26;
// Marks a cache level without a handle. It is a value of the field, not a sign that the field is
// missing.
constexpr uint16_t kNoCache = 0xFFFF;

// The byte has two forms, chosen by its top bit: a voltage in tenths, or a legacy set of flags for
// the supported voltages.
std::string VoltageText(uint8_t v) {
    if (v & 0x80) {
        // The low seven bits hold tenths of a volt.
        const unsigned tenths = v & 0x7F;
        // Integer division and remainder avoid floating point: 8Ch leaves 12 tenths, shown as "1.2
        // V".
        return FormatString("%u.%u V", tenths / 10, tenths % 10);
    }
    // In the legacy form only the low three bits may be set. A stray bit in 3 to 6, or no flag at
    // all, makes the value unknown; 08h and 00h both end here.
    if ((v & 0x78) != 0 || (v & 0x07) == 0) return Translate("Unknown");
    const unsigned legacy = v & 0x07;
    // 1, 2 and 4 are the values with exactly one flag set. Anything else left here, such as 3 for
    // 5 V and 3.3 V together, means more than one voltage is supported.
    if (legacy != 1 && legacy != 2 && legacy != 4) return Translate("Configurable Voltage");
    if (legacy == 4) return "2.9 V";
    if (legacy == 2) return "3.3 V";
    return "5 V";
}

// Zero stands for a speed the firmware does not know, so it must not be shown as "0 MHz".
std::string SpeedText(uint16_t mhz) {
    return mhz == 0 ? Translate("Unknown") : FormatString("%u MHz", static_cast<unsigned>(mhz));
}

}  // namespace

// Always returns some text. A code without a row keeps its number so that it can still be
// identified: 01h becomes "Other (01h)".
std::string ProcessorFamilyName(uint8_t code) {
    if (code == 0x02) return Translate("Unknown");
    for (const ProcessorFamily& family : kProcessorFamilies) {
        if (family.code == code) return family.text;
    }
    return Translate("Other") + FormatString(" (%02Xh)", static_cast<unsigned>(code));
}

// Adds exactly one element to root on either way out. Offsets count from the start of the
// structure, and the string fields hold an index into the structure's strings, not the text
// itself.
void DecodeProcessorInformation(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                uint32_t, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Processor Information"), "procInfo", 4);
    AddProperty(element, "socket", Translate("Socket"), StructureString(structure, strings, 0x04));
    AddProperty(element, "family", Translate("Family"), ProcessorFamilyName(structure.Byte(0x06)));
    AddProperty(element, "manufacturer", Translate("Manufacturer"),
                StructureString(structure, strings, 0x07));
    AddProperty(element, "processorVersion", Translate("Processor Version"),
                StructureString(structure, strings, 0x10));
    AddProperty(element, "cpuvoltage", Translate("Voltage"), VoltageText(structure.Byte(0x11)));
    AddProperty(element, "externalClock", Translate("External Clock"), SpeedText(structure.Word(0x12)));
    AddProperty(element, "maximumSpeed", Translate("Maximum Speed"), SpeedText(structure.Word(0x14)));
    AddProperty(element, "currentSpeed", Translate("Current Speed"), SpeedText(structure.Word(0x16)));
    // Only bit 6 of the status byte is used; 41h gives "true" and 01h gives "false". The words are
    // fixed and not translated, unlike the Yes and No further down.
    AddProperty(element, "socketPopulated", Translate("Socket Populated"),
                (structure.Byte(0x18) & 0x40) ? "true" : "false");
    // The eight-byte processor ID is written as two 32-bit halves, EAX from 08h and EDX from 0Ch,
    // each padded to eight hex digits.
    AddProperty(element, "cpuidStdLv1eax", "cpuidStdLv1eax",
                FormatString("%08X", static_cast<unsigned>(structure.Dword(0x08))));
    AddProperty(element, "cpuidStdLv1edx", "cpuidStdLv1edx",
                FormatString("%08X", static_cast<unsigned>(structure.Dword(0x0C))));

    // The 2.3 fields: each only when the structure's length holds it, so a structure one byte
    // longer than 2.1's does not report the next structure's bytes as its handles and strings.
    const struct {
        const char* name;
        const char* caption;
    } caches[] = {
        {"l1cache", "L1 Cache Handle"}, {"l2cache", "L2 Cache Handle"}, {"l3cache", "L3 Cache Handle"}};
    for (size_t i = 0; i < 3; ++i) {
        const size_t offset = kCacheHandlesOffset + 2 * i;
        // Offsets only rise, so once one handle does not fit, no later one can, and the loop may
        // stop. A structure 1Ch bytes long yields L1 alone.
        if (!structure.Holds(offset, 2)) break;
        const uint16_t handle = structure.Word(offset);
        // An absent cache writes no property, but the loop goes on, so a missing L2 does not hide
        // L3.
        if (handle != kNoCache) {
            AddProperty(element, caches[i].name, Translate(caches[i].caption),
                        FormatString("%04Xh", static_cast<unsigned>(handle)));
        }
    }
    // From here each field is checked by itself, since a structure may end between any two of
    // them. One byte is enough, as the field is only a string index.
    if (structure.Holds(kSerialNumberOffset, 1)) {
        AddProperty(element, "cpuSerialNumber", Translate("Processor Serial Number"),
                    StructureString(structure, strings, kSerialNumberOffset));
    }
    if (structure.Holds(kAssetTagOffset, 1)) {
        AddProperty(element, "cpuAssetTag", Translate("Process Asset Tag"),
                    StructureString(structure, strings, kAssetTagOffset));
    }
    if (structure.Holds(kPartNumberOffset, 1)) {
        AddProperty(element, "cpuPartNumber", Translate("Processor Part Number"),
                    StructureString(structure, strings, kPartNumberOffset));
    }

    // The early exit has to add the element too, or processors from older tables would vanish from
    // the report. The version is not enough for the fields below: each still checks the length, as
    // a structure can be shorter than its version suggests.
    if (!SmbiosVersionAtLeast(2, 5)) {
        root.AddChild(element);
        return;
    }
    if (structure.Holds(kCoreCountOffset, 1)) {
        AddProperty(element, "cpuCoreCount", Translate("Processor Core Count"),
                    structure.Byte(kCoreCountOffset));
    }
    if (structure.Holds(kCoreEnabledOffset, 1)) {
        AddProperty(element, "cpuCoreEnabled", Translate("Processor Core Enabled"),
                    structure.Byte(kCoreEnabledOffset));
    }
    if (structure.Holds(kThreadCountOffset, 1)) {
        AddProperty(element, "cpuThreadCount", Translate("Processor Thread Count"),
                    structure.Byte(kThreadCountOffset));
    }
    // The characteristics field is a word, so two bytes must fit, up to a length of 28h.
    if (structure.Holds(kCharacteristicsOffset, 2)) {
        // Bit 2 alone decides the answer and the other bits are not reported: 00ECh has it set and
        // gives "Yes".
        const bool capable_64 = (structure.Word(kCharacteristicsOffset) & 0x0004) != 0;
        AddProperty(element, "cpu64BitEnabled", Translate("Processor Characteristics"),
                    capable_64 ? Translate("Yes") : Translate("No"));
    }
    root.AddChild(std::move(element));
}
