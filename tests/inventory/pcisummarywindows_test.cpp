// The Windows road of the PCI summary on a small machine without the kernel access driver or the
// health device: which properties each Plug and Play entity of a PCI bus gets, in which order, from
// the device tree, its registry key, its setup class, its identifier and its resources.
#include "inventory/pcisummarywindows.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/xmldocument.h"
#include "common/xmlobject.h"
#include "os/devicetree.h"
#include "os/registry.h"
#include "os/sim/healthdriver.h"
#include "platform/healthsupport.h"
#include "pnpmachine.h"
#include "support/freshprocess.h"

namespace {

// The health device's presence is probed once per process, and each test installs a machine of its
// own in WMI and the device tree: each runs in a process of its own.

using pnptest::Reference;
using pnptest::Value;

// The two GUIDs are written in different letter case on purpose of the comparison: the lower-case
// network class must still give classCode 02h for kNoKey, and the upper-case one 01h for kRaid.
constexpr const char* kNetworkClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr const char* kScsiClass = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
// Ends in a backslash because a device identifier is appended as it stands. The backslashes inside
// the identifier then become further key levels, so kSlotted lies three levels below Enum.
const std::string kEnum = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\";

// Device identifiers contain "&", which would break the XML in which WMI instances are described.
// Text for WmiMachine goes through this, while registry keys and device nodes take the raw
// identifier; the expected values are raw too, so the escaping must be undone on the way.
std::string Escaped(const std::string& text) { return EscapeXmlText(text, true); }

// An entity on a PCI bus.
void AddEntity(pnptest::WmiMachine& wmi, const std::string& id, int bus, const std::string& manufacturer,
               const std::string& class_guid = "") {
    // ClassGuid is left out altogether when no class is given, so the entity has no setup class to
    // fall back on. The manufacturer is not escaped here, so a caller must pass text without XML
    // special characters.
    wmi.Instance("Win32_PnPEntity", Value("DeviceID", Escaped(id)) +
                                        Value("Caption", "Caption of " + Escaped(id)) +
                                        Value("Manufacturer", manufacturer) +
                                        (class_guid.empty() ? "" : Value("ClassGuid", class_guid)));
    // This association is what places the entity on a bus: the number is carried in the bus key,
    // as in PCI_BUS_5. It needs no registry key, which is why kNoKey is still expected with bus=5.
    wmi.Instance("Win32_DeviceBus", Reference("Antecedent", "Win32_Bus", "PCI_BUS_" + std::to_string(bus)) +
                                        Reference("Dependent", "Win32_PnPEntity", Escaped(id)));
}

// The same key text serves as the resource's own key value and as the reference to it, so the two
// must stay identical for the association to find its resource. Numbers are passed in decimal, and
// the summary is expected to show them in hexadecimal.
void AddResource(pnptest::WmiMachine& wmi, const std::string& resource_class, const std::string& key_name,
                 const std::string& key, const std::string& id) {
    wmi.Instance(resource_class, Value(key_name, key));
    wmi.Instance("Win32_PNPAllocatedResource", Reference("Antecedent", resource_class, key) +
                                                   Reference("Dependent", "Win32_PnPEntity", Escaped(id)));
}

// The key itself is created in every case, but an empty location, a negative UI number or an empty
// identifier list leaves that value absent. This separates a key without values, as for kRaid,
// from no key at all, as for kNoKey.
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
    // Only name, value and techDetail are kept, in document order, so a comparison with this list
    // also fails on a missing, extra or moved property. Captions and the order of attributes are
    // left to Described.
    std::vector<std::string> properties;
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child)
        properties.push_back(child->GetAttributeValue("name", "") + "=" +
                             child->GetAttributeValue("value", "") +
                             (child->GetAttributeValue("techDetail", "") == "1" ? "*" : ""));
    return properties;
}

// The SUBSYS field holds two words: the low one is the subsystem vendor and the high one the
// subsystem. From 0B211F3A the tests expect subVendorID 1F3A and subsystemID 0B21, and REV_09
// becomes 09h.
const std::string kInTree = "PCI\\VEN_8086&DEV_A1AF&SUBSYS_0B211F3A&REV_09\\3&2411E6FE&0&A0";
const std::string kSlotted = "PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A&REV_00\\4&1&0&0001";
const std::string kOnBoard = "PCI\\VEN_1A03&DEV_2000&SUBSYS_0B211F3A&REV_41\\4&2&0&0018";
const std::string kNoKey = "PCI\\VEN_8086&DEV_1521&SUBSYS_00011F3A&REV_01\\4&3&0&0000";
// A SUBSYS field of zero is expected to give "Not applicable" for both subsystem properties, while
// vendor, device and revision are still read from the identifier.
const std::string kNoSubsystem = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01\\4&4&0&0000";
const std::string kNoNumbers = "PCI\\VEN_10DE&DEV_1EB8&SUBSYS_12A210DE&REV_A1\\4&5&0&0000";
const std::string kNotPci = "ACPI\\PNP0A08\\0";
// Vendor 1F39 with device 0046 is the one pair in these tests for which the SCSI setup class gives
// subclass 04h instead of 00h, so changing either number changes the expected class codes.
const std::string kRaid = "PCI\\VEN_1F39&DEV_0046&SUBSYS_00461F39&REV_02\\4&6&0&0000";

// WMI, the device tree and the registry must all be filled before the summary is built, since it
// is drawn from all three. The build also takes place while wmi is still in scope.
XmlObject BuildSmallMachine() {
    pnptest::WmiMachine wmi;
    // The order of these calls is the order of the cases in the test that reads this machine: bus
    // 0, then 5, then 6, and within a bus as inserted here. An entity added or moved here needs
    // the same change there.
    AddEntity(wmi, kInTree, 0, "Intel");
    AddEntity(wmi, kOnBoard, 0, "ASPEED");
    AddEntity(wmi, kNotPci, 0, "(Standard system devices)");
    AddEntity(wmi, kSlotted, 5, "Mellanox");
    AddEntity(wmi, kNoKey, 5, "Intel", kNetworkClass);
    AddEntity(wmi, kNoSubsystem, 5, "Intel");
    AddEntity(wmi, kNoNumbers, 5, "NVIDIA");
    AddEntity(wmi, kRaid, 6, "", kScsiClass);
    // 3758096384 is E0000000h and 246290604621824 is E00000000000h. The second does not fit in 32
    // bits, so a value cut to a dword would show as 0 in BAR1. The port 8192 is 2000h and the
    // interrupt 30 is 1Eh.
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "3758096384", kSlotted);
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "246290604621824", kSlotted);
    AddResource(wmi, "Win32_PortResource", "StartingAddress", "8192", kSlotted);
    AddResource(wmi, "Win32_IRQResource", "IRQNumber", "30", kSlotted);
    wmi.Install();

    // This entity gets neither a registry key nor a setup class, so its device number, function
    // and class codes can come only from this record. CC_0C0330 and CC_0C03 agree in their first
    // two bytes, which give class 0C and subclass 03.
    os::AddDeviceNode(os::DeviceNode(
        kInTree, true,
        {{os::kSpdrpLocationInformation, os::TextData("PCI bus 0, device 20, function 0")},
         {os::kSpdrpHardwareId,
          os::MultiTextData({"PCI\\VEN_8086&DEV_A1AF&CC_0C0330", "PCI\\VEN_8086&DEV_A1AF&CC_0C03"})}}));
    // A UI number of 128 or more is a slot number, not a negative byte.
    AddEnumKey(kSlotted, "PCI bus 5, device 0, function 1", 200,
               {"PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A", "PCI\\VEN_15B3&DEV_1017&CC_0207"});
    // The UI number 7 must not appear in the result: on bus 0 the slot is expected to stay 0. The
    // hardware identifier has no CC_ part and the entity no setup class, so no class code property
    // is expected either.
    AddEnumKey(kOnBoard, "PCI bus 0, device 3, function 0", 7, {"PCI\\VEN_1A03&DEV_2000"});
    // Without a UI number the slot is expected as 0, still with the display kind. The class codes
    // come from CC_0C03 and are written without an "h", unlike those derived from a setup class.
    AddEnumKey(kNoSubsystem, "PCI bus 5, device 9, function 3", -1, {"PCI\\VEN_8086&DEV_1234&CC_0C03"});
    // No numbers in the location, right after a device that had them.
    AddEnumKey(kNoNumbers, "PCI bus, device, function", -1, {});
    // With no location text, the device, function and slotNumber properties are expected to be
    // missing, not 0. Compare kNoNumbers, whose location is present but holds no digits and gives
    // 0 for all three.
    AddEnumKey(kRaid, "", -1, {});

    // Messages written to stderr during the build are caught and dropped to keep the test output
    // readable. GoogleTest allows one stderr capture at a time, so it has to be ended before
    // another begins.
    testing::internal::CaptureStderr();
    XmlObject summary(BuildPciSummaryFromWindows());
    testing::internal::GetCapturedStderr();
    return summary;
}

// Each case stands for one mix of sources: device tree, registry key, setup class, or the
// identifier alone. The lists are complete, so a property that a source cannot supply must be
// absent from its case rather than empty.
TEST(WindowsPciSummary, WritesEachEntityOfABusFromItsSources) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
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
    // The name filter skips the busArchitecture structure, which is a child of the same parent.
    // The pointers lead into summary, which therefore has to live until the loop is done.
    std::vector<XmlObject*> devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    // Has to be an ASSERT: the loop below indexes cases by device number, and going on with more
    // devices than cases would read past the end of the array.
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

// No WMI machine, device node or registry key is set up here. The result is kept as text instead
// of being parsed, so the XML declaration, the indentation and the empty integratedPciDevices
// element are compared as well.
TEST(WindowsPciSummary, AMachineWithoutPlugAndPlayDevicesHasOnlyTheSlotSummary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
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

// Checks the two parsers directly, without any machine. Between them the rows fix what happens
// with incomplete, oversized and signed numbers, which the summaries built in the other tests show
// only in part.
TEST(WindowsPciSummary, ReadsTheNumbersOfItsTexts) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::string id;
        // The initialisers below follow the order vendor, device, subsystem, revision. An
        // identifier is read whole or not at all: the row without REV_ has a readable vendor and
        // device, yet all four numbers are expected to be 0.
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
        // The field parts counts pieces of the text, not numbers found: "Internal" is 1 piece and
        // "PCI bus, device x, function" is 3, with every number 0. Trailing text after digits is
        // ignored, so "+3x" gives 3. INT_MIN and 2147483647 still fit, whereas 2147483648 becomes
        // 0.
        int parts, bus, device, function;
    } const locations[] = {
        {"PCI bus 5, device 0, function 1", 3, 5, 0, 1},
        {"PCI bus 24,\tdevice 31\nfunction 7", 3, 24, 31, 7},
        {"PCI bus 3, device 2", 2, 3, 2, 0},
        {"PCI bus, device x, function", 3, 0, 0, 0},
        // A number that does not fit is not there.
        {"PCI bus 99999999999, device 2, function 1", 3, 0, 2, 1},
        {"PCI bus 5, device -99999999999, function 2147483648", 3, 5, 0, 0},
        {"PCI bus 2147483647, device -2147483648, function +3x", 3, 2147483647, INT_MIN, 3},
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

// Every property that the road writes, each attribute in order as name=value.
std::vector<std::string> Described(const XmlObject& device) {
    // Unlike Properties, this walks the attributes themselves, so a changed caption, an added
    // attribute or a different attribute order makes the text differ. A property without
    // techDetail simply ends after its value.
    std::vector<std::string> properties;
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child) {
        std::string text;
        for (auto a = child->AttributesBegin(); a != child->AttributesEnd(); ++a)
            text += (text.empty() ? "" : " ") + a->GetName() + "=" + a->GetValue();
        properties.push_back(text);
    }
    return properties;
}

// Needs the WMI machine installed, and any registry keys, device nodes or driver mounted, before
// the call. Capturing ends before the return, so failures reported later by the test still reach
// stderr.
XmlObject BuildQuietly() {
    testing::internal::CaptureStderr();
    XmlObject summary(BuildPciSummaryFromWindows());
    testing::internal::GetCapturedStderr();
    return summary;
}

// The inventory of Plug and Play devices is loaded once per process: each of these tests runs in a
// process of its own.
TEST(WindowsPciSummary, EveryPropertyCarriesItsCaptionValueAndKind) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    pnptest::WmiMachine wmi;
    AddEntity(wmi, kInTree, 0, "Intel");
    AddEntity(wmi, kSlotted, 5, "Mellanox");
    // In this test the device has no registry key, so its class comes from the network setup class
    // and is written 02h. In BuildSmallMachine the same identifier has CC_0C03 in its key and no
    // setup class, and gives 0C and 03 instead.
    AddEntity(wmi, kNoSubsystem, 5, "Intel", kNetworkClass);
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "3758096384", kSlotted);
    AddResource(wmi, "Win32_DeviceMemoryAddress", "StartingAddress", "246290604621824", kSlotted);
    // Two resources of a kind show how repeated ones are named: ports are numbered
    // ioPortBaseAddress0 and ioPortBaseAddress1, while both interrupts are written under the same
    // name, interruptLine. 61440 is F000h, and interrupt 7 is padded to 07h.
    AddResource(wmi, "Win32_PortResource", "StartingAddress", "8192", kSlotted);
    AddResource(wmi, "Win32_PortResource", "StartingAddress", "61440", kSlotted);
    AddResource(wmi, "Win32_IRQResource", "IRQNumber", "30", kSlotted);
    AddResource(wmi, "Win32_IRQResource", "IRQNumber", "7", kSlotted);
    wmi.Install();
    os::AddDeviceNode(os::DeviceNode(
        kInTree, true,
        {{os::kSpdrpLocationInformation, os::TextData("PCI bus 0, device 20, function 3")},
         {os::kSpdrpHardwareId,
          os::MultiTextData({"PCI\\VEN_8086&DEV_A1AF&CC_0C0330", "PCI\\VEN_8086&DEV_A1AF&CC_0C03"})}}));
    // A UI number of 4 on bus 5 is expected as slot 4 with techDetail=1. The device known to the
    // device tree has its slot written without techDetail, and the first two cases below hold that
    // difference.
    AddEnumKey(kSlotted, "PCI bus 5, device 0, function 1", 4,
               {"PCI\\VEN_15B3&DEV_1017&SUBSYS_00081F3A", "PCI\\VEN_15B3&DEV_1017&CC_0207"});
    XmlObject summary = BuildQuietly();

    struct Case {
        const char* name;
        std::vector<std::string> properties;
    } const cases[] = {
        {"known to the device tree",
         {"name=osDeviceID caption=Windows Device ID value=" + kInTree + " techDetail=1",
          "name=bus caption=Bus value=0 techDetail=1", "name=device caption=Device value=20 techDetail=1",
          "name=function caption=Function value=3 techDetail=1",
          "name=slotNumber caption=Slot Number value=0",
          "name=classCode caption=Class Code value=0C techDetail=1",
          "name=subClassCode caption=Sub-Class Code value=03 techDetail=1",
          "name=revisionID caption=Revision ID value=09h techDetail=1",
          "name=vendorName caption=Vendor Name value=Intel", "name=vendorID caption=Vendor ID value=8086",
          "name=deviceID caption=Device ID value=A1AF", "name=subVendorID caption=Sub Vendor ID value=1F3A",
          "name=subsystemID caption=Subsystem ID value=0B21"}},
        {"placed through its registry key, with its resources",
         {"name=osDeviceID caption=Windows Device ID value=" + kSlotted + " techDetail=1",
          "name=bus caption=Bus value=5 techDetail=1", "name=device caption=Device value=0 techDetail=1",
          "name=function caption=Function value=1 techDetail=1",
          "name=slotNumber caption=Slot Number value=4 techDetail=1",
          "name=classCode caption=Class Code value=02 techDetail=1",
          "name=subClassCode caption=Sub-Class Code value=07 techDetail=1",
          "name=revisionID caption=Revision ID value=00h techDetail=1",
          "name=vendorName caption=Vendor Name value=Mellanox", "name=vendorID caption=Vendor ID value=15B3",
          "name=deviceID caption=Device ID value=1017", "name=subVendorID caption=Sub Vendor ID value=1F3A",
          "name=subsystemID caption=Subsystem ID value=0008",
          "name=BAR0 caption=Base Address Register 0 value=E0000000 techDetail=1",
          "name=BAR1 caption=Base Address Register 1 value=E00000000000 techDetail=1",
          "name=ioPortBaseAddress0 caption=I/O Port Base Address value=2000h techDetail=1",
          "name=ioPortBaseAddress1 caption=I/O Port Base Address value=F000h techDetail=1",
          "name=interruptLine caption=Interrupt Line value=1Eh techDetail=1",
          "name=interruptLine caption=Interrupt Line value=07h techDetail=1"}},
        {"its class from its setup class, no subsystem",
         {"name=osDeviceID caption=Windows Device ID value=" + kNoSubsystem + " techDetail=1",
          "name=bus caption=Bus value=5 techDetail=1",
          "name=classCode caption=Class Code value=02h techDetail=1",
          "name=revisionID caption=Revision ID value=01h techDetail=1",
          "name=vendorName caption=Vendor Name value=Intel", "name=vendorID caption=Vendor ID value=8086",
          "name=deviceID caption=Device ID value=1234",
          "name=subVendorID caption=Sub Vendor ID value=Not applicable",
          "name=subsystemID caption=Subsystem ID value=Not applicable"}},
    };
    const std::vector<XmlObject*> devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    ASSERT_EQ(devices.size(), std::size(cases));
    for (size_t n = 0; n < devices.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        const std::vector<std::string> written = Described(*devices[n]);
        // The size is checked with EXPECT and the loop stops at the shorter list, so a missing
        // property is reported together with the first pair that differs, without reading past
        // either end.
        EXPECT_EQ(written.size(), cases[n].properties.size());
        for (size_t p = 0; p < written.size() && p < cases[n].properties.size(); ++p)
            EXPECT_EQ(written[p], cases[n].properties[p]);
    }
}

// The entities get no registry key and no device node, so the setup class is the only source of
// class codes here, helped by the vendor and device numbers for the RAID case. The rows also show
// that letter case in the GUID does not matter but the braces do.
TEST(WindowsPciSummary, EverySetupClassOfAPciFunctionGivesItsClassCodes) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        const char* guid;
        const char* vendor_device;  // VEN_vvvv&DEV_dddd
        // Holds the class code and then, if there is one, the subclass. One entry means that no
        // subClassCode property may be written, as for network and display adapters, and an empty
        // list means neither property.
        std::vector<std::string> codes;
    } const cases[] = {
        {"SCSI and RAID controllers",
         "{4D36E97B-E325-11CE-BFC1-08002BE10318}",
         "VEN_8086&DEV_2826",
         {"01h", "00h"}},
        {"the maker's RAID under its former vendor identifier",
         "{4D36E97B-E325-11CE-BFC1-08002BE10318}",
         "VEN_1F39&DEV_0046",
         {"01h", "04h"}},
        {"that device under the maker's vendor identifier",
         "{4d36e97b-e325-11ce-bfc1-08002be10318}",
         "VEN_1F3A&DEV_0046",
         {"01h", "00h"}},
        {"another device of the former vendor",
         "{4D36E97B-E325-11CE-BFC1-08002BE10318}",
         "VEN_1F39&DEV_0047",
         {"01h", "00h"}},
        {"IDE controllers", "{4D36E96A-E325-11CE-BFC1-08002BE10318}", "VEN_8086&DEV_A182", {"01h", "01h"}},
        {"network adapters", "{4D36E972-E325-11CE-BFC1-08002BE10318}", "VEN_8086&DEV_1521", {"02h"}},
        {"display adapters", "{4d36e968-e325-11ce-bfc1-08002be10318}", "VEN_1A03&DEV_2000", {"03h"}},
        {"sound, video and game controllers",
         "{4D36E96C-E325-11CE-BFC1-08002BE10318}",
         "VEN_8086&DEV_A170",
         {"04h", "01h"}},
        {"modems", "{4D36E96D-E325-11CE-BFC1-08002BE10318}", "VEN_14F1&DEV_2F20", {"07h", "03h"}},
        {"USB controllers", "{36FC9E60-C465-11CF-8056-444553540000}", "VEN_8086&DEV_A1AF", {"0Ch", "03h"}},
        {"PCMCIA adapters", "{4D36E977-E325-11CE-BFC1-08002BE10318}", "VEN_104C&DEV_AC56", {"06h", "07h"}},
        {"the other bridge class",
         "{4D500099-7FF3-4C75-AED7-A9624831AB29}",
         "VEN_1217&DEV_7130",
         {"06h", "07h"}},
        {"system devices: not a class of the table",
         "{4D36E97D-E325-11CE-BFC1-08002BE10318}",
         "VEN_8086&DEV_A1C1",
         {}},
        {"a GUID without its braces", "4D36E96A-E325-11CE-BFC1-08002BE10318", "VEN_8086&DEV_A183", {}},
    };
    pnptest::WmiMachine wmi;
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        // The number of identifiers so far is read before the new one is added, so the first gets
        // 0 and the next 1. This keeps each identifier distinct even if two rows were to share
        // vendor and device.
        ids.push_back("PCI\\" + std::string(c.vendor_device) + "&SUBSYS_00000000&REV_00\\4&" +
                      std::to_string(ids.size()) + "&0&0000");
        AddEntity(wmi, ids.back(), 2, "Maker", c.guid);
    }
    wmi.Install();
    XmlObject summary = BuildQuietly();
    const std::vector<XmlObject*> devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    ASSERT_EQ(devices.size(), std::size(cases));
    for (size_t n = 0; n < devices.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(devices[n]->GetPropertyValue("osDeviceID"), ids[n]);
        std::vector<std::string> expected;
        const char* names[] = {"name=classCode caption=Class Code",
                               "name=subClassCode caption=Sub-Class Code"};
        // The code at position 0 belongs to classCode and the one at 1 to subClassCode, so a row
        // may hold at most two codes, the length of names.
        for (size_t i = 0; i < c.codes.size(); ++i)
            expected.push_back(names[i] + std::string(" value=") + c.codes[i] + " techDetail=1");
        std::vector<std::string> written;
        // A search limited to position 0 is a test for a prefix. The space after the name keeps a
        // longer property name that starts the same way from matching.
        for (const std::string& property : Described(*devices[n]))
            if (property.rfind("name=classCode ", 0) == 0 || property.rfind("name=subClassCode ", 0) == 0)
                written.push_back(property);
        EXPECT_EQ(written, expected);
    }
}

TEST(WindowsPciSummary, TheHealthDriverIsAskedForTheSlotOfFunction0) {
    // Whether the health device is there is seen once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The driver is mounted and given its slots before the summary is built. SetSlot takes bus,
    // device, function and slot: function 0 of device 2 on bus 5 is in slot 4, and its function 3
    // in slot 9, so an answer of 9 would show that the wrong function was asked for.
    auto driver = tervox::test::MountHealthDriver();
    driver->SetSlot(5, 2, 0, 4);
    driver->SetSlot(5, 2, 3, 9);
    driver->SetSlot(6, 1, 2, 7);  // the driver knows no slot of function 0 of that device
    const std::string first = "PCI\\VEN_8086&DEV_1563&SUBSYS_00011F3A&REV_01\\4&7&0&0013";
    const std::string second = "PCI\\VEN_8086&DEV_1564&SUBSYS_00011F3A&REV_01\\4&8&0&000A";
    pnptest::WmiMachine wmi;
    AddEntity(wmi, first, 5, "Intel");
    AddEntity(wmi, second, 6, "Intel");
    wmi.Install();
    // The UI numbers 11 and 12 differ from every slot the driver holds, so the slot in the result
    // tells its source: 4 is the driver's answer and 12 the registry's.
    AddEnumKey(first, "PCI bus 5, device 2, function 3", 11, {});
    AddEnumKey(second, "PCI bus 6, device 1, function 2", 12, {});
    // Drops whatever was recorded during set-up, so that the list compared at the end holds only
    // what the build itself asked.
    driver->ClearCalls();
    XmlObject summary = BuildQuietly();

    struct Case {
        const char* name;
        std::string id;
        const char* slot;
    } const cases[] = {
        {"the slot of the device's function 0", first, "4"},
        {"no slot for function 0 on a bus above 0: the UI number", second, "12"},
    };
    const std::vector<XmlObject*> devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    ASSERT_EQ(devices.size(), std::size(cases));
    for (size_t n = 0; n < devices.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        EXPECT_EQ(devices[n]->GetPropertyValue("osDeviceID"), cases[n].id);
        EXPECT_EQ(devices[n]->GetPropertyValue("slotNumber"), cases[n].slot);
    }
    // Only slot queries are kept, and exactly one per entity is expected. The input is the bus,
    // then the device shifted left by 3 with the function in the low three bits: device 2 gives
    // 16, where its function 3 would have given 19.
    std::vector<std::vector<uint8_t>> queries;
    for (const os::sim::HealthDriverCall& call : driver->Calls())
        if (call.code == os::sim::HealthDriver::kCodeSlot) queries.push_back(call.input);
    EXPECT_EQ(queries, (std::vector<std::vector<uint8_t>>{{5, 2 << 3, 0, 0}, {6, 1 << 3, 0, 0}}));
}

// In WMI, asking for the instances of a class normally brings those of its subclasses too. This
// test requires that an entity of a subclass stays out of the summary, even though it is a member
// of the same bus as the plain one.
TEST(WindowsPciSummary, AnEntityOfADerivedClassIsNotListed) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const std::string plain = "PCI\\VEN_8086&DEV_2030&SUBSYS_00000000&REV_04\\3&1&0&18";
    const std::string derived = "PCI\\VEN_8086&DEV_2031&SUBSYS_00000000&REV_04\\3&1&0&20";
    pnptest::WmiMachine wmi;
    // The subclass is declared before an instance of it is added. The instances are written
    // directly here because AddEntity always creates a Win32_PnPEntity and ties it to its bus
    // through Win32_DeviceBus.
    wmi.Class("<class name=\"Tervox_PnPEntity\" superclass=\"Win32_PnPEntity\"/>");
    wmi.Instance("Win32_PnPEntity", Value("DeviceID", Escaped(plain)) + Value("Manufacturer", "Intel"));
    wmi.Instance("Tervox_PnPEntity", Value("DeviceID", Escaped(derived)) + Value("Manufacturer", "Intel"));
    // Both provide bus 3, so both are members of it.
    for (const auto& [entity_class, id] :
         {std::pair<std::string, std::string>{"Win32_PnPEntity", plain}, {"Tervox_PnPEntity", derived}})
        wmi.Instance("Win32_PnPDevice", Reference("SameElement", "Win32_Bus", "PCI_BUS_3") +
                                            Reference("SystemElement", entity_class, Escaped(id)));
    wmi.Install();
    XmlObject summary = BuildQuietly();
    std::vector<std::string> listed;
    for (XmlObject* device : summary.SelectNodes("structure[@name='pciDevice']", ""))
        listed.push_back(device->GetPropertyValue("bus") + " " + device->GetPropertyValue("osDeviceID"));
    // The bus is compared along with the identifier: with no registry key or device node, the 3
    // can come only from the association with PCI_BUS_3. So the test also shows that the plain
    // entity is found through Win32_PnPDevice.
    EXPECT_EQ(listed, (std::vector<std::string>{"3 " + plain}));
}

}  // namespace
