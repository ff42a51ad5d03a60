// The standard types 10 to 39 agree with "dmidecode --from-dump" on real tables and on the sample
// server's table, field by field wherever both decode a field.
//
// Differences kept on purpose (the rows of kSameMeaning and the checks below):
// - Display texts: dmidecode words many names its own way ("Bus timeout" for our "Bus Time-out",
//   "No errors detected" for "No Error", "KCS (Keyboard Control Style)" for "KCS: Keyboard
//   Controller Style", "<OUT OF SPEC>" where our empty row reads nothing or our text for a code
//   without a row reads "invalid (12h)"); kSameMeaning lists each pair. Upper and lower case are not
//   compared.
// - Composed texts: we write one property for a code byte's parts ("Location: Motherboard, Status:
//   OK", "Enabled, Video"); dmidecode writes one line per part. The parts are compared.
// - Units: we write raw SMBIOS units in hexadecimal (probe values, handles, kilobyte addresses),
//   dmidecode scaled values in decimal; the numbers are compared.
// - The IPMI device's I2C slave address is the stored 8-bit byte ("20h"); dmidecode shows the 7-bit
//   address (0x10).
// - An unknown marker that we write as its number (reset count FFFFh, partition row position 255)
//   reads "Unknown" in dmidecode.
// - Management-device types: dmidecode names the part without its maker ("LM78").
// - Not compared: fields only one side decodes (type 20's extended addresses, type 39's capacity and
//   flags, type 15's access method, status and data formats, type 25's schedule, type 31's entry
//   points, the cooling device
//   description, type 22's SBDS date, which we write packed), and type 11 with other than one string,
//   which we do not write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dmidecodetext.h"
#include "standardtypes_testing.h"
#include "support/testenvironment.h"

namespace {

using smbiostest::Attribute;

// dmidecode's text and ours for the same thing.
constexpr const char* kSameMeaning[][2] = {
    {"Not Specified", "Not available"},
    {"<OUT OF SPEC>", ""},
    {"No errors detected", "No Error"},
    {"KCS (Keyboard Control Style)", "KCS: Keyboard Controller Style"},
    {"SMIC (Server Management Interface Chip)", "SMIC: Server Management Interface Chip"},
    {"BT (Block Transfer)", "BT: Block Transfer"},
    {"SSIF (SMBus System Interface)", "SSIF: SMBus System Interface"},
    {"Not Present", "Unavailable"},
    {"I/O", "IO"},
    {"Memory-mapped", "Memory"},
    {"SMBus", "SM Bus"},
    {"Lithium Ion", "Lithium-ion"},
    {"Unknown Or Non-rotating", "Unknown"},
    {"Unknown", "255"},
    {"Unknown", "FFFFh"},
    {"Enabled", "System Reset Enabled"},
    {"Disabled", "System Reset Disabled"},
    {"Present", "Watchdog Timer Present"},
    {"Not Present", "Watchdog Timer Not Present"},
    {"Bus timeout", "Bus Time-out"},
    {"I/O channel block", "I/O Channel Check"},
    {"EISA failsafe timer timeout", "EISA FailSafe Timer Time-out"},
    {"Logging disabled", "Logging Disabled For Specific Event Type"},
    {"System limit exceeded", "System Limit Exceeded, e.g. Voltage or Temperature"},
    {"System configuration information", "System Configuration Info"},
    {"Hard disk information", "Hard-disk Info"},
    {"Single-bit ECC memory error", "Single-bit ECC Memory Error"},
    {"Multi-bit ECC memory error", "Multi-bit ECC Memory Error"},
    {"Parity memory error", "Parity Memory Error"},
    {"End of log", "End of Log"},
    {"OEM-specific", "OEM Type"},
    {"Unused", "Unused Type"},
    {"Reserved", "Not available"},
};

enum class Compare {
    kText,           // equal texts, or a kSameMeaning pair
    kNumber,         // ours decimal or "...h", dmidecode decimal or "0x..."; texts when not numbers
    kHexAddress,     // ours hexadecimal without "h"
    kHexDigits,      // dmidecode hexadecimal without "0x"
    kFirstPart,      // ours "a, b": a
    kSecondPart,     // ours "a, b": b
    kLastPart,       // the part after the last ", "
    kLabelled,       // the part of ours after the label, up to ", "
    kKilobyteStart,  // ours kilobytes (or the extended address in bytes), dmidecode bytes
    kKilobyteEnd,    // the same for the last byte of the range
    kGigabytes,      // "16.000000 Gbytes" and "16 GB"
    kScaled,         // dmidecode's value times the scale is our raw hexadecimal value
    kSignedScaled,   // the same for a signed raw value
    kHalf,           // dmidecode shows our byte shifted right by one
    kInParentheses,  // dmidecode's text in its last parentheses
    kPartName,       // ours ends with dmidecode's text
    kCount,          // the number of our properties of that name
};

struct FieldCheck {
    uint8_t type;
    const char* key;  // dmidecode's, without a trailing item number
    const char* property;
    Compare compare;
    const char* label = nullptr;
    double scale = 1;
};

const FieldCheck kChecks[] = {
    {10, "Type", "deviceType", Compare::kSecondPart},
    {10, "Status", "deviceType", Compare::kFirstPart},
    {10, "Description", "deviceDescription", Compare::kText},
    {11, "String", "productID", Compare::kText},
    {12, "Option", "sysConfigOptionStrings", Compare::kText},
    {13, "Installable Languages", "installableLanguages", Compare::kNumber},
    {13, "Currently Installed Language", "currentLanguage", Compare::kText},
    {14, "Name", "associationGroupName", Compare::kText},
    {15, "Area Length", "logAreaLength", Compare::kNumber},
    {15, "Header Start Offset", "logHdrStartOffset", Compare::kNumber},
    {15, "Data Start Offset", "logDataStartOffset", Compare::kNumber},
    {15, "Change Token", "logChangeToken", Compare::kNumber},
    {15, "Supported Log Type Descriptors", "logType", Compare::kCount},
    {15, "Descriptor", "logType", Compare::kText},
    {18, "Type", "errorType", Compare::kText},
    {18, "Granularity", "errorGranularity", Compare::kText},
    {18, "Operation", "errorOperation", Compare::kText},
    {18, "Vendor Syndrome", "vendorECCSyndrome", Compare::kNumber},
    {18, "Memory Array Address", "memArrayErrAddress", Compare::kHexAddress},
    {18, "Device Address", "devErrorAddress", Compare::kHexAddress},
    {18, "Resolution", "errorResolution", Compare::kNumber},
    {19, "Starting Address", "StartAddr", Compare::kKilobyteStart},
    {19, "Ending Address", "EndAddr", Compare::kKilobyteEnd},
    {19, "Range Size", "memoryRange", Compare::kGigabytes},
    {19, "Physical Array Handle", "MemArrayHandle", Compare::kNumber},
    {19, "Partition Width", "PartitionWidth", Compare::kNumber},
    {20, "Starting Address", "StartAddr", Compare::kKilobyteStart},
    {20, "Ending Address", "EndAddr", Compare::kKilobyteEnd},
    {20, "Physical Device Handle", "MemDeviceHandle", Compare::kNumber},
    {20, "Memory Array Mapped Address Handle", "MemArrayHandle", Compare::kNumber},
    {20, "Partition Row Position", "PartitionRowPosition", Compare::kNumber},
    {20, "Interleave Position", "InterleavePosition", Compare::kNumber},
    {20, "Interleaved Data Depth", "InterleaveDataDepth", Compare::kNumber},
    {21, "Type", "pointingDeviceType", Compare::kText},
    {21, "Interface", "pointingDeviceInterfaceType", Compare::kText},
    {21, "Buttons", "pointingDeviceButtons", Compare::kNumber},
    {22, "Location", "batteryLocation", Compare::kText},
    {22, "Manufacturer", "batteryManufacturer", Compare::kText},
    {22, "Manufacture Date", "batteryMfgDate", Compare::kText},
    {22, "Serial Number", "batterySerialNo", Compare::kText},
    {22, "Name", "batteryDevName", Compare::kText},
    {22, "Chemistry", "deviceChemistry", Compare::kText},
    {22, "Design Capacity", "designCapacity", Compare::kNumber},
    {22, "Design Voltage", "designVoltage", Compare::kNumber},
    {22, "SBDS Version", "sbdsVersion", Compare::kText},
    {22, "Maximum Error", "batteryDataMaxError", Compare::kNumber},
    {22, "SBDS Serial Number", "sbdsSerialNo", Compare::kHexDigits},
    {22, "SBDS Chemistry", "sbdsDevChemistry", Compare::kText},
    {22, "OEM-specific Information", "oemSpecific", Compare::kNumber},
    {23, "Status", "resetCapabilities", Compare::kFirstPart},
    {23, "Boot Option", "resetCapabilities", Compare::kLabelled, "Boot Option: "},
    {23, "Boot Option On Limit", "resetCapabilities", Compare::kLabelled, "Boot Option on Limit: "},
    {23, "Watchdog Timer", "resetCapabilities", Compare::kLastPart},
    {23, "Reset Count", "resetCount", Compare::kNumber},
    {23, "Reset Limit", "resetLimit", Compare::kNumber},
    {23, "Timer Interval", "resetTimerInterval", Compare::kNumber},
    {23, "Timeout", "resetTimeout", Compare::kNumber},
    {24, "Power-On Password Status", "hardwareSecuritySettings", Compare::kLabelled,
     "Power-on Password Status: "},
    {24, "Keyboard Password Status", "hardwareSecuritySettings", Compare::kLabelled,
     "Keyboard Password Status: "},
    {24, "Administrator Password Status", "hardwareSecuritySettings", Compare::kLabelled,
     "Administrator Password Status: "},
    {24, "Front Panel Reset Status", "hardwareSecuritySettings", Compare::kLabelled,
     "Front Panel Reset Status: "},
    {26, "Description", "probeDescription", Compare::kText},
    {26, "Location", "probeLocationAndStatus", Compare::kLabelled, "Location: "},
    {26, "Status", "probeLocationAndStatus", Compare::kLabelled, "Status: "},
    {26, "Maximum Value", "probeMaximumValue", Compare::kSignedScaled, nullptr, 1000},
    {26, "Minimum Value", "probeMinimumValue", Compare::kSignedScaled, nullptr, 1000},
    {26, "Resolution", "probeResolution", Compare::kScaled, nullptr, 10},
    {26, "Tolerance", "probeTolerance", Compare::kScaled, nullptr, 1000},
    {26, "Accuracy", "probeAccuracy", Compare::kScaled, nullptr, 100},
    {26, "OEM-specific Information", "oemSpecific", Compare::kNumber},
    {26, "Nominal Value", "probeNominalValue", Compare::kSignedScaled, nullptr, 1000},
    {27, "Temperature Probe Handle", "tempProbeHandle", Compare::kNumber},
    {27, "Type", "devTypeAndStatus", Compare::kLabelled, "Device Type: "},
    {27, "Status", "devTypeAndStatus", Compare::kLabelled, "Status: "},
    {27, "Cooling Unit Group", "coolingUnitGroup", Compare::kNumber},
    {27, "OEM-specific Information", "oemSpecific", Compare::kNumber},
    {27, "Nominal Speed", "coolingNominalSpeed", Compare::kNumber},
    {28, "Description", "probeDescription", Compare::kText},
    {28, "Location", "probeLocationAndStatus", Compare::kLabelled, "Location: "},
    {28, "Status", "probeLocationAndStatus", Compare::kLabelled, "Status: "},
    {28, "Maximum Value", "probeMaximumValue", Compare::kSignedScaled, nullptr, 10},
    {28, "Minimum Value", "probeMinimumValue", Compare::kSignedScaled, nullptr, 10},
    {28, "Resolution", "probeResolution", Compare::kScaled, nullptr, 1000},
    {28, "Tolerance", "probeTolerance", Compare::kScaled, nullptr, 10},
    {28, "Accuracy", "probeAccuracy", Compare::kScaled, nullptr, 100},
    {28, "OEM-specific Information", "oemSpecific", Compare::kNumber},
    {28, "Nominal Value", "probeNominalValue", Compare::kSignedScaled, nullptr, 10},
    {29, "Description", "probeDescription", Compare::kText},
    {29, "Location", "probeLocationAndStatus", Compare::kLabelled, "Location: "},
    {29, "Status", "probeLocationAndStatus", Compare::kLabelled, "Status: "},
    {29, "Maximum Value", "probeMaximumValue", Compare::kSignedScaled, nullptr, 1000},
    {29, "Minimum Value", "probeMinimumValue", Compare::kSignedScaled, nullptr, 1000},
    {29, "Resolution", "probeResolution", Compare::kScaled, nullptr, 10},
    {29, "Tolerance", "probeTolerance", Compare::kScaled, nullptr, 1000},
    {29, "Accuracy", "probeAccuracy", Compare::kScaled, nullptr, 100},
    {29, "OEM-specific Information", "oemSpecific", Compare::kNumber},
    {29, "Nominal Value", "probeNominalValue", Compare::kSignedScaled, nullptr, 1000},
    {30, "Manufacturer Name", "remoteAccessMfg", Compare::kText},
    {30, "Inbound Connection", "remoteAccessConnections", Compare::kLabelled, "Inbound Connection: "},
    {30, "Outbound Connection", "remoteAccessConnections", Compare::kLabelled, "Outbound Connection: "},
    {32, "Status", "BootStatus", Compare::kText},
    {34, "Description", "mgmtDeviceDescription", Compare::kText},
    {34, "Type", "mgmtDeviceType", Compare::kPartName},
    {34, "Address", "mgmtDeviceAddress", Compare::kNumber},
    {34, "Address Type", "mgmtDeviceAddressType", Compare::kText},
    {35, "Description", "mgmtDevComponentDescription", Compare::kText},
    {35, "Management Device Handle", "mgmtDeviceHandle", Compare::kNumber},
    {35, "Component Handle", "mgmtDevComponentHandle", Compare::kNumber},
    {35, "Threshold Handle", "mgmtDevThresholdHandle", Compare::kNumber},
    {38, "Interface Type", "InterfaceType", Compare::kText},
    {38, "Specification Version", "IPMISpecRev", Compare::kText},
    {38, "I2C Slave Address", "I2CSlaveAddr", Compare::kHalf},
    {38, "NV Storage Device Address", "NVStorageDevAddr", Compare::kNumber},
    {38, "NV Storage Device", "NVStorageDevAddr", Compare::kText},
    {38, "Base Address", "BaseAddress", Compare::kNumber},
    {38, "Base Address", "BaseAddressMapping", Compare::kInParentheses},
    {38, "Register Spacing", "RegisterSpacing", Compare::kText},
    {38, "Interrupt Polarity", "IntrPolarity", Compare::kText},
    {38, "Interrupt Trigger Mode", "IntrTrigMode", Compare::kText},
    {38, "Interrupt Number", "IntNumber", Compare::kNumber},
    {39, "Power Unit Group", "PowerUnitGroup", Compare::kNumber},
    {39, "Location", "Location", Compare::kText},
    {39, "Name", "DeviceName", Compare::kText},
    {39, "Manufacturer", "Manufacturer", Compare::kText},
    {39, "Serial Number", "SerialNumber", Compare::kText},
    {39, "Asset Tag", "AssetTagNumber", Compare::kText},
    {39, "Model Part Number", "ModelPartNumber", Compare::kText},
    {39, "Revision", "RevisionLevel", Compare::kText},
};

using dmidecodetest::DmiRecord;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool SameText(const std::string& dmi, const std::string& ours) {
    const std::string a = Lower(TrimRight(dmi));
    const std::string b = Lower(ours);
    if (a == b) return true;
    // A code without a row: dmidecode says so in its own words.
    if (a == "<out of spec>" && b.rfind("invalid (", 0) == 0) return true;
    for (const auto& pair : kSameMeaning) {
        if (a == Lower(pair[0]) && b == Lower(pair[1])) return true;
    }
    return false;
}

// A number as either side writes it: "0x..." or "...h" hexadecimal, else leading decimal digits.
bool ParseNumber(const std::string& text, bool hex_without_suffix, unsigned long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    if (text.rfind("0x", 0) == 0) {
        value = std::strtoull(text.c_str() + 2, &end, 16);
        return end != text.c_str() + 2;
    }
    const size_t digits = text.find_first_not_of("0123456789ABCDEFabcdef");
    const bool hex_suffix =
        digits != std::string::npos && digits > 0 && digits + 1 == text.size() && text[digits] == 'h';
    if (hex_without_suffix || hex_suffix) {
        value = std::strtoull(text.c_str(), &end, 16);
        return end != text.c_str() && (*end == '\0' || (*end == 'h' && end[1] == '\0'));
    }
    if (!isdigit(static_cast<unsigned char>(text[0]))) return false;
    value = std::strtoull(text.c_str(), &end, 10);
    return true;
}

std::string Part(const std::string& ours, Compare compare, const char* label) {
    switch (compare) {
        case Compare::kFirstPart:
            return ours.substr(0, ours.find(", "));
        case Compare::kSecondPart: {
            const size_t comma = ours.find(", ");
            return comma == std::string::npos ? std::string() : ours.substr(comma + 2);
        }
        case Compare::kLastPart: {
            const size_t comma = ours.rfind(", ");
            return comma == std::string::npos ? ours : ours.substr(comma + 2);
        }
        case Compare::kLabelled: {
            const size_t at = ours.find(label);
            if (at == std::string::npos) return "<no " + std::string(label) + ">";
            const size_t from = at + std::strlen(label);
            const size_t comma = ours.find(", ", from);
            return ours.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        }
        default:
            return ours;
    }
}

double Gigabytes(const std::string& text) {
    double value = 0;
    char unit[8] = {0};
    if (std::sscanf(text.c_str(), "%lf %7s", &value, unit) != 2) return -1;
    const std::string u = unit;
    if (u == "kB") return value / (1024.0 * 1024.0);
    if (u == "MB") return value / 1024.0;
    if (u == "GB" || u == "Gbytes") return value;
    if (u == "TB") return value * 1024.0;
    return -1;
}

// Answers an explanation of the mismatch, or the empty text when both sides agree.
std::string Mismatch(const FieldCheck& check, const std::string& dmi, const XmlObject& element,
                     size_t index) {
    const std::vector<const XmlObject*> ours_all = standardtest::Properties(element, check.property);
    const std::string ours = index < ours_all.size() ? Attribute(*ours_all[index], "value") : "<absent>";
    unsigned long long a = 0;
    unsigned long long b = 0;
    bool agree = false;
    switch (check.compare) {
        case Compare::kText:
        case Compare::kFirstPart:
        case Compare::kSecondPart:
        case Compare::kLastPart:
        case Compare::kLabelled:
            agree = SameText(dmi, Part(ours, check.compare, check.label));
            break;
        case Compare::kNumber:
        case Compare::kHexAddress:
            agree = ParseNumber(dmi, false, a) && ParseNumber(ours, check.compare == Compare::kHexAddress, b)
                        ? a == b
                        : SameText(dmi, ours);
            break;
        case Compare::kHexDigits:
            agree = ParseNumber(dmi, true, a) && ParseNumber(ours, false, b) && a == b;
            break;
        case Compare::kHalf:
            agree = ParseNumber(dmi, false, a) && ParseNumber(ours, false, b) && a == (b >> 1);
            break;
        case Compare::kKilobyteStart:
        case Compare::kKilobyteEnd: {
            const bool start = check.compare == Compare::kKilobyteStart;
            const std::string extended =
                smbiostest::Value(element, start ? "extendedStartAddress" : "extendedEndAddress");
            if (extended != "<absent>") {
                agree = ParseNumber(dmi, false, a) && ParseNumber(extended, true, b) && a == b;
            } else if (ParseNumber(ours, false, b) && b == 0xFFFFFFFFull) {
                return "";  // the extended address only dmidecode decodes (type 20)
            } else {
                agree = ParseNumber(dmi, false, a) && a == b * 1024 + (start ? 0 : 1023);
            }
            break;
        }
        case Compare::kGigabytes: {
            const double x = Gigabytes(dmi);
            const double y = Gigabytes(ours);
            agree = x >= 0 && y >= 0 && std::fabs(x - y) <= 1e-3 * std::max(1.0, x);
            break;
        }
        case Compare::kScaled:
        case Compare::kSignedScaled: {
            double x = 0;
            if (!ParseNumber(ours, false, b) || std::sscanf(dmi.c_str(), "%lf", &x) != 1) {
                agree = SameText(dmi, ours);
                break;
            }
            const long long raw =
                check.compare == Compare::kSignedScaled ? static_cast<int16_t>(b) : static_cast<long long>(b);
            agree = std::llround(x * check.scale) == raw;
            break;
        }
        case Compare::kInParentheses: {
            const size_t open = dmi.rfind('(');
            const size_t close = dmi.rfind(')');
            agree = open != std::string::npos && close > open &&
                    SameText(dmi.substr(open + 1, close - open - 1), ours);
            break;
        }
        case Compare::kPartName:
            agree = SameText(dmi, ours) ||
                    (Lower(ours).size() >= dmi.size() &&
                     Lower(ours).compare(ours.size() - dmi.size(), dmi.size(), Lower(dmi)) == 0);
            break;
        case Compare::kCount:
            agree = ParseNumber(dmi, false, a) && a == ours_all.size();
            break;
    }
    return agree ? "" : "dmidecode \"" + dmi + "\", ours \"" + ours + "\"";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes a dump in dmidecode's layout: the entry point at 0, the table at 20h.
XmlObject DecodeDump(const std::vector<uint8_t>& dump) {
    XmlObject root;
    root.SetName("structure");
    if (dump.size() < 0x20) return root;
    size_t length = 0;
    if (std::memcmp(dump.data(), "_SM3_", 5) == 0) {
        SetSmbiosVersion(dump[7], dump[8]);
        length = dump[0x0C] | (dump[0x0D] << 8) | (static_cast<size_t>(dump[0x0E]) << 16) |
                 (static_cast<size_t>(dump[0x0F]) << 24);
    } else {
        SetSmbiosVersion(dump[6], dump[7]);
        length = dump[0x16] | (dump[0x17] << 8);
    }
    length = std::min(length, dump.size() - 0x20);
    WalkSmbiosTableBytes(dump.data() + 0x20, length, root);
    return root;
}

void CompareWithDmidecode(const std::string& path) {
    SCOPED_TRACE(path);
    if (!dmidecodetest::HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
    std::map<unsigned, DmiRecord> records;
    for (DmiRecord& record : dmidecodetest::RunDmidecode("--from-dump '" + path + "'"))
        records[record.handle] = std::move(record);
    ASSERT_FALSE(records.empty());
    const XmlObject root = DecodeDump(ReadFile(path));
    size_t compared = 0;
    for (const XmlObject* element : smbiostest::Children(root, "structure")) {
        const int type = std::atoi(Attribute(*element, "type").c_str());
        if (type < 10 || type > 39) continue;
        unsigned handle = 0;
        std::sscanf(Attribute(*element, "handle").c_str(), "%X", &handle);
        const auto found = records.find(handle);
        ASSERT_NE(found, records.end()) << "handle " << Attribute(*element, "handle");
        const DmiRecord& record = found->second;
        ASSERT_EQ(record.type, type);
        const int row_type = type == 33 ? 18 : type;  // one layout of checks for both memory-error forms
        for (const FieldCheck& check : kChecks) {
            if (check.type != row_type) continue;
            const std::vector<std::string> values = record.Values(check.key);
            if (values.empty()) continue;  // a field dmidecode does not show here
            const size_t ours = standardtest::Properties(*element, check.property).size();
            if (check.compare == Compare::kCount) {
                EXPECT_EQ(Mismatch(check, values[0], *element, 0), "") << type << " " << check.key;
                ++compared;
                continue;
            }
            ASSERT_EQ(ours, values.size()) << "type " << type << ", handle " << handle << ": " << check.key;
            for (size_t i = 0; i < values.size(); ++i, ++compared) {
                EXPECT_EQ(Mismatch(check, values[i], *element, i), "")
                    << "type " << type << ", handle " << Attribute(*element, "handle") << ": " << check.key
                    << " #" << i;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}

TEST(SmbiosStandardTypesAgainstDmidecode, RealTablesAndTheSampleServer) {
    const char* dumps[] = {
        "tests/fixtures/smbios/aic-ha401-lb2.bin",
        "tests/fixtures/smbios/asus-rs520-e9-rs8.bin",
        "tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin",
        "tests/fixtures/smbios/supermicro-x10sll-f.bin",
        "samples/machines/rack-server/smbios.bin",
    };
    for (const char* dump : dumps) CompareWithDmidecode(tervox::test::SourcePath(dump));
}

// The types that neither the real tables nor the sample server hold.
TEST(SmbiosStandardTypesAgainstDmidecode, TypesOfNoRecordedTable) {
    smbiosbuild::Table t;
    t.Add(18, 0x1800).Byte(3).Byte(3).Byte(3).Dword(0).Dword(0x80000000u).Dword(0x1234).Dword(0x80000000u);
    t.Add(33, 0x3300)
        .Byte(6)
        .Byte(4)
        .Byte(4)
        .Dword(0x1234)
        .Qword(0x123456789ull)
        .Qword(0x8000000000000000ull)
        .Dword(64);
    t.Add(21, 0x2100).Byte(7).Byte(0xA2).Byte(3);
    t.Add(22, 0x2200)
        .String("Rear")
        .String("Varn")
        .String("")
        .String("")
        .String("Pack")
        .Byte(6)
        .Word(0x2710)
        .Word(12000)
        .String("1.1")
        .Byte(5)
        .Word(0x1234)
        .Word(0x5821)
        .String("LION")
        .Byte(10)
        .Dword(0xCAFE);
    t.Add(22, 0x2201)
        .String("Front")
        .String("Varn")
        .String("2023-12-01")
        .String("B2")
        .String("Cell")
        .Byte(3)
        .Word(4400)
        .Word(7200)
        .String("")
        .Byte(2);
    t.Add(30, 0x3000).String("Varn RA").Byte(1);
    t.Add(127, 0x7F00);
    const std::vector<uint8_t> bytes = t.DumpBin(2, 8);
    const std::string path = tervox::test::TestDirectory() + "/types.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CompareWithDmidecode(path);
}

}  // namespace
