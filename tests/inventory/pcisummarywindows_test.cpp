// The Windows road of the PCI summary on a small machine without the kernel access driver or the
// health device: which properties each Plug and Play entity of a PCI bus gets, in which order, from
// the device tree, its registry key, its setup class, its identifier and its resources.
#include "inventory/pcisummarywindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xmldocument.h"
#include "common/xmlobject.h"
#include "os/devicetree.h"
#include "os/registry.h"
#include "pnpmachine.h"
#include "support/freshprocess.h"

namespace {

// The health device's presence is probed once per process, and each test installs a machine of its
// own in WMI and the device tree: each runs in a process of its own.

using pnptest::Reference;
using pnptest::Value;

constexpr const char* kNetworkClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr const char* kScsiClass = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
const std::string kEnum = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\";

std::string Escaped(const std::string& text) { return EscapeXmlText(text, true); }

// An entity on a PCI bus.
void AddEntity(pnptest::WmiMachine& wmi, const std::string& id, int bus, const std::string& manufacturer,
               const std::string& class_guid = "") {
    wmi.Instance("Win32_PnPEntity", Value("DeviceID", Escaped(id)) +
                                        Value("Caption", "Caption of " + Escaped(id)) +
                                        Value("Manufacturer", manufacturer) +
                                        (class_guid.empty() ? "" : Value("ClassGuid", class_guid)));
    wmi.Instance("Win32_DeviceBus", Reference("Antecedent", "Win32_Bus", "PCI_BUS_" + std::to_string(bus)) +
                                        Reference("Dependent", "Win32_PnPEntity", Escaped(id)));
}

void AddResource(pnptest::WmiMachine& wmi, const std::string& resource_class, const std::string& key_name,
                 const std::string& key, const std::string& id) {
    wmi.Instance(resource_class, Value(key_name, key));
    wmi.Instance("Win32_PNPAllocatedResource", Reference("Antecedent", resource_class, key) +
                                                   Reference("Dependent", "Win32_PnPEntity", Escaped(id)));
}

void AddEnumKey(const std::string& id, const std::string& location, int ui_number,
                const std::vector<std::string>& hardware_ids) {
    os::SetRegistryKey(kEnum + id);
    if (!location.empty()) os::SetRegistryValue(kEnum + id, "LocationInformation", os::TextData(location));
    if (ui_number >= 0)
        os::SetRegistryValue(kEnum + id, "UINumber", os::DwordData(static_cast<uint32_t>(ui_number)));
    if (!hardware_ids.empty())
        os::SetRegistryValue(kEnum + id, "HardwareID", os::MultiTextData(hardware_ids));
}

// "name=value", followed by "*" for techDetail.
std::vector<std::string> Properties(const XmlObject& device) {
    std::vector<std::string> properties;
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child)
        properties.push_back(child->GetAttributeValue("name", "") + "=" +
                             child->GetAttributeValue("value", "") +
                             (child->GetAttributeValue("techDetail", "") == "1" ? "*" : ""));
    return properties;
}

const std::string kInTree = "PCI\\VEN_8086&DEV_A1AF&SUBSYS_0B211F3A&REV_09\\3&2411E6FE&0&A0";
const std::string kSlotted = "PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A&REV_00\\4&1&0&0001";
const std::string kOnBoard = "PCI\\VEN_1A03&DEV_2000&SUBSYS_0B211F3A&REV_41\\4&2&0&0018";
const std::string kNoKey = "PCI\\VEN_8086&DEV_1521&SUBSYS_00011F3A&REV_01\\4&3&0&0000";
const std::string kNoSubsystem = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01\\4&4&0&0000";
const std::string kNoNumbers = "PCI\\VEN_10DE&DEV_1EB8&SUBSYS_12A210DE&REV_A1\\4&5&0&0000";
const std::string kNotPci = "ACPI\\PNP0A08\\0";
const std::string kRaid = "PCI\\VEN_1F39&DEV_0046&SUBSYS_00461F39&REV_02\\4&6&0&0000";

XmlObject BuildSmallMachine() {
    pnptest::WmiMachine wmi;
    AddEntity(wmi, kInTree, 0, "Intel");
    AddEntity(wmi, kOnBoard, 0, "ASPEED");
    AddEntity(wmi, kNotPci, 0, "(Standard system devices)");
    AddEntity(wmi, kSlotted, 5, "Mellanox");
    AddEntity(wmi, kNoKey, 5, "Intel", kNetworkClass);
    AddEntity(wmi, kNoSubsystem, 5, "Intel");
    AddEntity(wmi, kNoNumbers, 5, "NVIDIA");
    AddEntity(wmi, kRaid, 6, "", kScsiClass);
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "3758096384", kSlotted);
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "246290604621824", kSlotted);
    AddResource(wmi, "Win32_PortResource", "StartingAddress", "8192", kSlotted);
    AddResource(wmi, "Win32_IRQResource", "IRQNumber", "30", kSlotted);
    wmi.Install();

    os::AddDeviceNode(os::DeviceNode(
        kInTree, true,
        {{os::kSpdrpLocationInformation, os::TextData("PCI bus 0, device 20, function 0")},
         {os::kSpdrpHardwareId,
          os::MultiTextData({"PCI\\VEN_8086&DEV_A1AF&CC_0C0330", "PCI\\VEN_8086&DEV_A1AF&CC_0C03"})}}));
    // A UI number of 128 or more is a slot number, not a negative byte.
    AddEnumKey(kSlotted, "PCI bus 5, device 0, function 1", 200,
               {"PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A", "PCI\\VEN_15B3&DEV_1017&CC_0207"});
    AddEnumKey(kOnBoard, "PCI bus 0, device 3, function 0", 7, {"PCI\\VEN_1A03&DEV_2000"});
    AddEnumKey(kNoSubsystem, "PCI bus 5, device 9, function 3", -1, {"PCI\\VEN_8086&DEV_1234&CC_0C03"});
    // No numbers in the location, right after a device that had them.
    AddEnumKey(kNoNumbers, "PCI bus, device, function", -1, {});
    AddEnumKey(kRaid, "", -1, {});

    testing::internal::CaptureStderr();
    XmlObject summary(BuildPciSummaryFromWindows());
    testing::internal::GetCapturedStderr();
    return summary;
}

TEST(WindowsPciSummary, WritesEachEntityOfABusFromItsSources) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    XmlObject summary = BuildSmallMachine();
    EXPECT_EQ(summary.GetName(), "structure");
    EXPECT_EQ(summary.GetAttributeValue("name", ""), "pciSummary");
    struct Case {
        const char* name;
        std::string id;
        std::string bus;
        std::vector<std::string> properties;  // after osDeviceID and bus
    } const cases[] = {
        {"known to the device tree: its numbers, slot without a display kind, class from its record",
         kInTree,
         "0",
         {"device=20*", "function=0*", "slotNumber=0", "classCode=0C*", "subClassCode=03*", "revisionID=09h*",
          "vendorName=Intel", "vendorID=8086", "deviceID=A1AF", "subVendorID=1F3A", "subsystemID=0B21"}},
        {"on the board, bus 0: the slot stays 0",
         kOnBoard,
         "0",
         {"device=3*", "function=0*", "slotNumber=0*", "revisionID=41h*", "vendorName=ASPEED",
          "vendorID=1A03", "deviceID=2000", "subVendorID=1F3A", "subsystemID=0B21"}},
        {"an identifier of another form: numbers 0",
         kNotPci,
         "0",
         {"revisionID=00h*", "vendorName=(Standard system devices)", "vendorID=0000", "deviceID=0000",
          "subVendorID=Not applicable", "subsystemID=Not applicable"}},
        {"through the registry: a UI number of 200 is slot 200",
         kSlotted,
         "5",
         {"device=0*", "function=1*", "slotNumber=200*", "classCode=02*", "subClassCode=07*",
          "revisionID=00h*", "vendorName=Mellanox", "vendorID=15B3", "deviceID=1017", "subVendorID=1F3A",
          "subsystemID=0008", "BAR0=E0000000*", "BAR1=E00000000000*", "ioPortBaseAddress0=2000h*",
          "interruptLine=1Eh*"}},
        {"no registry key: the network setup class",
         kNoKey,
         "5",
         {"classCode=02h*", "revisionID=01h*", "vendorName=Intel", "vendorID=8086", "deviceID=1521",
          "subVendorID=1F3A", "subsystemID=0001"}},
        {"subsystem word 0",
         kNoSubsystem,
         "5",
         {"device=9*", "function=3*", "slotNumber=0*", "classCode=0C*", "subClassCode=03*", "revisionID=01h*",
          "vendorName=Intel", "vendorID=8086", "deviceID=1234", "subVendorID=Not applicable",
          "subsystemID=Not applicable"}},
        {"a location without numbers after one with them: 0, not the other's",
         kNoNumbers,
         "5",
         {"device=0*", "function=0*", "slotNumber=0*", "revisionID=A1h*", "vendorName=NVIDIA",
          "vendorID=10DE", "deviceID=1EB8", "subVendorID=10DE", "subsystemID=12A2"}},
        {"no location nor hardware identifiers: the maker's RAID by its setup class",
         kRaid,
         "6",
         {"classCode=01h*", "subClassCode=04h*", "revisionID=02h*", "vendorName=", "vendorID=1F39",
          "deviceID=0046", "subVendorID=1F39", "subsystemID=0046"}},
    };
    std::vector<XmlObject*> devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    ASSERT_EQ(devices.size(), std::size(cases)) << "bus by bus, each in the order WMI names it";
    for (size_t n = 0; n < devices.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = {"osDeviceID=" + c.id + "*", "bus=" + c.bus + "*"};
        expected.insert(expected.end(), c.properties.begin(), c.properties.end());
        EXPECT_EQ(Properties(*devices[n]), expected);
        EXPECT_EQ(devices[n]->GetAttributeValue("description", ""), "Caption of " + c.id)
            << "no board list here";
    }
}

TEST(WindowsPciSummary, AMachineWithoutPlugAndPlayDevicesHasOnlyTheSlotSummary) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    testing::internal::CaptureStderr();
    const std::string text = BuildPciSummaryFromWindows();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"pciSummary\" caption=\"PCI "
              "Summary\">\n"
              "  <structure name=\"busArchitecture\" caption=\"Bus Architecture\">\n"
              "    <structure name=\"integratedPciDevices\" caption=\"Integrated PCI Devices\"/>\n"
              "  </structure>\n</structure>\n");
}

TEST(WindowsPciSummary, ReadsTheNumbersOfItsTexts) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    struct Case {
        const char* name;
        std::string id;
        PciIdentifierNumbers numbers;
    } const identifiers[] = {
        {"whole form",
         "PCI\\VEN_8086&DEV_1521&SUBSYS_00011F3A&REV_01\\4&3&0&0000",
         {0x8086, 0x1521, 0x00011F3A, 0x01}},
        {"without instance part",
         "PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A&REV_A0",
         {0x15B3, 0x1017, 0x00081F3A, 0xA0}},
        {"without revision", "PCI\\VEN_8086&DEV_1521&SUBSYS_00011F3A", {}},
        {"root complex", "ACPI\\PNP0A08\\0", {}},
        {"empty", "", {}},
    };
    for (const Case& c : identifiers) {
        SCOPED_TRACE(c.name);
        const PciIdentifierNumbers numbers = ParsePciDeviceIdentifier(c.id);
        EXPECT_EQ(numbers.vendor, c.numbers.vendor);
        EXPECT_EQ(numbers.device, c.numbers.device);
        EXPECT_EQ(numbers.subsystem, c.numbers.subsystem);
        EXPECT_EQ(numbers.revision, c.numbers.revision);
    }
    struct Location {
        const char* text;
        int parts, bus, device, function;
    } const locations[] = {
        {"PCI bus 5, device 0, function 1", 3, 5, 0, 1},
        {"PCI bus 24,\tdevice 31\nfunction 7", 3, 24, 31, 7},
        {"PCI bus 3, device 2", 2, 3, 2, 0},
        {"PCI bus, device x, function", 3, 0, 0, 0},
        {"Internal", 1, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Location& l : locations) {
        SCOPED_TRACE(l.text);
        const RegistryLocation location = ParseRegistryLocation(l.text);
        EXPECT_EQ(location.parts, l.parts);
        EXPECT_EQ(location.bus, l.bus);
        EXPECT_EQ(location.device, l.device);
        EXPECT_EQ(location.function, l.function);
    }
}

}  // namespace
