/*
 * Builds small device trees, sorts their devices into integrated ones and ones in slots, and
 * checks the XML text written from that. The tests that need a tree fill it with AddTreeDevices,
 * make a map over a chosen SMBIOS document with SlotMapWith, and pass it to Summary, which
 * collects the device records before the text is built. Later assertions read the lists of that
 * same map, so they rely on Summary having run first. Location parsing, sorting and reading a
 * record's slot id are tested directly, without a tree.
 */
#include "inventory/pcislotsummary.h"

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
// device tree: a test of the summary runs in a process of its own.

using pcitest::SmbiosDocument;
using pcitest::SmbiosSlot;
using tervox::test::AddTreeDevices;
using tervox::test::SlotMapWith;
using tervox::test::TreeDevice;

// The map's slots, then the summary, with the standard-error lines of both walks caught.
std::string Summary(PciSlotMap& map, std::string* printed = nullptr) {
    testing::internal::CaptureStderr();
    CollectPciDeviceRecords(map);
    const std::string text = BuildPciSlotSummary(map);
    // Fetching the text also ends the capture. GoogleTest allows one stderr capture at a time, so
    // leaving it open would abort the next CaptureStderr, such as those around GetDeviceSlot.
    const std::string lines = testing::internal::GetCapturedStderr();
    if (printed != nullptr) *printed = lines;
    return text;
}

// The bus is what lies between the eighth character and the first comma, so "PCI Slot 3 (PCI bus
// 5," gives " 3 (PCI bus 5". The words device and function are matched in either case. A device
// number counts only when a comma ends it, as "PCI bus 5, device 0" shows, while the function runs
// to the end of the text, closing bracket included.
TEST(PciSlotSummary, LocationNumbers) {
    struct Case {
        const char* location;
        const char *bus, *device, *function;
    } const cases[] = {
        {"PCI bus 5, device 0, function 1", "5", "0", "1"},
        {"PCI bus 0, device 31, function 2", "0", "31", "2"},
        {"pci bus 7, DEVICE 3, Function 4", "7", "3", "4"},
        // The bus words are counted, not read.
        {"PCI Slot 3 (PCI bus 5, device 0, function 1)", " 3 (PCI bus 5", "0", "1)"},
        {"PCI bus 5", "", "", ""},
        {"PCI bus,", "", "", ""},
        {"PCI bus 5, device 0", "5", "", ""},
        {"PCI bus 5, device 0, unit 2", "5", "0", ""},
        {"PCI bus 5, function 2", "5", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // The outputs start as "x" so that a number the parser leaves untouched fails the rows
        // that expect an empty string.
        std::string bus = "x", device = "x", function = "x";
        GetBusAndDeviceNumbers(c.location, bus, device, function);
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(function, c.function);
    }
}

// Before SMBIOS 2.6 the UI numbers give the slots; the slot records name the slots.
const std::vector<TreeDevice> kBoard = {
    {"ACPI\\PNP0A08\\0", "", "", "PCI Express Root Complex"},
    {"PCI\\SATA\\1", "ACPI\\PNP0A08\\0", "PCI bus 0, device 31, function 2", "SATA Controller"},
    {"PCI\\PORTS\\2", "ACPI\\PNP0A08\\0", "PCI bus 0, device 2, function 0", "Root Port"},
    {"PCI\\VGA\\3", "PCI\\PORTS\\2", "PCI bus 3, device 0, function 0", "Contr\xF4leur VGA"},
    {"PCI\\PORT\\4", "ACPI\\PNP0A08\\0", "PCI bus 0, device 28, function 0", "Root Port"},
    {"PCI\\NIC\\5", "PCI\\PORT\\4", "PCI bus 5, device 0, function 1", "NIC port 2", 4},
    {"PCI\\NIC\\6", "PCI\\PORT\\4", "PCI bus 5, device 0, function 0", "NIC port 1", 4},
    {"PCI\\RAID\\7", "PCI\\PORT\\4", "PCI bus 6, device 0, function 0", "RAID", 1},
};
SmbiosSlot Named(uint16_t id, uint8_t type, const char* designation) {
    SmbiosSlot slot{id, type};
    slot.designation = designation;
    return slot;
}
// The records stand in the order 4, 1, 2, 7, while the summary lists 1, 2, 4. The ISA record, type
// 03h, gets no entry at all, and slot 2, which no device of kBoard names, is written as Empty.
const std::vector<SmbiosSlot> kBoardSlots = {
    Named(4, 0xB5, "Slot 4"),
    Named(1, 0xB5, "Slot 1"),
    Named(2, 0xB5, "Slot 2"),
    Named(7, 0x03, "ISA 1"),
};

// UI number 4 puts both NIC functions in slot 4 and UI number 1 puts the RAID in slot 1; the
// located devices without one are integrated. The root complex has no location and is not listed.
// Within slot 4 the functions keep the order of the tree, 1 before 0, whereas integrated devices
// are sorted. The single byte F4h in the VGA's description comes out as a UTF-8 character.
TEST(PciSlotSummary, IntegratedDevicesByBusAndDeviceThenTheSlotsInSlotOrder) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    AddTreeDevices(kBoard);
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 5, kBoardSlots));
    std::string printed;
    EXPECT_EQ(
        Summary(map, &printed),
        "<structure name=\"busArchitecture\" caption=\"Bus Architecture\">\n"
        "  <structure name=\"integratedPciDevices\" caption=\"Integrated PCI Devices\">\n"
        "    <structure name=\"bus\" caption=\"Bus 0\">\n"
        "      <property name=\"device\" caption=\"Device 2, Function 0\" value=\"Root Port\"/>\n"
        "      <property name=\"device\" caption=\"Device 28, Function 0\" value=\"Root Port\"/>\n"
        "      <property name=\"device\" caption=\"Device 31, Function 2\" value=\"SATA Controller\"/>\n"
        "    </structure>\n"
        "    <structure name=\"bus\" caption=\"Bus 3\">\n"
        "      <property name=\"device\" caption=\"Device 0, Function 0\" value=\"Contrôleur VGA\"/>\n"
        "    </structure>\n"
        "  </structure>\n"
        "  <structure name=\"pciSlots\" caption=\"Slot 1\">\n"
        "    <property name=\"device\" caption=\"Bus 6 Device 0 Function 0\" value=\"RAID\"/>\n"
        "  </structure>\n"
        "  <property name=\"device\" caption=\"Slot 2\" value=\"Empty\"/>\n"
        "  <structure name=\"pciSlots\" caption=\"Slot 4\">\n"
        "    <property name=\"device\" caption=\"Bus 5 Device 0 Function 1\" value=\"NIC port 2\"/>\n"
        "    <property name=\"device\" caption=\"Bus 5 Device 0 Function 0\" value=\"NIC port 1\"/>\n"
        "  </structure>\n"
        "</structure>\n");
    EXPECT_NE(printed.find("AFTER GetBusAndDeviceNumbers: PCI bus 5, device 0, function 1 5 0 1, Slot: 4\n"),
              std::string::npos);

    // 0 means a device on the board and 255 that no device has this address, so callers can tell
    // the two apart.
    struct Case {
        const char* name;
        uint8_t bus, device, function;
        int slot;
    } const cases[] = {
        {"integrated", 0, 31, 2, 0},
        {"slotted", 5, 0, 1, 4},
        {"another slot", 6, 0, 0, 1},
        {"no device there", 9, 9, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetDeviceSlot(map, c.bus, c.device, c.function), c.slot);
        testing::internal::GetCapturedStderr();
        // The four are the SATA controller, the VGA and the two root ports. A lookup that appended
        // to the lists would raise the count from one row to the next.
        EXPECT_EQ(map.integrated_devices.size(), 4u) << "the lists are rebuilt, not added to";
    }
}

// The NIC's UI number gives it slot 4, so it is not integrated, and with no slot record there is
// no slot to list it under. It appears nowhere, and the integrated group is still written, empty.
TEST(PciSlotSummary, WithoutIntegratedDevicesOrSlotRecords) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    AddTreeDevices({{"PCI\\NIC\\6", "", "PCI bus 5, device 0, function 0", "NIC", 4}});
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 5, {}));
    EXPECT_EQ(Summary(map),
              "<structure name=\"busArchitecture\" caption=\"Bus Architecture\">\n"
              "  <structure name=\"integratedPciDevices\" caption=\"Integrated PCI Devices\"/>\n"
              "</structure>\n");
}

// The device outside the profile and the ROOT device are missing from the text. The one with a
// 256-character description keeps its row, with an empty value.
TEST(PciSlotSummary, DevicesOutsideTheProfileOrNameBoundsAreLeftOutOrBlank) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    TreeDevice undocked{"PCI\\DOCK\\1", "", "PCI bus 0, device 4, function 0", "Dock"};
    undocked.in_current_profile = false;
    AddTreeDevices({undocked,
                    {"PCI\\LONG\\2", "", "PCI bus 0, device 5, function 0", std::string(256, 'n')},
                    {"ROOT\\VIRTUAL\\3", "", "Virtual bus 0", "Virtual"}});
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 5, {}));
    EXPECT_EQ(Summary(map),
              "<structure name=\"busArchitecture\" caption=\"Bus Architecture\">\n"
              "  <structure name=\"integratedPciDevices\" caption=\"Integrated PCI Devices\">\n"
              "    <structure name=\"bus\" caption=\"Bus 0\">\n"
              "      <property name=\"device\" caption=\"Device 5, Function 0\" value=\"\"/>\n"
              "    </structure>\n"
              "  </structure>\n"
              "</structure>\n");
}

// A slot handed down to a device that no location places keeps no address, so the host bridge at
// bus 0, device 0, function 0 stays on the board.
TEST(PciSlotSummary, SlotsHandedDownWithoutAnAddressMatchNoFunction) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    AddTreeDevices({{"ACPI\\PNP0A08\\0", "", ""},
                    {"PCI\\HOST\\0", "ACPI\\PNP0A08\\0", "PCI bus 0, device 0, function 0", "Host bridge"},
                    {"PCI\\NIC\\5", "ACPI\\PNP0A08\\0", "PCI bus 5, device 0, function 0", "NIC"},
                    {"PCI\\VF\\6", "PCI\\NIC\\5", "", "Virtual function"}});
    // The record names the address 5/0/0, so the NIC takes slot 2 and its child, the virtual
    // function, inherits it.
    PciSlotMap map = SlotMapWith(SmbiosDocument(2, 8, {{2, 0xB5, 5, 0, 0, 0x0B, 4, "PCIe Slot 2"}}));
    Summary(map);
    // If the virtual function's missing address were kept as 0/0/0, this lookup would give 2 and
    // the host bridge would leave the integrated list.
    EXPECT_EQ(LookupSlotByAddress(map, 0, 0, 0), 0);
    EXPECT_EQ(LookupSlotByAddress(map, 5, 0, 0), 2);
    ASSERT_EQ(map.integrated_devices.size(), 1u);
    EXPECT_EQ(map.integrated_devices[0].name, "Host bridge");
    ASSERT_EQ(map.slotted_devices.size(), 1u);
    EXPECT_EQ(map.slotted_devices[0].slot, 2);
}

// Slot types and usages are read by their codes: translated texts list the same slots.
TEST(PciSlotSummary, SlotsOfATranslatedDocument) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Both catalogs are written before InitializeQRNTranslator gets the language, because that
    // choice is made once per process.
    std::ofstream("nebo.fr.xml") << "<catalog/>";
    std::ofstream("tervox.fr.xml")
        << "<catalog><entry><key>In Use</key><value>Occupé</value></entry>"
           "<entry><key>PCI Express Gen3 8x</key><value>Express 3e génération 8x</value>"
           "</entry><entry><key>Bus</key><value>Bus</value></entry></catalog>";
    InitializeQRNTranslator("fr");
    AddTreeDevices({{"PCI\\NIC\\5", "", "PCI bus 5, device 0, function 0", "NIC"}});
    const XmlObject smbios = SmbiosDocument(2, 8, {{2, 0xB5, 5, 0, 0, 0x0B, 4, "PCIe Slot 2"}});
    // Checks that the translation took effect; with the English text still in place the rest would
    // pass without testing anything.
    ASSERT_EQ(smbios.ChildrenBegin()->GetPropertyValue("slotType"), "Express 3e génération 8x");
    PciSlotMap map = SlotMapWith(smbios);
    XmlObject summary(Summary(map));
    XmlObject* slot = summary.SelectFirstNode("structure[@name='pciSlots']", "");
    ASSERT_NE(slot, nullptr) << summary.ToString();
    EXPECT_EQ(slot->GetAttributeValue("caption", ""), "PCIe Slot 2");
    EXPECT_EQ(slot->GetPropertyValue("device"), "NIC");
}

// The second and third arguments are the first and last index, both included, and the last picks
// the key: 0 for the bus, 1 for the device. Compared as unsigned, bus -1 is the largest. The
// second sort touches only the bus 0 run b, d, e with devices 31, 2, 31, which becomes d, b, e.
TEST(PciSlotSummary, SortsAreStableOnUnsignedNumbers) {
    std::vector<IntegratedDevice> devices = {
        {"a", 3, 0, 0}, {"b", 0, 31, 0}, {"c", -1, 0, 0}, {"d", 0, 2, 0}, {"e", 0, 31, 1}};
    SortIntegratedDevices(devices, 0, devices.size() - 1, 0);
    std::string order;
    for (const IntegratedDevice& d : devices) order += d.name;
    EXPECT_EQ(order, "bdeac") << "by bus, -1 last";
    SortIntegratedDevices(devices, 0, 2, 1);
    order.clear();
    for (const IntegratedDevice& d : devices) order += d.name;
    EXPECT_EQ(order, "dbeac") << "by device within the run, ties as found";

    XmlObject with_id = SmbiosDocument(2, 8, {{12, 0xB5}});
    XmlObject record = *with_id.ChildrenBegin();
    EXPECT_EQ(GetSlotIdOfStructure(record), 12);
    // An object without a slot id gives -1, which no 16-bit id can equal.
    EXPECT_EQ(GetSlotIdOfStructure(XmlObject()), -1);
}

}  // namespace
