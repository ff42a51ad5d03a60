// The PCI summary's vocabulary as the scan writes it: every property of a `pciDevice`, its name,
// caption, value and display kind, read against the register layout of the configuration header.
// The register values are chosen so that no two bits of a register agree in all of them (5555h,
// 3333h, 0F0Fh, 00FFh and their complements), so that a property read from the wrong bit, or given
// another's caption, shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "inventory/pciconfigspacescan.h"
#include "pcitesting.h"
#include "support/freshprocess.h"

namespace {

using pcitest::ConfigHeader;
using pcitest::PciMachine;
using smbiostest::Attribute;
using smbiostest::AttributeNames;
using smbiostest::Children;

// How a property's value is written from its field.
enum class Form {
    kHexByte,   // "%02Xh" of 8 bits
    kHexWord,   // "%02Xh" of 16 bits: the width is a minimum
    kYesNo,     // one bit
    kZeroOne,   // one bit as "%d"
    kDevsel,    // two bits: Fast, Medium, Slow, Unknown
    kBytes,     // 8 bits in decimal and " Bytes"
    kDword,     // "%08X" of 32 bits
    kBist,      // "Yes" when the whole byte is not 0
    kBistCode,  // "%d" of the byte's low four bits; absent when the byte is 0
};

// One property of a header group: the configuration dword it reads and the lowest bit of its field.
struct Row {
    const char* name;
    const char* caption;
    uint8_t dword;
    uint8_t bit;
    Form form;
};

constexpr Row kClassCode[] = {
    {"classCode", "Class Code", 2, 24, Form::kHexByte},
    {"subClassCode", "Sub-Class Code", 2, 16, Form::kHexByte},
    {"progInterface", "Programming Interface Byte", 2, 8, Form::kHexByte},
    {"revisionID", "Revision ID", 2, 0, Form::kHexByte},
};

// Bus numbers, secondary status and bridge control (dword 15 bits 16-31); bridge control bit 4 is
// not shown.
constexpr Row kBridge[] = {
    {"latencyTimer2", "Secondary Latency Timer", 6, 24, Form::kHexByte},
    {"primaryBusNum", "Primary Bus Number", 6, 0, Form::kHexByte},
    {"secondBusNum", "Secondary Bus Number", 6, 8, Form::kHexByte},
    {"subordBusNum", "Subordinate Bus Number", 6, 16, Form::kHexByte},
    {"secondStatus", "Secondary Status", 7, 16, Form::kHexWord},
    {"perrResponse", "Parity Error Response", 15, 16, Form::kYesNo},
    {"serrEnable", "PCI Signal Error (SERR#) Enable", 15, 17, Form::kYesNo},
    {"isaEnable", "ISA Enable", 15, 18, Form::kYesNo},
    {"vgaEnable", "VGA Enable", 15, 19, Form::kYesNo},
    {"masterAbort", "Master Abort Mode", 15, 21, Form::kZeroOne},
    {"secondBusReset", "Secondary Bus Reset", 15, 22, Form::kYesNo},
    {"fastB2BEnable", "Fast Back-to-Back Enable", 15, 23, Form::kYesNo},
    {"primaryDCT", "Primary Discard Timeout", 15, 24, Form::kZeroOne},
    {"secondDCT", "Secondary Discard Timeout", 15, 25, Form::kZeroOne},
    {"dcTimerStatus", "Discard Timer Status", 15, 26, Form::kZeroOne},
    {"dcTimerSERR", "Discard PCI Signal Error (SERR#) Enable", 15, 27, Form::kZeroOne},
};

constexpr Row kBars[] = {
    {"BAR0", "Base Address Register 0", 4, 0, Form::kDword},
    {"BAR1", "Base Address Register 1", 5, 0, Form::kDword},
    {"BAR2", "Base Address Register 2", 6, 0, Form::kDword},
    {"BAR3", "Base Address Register 3", 7, 0, Form::kDword},
    {"BAR4", "Base Address Register 4", 8, 0, Form::kDword},
    {"BAR5", "Base Address Register 5", 9, 0, Form::kDword},
};
constexpr size_t kBridgeBars = 2;

// The command register, dword 1 bits 0-15.
constexpr Row kCommand[] = {
    {"iospace", "I/O Space Enable", 1, 0, Form::kYesNo},
    {"memspace", "Memory Space Enable", 1, 1, Form::kYesNo},
    {"busMaster", "Bus Master Enable", 1, 2, Form::kYesNo},
    {"specialCycle", "Special Cycle Monitoring Enable", 1, 3, Form::kYesNo},
    {"memWrtInv", "Memory Write and Invalidate Enable", 1, 4, Form::kYesNo},
    {"vgaSnoop", "VGA Palette Snoop Enable", 1, 5, Form::kYesNo},
    {"perrResponse", "Parity Error Response Enable", 1, 6, Form::kYesNo},
    {"stepCtrl", "Stepping Control Enable", 1, 7, Form::kYesNo},
    {"serrNum", "PCI Signal Error (SERR#) Enabled", 1, 8, Form::kYesNo},
    {"fastB2B", "Fast Back-to-Back Capable", 1, 9, Form::kYesNo},
};

// The status register, dword 1 bits 16-31.
constexpr Row kStatus[] = {
    {"capslist", "Capabilities List", 1, 20, Form::kYesNo},
    {"cap66MHZ", "66MHz-Capable", 1, 21, Form::kYesNo},
    {"capfastB2B", "Fast Back-to-Back Capable", 1, 23, Form::kYesNo},
    {"dataParity", "Master Data Parity Error", 1, 24, Form::kYesNo},
    {"devselTiming", "Device Select (DEVSEL#) Timing", 1, 25, Form::kDevsel},
    {"sigTargetAbort", "Signaled Target Abort", 1, 27, Form::kYesNo},
    {"recTargetAbort", "Received Target Abort", 1, 28, Form::kYesNo},
    {"recMasterAbort", "Received Master Abort", 1, 29, Form::kYesNo},
    {"sigSERR", "Signaled System Error (SERR#)", 1, 30, Form::kYesNo},
    {"detectPERR", "Detected Parity Error", 1, 31, Form::kYesNo},
};

constexpr Row kMisc[] = {
    {"cacheLine", "Cache Line Size", 3, 0, Form::kBytes},
    {"latencyTimer", "Latency Timer", 3, 8, Form::kHexByte},
    {"bist", "Built-In Self Test", 3, 24, Form::kBist},
    {"bistCode", "BIST Completion Code", 3, 24, Form::kBistCode},
    {"interruptPin", "Interrupt Pin", 15, 8, Form::kHexByte},
    {"interruptLine", "Interrupt Line", 15, 0, Form::kHexByte},
};

// Each bit of a 16-bit register takes a pattern of its own over the first four values, and each is
// seen both set and clear over all eight.
constexpr uint16_t kBitPatterns[] = {0x5555, 0x3333, 0x0F0F, 0x00FF, 0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};
constexpr size_t kPatterns = std::size(kBitPatterns);

// BIST bytes: each of the code's four bits alone, with and without the capable bit, and 0.
constexpr uint8_t kBistBytes[] = {0x88, 0x00, 0x81, 0x0F, 0x84, 0x02, 0x40, 0xFF,
                                  0x08, 0x8A, 0x00, 0x04, 0xC1, 0x80, 0x07, 0x0C};

std::string Hex(const char* format, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The text of a property: every attribute in order, as name=value.
std::string Describe(const XmlObject& property) {
    std::string text;
    for (const std::string& name : AttributeNames(property))
        text += (text.empty() ? "" : " ") + name + "=" + Attribute(property, name);
    return text;
}

std::string Expected(const char* name, const std::string& caption, const std::string& value, bool tech) {
    return "name=" + std::string(name) + " caption=" + caption + " value=" + value +
           (tech ? " techDetail=1" : "");
}

std::string ValueText(Form form, uint32_t field) {
    static const char* const kDevselTimings[] = {"Fast", "Medium", "Slow", "Unknown"};
    switch (form) {
        case Form::kHexByte:
            return Hex("%02Xh", field & 0xFF);
        case Form::kHexWord:
            return Hex("%02Xh", field & 0xFFFF);
        case Form::kYesNo:
            return (field & 1) ? "Yes" : "No";
        case Form::kZeroOne:
            return std::to_string(field & 1);
        case Form::kDevsel:
            return kDevselTimings[field & 3];
        case Form::kBytes:
            return std::to_string(field & 0xFF) + " Bytes";
        case Form::kDword:
            return Hex("%08X", field);
        case Form::kBist:
            return (field & 0xFF) != 0 ? "Yes" : "No";
        case Form::kBistCode:
            return std::to_string(field & 0x0F);
    }
    return "";
}

class Header {
  public:
    explicit Header(const ConfigHeader& header) : bytes_(header.Bytes()) {}
    uint32_t Dword(uint8_t index) const {
        const size_t at = 4u * index;
        return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 |
               static_cast<uint32_t>(bytes_[at + 3]) << 24;
    }
    // The row's property as the vocabulary writes it, or nothing (an empty text).
    std::string Property(const Row& row) const {
        const uint32_t field = Dword(row.dword) >> row.bit;
        if (row.form == Form::kBistCode && (field & 0xFF) == 0) return "";
        return Expected(row.name, row.caption, ValueText(row.form, field), true);
    }
    template <size_t N>
    void AddRows(const Row (&rows)[N], std::vector<std::string>& out, size_t count = N) const {
        for (size_t i = 0; i < count; ++i) {
            const std::string property = Property(rows[i]);
            if (!property.empty()) out.push_back(property);
        }
    }

  private:
    std::vector<uint8_t> bytes_;
};

// Function 0 of device d on bus 0: a bridge for d below 8, an endpoint from 8 on.
ConfigHeader FunctionHeader(uint8_t d) {
    const bool bridge = d < kPatterns;
    const size_t i = d % kPatterns;
    ConfigHeader h(0x8086, static_cast<uint16_t>(0xA100 + d), bridge ? 0x01 : 0x00);
    h.U16(0x04, kBitPatterns[i]).U16(0x06, kBitPatterns[(i + 3) % kPatterns]);
    h.U8(0x08, d).U8(0x09, 0x40 | d).U8(0x0A, 0x80 | d).U8(0x0B, 0xC0 | d);
    h.U8(0x0C, static_cast<uint8_t>(4 * d)).U8(0x0D, 0x20 + d).U8(0x0F, kBistBytes[d]);
    h.U8(0x3C, d == 15 ? 0xFF : 0x0A + d).U8(0x3D, d % 5);
    if (bridge) {
        h.U32(0x10, 0xF7000000u | d << 12 | 0x04).U32(0x14, 0x00000380u + d);
        h.Buses(0, static_cast<uint8_t>(0x20 + 2 * d), static_cast<uint8_t>(0x21 + 2 * d)).U8(0x1B, 0x40 + d);
        h.U16(0x1E, kBitPatterns[(i + 1) % kPatterns]);
        h.U16(0x3E, kBitPatterns[(i + 6) % kPatterns]);
    } else {
        for (uint8_t n = 0; n < 6; ++n)
            h.U32(0x10 + 4 * n, n == 4 ? 0x0000E001u | d << 4 : 0x90000000u | n << 24 | d << 12 | 0x0C);
        h.U16(0x2C, 0x1F3A).U16(0x2E, static_cast<uint16_t>(0x0B20 + d));
        h.U16(0x3E, 0xFFFF);  // minimum grant and maximum latency, not bridge control
    }
    return h;
}

TEST(PciSummaryVocabulary, EveryPropertyOfAFunctionCarriesItsCaptionValueAndKind) {
    // The kernel access driver's handle is opened once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    constexpr uint8_t kFunctions = 16;
    PciMachine machine;
    for (uint8_t d = 0; d < kFunctions; ++d) machine.Add(0, d, 0, FunctionHeader(d));
    machine.Mount();
    testing::internal::CaptureStderr();
    XmlObject summary(BuildPciSummaryFromConfigSpace([] { return XmlObject(); }));
    testing::internal::GetCapturedStderr();
    const std::vector<const XmlObject*> devices = Children(summary, "structure");
    ASSERT_EQ(devices.size(), kFunctions);

    for (uint8_t d = 0; d < kFunctions; ++d) {
        SCOPED_TRACE("device " + std::to_string(d));
        const ConfigHeader config = FunctionHeader(d);
        const Header header(config);
        const bool bridge = d < kPatterns;
        std::vector<std::string> expected = {
            Expected("osDeviceID", "Windows Device ID", "not found", true),
            Expected("bus", "Bus", "0", true),
            Expected("device", "Device", std::to_string(d), true),
            Expected("function", "Function", "0", true),
            Expected("vendorID", "Vendor ID", "8086", false),
            Expected("deviceID", "Device ID", Hex("%04X", 0xA100u + d), false),
            // A bridge's dword 11 is another register of its own layout, left 0 here.
            Expected("subVendorID", "Sub Vendor ID", bridge ? "0000" : "1F3A", false),
            Expected("subsystemID", "Subsystem ID", bridge ? "0000" : Hex("%04X", 0x0B20u + d), false),
        };
        header.AddRows(kClassCode, expected);
        if (bridge) header.AddRows(kBridge, expected);
        header.AddRows(kBars, expected, bridge ? kBridgeBars : std::size(kBars));
        header.AddRows(kCommand, expected);
        header.AddRows(kStatus, expected);
        header.AddRows(kMisc, expected);
        expected.push_back(Expected("slotNumber", "Slot Number", "0", false));

        std::vector<std::string> written;
        for (const XmlObject* property : Children(*devices[d], "property"))
            written.push_back(Describe(*property));
        EXPECT_EQ(written.size(), expected.size());
        for (size_t n = 0; n < written.size() && n < expected.size(); ++n) EXPECT_EQ(written[n], expected[n]);
    }
}

}  // namespace
