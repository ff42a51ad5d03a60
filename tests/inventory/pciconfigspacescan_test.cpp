// The configuration-space scan over small simulated machines: which functions it writes, in which
// order, with which identifiers, names and properties.
#include "inventory/pciconfigspacescan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "lspcicompare.h"
#include "os/linux/devicetree.h"
#include "os/linux/kernelaccess.h"
#include "pcislotsupport.h"
#include "pcitesting.h"
#include "platform/portio.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"

namespace {

// The kernel access driver's handle is opened once per process, on the machine mounted then: a test
// that reads a machine through it runs in a process of its own.

using pcitest::ConfigHeader;
using pcitest::PciMachine;
using tervox::test::AddTreeDevices;

constexpr uint16_t kFormerVendor = 0x1F39;  // the setting's default

// The summary of a scan with the process's (empty) SMBIOS document, the standard-error lines of the
// device-tree walk caught.
XmlObject Scan() {
    testing::internal::CaptureStderr();
    const std::string text = BuildPciSummaryFromConfigSpace();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"pciSummary\"", 0),
              0u);
    return XmlObject(text);
}

std::vector<XmlObject*> Devices(XmlObject& summary) {
    return summary.SelectNodes("structure[@name='pciDevice']", "");
}

// The three properties hold decimal text, as std::stoi needs: 255, 31 and 7 become ff:1f.7, the
// form of the expected lists. A value that starts with no number throws std::invalid_argument,
// which fails the test instead of matching a wrong address.
std::string Address(const XmlObject& device) {
    return pcitest::Address(static_cast<uint8_t>(std::stoi(device.GetPropertyValue("bus"))),
                            static_cast<uint8_t>(std::stoi(device.GetPropertyValue("device"))),
                            static_cast<uint8_t>(std::stoi(device.GetPropertyValue("function"))));
}

std::vector<std::string> ChildNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (auto child = element.ChildrenBegin(); child != element.ChildrenEnd(); ++child)
        names.push_back(child->GetAttributeValue("name", ""));
    return names;
}

// Returns the first device at the address, or null when the scan wrote none. Null is a result that
// one test expects, so a caller that goes on to use the pointer must assert it first.
XmlObject* DeviceAt(XmlObject& summary, const std::string& address) {
    for (XmlObject* device : Devices(summary))
        if (Address(*device) == address) return device;
    return nullptr;
}

// Offsets 2Ch and 2Eh are the subsystem vendor and subsystem identifiers of a type 0 header. Bit 7
// of the header type marks a multi-function device, so 0x80 is an ordinary header whose device may
// have further functions, and 0x00 says that function 0 is the only one.
ConfigHeader Function(uint16_t vendor, uint16_t device, uint8_t header_type, uint16_t subsystem_vendor = 0,
                      uint16_t subsystem = 0) {
    return ConfigHeader(vendor, device, header_type).U16(0x2C, subsystem_vendor).U16(0x2E, subsystem);
}

// A host bridge, a root port, a multi-function device, a device whose function 0 is absent, a
// single-function device that also answers at function 1, the maker's two test boards, a board
// known by vendor and device alone, and a function at the very last address.
PciMachine Machine() {
    // Some of these addresses guard a rule of the scan. 00:04.3 must be found although its
    // function 0 is absent, while 00:05.1 must be left out because the header type of 00:05.0 is
    // 0x00. No bridge here leads to bus FFh, so ff:1f.7 is found only if the scan goes beyond the
    // buses that bridges name.
    PciMachine m;
    m.Add(0, 0, 0, Function(0x8086, 0x2020, 0x00, 0x1F3A, 0x0B21))
        .Bridge(0, 3, 0, 5, 7)
        .Add(0, 4, 3, Function(0x8086, 0x2021, 0x80))
        .Add(0, 5, 0, Function(0x8086, 0x2024, 0x00))
        .Add(0, 5, 1, Function(0x8086, 0x2025, 0x00))
        .Add(0, 0x1f, 0, Function(0x8086, 0xA1C1, 0x80))
        .Add(0, 0x1f, 3, Function(0x8086, 0xA1A3, 0x80))
        .Add(5, 0, 0, Function(kFormerVendor, 0x0005, 0x00, kFormerVendor, 0x0001))
        .Add(5, 1, 0, Function(kFormerVendor, 0x0041, 0x00, kFormerVendor, 0x0041))
        .Add(7, 0, 0, Function(0x1234, 0x5678, 0x00, 0x1234, 0x0001))
        .Add(0xFF, 0x1f, 7, Function(0x8086, 0x3456, 0x80));
    return m;
}

void WriteLists() {
    // Only 8086 is listed, so the boards of vendors 1F39 and 1234 are expected with an empty
    // vendorName.
    std::ofstream("pcivendors.txt") << "8086 Intel Corporation\n";
    // An id is vendor and device, optionally followed by subsystem vendor and subsystem, four
    // digits each. 12345678 matches 07:00.0 although that board has a subsystem too, and
    // 808620201F3A0B21 spells out all four numbers of 00:00.0.
    std::ofstream("allboards.xml")
        << "<TQBoardList><PCI><dev id=\"12345678\"><name>Sensor Card</name></dev>"
           "<dev id=\"808620201F3A0B21\"><name>Host Bridge</name></dev></PCI></TQBoardList>";
}

TEST(PciConfigSpaceScan, WritesEveryPresentFunctionInAddressOrder) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = Machine().Mount();
    WriteLists();
    // This is the one device node, and its location text carries the address 0, 0, 0; functions
    // without a node read "not found". SUBSYS puts the subsystem before its vendor, hence 0B211F3A
    // here against 1F3A0B21 in the board list.
    AddTreeDevices(
        {{"PCI\\VEN_8086&DEV_2020&SUBSYS_0B211F3A&REV_00\\3&1&0&00", "", "PCI bus 0, device 0, function 0"}});
    XmlObject summary = Scan();
    EXPECT_EQ(summary.GetAttributeValue("caption", ""), "PCI Summary");
    std::vector<std::string> found;
    for (XmlObject* device : Devices(summary)) found.push_back(Address(*device));
    EXPECT_EQ(found, (std::vector<std::string>{"00:00.0", "00:03.0", "00:04.3", "00:05.0", "00:1f.0",
                                               "00:1f.3", "05:00.0", "05:01.0", "07:00.0", "ff:1f.7"}));

    // The two boards of vendor 1F39 are named through the caption, while a board found in the list
    // keeps the caption PCI Device and gets its name as description. The trailing blank in the
    // first board's caption is part of the expected text.
    struct Case {
        const char* address;
        const char* caption;
        const char* description;  // "<none>" without one
        const char* vendor_name;  // empty without one
        const char* os_device_id;
    } const cases[] = {
        {"00:00.0", "PCI Device", "Host Bridge", "Intel Corporation",
         "PCI\\VEN_8086&DEV_2020&SUBSYS_0B211F3A&REV_00\\3&1&0&00"},
        {"00:04.3", "PCI Device", "<none>", "Intel Corporation", "not found"},
        {"05:00.0", "PCI-X Initiator Target Test Board (133 Mhz) ", "<none>", "", "not found"},
        {"05:01.0", "PCI Master/Slave Test Board (66Mhz)", "<none>", "", "not found"},
        {"07:00.0", "PCI Device", "Sensor Card", "", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        XmlObject* device = DeviceAt(summary, c.address);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetAttributeValue("caption", ""), c.caption);
        EXPECT_EQ(device->GetAttributeValue("description", "<none>"), c.description);
        EXPECT_EQ(device->GetPropertyValue("vendorName"), c.vendor_name);
        EXPECT_EQ(device->GetPropertyValue("osDeviceID"), c.os_device_id);
    }
}

TEST(PciConfigSpaceScan, APciDeviceHoldsItsIdentityHeaderSlotAndConfigSpace) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = Machine().Mount();
    WriteLists();
    XmlObject summary = Scan();
    XmlObject* host = DeviceAt(summary, "00:00.0");
    ASSERT_NE(host, nullptr);
    const std::vector<std::string> names = ChildNames(*host);
    // Needed before the iterator arithmetic below: begin() + 12 on a shorter list would reach
    // outside the vector.
    ASSERT_GE(names.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 12),
              (std::vector<std::string>{"osDeviceID", "bus", "device", "function", "vendorName", "vendorID",
                                        "deviceID", "subVendorID", "subsystemID", "classCode", "subClassCode",
                                        "progInterface"}));
    EXPECT_EQ(names[names.size() - 2], "slotNumber");
    EXPECT_EQ(names.back(), "configSpace");
    EXPECT_EQ(host->GetPropertyValue("subVendorID"), "1F3A");
    EXPECT_EQ(host->GetPropertyValue("subsystemID"), "0B21");
    // The process's SMBIOS document is empty, so no slot record names this function, and 0 stands
    // for no slot.
    EXPECT_EQ(host->GetPropertyValue("slotNumber"), "0");
    XmlObject* os_id = host->SelectFirstNode("property[@name='osDeviceID']", "");
    ASSERT_NE(os_id, nullptr);
    EXPECT_EQ(os_id->GetAttributeValue("caption", ""), "Windows Device ID");
    EXPECT_EQ(os_id->GetAttributeValue("techDetail", ""), "1");

    XmlObject* bridge = DeviceAt(summary, "00:03.0");
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->GetPropertyValue("secondBusNum"), "05h");
    EXPECT_EQ(bridge->GetPropertyValue("subordBusNum"), "07h");
    // A bridge's type 1 header has only two base address registers; the bytes at 18h, where a type
    // 0 header keeps BAR2, hold its bus numbers. A BAR2 here would mean that the bridge was
    // decoded with the wrong layout.
    EXPECT_EQ(bridge->SelectNodes("property[@name='BAR2']", "").size(), 0u);
    EXPECT_EQ(DeviceAt(summary, "00:05.1"), nullptr) << "function 0 says the device has no others";
}

TEST(PciConfigSpaceScan, ARefusedReadEndsTheScan) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = Machine().Mount();
    // The failure is set after mounting, on the request that reads configuration dwords. The scan
    // must throw and not return a summary of the functions read so far, which would look complete.
    probe->Fail(kIoctlReadPciConfigDword, 1117);
    testing::internal::CaptureStderr();
    EXPECT_THROW(BuildPciSummaryFromConfigSpace(), std::domain_error);
    testing::internal::GetCapturedStderr();
}

// The real configuration spaces of tests/fixtures/pci/, decoded by the scan and by lspci -F.
void ExpectCaptureAgreesWithLspci(const std::string& capture) {
    const std::string path = tervox::test::SourcePath("tests/fixtures/pci/" + capture);
    auto hardware = std::make_shared<os::sim::MachineHardware>();
    ASSERT_TRUE(hardware->AddLspciText(tervox::test::ReadText(path)));
    auto probe = tervox::test::MountKernelDriver(hardware);
    testing::internal::CaptureStderr();
    const std::string summary = BuildPciSummaryFromConfigSpace();
    testing::internal::GetCapturedStderr();
    pcitest::ExpectScanAgreesWithLspci(summary, path);
}

TEST(PciConfigSpaceScanLspci, AgreesOnABoardWithAnIoHub) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ExpectCaptureAgreesWithLspci("tree-asus-p6t6.lspci-x");
}
TEST(PciConfigSpaceScanLspci, AgreesOnARootPortAndItsAdapter) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ExpectCaptureAgreesWithLspci("cap-aer-root.lspci-x");
}

// This machine's functions through sysfs, each under the identifier its device tree gives it.
TEST(PciConfigSpaceScanLspci, ReadsEveryFunctionOfThisMachine) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto hardware = os::linux_host::MakeLinuxKernelAccess();
    const std::vector<os::DeviceNode> nodes = os::linux_host::ReadSysfsDeviceTree(os::linux_host::kSysfsRoot);
    // Both are needed, the configuration access for the scan and the nodes for the expected
    // identifiers. A host that lacks them skips the test instead of failing it.
    if (!hardware || nodes.empty()) GTEST_SKIP() << "no PCI functions in sysfs on this machine";
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));
    for (const os::DeviceNode& node : nodes) os::AddDeviceNode(node);
    testing::internal::CaptureStderr();
    const std::string text = BuildPciSummaryFromConfigSpace();
    testing::internal::GetCapturedStderr();
    XmlObject summary(text);
    size_t functions = 0;
    for (const os::DeviceNode& node : nodes) {
        auto location = node.properties.find(os::kSpdrpLocationInformation);
        // A node without a location has no address to look up, so it is neither compared nor
        // counted in functions.
        if (location == node.properties.end()) continue;
        ++functions;
        unsigned bus = 0, device = 0, function = 0;
        ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(location->second.bytes.data()),
                              "PCI bus %u, device %u, function %u", &bus, &device, &function),
                  3);
        XmlObject* scanned =
            DeviceAt(summary, pcitest::Address(static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                                               static_cast<uint8_t>(function)));
        ASSERT_NE(scanned, nullptr) << node.instance_id;
        EXPECT_EQ(scanned->GetPropertyValue("osDeviceID"), node.instance_id);
    }
    // The loop shows that each located node was scanned; equal counts then show that the scan
    // wrote no function the device tree lacks.
    EXPECT_EQ(Devices(summary).size(), functions);
    pcitest::ExpectScanAgreesWithLspci(text, "");
}

}  // namespace
