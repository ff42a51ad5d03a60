// The parts of the slot numbering: the SMBIOS version and slot-record tests, the record and bridge
// lookups, the health driver's slot query, the data bus width and the propagation table.
#include "inventory/pcislotnumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/healthsupport.h"
#include "common/xmlobject.h"
#include "pcitesting.h"
#include "platform/osdevice.h"
#include "support/freshprocess.h"

namespace {

// The kernel access driver's handle is opened, and the health device's presence probed, once per
// process: a test on a machine of its own runs in a process of its own.

using pcitest::ConfigHeader;
using pcitest::PciMachine;
using pcitest::SmbiosDocument;
using pcitest::SmbiosSlot;
using smbiostest::Attribute;
using smbiostest::AttributeNames;
using tervox::test::LogCapture;
using tervox::test::MountHealthDriver;

// SMBIOS slot type codes. ISA and AGP records need no bus address, the PCI, PCI-X and PCI Express
// ones do, and only plain PCI, 06h, has its data bus width copied. TranslatedSlotDocument takes
// the codes in decimal, so PCI Express, A5h, appears there as 165.
constexpr uint8_t kPci = 0x06, kPciX = 0x12, kPci66 = 0x0E, kIsa = 0x03, kAgp = 0x0F;
constexpr uint8_t kPciExpress = 0xA5, kPciExpress8x = 0xA9, kPciExpressGen3x16 = 0xB6;

// Reads base 10 after optional blanks and a sign and ignores what follows the number, so 3.9 is 3
// and 0x1F is 0, stopping at the x. Without digits, or beyond the range of int, the default comes
// back: 2147483647 still reads, 2147483648 gives -7.
TEST(ParseIntOrDefault, ReadsTheNumberAtTheStart) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {{"", -7},
                          {"12", 12},
                          {"  42", 42},
                          {"+5", 5},
                          {"-3", -3},
                          {"17abc", 17},
                          {"3.9", 3},
                          {"0x1F", 0},
                          {"abc", -7},
                          {"-", -7},
                          {"2147483647", 2147483647},
                          {"2147483648", -7},
                          {"-2147483649", -7},
                          {"Not available", -7}};
    for (const Case& c : cases) EXPECT_EQ(ParseIntOrDefault(c.text, -7), c.expected) << '"' << c.text << '"';
}

// A hand-made SMBIOS root with version properties (values as given; null leaves the property out).
XmlObject VersionDocument(const char* major, const char* minor) {
    XmlObject root;
    root.SetName("structure");
    const std::pair<const char*, const char*> versions[] = {{"MajorVersion", major}, {"minorversion", minor}};
    for (const auto& v : versions) {
        if (v.second == nullptr) continue;
        XmlObject property;
        property.SetName("property");
        property.SetAttribute("name", v.first);
        // The marker text keeps the property but leaves out its value attribute, a third state
        // beside a missing property and a given value.
        if (std::string(v.second) != "<no value>") property.SetAttribute("value", v.second);
        root.AddChild(property);
    }
    return root;
}

// The major version decides first: 3.0 passes although its minor 0 is below 6, and 1.9 fails
// although 9 is above it. The minor is compared as a number, so 2.10 is later than 2.6. A missing
// property or an unreadable value ends in not compliant.
TEST(SmbiosSlotSource, TheVersionMustBe26OrLater) {
    struct Case {
        const char* name;
        const char* major;
        const char* minor;
        bool compliant;
    };
    const Case cases[] = {
        {"2.6", "2", "6", true},
        {"2.8", "2", "8", true},
        {"3.0 is later than 2.8", "3", "0", true},
        {"2.10", "2", "10", true},
        {"2.5", "2", "5", false},
        {"1.9", "1", "9", false},
        {"no major version", nullptr, "8", false},
        {"no minor version", "3", nullptr, false},
        {"a major version without a value reads -1", "<no value>", "8", false},
        {"a minor version that is no number reads 0", "2", "six", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(IsSmbios26Compliant(VersionDocument(c.major, c.minor)), c.compliant) << c.name;
        EXPECT_EQ(log.Count("SMBIOS2.6 Compliant\n"), c.compliant ? 1 : 0) << c.name;
    }
}

// One PCI-type record without an address makes the whole document unusable, even when the others
// have theirs; ISA and AGP records are passed over. A document without slot records passes, as
// nothing in it breaks the rule.
TEST(SmbiosSlotSource, EveryPciSlotRecordMustCarryItsAddress) {
    struct Case {
        const char* name;
        std::vector<SmbiosSlot> slots;
        bool usable;
    };
    const Case cases[] = {
        {"no slot records", {}, true},
        {"every PCI slot with its address",
         {{1, kPciExpressGen3x16, 0x18, 0, 0}, {2, kPci, 0x3b, 2, 0}},
         true},
        {"a PCI Express slot without one", {{1, kPciExpressGen3x16, 0x18, 0, 0}, {2, kPciExpress8x}}, false},
        {"a PCI-X slot without one", {{1, kPciX}}, false},
        {"a 66 MHz PCI slot without one", {{1, kPci66}}, false},
        {"an ISA slot needs none", {{1, kIsa}, {2, kPciExpress, 0x5e, 0, 0}}, true},
        {"an AGP slot needs none", {{1, kAgp}}, true},
    };
    for (const Case& c : cases) {
        const XmlObject document = SmbiosDocument(2, 8, c.slots);
        EXPECT_EQ(SmbiosPciSlotsHaveAddresses(document), c.usable) << c.name;
        EXPECT_EQ(CanUseSmbiosSlotAddresses(document), c.usable) << c.name;
        // The same records under version 2.5 must be refused: the version and the addresses both
        // have to be right.
        EXPECT_FALSE(CanUseSmbiosSlotAddresses(SmbiosDocument(2, 5, c.slots))) << c.name;
    }
}

// A slot record as a translated document shows it: the value in the display language, the code in
// raw as the decoder writes it.
XmlObject TranslatedSlotDocument(const char* type_text, const char* type_code, bool addressed) {
    // An empty 2.8 document supplies the root, and one record of structure type 9, System Slots,
    // is added by hand. Each row of properties is a name, the displayed value and the raw code.
    XmlObject document = SmbiosDocument(2, 8, {});
    XmlObject record;
    record.SetName("structure");
    record.SetAttribute("type", "9");
    const std::vector<std::vector<const char*>> properties = {
        {"slotType", type_text, type_code}, {"slotDataBusWidth", "32 Bit", "5"},
        {"SlotID", "1", "Not available"},   {"PCIBus", "2", "Not available"},
        {"PCIDev", "0", "Not available"},   {"PCIFun", "0", "Not available"}};
    for (const auto& p : properties) {
        // Drops PCIBus, PCIDev and PCIFun, whose names start with PCI; slotType, slotDataBusWidth
        // and SlotID stay, so the record keeps its type but has no address.
        if (!addressed && std::string(p[0]).rfind("PCI", 0) == 0) continue;
        XmlObject property;
        property.SetName("property");
        property.SetAttribute("name", p[0]);
        property.SetAttribute("value", p[1]);
        property.SetAttribute("raw", p[2]);
        record.AddChild(property);
    }
    document.AddChild(record);
    return document;
}

// PCI-X counts as a PCI slot that needs an address, but not as plain PCI whose width is copied.
// The ISA text that contains PCI would fool a search in the displayed text. A type without a
// numeric code is neither.
TEST(SmbiosSlotSource, SlotTypesCompareByTheirCodeNotTheirText) {
    struct Case {
        const char* name;
        const char* text;
        const char* code;
        bool pci_slot;   // an unaddressed record stops the SMBIOS source
        bool plain_pci;  // its data bus width is copied
    };
    const Case cases[] = {
        {"PCI Express in German", "PCI-Express-Steckplatz", "165", true, false},
        {"PCI in Japanese", "\xE3\x82\xB9\xE3\x83\xAD\xE3\x83\x83\xE3\x83\x88", "6", true, true},
        {"ISA with PCI in its translated text", "ISA (nicht PCI)", "3", false, false},
        {"PCI-X", "PCI-X", "18", true, false},
        {"a type the decoder does not know", "Slot type out of range: (C3h)", "Not available", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmbiosPciSlotsHaveAddresses(TranslatedSlotDocument(c.text, c.code, false)), !c.pci_slot)
            << c.name;
        XmlObject element;
        AddSlotDataBusWidth(element, 1, TranslatedSlotDocument(c.text, c.code, true));
        EXPECT_EQ(element.ChildCount(), c.plain_pci ? 1u : 0u) << c.name;
    }
}

TEST(SmbiosSlotSource, RecordsAreFoundByBusAndDevice) {
    // The second record at bus 18h, device 0 is shadowed by the first, as the function is not
    // compared. Slot ID 300 comes back as 44, because 300 - 256 = 44 is what is left in eight
    // bits.
    const XmlObject document = SmbiosDocument(2, 8,
                                              {{1, kPciExpressGen3x16, 0x18, 0, 0},
                                               {2, kPci, 0x3b, 2, 3},
                                               {300, kPciExpress, 0x5e, 0, 0},
                                               {4, kPciExpress, 0x18, 0, 1},
                                               {5, kIsa}});
    struct Case {
        const char* name;
        uint8_t bus, device, function;
        bool found;
        uint8_t slot;
    };
    const Case cases[] = {
        {"the first matching record", 0x18, 0, 0, true, 1},
        {"the function is not compared", 0x18, 0, 5, true, 1},
        {"another device on the bus", 0x3b, 2, 0, true, 2},
        {"a slot ID cut to eight bits", 0x5e, 0, 0, true, 44},
        {"no record", 0x17, 0, 0, false, 0},
        // The ISA record has no address: it matches nothing, not bus 0.
        {"bus 0", 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        uint8_t slot = 0;
        EXPECT_EQ(FindSmbiosSlotByBusDevice(c.bus, c.device, c.function, slot, document), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(slot, c.slot) << c.name;
        }
        // One line is logged for each lookup, whether or not it finds a record.
        EXPECT_EQ(log.Count("pci slot number for bus "), 1) << c.name;
    }
    LogCapture log;
    uint8_t slot = 0;
    FindSmbiosSlotByBusDevice(0x3b, 2, 3, slot, document);
    EXPECT_EQ(log.lines, "pci slot number for bus 3b dev 2 func  3\n");
}

TEST(SmbiosSlotSource, TheDataBusWidthIsCopiedForPlainPciSlotsOnly) {
    // Slot 2 has two records, of 32 and 64 bits, and the first one wins. Slot 3 has width 06h but
    // a 66 MHz type, which is not plain PCI, so nothing is copied.
    const XmlObject document = SmbiosDocument(2, 8,
                                              {{1, kPciExpress8x, 0x18, 0, 0, 0x0B},
                                               {2, kPci, 0x3b, 0, 0, 0x05},
                                               {2, kPci, 0x3c, 0, 0, 0x06},
                                               {3, kPci66, 0x5e, 0, 0, 0x06}});
    struct Case {
        const char* name;
        uint8_t slot;
        const char* width;  // null: none copied
    };
    const Case cases[] = {{"PCI Express 8x", 1, nullptr},
                          {"PCI, the first record of the slot", 2, "32 bit"},
                          {"PCI - 66MHz Capable", 3, nullptr},
                          {"no record", 9, nullptr},
                          {"slot 0", 0, nullptr}};
    for (const Case& c : cases) {
        XmlObject element;
        AddSlotDataBusWidth(element, c.slot, document);
        if (c.width == nullptr) {
            EXPECT_EQ(element.ChildCount(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(element.ChildCount(), 1u) << c.name;
        const XmlObject& width = *element.ChildrenBegin();
        EXPECT_EQ(AttributeNames(width), (std::vector<std::string>{"name", "caption", "value", "raw"}));
        EXPECT_EQ(Attribute(width, "name"), "slotDataBusWidth");
        EXPECT_EQ(Attribute(width, "caption"), "Slot Data Bus Width");
        EXPECT_EQ(Attribute(width, "value"), c.width) << c.name;
        EXPECT_EQ(Attribute(width, "raw"), "5");
    }
}

TEST(SmbiosSlotSource, BridgesAreRecordedAndFoundByTheirSecondaryBus) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    // Arguments are bus, device, function, secondary bus, subordinate bus and optionally the
    // header type. 81h is bridge type 1 with the multi-function bit set, so the bridge test must
    // look past that bit.
    machine.Bridge(0, 3, 0, 5, 8)
        .Bridge(5, 0, 0, 6, 8)
        .Bridge(0, 2, 0, 0, 0)           // link down, buses never assigned
        .Bridge(0, 4, 0, 9, 7)           // secondary above subordinate
        .Bridge(0x20, 0, 0, 0x20, 0x21)  // secondary not above its own bus
        .Bridge(0, 0x1c, 0, 1, 1, 0x81)
        .Endpoint(0, 0, 0);
    machine.Mount();
    EXPECT_TRUE(IsPciBridge(0, 3, 0));
    EXPECT_TRUE(IsPciBridge(0, 0x1c, 0));
    EXPECT_FALSE(IsPciBridge(0, 0, 0));
    EXPECT_FALSE(IsPciBridge(0, 9, 0));  // absent: all ones

    // Value initialisation leaves valid at 0, so the entry after the last recorded bridge ends the
    // table.
    PciBridgeTable bridges{};
    LogCapture log;
    const uint8_t addresses[][3] = {{0, 3, 0}, {5, 0, 0}, {0, 2, 0}, {0, 4, 0}, {0x20, 0, 0}, {0, 0x1c, 0}};
    for (size_t i = 0; i < std::size(addresses); ++i)
        RecordPciBridge(bridges[i], addresses[i][0], addresses[i][1], addresses[i][2]);
    EXPECT_EQ(bridges[1].valid, 1);
    EXPECT_EQ(bridges[1].primary_bus, 5);
    EXPECT_EQ(bridges[1].secondary_bus, 6);
    EXPECT_EQ(bridges[1].subordinate_bus, 8);
    EXPECT_NE(log.lines.find("bus=5 dev=0 func=0 prim=5 sec=6 sub=8\n"), std::string::npos) << log.lines;

    struct Case {
        const char* name;
        uint8_t bus;
        int index;  // -1: none
    };
    // An index follows the order of addresses above. Entries 2 to 4 have ranges that name no bus
    // behind the bridge, yet bus 1 is found after them at index 5: they are recorded as valid and
    // passed over, and do not end the search. Bus 7 lies in the ranges of entries 0 and 1 but is
    // no bridge's secondary bus.
    const Case cases[] = {
        {"behind a root port", 5, 0},
        {"behind a switch", 6, 1},
        {"a bus inside a range is not a secondary bus", 7, -1},
        {"behind a multi-function root port", 1, 5},
        // Unassigned bus numbers name no bus behind the bridge, bus 0 least of all.
        {"bus 0", 0, -1},
        {"a range upside down", 9, -1},
        {"a bridge's own bus", 0x20, -1},
    };
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(FindBridgeBySecondaryBus(bridges, c.bus, index), c.index >= 0) << c.name;
        if (c.index >= 0) {
            EXPECT_EQ(index, c.index) << c.name;
        }
    }
    // The first invalid entry ends the table.
    bridges[0].valid = 0;
    // Entry 1 still has secondary bus 6, but entry 0 is now invalid and the search does not get
    // that far.
    int index = -1;
    EXPECT_FALSE(FindBridgeBySecondaryBus(bridges, 6, index));
}

TEST(SmbiosSlotSource, AFunctionTakesTheSlotOfTheNearestNamedBridgeAbove) {
    // 100 bridges in a chain: bus n + 1 behind the bridge at n:00.0, the slot named at bus 0's.
    PciBridgeTable bridges{};
    for (int n = 0; n < 120; ++n)
        bridges[n] = {1,
                      static_cast<uint8_t>(n),
                      0,
                      0,
                      static_cast<uint8_t>(n),
                      static_cast<uint8_t>(n + 1),
                      static_cast<uint8_t>(n + 1)};
    // Moves the first bridge to 0:02.0, the address of the slot record; the queried function
    // 0:00.0 then matches no record itself.
    bridges[0].device = 2;
    const XmlObject document = SmbiosDocument(2, 8, {{7, kPci, 0, 2, 0, 0x05}});
    struct Case {
        const char* name;
        uint8_t bus;
        const char* slot;
        bool width;
    };
    // From bus 100 the walk passes bridges[99] down to bridges[0], exactly 100 steps, and finds
    // slot 7 there. Bus 101 would need one step more. Such a limit also ends a walk over bridges
    // that lead round in a circle.
    const Case cases[] = {
        {"a device on bus 0 that no record names", 0, "0", false},
        {"one bridge up", 1, "7", true},
        {"100 bridges up", 100, "7", true},
        {"the walk gives up after 100 bridges", 101, "0", false},
    };
    for (const Case& c : cases) {
        XmlObject element;
        AddSmbiosSlotNumber(element, bridges, document, c.bus, 0, 0);
        ASSERT_GE(element.ChildCount(), 1u) << c.name;
        const XmlObject& slot = *element.ChildrenBegin();
        EXPECT_EQ(AttributeNames(slot), (std::vector<std::string>{"name", "caption", "value"})) << c.name;
        EXPECT_EQ(Attribute(slot, "caption"), "Slot Number");
        EXPECT_EQ(Attribute(slot, "value"), c.slot) << c.name;
        EXPECT_EQ(element.ChildCount(), c.width ? 2u : 1u) << c.name;
    }
}

TEST(HealthDriverSlot, AsksTheDriverForTheFunctionsSlot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = MountHealthDriver();
    driver->SetSlot(0x18, 0, 0, 1);
    driver->SetSlot(0x5f, 0x10, 0, 3);
    driver->SetSlot(0x20, 0, 0, 255);
    struct Case {
        const char* name;
        uint8_t bus, device, function;
        uint8_t slot;
    };
    const Case cases[] = {
        {"a slot", 0x18, 0, 0, 1},
        {"device 10h", 0x5f, 0x10, 0, 3},
        {"the driver's 255 means no slot", 0x20, 0, 0, 0},
        {"a function the driver does not know", 0x21, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryHealthDriverSlot(c.bus, c.device, c.function), c.slot) << c.name;

    driver->ClearCalls();
    QueryHealthDriverSlot(0x5f, 0x1f, 7);
    const std::vector<os::sim::HealthDriverCall> calls = driver->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0x721F8u);
    // The second input byte packs device and function as device * 8 + function: 1Fh * 8 is F8h,
    // plus 7 is FFh. Device 10h, function 0 would be 80h.
    EXPECT_EQ(calls[0].input, (std::vector<uint8_t>{0x5f, 0xff, 0, 0}));
    EXPECT_EQ(calls[0].output_size, 4u);

    driver->FailCode(0x721F8, 31);
    // A 255 from the driver itself is turned into 0, so a caller that sees 255 knows that the
    // request failed and no slot was learned.
    EXPECT_EQ(QueryHealthDriverSlot(0x18, 0, 0), 255);  // a failed request
    EXPECT_EQ(driver->Opens(), driver->Closes());
}

TEST(HealthDriverSlot, WithoutTheHealthDeviceEverySlotIs0) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(QueryHealthDriverSlot(0x18, 0, 0), 0);
    MountHealthDriver()->SetSlot(0x18, 0, 0, 1);  // too late: absence was seen once for the process
    EXPECT_EQ(QueryHealthDriverSlot(0x18, 0, 0), 0);
}

TEST(HealthDriverSlot, AHealthDeviceThatNoLongerOpensThrows) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = MountHealthDriver();
    // The presence is found first and kept. The failing open that follows is then an error, thrown
    // as an int, and not the absence that would read slot 0.
    EXPECT_TRUE(IsHealthDevicePresent());
    driver->RefuseOpen(2);
    EXPECT_THROW(QueryHealthDriverSlot(0x18, 0, 0), int);
}

// The propagation table over a small machine: each function's header type and bus numbers are read.
class Propagation : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root port 0:03.0 leads to buses 5 to 7, and the switch at 5:00.0 leads on to buses 6
        // and 7, so bus 6 lies behind two bridges.
        machine_.Bridge(0, 3, 0, 5, 7)
            .Bridge(0, 2, 0, 0, 0)  // buses never assigned
            .Bridge(5, 0, 0, 6, 7)
            .Endpoint(6, 0, 0, true)
            .Endpoint(6, 0, 1, true)
            .Endpoint(6, 1, 0)
            .Endpoint(0, 0, 0)
            .Endpoint(0, 0x1f, 0, true)
            .Endpoint(0, 0x1f, 3, true);
        machine_.Mount();
    }
    // A function with the slot its source gave, and the slot it takes.
    struct Step {
        const char* name;
        uint8_t bus, device, function;
        uint8_t source;
        uint8_t slot;
    };
    template <size_t N>
    void Walk(const Step (&steps)[N]) {
        // Order matters: the calls read and extend one table, so a bridge must come before the
        // devices behind it.
        for (const Step& s : steps)
            EXPECT_EQ(PropagateSlot(table_, s.bus, s.device, s.function, s.source), s.slot) << s.name;
    }

    PciMachine machine_;
    SlotPropagationTable table_{};
};

TEST_F(Propagation, ABridgesSlotPassesToTheBusesBehindIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The switch at 5:00.0 gives up its own 4 for the 2 that bus 5 holds, because a bridge takes
    // the outer slot when that is not 0. The endpoint 6:01.0 keeps its 3: for a device that is no
    // bridge, the bus entry counts only when its source gave 0.
    const Step steps[] = {
        {"a bridge records itself and its buses", 0, 3, 0, 2, 2},
        {"an unassigned range records no bus", 0, 2, 0, 9, 9},
        {"a device on bus 0 keeps its own slot", 0, 0, 0, 0, 0},
        {"a bridge behind a bridge takes the outer one's slot", 5, 0, 0, 4, 2},
        {"a device behind the bridge whose source gave 0", 6, 0, 0, 0, 2},
        {"its second function", 6, 0, 1, 0, 2},
        {"a device whose source gave a slot keeps it", 6, 1, 0, 3, 3},
        {"chipset function 0", 0, 0x1f, 0, 0, 0},
        {"chipset function 3", 0, 0x1f, 3, 0, 0},
    };
    Walk(steps);
    // Entries: 00:03 kind 1, buses 5-7 kind 2, 00:02 kind 1, 00:00 kind 0, 06:01 kind 0, 00:1f kind 0.
    struct Entry {
        // kind is 1 for a bridge itself, 2 for a bus behind one, with 255 in place of a device
        // number, and 0 for another device.
        int bus, device, slot, kind;
    };
    // Functions that took their slot from a table entry, 5:00.0, 6:00.0, 6:00.1 and 0:1f.3, add no
    // entry of their own. The last row is a free entry, with -1 in bus, device and slot.
    const Entry expected[] = {{0, 3, 2, 1}, {5, 255, 2, 2}, {6, 255, 2, 2},  {7, 255, 2, 2}, {0, 2, 9, 1},
                              {0, 0, 0, 0}, {6, 1, 3, 0},   {0, 0x1f, 0, 0}, {-1, -1, -1, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(table_[i].bus, expected[i].bus) << i;
        EXPECT_EQ(table_[i].device, expected[i].device) << i;
        EXPECT_EQ(table_[i].slot, expected[i].slot) << i;
        EXPECT_EQ(table_[i].kind, expected[i].kind) << i;
    }
}

TEST_F(Propagation, EveryFunctionOfADeviceTakesTheSlotRecordedForIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The entry for device 6:00 is recorded after the one for bus 6, so taking the first entry
    // that fits the bus would miss it.
    const Step steps[] = {
        {"the bridge", 0, 3, 0, 2, 2},
        {"function 0 with a slot of its own", 6, 0, 0, 4, 4},
        // Without looking for its device first, the bus's kind-2 entry would give it 2.
        {"function 1, which the source gives no slot", 6, 0, 1, 0, 4},
    };
    Walk(steps);
}

TEST_F(Propagation, ABridgeOnTheBoardPassesNoSlot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The port records buses 5 to 7 with slot 0, which does not count as a slot to take over. The
    // switch then records buses 6 and 7 with 3, so bus 6 has been recorded with both values, and
    // the functions on it must get the 3.
    const Step steps[] = {
        {"a root port on the board", 0, 3, 0, 0, 0},
        // The port's buses hold slot 0: the card's switch keeps its own slot and records its buses.
        {"the switch of a card in slot 3", 5, 0, 0, 3, 3},
        {"a function behind the switch, which its source gives no slot", 6, 0, 0, 0, 3},
        {"its second function", 6, 0, 1, 0, 3},
        {"another device behind the switch", 6, 1, 0, 0, 3},
    };
    Walk(steps);
}

TEST_F(Propagation, RecordingStopsAtTheTablesEnd) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Fill all but two entries; the bridge's three buses find room for one.
    for (size_t i = 0; i < table_.size() - 2; ++i) table_[i] = {0x40, static_cast<int>(i % 32), 1, 0};
    // The table holds 256 entries. The bridge takes 254 and bus 5 takes 255; buses 6 and 7 find no
    // room and are dropped, while the call still answers 2. That is why 6:01.0 further down keeps
    // its own 7.
    EXPECT_EQ(PropagateSlot(table_, 0, 3, 0, 2), 2);
    EXPECT_EQ(table_[254].bus, 0);
    EXPECT_EQ(table_[254].kind, 1);
    EXPECT_EQ(table_[255].bus, 5);
    EXPECT_EQ(table_[255].kind, 2);
    // Full and nothing matches: the function keeps its slot, nothing is recorded.
    EXPECT_EQ(PropagateSlot(table_, 6, 1, 0, 7), 7);
    EXPECT_EQ(PropagateSlot(table_, 5, 0, 0, 8), 2);  // bus 5 made it into the table
}

TEST(PropagationRange, ABridgeRangeEndingAtBusFFhEnds) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.Bridge(0, 3, 0, 0xF0, 0xFF);
    machine.Mount();
    SlotPropagationTable table{};
    // The bridge takes entry 0, and the 16 buses F0h to FFh take entries 1 to 16. An eight-bit
    // counter would wrap from FFh to 0 without passing the end of this range, so a loop that only
    // tests for not above FFh would not stop.
    EXPECT_EQ(PropagateSlot(table, 0, 3, 0, 6), 6);
    EXPECT_EQ(table[16].bus, 0xFF);
    EXPECT_EQ(table[17].bus, -1);
}

}  // namespace
