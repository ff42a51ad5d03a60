// The PCI summary's vocabulary: property elements, value formats, and the header groups of a
// `pciDevice` written from configuration headers of every type.
#include "inventory/pcisummarydocument.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/xmlobject.h"
#include "pcitesting.h"
#include "platform/portio.h"
#include "support/freshprocess.h"

namespace {

// The kernel access driver's handle is opened once per process, on the machine mounted then: a test
// that reads a machine through it runs in a process of its own.

using pcitest::ConfigHeader;
using pcitest::PciMachine;
using smbiostest::Attribute;
using smbiostest::AttributeNames;
using smbiostest::Children;
using smbiostest::PropertyNames;
using smbiostest::Value;
using Names = std::vector<std::string>;

// The property of that name, the n-th of them (counting from 0), or null.
const XmlObject* Property(const XmlObject& element, const std::string& name, int nth = 0) {
    // The && makes nth count down on matching names only. With nth 1 the first match compares 1
    // with 0, leaves nth at 0 and goes on, and the second match is returned. A bridge needs this
    // because it carries perrResponse twice.
    for (const XmlObject* p : Children(element, "property")) {
        if (Attribute(*p, "name") == name && nth-- == 0) return p;
    }
    return nullptr;
}

// Every header group in the scan's order.
XmlObject WriteHeaderGroups(uint8_t bus, uint8_t device, uint8_t function) {
    // The caller must have mounted a machine before this, since the groups are read from its
    // configuration space through the driver.
    XmlObject element;
    element.SetName("structure");
    AddHeaderGroupProperties(element, bus, device, function);
    return element;
}

// These lists are compared as a whole, so they fix the order of the properties as well as their
// names.
const Names kClassGroup = {"classCode", "subClassCode", "progInterface", "revisionID"};
// The first five names come from registers of their own, the other eleven from the bridge control
// word in rising bit order, from bit 0 for perrResponse to bit 11 for dcTimerSERR. Bit 4 has no
// property.
const Names kBridgeGroup = {"latencyTimer2", "primaryBusNum", "secondBusNum",   "subordBusNum",
                            "secondStatus",  "perrResponse",  "serrEnable",     "isaEnable",
                            "vgaEnable",     "masterAbort",   "secondBusReset", "fastB2BEnable",
                            "primaryDCT",    "secondDCT",     "dcTimerStatus",  "dcTimerSERR"};
// Command bits 0 to 9 in rising order, one property for each bit.
const Names kCommandGroup = {"iospace",  "memspace",     "busMaster", "specialCycle", "memWrtInv",
                             "vgaSnoop", "perrResponse", "stepCtrl",  "serrNum",      "fastB2B"};
// Status bits in rising order from bit 4, capslist, to bit 15, detectPERR. Bit 6 has no property,
// and devselTiming takes the two bits 9 and 10.
const Names kStatusGroup = {"capslist",     "cap66MHZ",       "capfastB2B",     "dataParity",
                            "devselTiming", "sigTargetAbort", "recTargetAbort", "recMasterAbort",
                            "sigSERR",      "detectPERR"};
// A further bistCode property appears when the BIST register has its top bit set, so this list
// fits only headers that leave that bit clear.
const Names kMiscGroup = {"cacheLine", "latencyTimer", "bist", "interruptPin", "interruptLine"};

// Repeated names are kept, which the bridge rows rely on: perrResponse occurs in both the bridge
// group and the command group.
Names Join(const std::vector<Names>& parts) {
    Names all;
    for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The last argument of the writers is the kind, and it selects a flag attribute placed after the
// value: 1 gives logical, 3 techDetail, 4 hexData, while 0 and 2 give none. The attribute order is
// part of the expected result, since the names are compared as a list.
TEST(PciSummaryVocabulary, PropertiesCarryTheirAttributesInOrder) {
    struct Case {
        const char* name;
        std::function<void(XmlObject&)> write;
        Names attributes;
        std::string kind_attribute;  // "" for none
    };
    const Case cases[] = {
        {"techDetail",
         [](XmlObject& e) { AddFormattedProperty(e, "bus", "Bus", "%d", uint8_t{10}, 3); },
         {"name", "caption", "value", "techDetail"},
         "techDetail"},
        {"logical",
         [](XmlObject& e) { AddFormattedProperty(e, "x", "X", "%s", "Yes", 1); },
         {"name", "caption", "value", "logical"},
         "logical"},
        {"hexData",
         [](XmlObject& e) { AddFormattedProperty(e, "x", "X", "%04X", uint16_t{1}, 4); },
         {"name", "caption", "value", "hexData"},
         "hexData"},
        {"kind 2, an ordinary property",
         [](XmlObject& e) { AddVendorNameProperty(e, "Intel Corporation"); },
         {"name", "caption", "value"},
         ""},
        {"kind 0",
         [](XmlObject& e) { AddFormattedProperty(e, "x", "X", "%d", int32_t{1}, 0); },
         {"name", "caption", "value"},
         ""},
        {"a class goes between name and caption",
         [](XmlObject& e) { AddPciProperty(e, "x", "CIM_Card", "X", "v", 3); },
         {"name", "class", "caption", "value", "techDetail"},
         "techDetail"},
    };
    for (const Case& c : cases) {
        XmlObject parent;
        c.write(parent);
        ASSERT_EQ(parent.ChildCount(), 1u) << c.name;
        const XmlObject& property = *parent.ChildrenBegin();
        EXPECT_EQ(property.GetName(), "property") << c.name;
        EXPECT_EQ(AttributeNames(property), c.attributes) << c.name;
        if (!c.kind_attribute.empty()) {
            EXPECT_EQ(Attribute(property, c.kind_attribute), "1") << c.name;
        }
        // The value lives in an attribute, so a property has no child elements.
        EXPECT_EQ(property.ChildCount(), 0u) << c.name;
    }
    XmlObject parent;
    AddVendorNameProperty(parent, "Intel Corporation");
    EXPECT_EQ(Attribute(*parent.ChildrenBegin(), "caption"), "Vendor Name");
    EXPECT_EQ(Attribute(*parent.ChildrenBegin(), "value"), "Intel Corporation");
}

// The type of the argument decides how a number is read, not the conversion letter: "%d" of the
// unsigned dword 4000000000 prints 4000000000, where a signed reading would print a negative
// number. A width pads but does not cut, so "%02Xh" turns 2280h into four digits.
TEST(PciSummaryVocabulary, ValuesFollowTheirFormats) {
    struct Case {
        const char* name;
        std::function<void(XmlObject&)> write;
        const char* value;
    };
    const Case cases[] = {
        {"a byte is a number", [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%d", uint8_t{10}, 3); },
         "10"},
        {"byte in hexadecimal", [](XmlObject& e) { AddByteProperty(e, "p", "P", "%02Xh", 0x40, 3); }, "40h"},
        {"a width is a minimum",
         [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%02Xh", uint16_t{0x2280}, 3); }, "2280h"},
        {"upper-case digits",
         [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%04X", uint16_t{0x1f3a}, 2); }, "1F3A"},
        {"short word padded",
         [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%04X", uint16_t{0xa}, 2); }, "000A"},
        {"a dword", [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%08X", uint32_t{0x92b00004}, 3); },
         "92B00004"},
        {"a signed number", [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%d", int32_t{-1}, 2); },
         "-1"},
        {"an unsigned dword in decimal",
         [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%d", uint32_t{4000000000u}, 2); },
         "4000000000"},
        {"a 64-bit BAR keeps every digit",
         [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%08X", uint64_t{0x387FFFF00004}, 3); },
         "387FFFF00004"},
        {"an I/O port", [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%04Xh", uint64_t{0x780}, 3); },
         "0780h"},
        {"a text", [](XmlObject& e) { AddFormattedProperty(e, "p", "P", "%s", "not found", 3); },
         "not found"},
    };
    for (const Case& c : cases) {
        XmlObject parent;
        c.write(parent);
        EXPECT_EQ(Attribute(*parent.ChildrenBegin(), "value"), c.value) << c.name;
    }
}

// Every writer formats as boost::format does, over the formats and values the writers use and the
// edges where a printf port would differ: "%d" of an unsigned dword, "%08X" of a 64-bit value, a
// byte or word written as a number, widths with and without the zero flag, texts, and formats the
// writers never use (length modifiers, "%%", several or no conversions), which must come out alike
// as well, failures included.
std::string BoostFormatted(const char* format, const std::function<void(boost::format&)>& feed) {
    // boost::format can throw at three points, so all of them are inside the try: the constructor
    // rejects a lone "%", feeding a value to "none" is one argument too many, and str() on "%d %d"
    // finds one argument too few.
    try {
        boost::format formatter(format);
        feed(formatter);
        return formatter.str();
    } catch (const std::exception& error) {
        // The marker holds the exception's type and not its message, so a writer has to throw the
        // same class as Boost but may word it differently.
        return std::string("<throws ") + typeid(error).name() + ">";
    }
}

// Uses the same marker as BoostFormatted. A failure therefore matches only a failure of the same
// type, and a value on one side against an exception on the other is reported as a mismatch.
std::string WrittenValue(const std::function<void(XmlObject&)>& write) {
    try {
        XmlObject parent;
        write(parent);
        return Attribute(*parent.ChildrenBegin(), "value");
    } catch (const std::exception& error) {
        return std::string("<throws ") + typeid(error).name() + ">";
    }
}

// Runs every value below through every format, including pairs that make little sense, such as a
// text with "%08X". A new format or value needs only one more table entry, and the expected text
// comes from Boost itself.
TEST(PciSummaryVocabulary, ValuesAreFormattedAsBoostFormatDoes) {
    struct Case {
        const char* name;
        const char* format;
    };
    const Case cases[] = {
        {"decimal", "%d"},
        {"byte with a suffix", "%02Xh"},
        {"word", "%04X"},
        {"dword", "%08X"},
        {"configuration byte", "%02X"},
        {"row caption", "%02Xh:"},
        {"I/O port", "%04Xh"},
        {"text", "%s"},
        {"lower-case hexadecimal", "%x"},
        {"zero-filled lower case", "%08x"},
        {"unsigned", "%u"},
        {"integer", "%i"},
        {"width without the zero flag", "%5d"},
        {"width of a text", "%12s"},
        {"zero flag on a text", "%05s"},
        {"text around the conversion", "slot %d of 8"},
        {"a zero width", "%0d"},
        {"left adjusted", "%-6X"},
        {"long", "%ld"},
        {"long long hexadecimal", "%08llX"},
        {"short", "%hd"},
        {"a literal percent", "%d%%"},
        {"positional", "%1%"},
        {"precision", "%.3d"},
        {"a wide width", "%020X"},
        {"character", "%c"},
        {"no conversion", "none"},
        {"two conversions", "%d %d"},
        {"a percent at the end", "%"},
    };
    // The values sit at the edges of their types: FFh and FFFFh would turn negative if
    // sign-extended, and the larger quadwords lose digits if cut to 32 bits.
    const uint8_t bytes[] = {0, 1, 0x0A, 0x40, 0x7F, 0xFF};
    const uint16_t words[] = {0, 0x0A, 0x1F3A, 0x2280, 0xFFFF};
    const int32_t integers[] = {0, 1, 31, -1, -42, INT32_MAX, INT32_MIN};
    const uint32_t dwords[] = {0, 0x780, 0x92B00004, 4000000000u, UINT32_MAX};
    const uint64_t quadwords[] = {0, 0x780, 0x387FFFF00004, UINT64_MAX};
    const char* const texts[] = {"", "Yes", "not found", "PCI\\VEN_8086&DEV_2020"};
    for (const Case& c : cases) {
        for (const uint8_t v : bytes) {
            // Boost streams a uint8_t as a character, so 40h would come out as "@". The cast on
            // the expected side asks for the number instead, which is what the writer has to
            // produce.
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % static_cast<unsigned>(v); }))
                << c.name << ", byte " << unsigned{v};
            // AddByteProperty is a separate entry point for bytes and must agree with
            // AddFormattedProperty on the same values.
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddByteProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % static_cast<unsigned>(v); }))
                << c.name << ", class byte " << unsigned{v};
        }
        for (const uint16_t v : words) {
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % static_cast<unsigned>(v); }))
                << c.name << ", word " << v;
        }
        for (const int32_t v : integers) {
            // Passed without a cast, so the sign is kept. Boost formats through a stream, which
            // prints -1 under "%u" as "-1", where printf would give 4294967295.
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % v; }))
                << c.name << ", integer " << v;
        }
        for (const uint32_t v : dwords) {
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % v; }))
                << c.name << ", dword " << v;
        }
        for (const uint64_t v : quadwords) {
            // "%08X" of 387FFFF00004h must give all twelve digits; a writer that narrowed the
            // value to a dword would give FFFF0004 or similar.
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % v; }))
                << c.name << ", quadword " << v;
        }
        for (const char* v : texts) {
            // With a text the conversion letter does not change the content: "%d" of "Yes" gives
            // "Yes" in Boost, while the same call to printf would be undefined.
            EXPECT_EQ(WrittenValue([&](XmlObject& e) { AddFormattedProperty(e, "p", "P", c.format, v, 3); }),
                      BoostFormatted(c.format, [&](boost::format& f) { f % v; }))
                << c.name << ", text \"" << v << "\"";
        }
    }
}

TEST(PciSummaryVocabulary, TheRootNamesTheSummaryAndItsEncoding) {
    const XmlObject root = MakePciSummaryRoot();
    EXPECT_EQ(root.GetName(), "structure");
    EXPECT_EQ(AttributeNames(root), (Names{"name", "caption"}));
    EXPECT_EQ(Attribute(root, "name"), "pciSummary");
    EXPECT_EQ(Attribute(root, "caption"), "PCI Summary");
    EXPECT_EQ(root.GetDeclarationAttributeValue("encoding", ""), "UTF-8");
    const std::string text = root.ToString();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: nothing, not even white space, may precede the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
}

// Bit 7 of the header type only marks a multi-function device, and the layout is in the low seven
// bits, so 80h must give the groups of 00h and 81h those of 01h. Only layout 1 adds the bridge
// group. Layout 2 is written like an ordinary device.
TEST(PciDevice, EveryHeaderTypeGetsItsGroups) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint8_t header_type;
        Names properties;
    };
    // A bridge has two BARs because its bus numbers start at offset 18h, where an ordinary device
    // keeps BAR2.
    const Names six_bars = {"BAR0", "BAR1", "BAR2", "BAR3", "BAR4", "BAR5"};
    const Names two_bars = {"BAR0", "BAR1"};
    const Case cases[] = {
        {"a device", 0x00, Join({kClassGroup, six_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
        {"a function of a multi-function device", 0x80,
         Join({kClassGroup, six_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
        {"a bridge", 0x01,
         Join({kClassGroup, kBridgeGroup, two_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
        // The chipset's root ports are bridges of a multi-function device.
        {"a multi-function bridge", 0x81,
         Join({kClassGroup, kBridgeGroup, two_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
        {"a CardBus bridge", 0x02, Join({kClassGroup, six_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
        {"a multi-function CardBus bridge", 0x82,
         Join({kClassGroup, six_bars, kCommandGroup, kStatusGroup, kMiscGroup})},
    };
    // One machine, a device per case: the driver's handle stays on the machine it first opened.
    PciMachine machine;
    // The row index is the device number here and in the check below, so both loops have to use
    // the same bus and function. A PCI bus has 32 devices, which limits the table to 32 rows.
    for (uint8_t i = 0; i < std::size(cases); ++i)
        machine.Add(0, i, 0, ConfigHeader(0x8086, 0xA190, cases[i].header_type));
    machine.Mount();
    for (uint8_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PropertyNames(WriteHeaderGroups(0, i, 0)), cases[i].properties) << cases[i].name;
}

// Each register is given a distinct value, so that a property read from the wrong offset shows up.
// The prefetchable limit at 2Ch is set too, but no row expects it.
TEST(PciDevice, ABridgesRegistersBecomeItsGroup) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.Add(0x17, 0, 0,
                ConfigHeader(0x8086, 0x2030, 0x01)
                    .Buses(0x17, 0x18, 0x1A)
                    .U8(0x1B, 0x40)           // secondary latency timer
                    .U16(0x1E, 0x02A0)        // secondary status
                    .U32(0x10, 0x92B00004)    // BAR0
                    .U32(0x14, 0x0000387F)    // BAR1
                    .U16(0x04, 0x0547)        // command: I/O, memory, master, parity, SERR
                    .U16(0x3E, 0x0B63)        // bridge control
                    .U32(0x2C, 0x12345678));  // prefetchable limit, upper half
    machine.Mount();
    const XmlObject e = WriteHeaderGroups(0x17, 0, 0);
    struct Case {
        const char* name;
        int nth;
        const char* value;
        const char* caption;
    };
    // The two BARs stay separate properties with their flag bits: the 4 at the end of 92B00004
    // marks a 64-bit memory BAR whose upper half is 387Fh, and neither is merged or masked. Enable
    // bits read Yes or No, whereas masterAbort and the discard timer fields show the bit as 0 or
    // 1.
    const Case cases[] = {
        {"latencyTimer2", 0, "40h", "Secondary Latency Timer"},
        {"primaryBusNum", 0, "17h", "Primary Bus Number"},
        {"secondBusNum", 0, "18h", "Secondary Bus Number"},
        {"subordBusNum", 0, "1Ah", "Subordinate Bus Number"},
        {"secondStatus", 0, "2A0h", "Secondary Status"},
        // Bridge control 0B63h: bits 0, 1, 5, 6, 8, 9 and 11.
        {"perrResponse", 0, "Yes", "Parity Error Response"},
        {"serrEnable", 0, "Yes", "PCI Signal Error (SERR#) Enable"},
        {"isaEnable", 0, "No", "ISA Enable"},
        {"vgaEnable", 0, "No", "VGA Enable"},
        {"masterAbort", 0, "1", "Master Abort Mode"},
        {"secondBusReset", 0, "Yes", "Secondary Bus Reset"},
        {"fastB2BEnable", 0, "No", "Fast Back-to-Back Enable"},
        {"primaryDCT", 0, "1", "Primary Discard Timeout"},
        {"secondDCT", 0, "1", "Secondary Discard Timeout"},
        {"dcTimerStatus", 0, "0", "Discard Timer Status"},
        {"dcTimerSERR", 0, "1", "Discard PCI Signal Error (SERR#) Enable"},
        {"BAR0", 0, "92B00004", "Base Address Register 0"},
        {"BAR1", 0, "0000387F", "Base Address Register 1"},
        // The command register's parity bit, under the same name.
        {"perrResponse", 1, "Yes", "Parity Error Response Enable"},
    };
    for (const Case& c : cases) {
        // The second perrResponse comes from bit 6 of the command word 0547h. Both are Yes here,
        // so the caption is what proves that the right one was found.
        const XmlObject* p = Property(e, c.name, c.nth);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(Attribute(*p, "value"), c.value) << c.name;
        EXPECT_EQ(Attribute(*p, "caption"), c.caption) << c.name;
        EXPECT_EQ(Attribute(*p, "techDetail"), "1") << c.name;
    }
}

TEST(PciDevice, CommandStatusAndMiscellaneousRegisters) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Register {
        uint16_t command;
        uint16_t status;
        uint8_t cache_line, latency, bist, pin, line;
    };
    struct Case {
        const char* name;
        Register reg;
        std::vector<std::pair<std::string, std::string>> values;
    };
    // Command 0546h has bits 1, 2, 6, 8 and 10 set, which gives Yes for memory, bus master, parity
    // and SERR; bit 10 has no property. In status EAA0h bits 9 and 10 read 01, hence Medium, and
    // bits 5, 7, 11, 13, 14 and 15 give the Yes rows. The timing field runs 0 Fast, 1 Medium, 2
    // Slow, 3 Unknown. A BIST value of 83h has bit 7 set for capable and 3 in its low four bits as
    // the code.
    const Case cases[] = {
        {"an ordinary endpoint",
         {0x0546, 0x0010, 0x10, 0x00, 0x00, 0x01, 0x0B},
         {{"iospace", "No"},        {"memspace", "Yes"},  {"busMaster", "Yes"},     {"specialCycle", "No"},
          {"memWrtInv", "No"},      {"vgaSnoop", "No"},   {"perrResponse", "Yes"},  {"stepCtrl", "No"},
          {"serrNum", "Yes"},       {"fastB2B", "No"},    {"capslist", "Yes"},      {"cap66MHZ", "No"},
          {"capfastB2B", "No"},     {"dataParity", "No"}, {"devselTiming", "Fast"}, {"sigTargetAbort", "No"},
          {"recTargetAbort", "No"}, {"sigSERR", "No"},    {"detectPERR", "No"},     {"cacheLine", "16 Bytes"},
          {"latencyTimer", "00h"},  {"bist", "No"},       {"bistCode", "<absent>"}, {"interruptPin", "01h"},
          {"interruptLine", "0Bh"}}},
        {"every command bit",
         {0x03FF, 0x0000, 0, 0, 0, 0, 0},
         {{"iospace", "Yes"},
          {"specialCycle", "Yes"},
          {"stepCtrl", "Yes"},
          {"fastB2B", "Yes"},
          {"capslist", "No"}}},
        {"medium DEVSEL#, errors seen",
         {0, 0xEAA0, 0, 0, 0, 0, 0},
         {{"cap66MHZ", "Yes"},
          {"capfastB2B", "Yes"},
          {"devselTiming", "Medium"},
          {"dataParity", "No"},
          {"sigTargetAbort", "Yes"},
          {"recTargetAbort", "No"},
          {"recMasterAbort", "Yes"},
          {"sigSERR", "Yes"},
          {"detectPERR", "Yes"}}},
        {"slow DEVSEL#", {0, 0x0400, 0, 0, 0, 0, 0}, {{"devselTiming", "Slow"}}},
        {"DEVSEL# 3", {0, 0x0600, 0, 0, 0, 0, 0}, {{"devselTiming", "Unknown"}}},
        {"BIST capable, passed", {0, 0, 0, 0, 0x80, 0, 0}, {{"bist", "Yes"}, {"bistCode", "0"}}},
        {"BIST completion code", {0, 0, 0, 0, 0x83, 0, 0}, {{"bist", "Yes"}, {"bistCode", "3"}}},
        {"the cache line register as it stands",
         {0, 0, 0xFF, 0xF8, 0, 0x04, 0xFF},
         {{"cacheLine", "255 Bytes"},
          {"latencyTimer", "F8h"},
          {"interruptPin", "04h"},
          {"interruptLine", "FFh"}}},
    };
    PciMachine machine;
    // Each row gets its own device, on function 2, and the reading loop must use the same address.
    // All devices have to be added before Mount, because the driver's handle stays on the machine
    // it first opened.
    for (uint8_t i = 0; i < std::size(cases); ++i) {
        const Register& r = cases[i].reg;
        machine.Add(0, i, 2,
                    ConfigHeader(0x8086, 0xA1A1)
                        .U16(0x04, r.command)
                        .U16(0x06, r.status)
                        .U8(0x0C, r.cache_line)
                        .U8(0x0D, r.latency)
                        .U8(0x0F, r.bist)
                        .U8(0x3D, r.pin)
                        .U8(0x3C, r.line));
    }
    machine.Mount();
    for (uint8_t i = 0; i < std::size(cases); ++i) {
        const XmlObject e = WriteHeaderGroups(0, i, 2);
        // Only the names a row lists are compared, so a short row says nothing about the other
        // properties. The text <absent> stands for a property that was not written, as bistCode
        // without BIST support.
        for (const auto& v : cases[i].values)
            EXPECT_EQ(Value(e, v.first), v.second) << cases[i].name << ": " << v.first;
    }
}

TEST(PciDevice, TheConfigSpaceStructureHoldsTheFourHeaderRows) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ConfigHeader header(0x8086, 0x2020, 0x80);
    // Fills the header with a value that differs at every offset from 4 to 63, since multiplying
    // by the odd number 5 does not repeat within 256 steps. Offset 4, for example, holds B4h. A
    // swapped or shifted byte in the rows is then visible. The vendor and device identifiers in
    // bytes 0 to 3 are kept.
    for (size_t offset = 4; offset < 64; ++offset) header.U8(offset, static_cast<uint8_t>(offset * 5 + 0xA0));
    // The pattern would leave E6h in the header type at 0Eh, so the multi-function type 80h is put
    // back.
    header.U8(0x0E, 0x80);
    PciMachine machine;
    machine.Add(0, 31, 2, header);
    machine.Mount();
    XmlObject element;
    AddConfigSpaceStructure(element, 0, 31, 2);
    ASSERT_EQ(element.ChildCount(), 1u);
    const XmlObject& config = *element.ChildrenBegin();
    EXPECT_EQ(config.GetName(), "structure");
    // Here the flag comes before the name, and in the rows below hexData comes before the value.
    // AddFormattedProperty puts its flag last, so the orders differ and are checked separately.
    EXPECT_EQ(AttributeNames(config), (Names{"techDetail", "name", "caption"}));
    EXPECT_EQ(Attribute(config, "techDetail"), "1");
    EXPECT_EQ(Attribute(config, "name"), "configSpace");
    EXPECT_EQ(Attribute(config, "caption"), "Configuration Space");
    const std::vector<const XmlObject*> rows = Children(config, "property");
    ASSERT_EQ(rows.size(), 4u);
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(AttributeNames(*rows[r]), (Names{"name", "caption", "hexData", "value"}));
        EXPECT_EQ(Attribute(*rows[r], "name"), "configSpace" + std::to_string(r));
        EXPECT_EQ(Attribute(*rows[r], "caption"), "0" + std::to_string(r) + "h:");
        EXPECT_EQ(Attribute(*rows[r], "hexData"), "1");
        std::string expected;
        // The expected text is built from the header's bytes in address order, with two spaces
        // between bytes and none at either end.
        for (size_t i = 0; i < 16; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", header.Bytes()[16 * r + i]);
            expected += (i > 0 ? "  " : "") + std::string(digits);
        }
        EXPECT_EQ(Attribute(*rows[r], "value"), expected) << r;
        // Sixteen bytes of two digits and fifteen gaps of two spaces make 32 + 30 = 62 characters.
        EXPECT_EQ(Attribute(*rows[r], "value").size(), 62u);
    }
    // Multi-byte registers appear in little-endian order, so vendor 8086h reads 86 80. A writer
    // that printed whole dwords would start with 20 20.
    EXPECT_EQ(Attribute(*rows[0], "value").substr(0, 14), "86  80  20  20");
}

TEST(PciDevice, ABridgeHasNoSubsystemIdentifiers) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint8_t header_type;
        uint32_t subsystem;
    };
    // Every device stores the same dword at 2Ch, so a 0 can only come from the header type. Bit 7
    // must be ignored again: 81h counts as a bridge and 80h does not.
    const Case cases[] = {
        {"a device", 0x00, 0x0B211F3A},
        {"a multi-function device", 0x80, 0x0B211F3A},
        {"a bridge: dword 11 is its prefetchable limit", 0x01, 0},
        {"a multi-function bridge", 0x81, 0},
        {"a CardBus bridge, as stored", 0x02, 0x0B211F3A},
    };
    PciMachine machine;
    for (uint8_t i = 0; i < std::size(cases); ++i)
        machine.Add(3, i, 0, ConfigHeader(0x8086, 0x1521, cases[i].header_type).U32(0x2C, 0x0B211F3A));
    machine.Mount();
    for (uint8_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ReadPciSubsystemDword(3, i, 0), cases[i].subsystem) << cases[i].name;
        // The expected dword doubles as the bridge flag. This works because the stored dword is
        // not zero, so 0 appears just in the two bridge rows.
        EXPECT_EQ(IsBridgeHeaderType(cases[i].header_type), cases[i].subsystem == 0) << cases[i].name;
    }
}

TEST(PciDevice, ARefusedReadEndsEveryWriter) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.Add(0, 0, 0, ConfigHeader(0x8086, 0x2020, 0x01));
    auto probe = machine.Mount();
    // From here on the driver refuses the dword reads, while the device itself stays present on
    // the machine.
    probe->Fail(kIoctlReadPciConfigDword, 1117);
    const std::function<void(XmlObject&)> writers[] = {
        [](XmlObject& e) { AddClassCodeProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddBridgeProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddBarProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddCommandRegisterProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddStatusRegisterProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddHeaderMiscProperties(e, 0, 0, 0); },
        [](XmlObject& e) { AddConfigSpaceStructure(e, 0, 0, 0); },
    };
    // The lambdas have no name to print, so messages give the position in the list: 0 is the class
    // code writer, 6 the configuration space writer.
    int index = 0;
    for (const auto& write : writers) {
        XmlObject element;
        try {
            write(element);
            // ADD_FAILURE does not end the test, so the remaining writers still run. An exception
            // of a type outside std::domain_error is not caught here and fails the whole test.
            ADD_FAILURE() << "writer " << index << " did not throw";
        } catch (const std::domain_error& error) {
            EXPECT_STREQ(error.what(), "PCI config space access via driver failed") << index;
        }
        // A writer must finish its reading before it adds anything, so that a failure leaves the
        // element without children and no half-written group reaches the summary.
        EXPECT_EQ(element.ChildCount(), 0u) << index;
        ++index;
    }
}

}  // namespace
