/*
 * Checks how the nodes of a simulated device tree get their PCI addresses and slot numbers. The
 * parsing tests hand texts straight to the parsers. The collecting tests first fill the device
 * tree, then build a map around an SMBIOS document, let CollectPciDeviceRecords fill its records
 * and entries, and read the results back. From SMBIOS 2.6 on the slot records in use give the
 * slots, and a slot spreads down the tree from its device; before 2.6 each device's own UI number
 * counts. RecordSlots reduces a map to one number for each known device.
 */
#include "inventory/pcislotmap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pcislotsupport.h"
#include "pcitesting.h"
#include "support/freshprocess.h"
#include "tervox_dl.h"

namespace {

// The display language is set once per process, and each test adds its devices to the machine's
// device tree: a test of the map runs in a process of its own.

using pcitest::SmbiosDocument;
using pcitest::SmbiosSlot;
using tervox::test::AddTreeDevices;
using tervox::test::SlotMapWith;
using tervox::test::TreeDevice;

// Numbers follow the C prefixes, so 0x1F is 31 and 017 is 15, and the 3 of "PCI Slot 3" is not
// taken for the bus. A bus needs a device part after it to count: "PCI bus 5, device 2" gives 5,
// 2, -1, but "PCI bus 5" gives -1 for all three.
TEST(PciSlotMapParsing, LocationTexts) {
    struct Case {
        const char* location;
        int bus, device, function;
    } const cases[] = {
        {"PCI bus 0, device 31, function 2", 0, 31, 2},
        {"PCI Slot 3 (PCI bus 5, device 0, function 1)", 5, 0, 1},
        {"PCI bus 0x1F, device 017, function 7", 31, 15, 7},
        {"PCI bus 12,device 3,function 1", 12, 3, 1},
        // Numbers the text lacks are -1, which no function has.
        {"PCI bus 5, device 2", 5, 2, -1},
        {"PCI bus 5", -1, -1, -1},
        {"PCI,1,2", -1, -1, -1},
        {"PCI bus x, device y, function z", -1, -1, -1},
        {"", -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // 99 is neither an expected value nor the -1 for a lacking number, so an output the parser
        // leaves untouched shows. The return value is true even for the empty text: only the -1
        // tells that a number is lacking.
        int bus = 99, device = 99, function = 99;
        EXPECT_TRUE(ParseLocationText(c.location, bus, device, function));
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(function, c.function);
    }
}

// A leading 0 selects octal, and reading stops at the first character that is no digit of the
// base: 017 is 15, while 08 is 0 because 8 is not octal. -1 means that no digits were found, as in
// 0x, where none follow the prefix.
TEST(PciSlotMapParsing, NumbersTakeTheBaseOfTheirPrefix) {
    struct Case {
        const char* text;
        long value;
    } const cases[] = {
        {"0x1F", 31}, {"017", 15}, {"17", 17}, {" 42,", 42}, {"08", 0}, {"", -1}, {"abc", -1}, {"0x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseLong(c.text), c.value) << c.text;
}

// Windows lists hardware identifiers from the most to the least specific, so the last CC_ part is
// the shorter one with class and subclass: 0C0330 followed by 0C03 gives 0C03h. Without a CC_
// part, or without digits after it, the result is false and class_code keeps its 77.
TEST(PciSlotMapParsing, ClassCodeFromTheLastClassIdentifier) {
    struct Case {
        const char* name;
        const char* hardware_ids;
        bool found;
        int class_code;
    } const cases[] = {
        {"one identifier", "PCI\\VEN_8086&DEV_1E31&CC_0C03", true, 0x0C03},
        {"the list's last", "PCI\\VEN_8086&DEV_1E31&CC_0C0330\nPCI\\VEN_8086&DEV_1E31&CC_0C03\n", true,
         0x0C03},
        {"none", "PCI\\VEN_8086&DEV_1E31\n", false, 77},
        {"no digits", "PCI\\VEN_8086&DEV_1E31&CC_", false, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int class_code = 77;
        EXPECT_EQ(ParseClassCodeFromHardwareId(c.hardware_ids, class_code), c.found);
        EXPECT_EQ(class_code, c.class_code);
    }
}

// A root complex with an integrated host bridge at 0:0.0, a root port, a switch in slot 3 (its
// upstream port at 5:0.0 with a second function, a downstream port, an endpoint behind it with a
// disk, a child without a location) and an integrated SATA controller. The endpoint comes first,
// before the slot's device hands it the slot.
const std::vector<TreeDevice> kSlottedSwitch = {
    {"PCI\\NVME\\7",
     "PCI\\DOWN\\6",
     "PCI bus 7, device 0, function 0",
     "NVMe",
     -1,
     {"PCI\\VEN_8086&CC_0108"}},
    {"ACPI\\PNP0A08\\0", "", "", "Root Complex"},
    {"PCI\\HOST\\0",
     "ACPI\\PNP0A08\\0",
     "PCI bus 0, device 0, function 0",
     "Host bridge",
     -1,
     {"PCI\\VEN_8086&CC_0600"}},
    {"PCI\\PORT\\1C",
     "ACPI\\PNP0A08\\0",
     "PCI bus 0, device 28, function 0",
     "Root port",
     -1,
     {"PCI\\VEN_8086&CC_0604"}},
    {"PCI\\UP\\5", "PCI\\PORT\\1C", "PCI bus 5, device 0, function 0", "Switch", 9},
    {"PCI\\UP\\5F1", "PCI\\PORT\\1C", "PCI bus 5, device 0, function 1", "Switch DMA"},
    {"PCI\\DOWN\\6", "PCI\\UP\\5", "PCI bus 6, device 0, function 0", "Downstream port"},
    {"PCI\\HIDDEN\\8", "PCI\\UP\\5", "", "No location"},
    {"SCSI\\DISK\\1", "PCI\\NVME\\7", "Bus Number 0, Target Id 0, LUN 0", "Disk"},
    {"PCI\\SATA\\1F2", "ACPI\\PNP0A08\\0", "PCI bus 0, device 31, function 2", "SATA", 4},
};

struct Slots {
    int host, port, up, up_second, down, nvme, sata;
};

Slots RecordSlots(const PciSlotMap& map) {
    // A device that got no record keeps -9, which cannot be mistaken for 0, a record without a
    // slot.
    Slots s{-9, -9, -9, -9, -9, -9, -9};
    for (const PciDeviceRecord& r : map.records) {
        int* slot = r.device_id == "PCI\\HOST\\0"     ? &s.host
                    : r.device_id == "PCI\\PORT\\1C"  ? &s.port
                    : r.device_id == "PCI\\UP\\5"     ? &s.up
                    : r.device_id == "PCI\\UP\\5F1"   ? &s.up_second
                    : r.device_id == "PCI\\DOWN\\6"   ? &s.down
                    : r.device_id == "PCI\\NVME\\7"   ? &s.nvme
                    : r.device_id == "PCI\\SATA\\1F2" ? &s.sata
                                                      : nullptr;
        if (slot != nullptr) *slot = r.slot;
    }
    return s;
}

TEST(PciSlotMap, AnSmbiosSlotInUseGoesToItsDeviceTheDevicesBelowAndItsFollowingSiblings) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    AddTreeDevices(kSlottedSwitch);
    // The record reads slot 3, type B6h, address 5:0.0, data bus width 0Bh, usage 4 (in use) and
    // its label. It names the switch's upstream port alone, so the 3 expected for other devices
    // must come from the walk over the tree.
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 6, {{3, 0xB6, 5, 0, 0, 0x0B, 4, "PCIe Slot 3"}}));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CollectPciDeviceRecords(map));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("parsing pci string: PCI bus 0, device 31, function 2 found bus 0 dev 31 fun 2\n"),
              std::string::npos);
    const Slots s = RecordSlots(map);
    EXPECT_EQ(s.up, 3);
    EXPECT_EQ(s.up_second, 3) << "a following sibling";
    EXPECT_EQ(s.down, 3) << "below the slot's device";
    EXPECT_EQ(s.nvme, 3) << "two levels below, and listed before the slot's device";
    EXPECT_EQ(s.host, 0);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.sata, 0) << "the UI number does not count while SMBIOS gives the slots";
    EXPECT_EQ(map.records.size(), 7u) << "devices whose location names no PCI address have no record";

    // The disk below gets no entry; the child without a location keeps the numbers of no function.
    bool hidden = false;
    // Entries and records differ: a child of a slotted device inherits the slot in an entry even
    // without an address. The hidden flag proves that its entry was met, since the checks in the
    // loop would otherwise pass by not running.
    for (const PciSlotMapEntry& entry : map.entries) {
        EXPECT_NE(entry.device_id, "SCSI\\DISK\\1");
        if (entry.device_id != "PCI\\HIDDEN\\8") continue;
        hidden = true;
        EXPECT_EQ(entry.slot, 3);
        EXPECT_EQ(entry.bus, -1);
        EXPECT_EQ(entry.device, -1);
        EXPECT_EQ(entry.function, -1);
    }
    EXPECT_TRUE(hidden);
    EXPECT_EQ(GetOsDeviceId(map.records, 0, 0, 0), "PCI\\HOST\\0");
    EXPECT_EQ(GetOsDeviceId(map.records, 7, 0, 0), "PCI\\NVME\\7");

    int bus = 0, device = 0, function = 0, slot = 0, class_code = 0;
    ASSERT_TRUE(FindPciDeviceRecord(map.records, "PCI\\NVME\\7", bus, device, function, slot, class_code));
    EXPECT_EQ(bus, 7);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(class_code, 0x0108);
    // Identifiers are compared exactly, letter case included.
    EXPECT_FALSE(FindPciDeviceRecord(map.records, "pci\\nvme\\7", bus, device, function, slot, class_code));
}

TEST(PciSlotMap, WhichSlotRecordsCount) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint8_t major, minor;
        // Fields left out take the defaults of SmbiosSlot: usage in use, as the first case yields
        // slot 3, and no address, as in the case that stops after the slot type.
        SmbiosSlot record;
        int up;
    } const cases[] = {
        {"in use at the switch", 2, 6, {3, 0xB6, 5, 0, 0}, 3},
        {"version 3.0", 3, 0, {3, 0xB6, 5, 0, 0}, 3},
        {"available", 2, 8, {3, 0xB6, 5, 0, 0, 0x0B, 3}, 0},
        {"at another function", 2, 8, {3, 0xB6, 5, 0, 1}, 0},  // which has no devices below
        {"without an address", 2, 8, {3, 0xB6}, 0},
        // Before 2.6 the UI number gives the slot.
        {"version 2.5", 2, 5, {3, 0xB6, 5, 0, 0}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one process and its device tree; without clearing, the nodes of earlier
        // cases would still be there.
        os::ClearDeviceTree();
        AddTreeDevices(kSlottedSwitch);
        PciSlotMap map = SlotMapWith(SmbiosDocument(c.major, c.minor, {c.record}));
        testing::internal::CaptureStderr();
        CollectPciDeviceRecords(map);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(RecordSlots(map).up, c.up);
    }
}

// The slot records are found by their usage code, so a document built with translated texts lists
// its slots in use as well.
TEST(PciSlotMap, SlotsInUseAreFoundUnderADisplayLanguage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::ofstream("nebo.fr.xml") << "<catalog/>";
    std::ofstream("tervox.fr.xml")
        << "<catalog><entry><key>In Use</key><value>Utilisé</value></entry></catalog>";
    InitializeQRNTranslator("fr");
    AddTreeDevices(kSlottedSwitch);
    const XmlObject smbios = SmbiosDocument(2, 8, {{3, 0xB6, 5, 0, 0}});
    // Makes sure the document is really translated. With the English text a search for "In Use"
    // would succeed as well, and the test would prove nothing.
    ASSERT_EQ(smbios.ChildrenBegin()->GetPropertyValue("CurrentUsage"), "Utilisé");
    PciSlotMap map = SlotMapWith(smbios);
    LoadSmbiosInUseSlots(map);
    ASSERT_EQ(map.in_use_slots.size(), 1u);
    EXPECT_EQ(map.in_use_slots[0].bus, 5);
    EXPECT_EQ(map.in_use_slots[0].slot, 3);
}

// Without SMBIOS 2.6 each device's UI number is its slot, for that device alone, read unsigned.
TEST(PciSlotMap, UiNumbersGiveTheSlotsBeforeSmbios26) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::vector<TreeDevice> devices = kSlottedSwitch;
    // 200 is beyond a signed byte, which would read it as -56.
    devices.push_back({"PCI\\WIDE\\9", "ACPI\\PNP0A08\\0", "PCI bus 9, device 0, function 0", "Wide", 200});
    AddTreeDevices(devices);
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 5, {}));
    testing::internal::CaptureStderr();
    CollectPciDeviceRecords(map);
    testing::internal::GetCapturedStderr();
    const Slots s = RecordSlots(map);
    // The switch keeps its UI number 9 for itself: the port below it has none and reads 0, where
    // an SMBIOS slot would have been handed down.
    EXPECT_EQ(s.up, 9);
    EXPECT_EQ(s.down, 0);
    EXPECT_EQ(s.sata, 4);
    EXPECT_EQ(s.port, 0);
    int bus = 0, device = 0, function = 0, slot = 0, class_code = 0;
    ASSERT_TRUE(FindPciDeviceRecord(map.records, "PCI\\WIDE\\9", bus, device, function, slot, class_code));
    EXPECT_EQ(slot, 200);
    // Every device on a PCI address has an entry, with its address.
    EXPECT_EQ(map.entries.size(), 8u);
}

TEST(PciSlotMap, RecordsAtOneAddressAnswerTheLaterIdentifier) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The first two nodes share one address. The third has no numbers at all, and its -1 values
    // must not answer a query for 0:0.0.
    AddTreeDevices({{"PCI\\FIRST\\1", "", "PCI bus 2, device 3, function 0"},
                    {"PCI\\SECOND\\2", "", "PCI bus 2, device 3, function 0"},
                    {"PCI\\NOWHERE\\3", "", "PCI bus"}});
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 8, {}));
    testing::internal::CaptureStderr();
    CollectPciDeviceRecords(map);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("found bus -1 dev -1 fun -1"), std::string::npos);
    EXPECT_EQ(GetOsDeviceId(map.records, 2, 3, 0), "PCI\\SECOND\\2");
    EXPECT_EQ(GetOsDeviceId(map.records, 2, 3, 1), "not found");
    EXPECT_EQ(GetOsDeviceId(map.records, 0, 0, 0), "not found") << "a location without numbers";
    EXPECT_EQ(GetOsDeviceId(map.records, 255, 31, 7), "not found");
}

TEST(PciSlotMap, ParentIdentifiers) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    AddTreeDevices(kSlottedSwitch);
    std::string parent;
    EXPECT_TRUE(GetParentDeviceId("PCI\\DOWN\\6", parent));
    EXPECT_EQ(parent, "PCI\\UP\\5");
    // False stands both for a node at the top of the tree and for an identifier the tree does not
    // hold, so the result alone does not tell the two apart.
    EXPECT_FALSE(GetParentDeviceId("ACPI\\PNP0A08\\0", parent));
    EXPECT_FALSE(GetParentDeviceId("PCI\\UNKNOWN\\1", parent));
}

}  // namespace
