// Types 5 and 6: memory controller and memory module, decoded only in tables older than 2.1.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiostest::Children;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

// Field values of a type 5 structure, with defaults that set several bits so that list texts can
// be checked. The speeds 001Ch are bits 2, 3 and 4, read as 70ns, 60ns and 50ns. The size 0Bh is
// an exponent: 2 to the 11th MB is 2GB.
struct Controller {
    uint8_t detecting = 0x04, correcting = 0x28, interleave = 0x03, current = 0x04, max_size = 0x0B;
    uint16_t speeds = 0x001C, types = 0x0500;
    uint8_t volts = 0x03, slots = 4, enabled = 0x28;
};

// The enabled capabilities follow the slots' handles; `cut` drops them.
Structure ControllerStructure(const Controller& c, bool cut = false) {
    // After the 4-byte header the fixed fields end at 0Eh, so the handles start at 0Fh and the
    // enabled capabilities sit at 0Fh + 2 * slots. Four slots put them at 17h, no slots at 0Fh.
    Structure s(5, 0x0500);
    s.Byte(c.detecting)
        .Byte(c.correcting)
        .Byte(c.interleave)
        .Byte(c.current)
        .Byte(c.max_size)
        .Word(c.speeds)
        .Word(c.types)
        .Byte(c.volts)
        .Byte(c.slots);
    for (uint8_t i = 0; i < c.slots; ++i) s.Word(static_cast<uint16_t>(0x0600 + i));
    // A cut structure still counts its slots and holds their handles; just the last byte is
    // missing, so a decoder has to check the length after skipping the handles.
    if (!cut) s.Byte(c.enabled);
    return s;
}

// Sizes pack two things: bit 7 is the double-bank flag and the low seven bits are an exponent in
// MB. Installed 8Ah is double-bank with 2 to the 10th MB, 1GB; enabled 05h is single-bank with
// 32MB.
struct Module {
    uint8_t bank = 0x12, speed = 60;
    uint16_t type = 0x0500;
    uint8_t installed = 0x8A, enabled = 0x05, status = 0x06;
};

Structure ModuleStructure(const Module& m, const std::string& socket = "DIMM 1") {
    Structure s(6, 0x0600);
    s.String(socket).Byte(m.bank).Byte(m.speed).Word(m.type).Byte(m.installed).Byte(m.enabled).Byte(m.status);
    return s;
}

// Both types go through the same version gate. A fresh root for each decode keeps the element
// counts at 0 or 1.
TEST(SmbiosMemoryModule, OnlyTablesBefore21AreDecoded) {
    struct Case {
        uint8_t major, minor;
        bool decoded;
    };
    // 1.9 and 3.0 show that the major number is compared first: a minor of 9 is still old under 1,
    // and a minor of 0 is already too new under 3.
    const Case cases[] = {{2, 0, true}, {1, 9, true}, {2, 1, false}, {2, 8, false}, {3, 0, false}};
    for (const Case& c : cases) {
        for (const Structure& s : {ControllerStructure(Controller()), ModuleStructure(Module())}) {
            XmlObject root;
            DecodeOne(s, c.major, c.minor, &root);
            EXPECT_EQ(Children(root, "structure").size(), c.decoded ? 1u : 0u)
                << int(c.major) << "." << int(c.minor);
            // A structure skipped for its version is no failure, so no error element may appear in
            // either case.
            EXPECT_EQ(Children(root, "error").size(), 0u);
        }
    }
}

// Correcting and enabled capabilities both hold 28h, bits 3 and 5, yet read differently: the first
// gives the text of its lowest set bit, the second lists both bits.
TEST(SmbiosMemoryModule, ControllerFields) {
    const XmlObject e = DecodeOne(ControllerStructure(Controller()), 2, 0);
    EXPECT_EQ(smbiostest::Attribute(e, "name"), "memCtrlrInfo0500");
    const std::pair<const char*, const char*> values[] = {
        {"errDetectingMethod", "8-bit Parity"},
        {"errCorrectingCapability", "Single Bit Error Correcting"},
        {"interleaveSupport", "One Way Interleave"},
        {"interleaveCurrent", "Two Way Interleave"},
        {"maxMemoryModuleSize", "2GB"},
        {"supportedSpeeds", "70ns, 60ns, 50ns"},
        {"supportedMemTypes", "DIMM, SDRAM"},
        {"memModuleVolts", "5V, 3.3V"},
        {"numAssociatedMemorySlots", "0004h"},
        {"enabledErrCorrectingCapabilities", "Single Bit Error Correcting, Error Scrubbing"},
    };
    for (const auto& [name, value] : values) EXPECT_EQ(Value(e, name), value) << name;
    // Raw values are the stored numbers in decimal: 001Ch is 28, 0500h is 1280 and 28h is 40, with
    // bits kept that the text leaves out.
    EXPECT_EQ(Raw(e, "supportedSpeeds"), "28");
    EXPECT_EQ(Raw(e, "supportedMemTypes"), "1280");
    EXPECT_EQ(Raw(e, "errCorrectingCapability"), "40");
}

// Rows change one thing in the default controller. Speeds FFE4h have bit 2 as the one set bit
// among bits 0 to 4, so the text is 70ns alone. Zero masks give no property, while a correcting
// value of 40h still gives one, with the text Undetermined.
TEST(SmbiosMemoryModule, ControllerEdges) {
    struct Case {
        const char* name;
        Controller controller;
        bool cut;
        const char* property;
        const char* value;
    };
    auto with = [](auto change) {
        Controller c;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"no speeds", with([](Controller& c) { c.speeds = 0; }), false, "supportedSpeeds", "<absent>"},
        {"speed bits above bit 4 add nothing", with([](Controller& c) { c.speeds = 0xFFE4; }), false,
         "supportedSpeeds", "70ns"},
        {"enabled capabilities after no handles", with([](Controller& c) { c.slots = 0; }), false,
         "enabledErrCorrectingCapabilities", "Single Bit Error Correcting, Error Scrubbing"},
        {"a structure cut before the enabled capabilities", Controller(), true,
         "enabledErrCorrectingCapabilities", "<absent>"},
        {"a lowest bit past the table", with([](Controller& c) { c.correcting = 0x40; }), false,
         "errCorrectingCapability", "Undetermined"},
        {"no capability", with([](Controller& c) { c.correcting = 0; }), false, "errCorrectingCapability",
         "<absent>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Value(DecodeOne(ControllerStructure(c.controller, c.cut), 2, 0), c.property), c.value)
            << c.name;
    }
}

TEST(SmbiosMemoryModule, ModuleFields) {
    const XmlObject e = DecodeOne(ModuleStructure(Module()), 2, 0);
    // The comparison covers the order of the properties as well as their names.
    EXPECT_EQ(PropertyNames(e), (std::vector<std::string>{
                                    "socketDesignation", "bankConnections", "currentMemSpeed",
                                    "currentMemType", "installedMemSize", "enabledMemSize", "errStatus"}));
    const std::pair<const char*, const char*> values[] = {
        {"socketDesignation", "DIMM 1"},
        {"bankConnections", "0012h"},
        {"currentMemSpeed", "60 ns"},
        {"currentMemType", "DIMM, SDRAM"},
        {"installedMemSize", "double-bank connection, Size Value 1GB"},
        {"enabledMemSize", "single-bank connection, Size Value 32MB"},
        {"errStatus", "Correctable Errors Received"},
    };
    for (const auto& [name, value] : values) EXPECT_EQ(Value(e, name), value) << name;
    EXPECT_EQ(Raw(e, "currentMemSpeed"), "60");

    // Speed 0 means unknown, but its raw value stays 0. Status 08h has no text of its own, unlike
    // the default 06h.
    Module unknown;
    unknown.speed = 0;
    unknown.status = 0x08;
    const XmlObject u = DecodeOne(ModuleStructure(unknown, ""), 2, 0);
    EXPECT_EQ(Value(u, "currentMemSpeed"), "Unknown");
    EXPECT_EQ(Raw(u, "currentMemSpeed"), "0");
    EXPECT_EQ(Value(u, "socketDesignation"), "Not available");
    EXPECT_EQ(Value(u, "errStatus"), "Undetermined");
}

// The first table checks the bare exponent, the second the whole byte with its bank flag and
// special codes.
TEST(SmbiosMemoryModule, SizeTexts) {
    struct Case {
        uint8_t value;
        const char* text;
    };
    // The unit changes from MB to GB at 10. From there the number is 2 to the (value - 10), so 73
    // gives 2 to the 63rd, which needs an unsigned 64-bit integer; 74 would need a 65th bit and
    // reads Undetermined.
    const Case module_sizes[] = {
        {0, "Unknown"},
        {1, "2MB"},
        {9, "512MB"},
        {10, "1GB"},
        {12, "4GB"},
        {31, "2097152GB"},
        {73, "9223372036854775808GB"},
        {74, "Undetermined"},
    };
    for (const Case& c : module_sizes) EXPECT_EQ(FormatModuleSize(c.value), c.text) << int(c.value);
    // The codes 7Dh, 7Eh and 7Fh are looked up without bit 7: FFh reads like 7Fh, and FDh is 7Dh
    // with the flag set. Their texts carry no bank wording.
    const Case installed_sizes[] = {
        {0x05, "single-bank connection, Size Value 32MB"},
        {0x8A, "double-bank connection, Size Value 1GB"},
        {0x00, "single-bank connection, Size Value Unknown"},
        {0x7F, "Not installed"},
        {0xFF, "Not installed"},
        {0xFD, "Not determinable"},
        {0x7E, "Installed but not enabled"},
    };
    for (const Case& c : installed_sizes)
        EXPECT_EQ(FormatInstalledModuleSize(c.value), c.text) << int(c.value);
}

}  // namespace
