// Types 4 to 9, 16 and 17 agree with "dmidecode --from-dump" on real tables and on the sample
// server's table, field by field wherever both decode a field.
//
// Differences kept on purpose:
// - Display texts: the processor family ("Intel(R) Xeon(R)" for "Xeon"), the slot type ("PCI
//   Express Gen3 16x" for "PCI Express 3 x16", compared after rewriting ours), dmidecode's
//   "Not Specified" for our "Not available", its "Not Specified" locator for our "Unknown", its
//   "Set-associative" for our "Set Associative". Upper and lower case are not compared.
// - Units: our cache sizes count 1000 kilobytes as a megabyte and round ("1.3MB" for 1280 kB), so
//   the maximum size is compared within the rounding and the installed size by its raw kilobytes;
//   dmidecode shows "MT/s" where we show "MHz", volts where we show millivolts, "bits" after widths.
// - Error correction 6 of type 7: dmidecode's "Multi-bit ECC" for our "Double-bit ECC". A memory
//   width of 0: dmidecode's "Unknown" for our "0" (only FFFFh is unknown to us).
// - Cache sizes of a structure of 3.1 or later: dmidecode takes the double-word size fields, we the
//   word fields; not compared.
// - Codes later than our tables: dmidecode names associativities, memory types and slot types that
//   our tables end before ("Undetermined" or "Not available" with the code as raw); not compared.
// - The extended maximum capacity of type 16 (we write "Unknown" for 80000000h), the type detail of
//   type 17 (we write the word in decimal), the cache handles' "Not Provided" (we write no property)
//   and the memory device fields of SMBIOS 3.2 are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "dmidecodetext.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"
#include "smbiostesting.h"
#include "support/testenvironment.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Raw;
using smbiostest::Value;

const char* const kDumps[] = {
    "tests/fixtures/smbios/aic-ha401-lb2.bin",     "tests/fixtures/smbios/supermicro-x10sll-f.bin",
    "tests/fixtures/smbios/asus-rs520-e9-rs8.bin", "tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin",
    "samples/machines/rack-server/smbios.bin",
};

using dmidecodetest::DmiRecord;
using dmidecodetest::kAbsent;

// The table of a "dmidecode --dump-bin" file, walked on the road its entry point names.
bool WalkDumpFile(const std::string& path, XmlObject& root) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x20) return false;
    root.SetName("structure");
    const std::string anchor(file.begin(), file.begin() + 5);
    if (anchor == "_SM3_") {
        const uint32_t length = file[0x0C] | file[0x0D] << 8 | file[0x0E] << 16 | uint32_t(file[0x0F]) << 24;
        SetSmbiosVersion(file[7], file[8]);
        const size_t size = std::min<size_t>(length, file.size() - 0x20);
        WalkSmbiosTableBytes(file.data() + 0x20, size, root);
        return true;
    }
    if (anchor.compare(0, 4, "_SM_") != 0) return false;
    SmbiosEntryPointFields entry = ReadSmbiosEntryPoint(file.data());
    SetSmbiosVersion(entry.major_version, entry.minor_version);
    WalkSmbiosStructures(entry, file.data() + 0x20, file.size() - 0x20, root);
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char& c : text) c = c == '-' ? ' ' : c;
    return text;
}

// dmidecode's text and ours for the same thing, after Lower.
constexpr const char* kSameMeaning[][2] = {
    {"not specified", "not available"},       {"not specified", "unknown"},        {"none", "not available"},
    {"no module installed", "not installed"}, {"multi bit ecc", "double bit ecc"},
};

bool SameText(const std::string& dmi, const std::string& ours) {
    const std::string a = Lower(dmi);
    const std::string b = Lower(ours);
    if (a == b) return true;
    for (const auto& pair : kSameMeaning) {
        if (a == pair[0] && b == pair[1]) return true;
    }
    return false;
}

// The leading number of a text, or -1.
double Number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? -1 : value;
}

// "1280 kB", "20 MB", "32 GB" in kilobytes, or -1.
double Kilobytes(const std::string& text) {
    const double n = Number(text);
    if (n < 0) return -1;
    if (text.find(" kB") != std::string::npos) return n;
    if (text.find(" MB") != std::string::npos) return n * 1024;
    if (text.find(" GB") != std::string::npos) return n * 1024 * 1024;
    return -1;
}

enum class Compare {
    kText,          // equal texts, or a kSameMeaning pair
    kNumber,        // equal leading numbers; equal texts where either has none
    kHandle,        // "0x0710" and "0710h"; "Not Provided" and FFFEh, "No Error" and FFFFh
    kVolts,         // "1.2 V" and "1200 mV"
    kPopulated,     // "Populated, Enabled" and "true"
    kCpuId,         // the eight ID bytes and our two CPUID words
    kFlag,          // our "Yes" when dmidecode lists the flag under the key
    kSramList,      // dmidecode's list and our texts joined by blanks
    kCacheConfig,   // "Enabled, Not Socketed, Level 1"
    kCacheSize,     // kilobytes, within our rounding
    kRawKilobytes,  // dmidecode's size and our raw kilobytes
    kSlotType,      // "x16 PCI Express 3 x16" and our type and data bus width
    kBusAddress,    // "0000:18:00.0" and our bus, device and function
    kMemorySize,    // "32 GB" and our size or extended size
    kRank,          // the low nibble of our attributes
    kArrayHandle,   // the element's arrayHandle attribute
};

struct FieldCheck {
    int type;
    const char* key;
    const char* property;
    Compare compare;
    const char* flag = nullptr;
};

const FieldCheck kChecks[] = {
    {4, "Socket Designation", "socket", Compare::kText},
    {4, "Manufacturer", "manufacturer", Compare::kText},
    {4, "Version", "processorVersion", Compare::kText},
    {4, "Voltage", "cpuvoltage", Compare::kNumber},
    {4, "External Clock", "externalClock", Compare::kText},
    {4, "Max Speed", "maximumSpeed", Compare::kText},
    {4, "Current Speed", "currentSpeed", Compare::kText},
    {4, "Status", "socketPopulated", Compare::kPopulated},
    {4, "ID", "cpuidStdLv1eax", Compare::kCpuId},
    {4, "L1 Cache Handle", "l1cache", Compare::kHandle},
    {4, "L2 Cache Handle", "l2cache", Compare::kHandle},
    {4, "L3 Cache Handle", "l3cache", Compare::kHandle},
    {4, "Serial Number", "cpuSerialNumber", Compare::kText},
    {4, "Asset Tag", "cpuAssetTag", Compare::kText},
    {4, "Part Number", "cpuPartNumber", Compare::kText},
    {4, "Core Count", "cpuCoreCount", Compare::kNumber},
    {4, "Core Enabled", "cpuCoreEnabled", Compare::kNumber},
    {4, "Thread Count", "cpuThreadCount", Compare::kNumber},
    {4, "Characteristics", "cpu64BitEnabled", Compare::kFlag, "64-bit capable"},
    {7, "Socket Designation", "socketDesignation", Compare::kText},
    {7, "Configuration", "enableBit", Compare::kCacheConfig},
    {7, "Operational Mode", "operationalMode", Compare::kText},
    {7, "Location", "location", Compare::kText},
    {7, "Installed Size", "installedCacheSize", Compare::kRawKilobytes},
    {7, "Maximum Size", "maxCacheSize", Compare::kCacheSize},
    {7, "Supported SRAM Types", "supportedSRAM", Compare::kSramList},
    {7, "Installed SRAM Type", "currentSRAM", Compare::kText},
    {7, "Speed", "cacheSpeed", Compare::kNumber},
    {7, "Error Correction Type", "errorCorrectionType", Compare::kText},
    {7, "System Type", "sysCacheType", Compare::kText},
    {7, "Associativity", "cacheAssociativity", Compare::kText},
    {8, "Internal Reference Designator", "internalReferenceDesignator", Compare::kText},
    {8, "External Reference Designator", "externalReferenceDesignator", Compare::kText},
    {8, "Port Type", "portType", Compare::kText},
    {9, "Designation", "slotDesignation", Compare::kText},
    {9, "Type", "slotType", Compare::kSlotType},
    {9, "Current Usage", "CurrentUsage", Compare::kText},
    {9, "ID", "SlotID", Compare::kNumber},
    {9, "Bus Address", "PCIBus", Compare::kBusAddress},
    {16, "Location", "location", Compare::kText},
    {16, "Use", "use", Compare::kText},
    {16, "Error Correction Type", "memoryErrorCorrection", Compare::kText},
    {16, "Maximum Capacity", "maxCapacity", Compare::kText},
    {16, "Error Information Handle", "memoryErrorInfoHandle", Compare::kHandle},
    {16, "Number Of Devices", "numberOfMemoryDevices", Compare::kNumber},
    {17, "Array Handle", "arrayHandle", Compare::kArrayHandle},
    {17, "Error Information Handle", "memoryErrorInfoHandle", Compare::kHandle},
    {17, "Total Width", "totalWidth", Compare::kNumber},
    {17, "Data Width", "dataWidth", Compare::kNumber},
    {17, "Size", "size", Compare::kMemorySize},
    {17, "Form Factor", "formFactor", Compare::kText},
    {17, "Locator", "deviceLocator", Compare::kText},
    {17, "Bank Locator", "bankLocator", Compare::kText},
    {17, "Type", "memoryType", Compare::kText},
    {17, "Speed", "speed", Compare::kNumber},
    {17, "Manufacturer", "manufacturer", Compare::kText},
    {17, "Serial Number", "serialNumber", Compare::kText},
    {17, "Asset Tag", "assetTagNumber", Compare::kText},
    {17, "Part Number", "partNumber", Compare::kText},
    {17, "Rank", "attributes", Compare::kRank},
    {17, "Configured Memory Speed", "cfgMemClockSpeed", Compare::kNumber},
    {17, "Minimum Voltage", "minimumVoltage", Compare::kVolts},
    {17, "Maximum Voltage", "maximumVoltage", Compare::kVolts},
    {17, "Configured Voltage", "cfgVoltage", Compare::kVolts},
};

// Our slot type in dmidecode's words: "PCI Express Gen3 16x" reads "PCI Express 3 x16".
std::string AsDmidecodeSlotType(std::string ours) {
    for (const auto& [gen, number] : {std::pair<std::string, std::string>{"Gen3", "3"}, {"Gen 2", "2"}}) {
        const size_t at = ours.find(gen);
        if (at != std::string::npos) ours.replace(at, gen.size(), number);
    }
    const size_t blank = ours.rfind(' ');
    if (blank != std::string::npos && ours.size() > blank + 2 && ours.back() == 'x') {
        ours = ours.substr(0, blank + 1) + "x" + ours.substr(blank + 1, ours.size() - blank - 2);
    }
    return ours;
}

// Whether the check holds; false with a note in `why` when it does not.
bool Agrees(const FieldCheck& check, const DmiRecord& dmi, const XmlObject& e, std::string& why) {
    const std::string theirs = dmi.Field(check.key);
    const std::string ours = Value(e, check.property);
    why = "dmidecode \"" + theirs + "\", ours \"" + ours + "\"";
    switch (check.compare) {
        case Compare::kText:
            // A code past our table: dmidecode knows later names. An unknown capacity: dmidecode
            // reads the extended field.
            if (ours == "Undetermined" || (check.type == 16 && ours == "Unknown")) return true;
            return SameText(theirs, ours);
        case Compare::kNumber:
            // dmidecode also reads a width of 0 as unknown.
            if (theirs == "Unknown" && ours == "0") return true;
            if (Number(theirs) < 0 || Number(ours) < 0) return SameText(theirs, ours);
            return Number(theirs) == Number(ours);
        case Compare::kHandle:
            if (theirs == "Not Provided") return ours == kAbsent || ours == "FFFEh";
            if (theirs == "No Error") return ours == "FFFFh";
            return theirs.size() == 6 && ours == theirs.substr(2) + "h";
        case Compare::kVolts:
            if (Number(theirs) < 0) return SameText(theirs, ours);
            return static_cast<long>(Number(theirs) * 1000 + 0.5) == static_cast<long>(Number(ours));
        case Compare::kPopulated:
            return (theirs.rfind("Populated", 0) == 0) == (ours == "true");
        case Compare::kCpuId: {
            const std::string edx = Value(e, "cpuidStdLv1edx");
            std::string bytes;
            for (int i = 0; i < 4; ++i) bytes += ours.substr(6 - 2 * i, 2) + " ";
            for (int i = 0; i < 4; ++i) bytes += edx.substr(6 - 2 * i, 2) + (i < 3 ? " " : "");
            why += " edx \"" + edx + "\"";
            return bytes == theirs;
        }
        case Compare::kFlag: {
            const std::vector<std::string>& list = dmi.List(check.key);
            const bool listed = std::find(list.begin(), list.end(), check.flag) != list.end();
            return listed == (ours == "Yes");
        }
        case Compare::kSramList: {
            std::string joined;
            for (const std::string& s : dmi.List(check.key)) joined += (joined.empty() ? "" : " ") + s;
            why += " list \"" + joined + "\"";
            return SameText(joined.empty() ? theirs : joined, ours);
        }
        case Compare::kCacheConfig: {
            const std::string composed =
                ours + ", " + Value(e, "socketed") + ", Level " + Value(e, "cacheLevel").substr(1);
            why += " composed \"" + composed + "\"";
            return SameText(theirs, composed);
        }
        case Compare::kCacheSize: {
            // From 3.1 on dmidecode takes the size from the double-word fields.
            if (dmi.length >= 0x1B) return true;
            const double kb = Kilobytes(theirs);
            const double n = Number(ours);
            const bool mega = ours.find("MB") != std::string::npos;
            const double ours_kb = mega ? n * 1000 : n;
            const double rounding = mega ? (n < 2 ? 50 : 500) : 0;
            return ours_kb - rounding <= kb + 0.5 && kb - 0.5 <= ours_kb + rounding;
        }
        case Compare::kRawKilobytes:
            if (dmi.length >= 0x1B) return true;
            if (theirs == "None" || theirs == "0 kB") return Raw(e, check.property) == "0";
            why += " raw \"" + Raw(e, check.property) + "\"";
            return Kilobytes(theirs) == Number(Raw(e, check.property));
        case Compare::kSlotType: {
            if (Raw(e, check.property) == "Not available" || ours == "Not available") return true;
            // dmidecode writes the data bus width first: "x8 PCI Express 3 x16", "32-bit PCI".
            std::string width = Value(e, "slotDataBusWidth");
            if (width.size() > 1 && width.back() == 'x') width = "x" + width.substr(0, width.size() - 1);
            for (char& c : width) c = c == ' ' ? '-' : c;
            const std::string composed = width + " " + AsDmidecodeSlotType(ours);
            why += " composed \"" + composed + "\"";
            return SameText(theirs, composed) || SameText(theirs, AsDmidecodeSlotType(ours));
        }
        case Compare::kBusAddress: {
            if (theirs == kAbsent) return ours == kAbsent;
            unsigned segment = 0, bus = 0, device = 0, function = 0;
            if (std::sscanf(theirs.c_str(), "%x:%x:%x.%x", &segment, &bus, &device, &function) != 4)
                return false;
            why += " device " + Value(e, "PCIDev") + " function " + Value(e, "PCIFun");
            return ours == std::to_string(bus) && Value(e, "PCIDev") == std::to_string(device) &&
                   Value(e, "PCIFun") == std::to_string(function);
        }
        case Compare::kMemorySize: {
            if (Kilobytes(theirs) < 0) return SameText(theirs, ours);
            const std::string extended = Value(e, "extendedSize");
            const std::string size = extended != kAbsent ? extended : ours;
            const double kb =
                size.find("Kilobytes") != std::string::npos ? Number(size) : Number(size) * 1024;
            return kb == Kilobytes(theirs);
        }
        case Compare::kRank: {
            const long rank = std::strtol(Raw(e, check.property).c_str(), nullptr, 10) & 0x0F;
            return theirs == "Unknown" ? rank == 0 : Number(theirs) == rank;
        }
        case Compare::kArrayHandle:
            return theirs.size() == 6 && Attribute(e, "arrayHandle") == theirs.substr(2) + "h";
    }
    return false;
}

TEST(SmbiosAgainstDmidecode, ProcessorCacheSlotAndMemoryTypesAgree) {
    if (!dmidecodetest::HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
    for (const char* relative : kDumps) {
        const std::string path = tervox::test::SourcePath(relative);
        XmlObject root;
        ASSERT_TRUE(WalkDumpFile(path, root)) << path;
        std::map<unsigned, DmiRecord> records;
        for (DmiRecord& record :
             dmidecodetest::RunDmidecode("--from-dump '" + path + "' -t 4,5,6,7,8,9,16,17"))
            records[record.handle] = std::move(record);
        ASSERT_FALSE(records.empty()) << path;

        std::map<unsigned, const XmlObject*> ours;
        for (const XmlObject* e : Children(root, "structure")) {
            ours[static_cast<unsigned>(std::strtoul(Attribute(*e, "refnum").c_str(), nullptr, 16))] = e;
        }
        size_t compared = 0;
        for (const auto& [handle, dmi] : records) {
            const auto found = ours.find(handle);
            // Types 5 and 6 are written only in tables older than 2.1.
            if (dmi.type == 5 || dmi.type == 6) continue;
            ASSERT_NE(found, ours.end()) << path << " handle " << handle;
            const XmlObject& e = *found->second;
            EXPECT_EQ(Attribute(e, "type"), std::to_string(dmi.type)) << path << " handle " << handle;
            if (dmi.type == 9 && !dmi.Has("Bus Address")) {
                EXPECT_EQ(Value(e, "PCIBus"), kAbsent) << path << " handle " << handle;
            }
            for (const FieldCheck& check : kChecks) {
                if (check.type != dmi.type || !dmi.Has(check.key)) continue;
                if (check.compare != Compare::kBusAddress && check.compare != Compare::kArrayHandle &&
                    check.compare != Compare::kHandle && Value(e, check.property) == kAbsent) {
                    // A field that dmidecode shows is one we write: a decoder that drops it fails.
                    ADD_FAILURE() << path << " handle " << FormatString("%04X", handle)
                                  << ": dmidecode shows " << check.key << " \"" << dmi.Field(check.key)
                                  << "\", we write no " << check.property;
                    continue;
                }
                std::string why;
                EXPECT_TRUE(Agrees(check, dmi, e, why))
                    << path << " handle " << FormatString("%04X", handle) << " " << check.key << ": " << why;
                ++compared;
            }
        }
        EXPECT_GT(compared, 0u) << path;
    }
}

}  // namespace
