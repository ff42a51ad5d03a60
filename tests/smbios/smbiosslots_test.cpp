// Types 8 and 9: port connectors and system slots.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbioscutstructure.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiostest::Attribute;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

// Builds a type 8 structure with handle 0800h, which comes back in the decoded name as
// "portInfo0800". Only the port type, the last byte, varies between cases.
Structure Port(uint8_t type) {
    Structure s(8, 0x0800);
    // The calls follow the layout of type 8: internal designator, internal connector type,
    // external designator, external connector type, port type. Swapping two of them would shift
    // values into the wrong fields.
    s.String("J7").Byte(0).String("Serial Port A").Byte(0x08).Byte(type);
    return s;
}

TEST(SmbiosPortConnector, Fields) {
    struct Case {
        uint8_t type;
        const char* text;
    };
    // The codes sit at the edges of the known ranges: 00h and 21h bound the low run, 22h is one
    // past it and must read as "Not available", and A1h and FFh lie beyond the gap.
    const Case cases[] = {{0x09, "Serial Port 16550A Compatible"}, {0xFF, "Other"}, {0x22, "Not available"},
                          {0xA1, "8251 FIFO Compatible"},          {0x00, "None"},  {0x21, "SAS"}};
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(Port(c.type), 2, 8);
        EXPECT_EQ(Attribute(e, "name"), "portInfo0800");
        // Comparing the whole list fixes the order too, and proves that the two connector type
        // bytes are not written as properties.
        EXPECT_EQ(PropertyNames(e), (std::vector<std::string>{"internalReferenceDesignator",
                                                              "externalReferenceDesignator", "portType"}));
        EXPECT_EQ(Value(e, "internalReferenceDesignator"), "J7");
        EXPECT_EQ(Value(e, "externalReferenceDesignator"), "Serial Port A");
        // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(Value(e, "portType"), c.text) << int(c.type);
    }
}

// The defaults describe a working slot on bus 24, so each case changes only the bytes it is about.
struct Slot {
    uint8_t type = 0xB6, width = 0x0D, usage = 4;
    uint16_t id = 1;
    // The device is in the upper five bits and the function in the lower three: 1Dh is 00011 101,
    // device 3 function 5.
    uint8_t bus = 0x18, device_function = 0x00;
};

// A 2.6 slot of length 11h, cut to `length`.
Structure SlotStructure(const Slot& s, size_t length = 0x11) {
    Structure st(9, 0x0901);
    smbiosbuild::SystemSlotFields(st, "PCIe Slot 1", s.type, s.width, s.usage, s.id, s.bus,
                                  s.device_function);
    return smbiostest::CutStructure(st, length);
}

// The callable must take its Slot by reference; one taking it by value would compile, change a
// copy and leave the case testing the defaults.
template <typename Change>
Slot With(Change change) {
    Slot s;
    change(s);
    return s;
}

// Each case lists only the properties it cares about, and "<absent>" expects that the property is
// not written at all.
TEST(SmbiosSystemSlot, Fields) {
    struct Case {
        const char* name;
        Slot slot;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::pair<std::string, std::string>> raws;
    };
    // An empty row inside the type table (14h) keeps its raw code 20, while B7h, one past B6h,
    // puts the code in the text and loses the raw value. Slot ID 8001h must read as 32769, so a
    // signed 16-bit read would fail. FFh as device and function is still an address on bus 0 (31
    // and 7); with the bus at FFh as well there is none.
    const Case cases[] = {
        {"Gen3 x16 in use",
         Slot(),
         {{"slotDesignation", "PCIe Slot 1"},
          {"slotType", "PCI Express Gen3 16x"},
          {"slotLinkSpeed", "8.0 GT/s"},
          {"slotDataBusWidth", "16x"},
          {"CurrentUsage", "In Use"},
          {"SlotID", "1"},
          {"PCIBus", "24"},
          {"PCIDev", "0"},
          {"PCIFun", "0"}},
         {{"slotType", "182"}, {"slotDataBusWidth", "13"}, {"CurrentUsage", "4"}}},
        {"PCI",
         With([](Slot& s) { s.type = 0x06; }),
         {{"slotType", "PCI"}, {"slotLinkSpeed", "<absent>"}},
         {{"slotType", "6"}}},
        {"PCI Express",
         With([](Slot& s) { s.type = 0xA5; }),
         {{"slotType", "PCI Express"}, {"slotLinkSpeed", "2.5 GT/s"}},
         {}},
        {"Gen 2 x16",
         With([](Slot& s) { s.type = 0xB0; }),
         {{"slotType", "PCI Express Gen 2 16x"}, {"slotLinkSpeed", "5.0 GT/s"}},
         {}},
        {"empty type row",
         With([](Slot& s) { s.type = 0x14; }),
         {{"slotType", "Not available"}},
         {{"slotType", "20"}}},
        {"type out of range in hexadecimal",
         With([](Slot& s) { s.type = 0xB7; }),
         {{"slotType", "Slot type out of range: (B7h)"}, {"slotLinkSpeed", "<absent>"}},
         {{"slotType", "Not available"}}},
        {"available", With([](Slot& s) { s.usage = 3; }), {{"CurrentUsage", "Available"}}, {}},
        {"usage past the table",
         With([](Slot& s) { s.usage = 5; }),
         {{"CurrentUsage", "Unknown"}},
         {{"CurrentUsage", "5"}}},
        {"slot ID above 32767", With([](Slot& s) { s.id = 0x8001; }), {{"SlotID", "32769"}}, {}},
        {"device 3 function 5",
         With([](Slot& s) { s.device_function = 0x1D; }),
         {{"PCIDev", "3"}, {"PCIFun", "5"}},
         {}},
        {"bus 0 with FFh",
         With([](Slot& s) { s.bus = 0, s.device_function = 0xFF; }),
         {{"PCIBus", "0"}, {"PCIDev", "31"}, {"PCIFun", "7"}},
         {}},
        {"no PCI address",
         With([](Slot& s) { s.bus = 0xFF, s.device_function = 0xFF; }),
         {{"PCIBus", "<absent>"}, {"PCIDev", "<absent>"}, {"PCIFun", "<absent>"}},
         {}},
        {"width past the table",
         With([](Slot& s) { s.width = 0x0F; }),
         {{"slotDataBusWidth", "Undetermined"}},
         {{"slotDataBusWidth", "15"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(SlotStructure(c.slot), 2, 8);
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        for (const auto& [name, raw] : c.raws) EXPECT_EQ(Raw(e, name), raw) << c.name << " " << name;
    }
}

TEST(SmbiosSystemSlot, PciAddressNeedsVersionAndLength) {
    // The link speed belongs here because the default type B6h has one; a plain PCI slot would
    // lack it.
    const std::vector<std::string> without = {"slotDesignation",  "slotType",     "slotLinkSpeed",
                                              "slotDataBusWidth", "CurrentUsage", "SlotID"};
    std::vector<std::string> with = without;
    with.insert(with.end(), {"PCIBus", "PCIDev", "PCIFun"});
    struct Case {
        const char* name;
        uint8_t major, minor;
        size_t length;
        std::vector<std::string> names;
    };
    // Length 10h still holds the bus byte at 0Fh but not the device and function byte at 10h, and
    // then none of the three properties may appear.
    const Case cases[] = {
        {"2.5", 2, 5, 0x11, without},
        {"2.6", 2, 6, 0x11, with},
        {"2.8", 2, 8, 0x11, with},
        {"3.0", 3, 0, 0x11, with},
        // A slot written before 2.6 says nothing of its address, even inside a later table.
        {"a 2.1 slot in a 2.8 table", 2, 8, 0x0D, without},
        {"a slot cut inside the address", 2, 8, 0x10, without},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PropertyNames(DecodeOne(SlotStructure(Slot(), c.length), c.major, c.minor)), c.names)
            << c.name;
    }
}

}  // namespace
