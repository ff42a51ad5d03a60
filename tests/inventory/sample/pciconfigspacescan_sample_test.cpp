// The configuration-space scan of the sample server, with its suite's board and vendor lists in the
// current directory: every function with its Windows device identifier, names and slot, decoded as
// lspci decodes the same capture.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../lspcicompare.h"
#include "../pcitesting.h"
#include "common/windows/registryhelpers.h"
#include "common/xmlobject.h"
#include "inventory/pciconfigspacescan.h"
#include "inventory/pcislotmap.h"
#include "os/machine.h"
#include "sampleslots.h"
#include "support/suitefiles.h"

namespace {

// Builds the PCI summary from the sample server's configuration space and checks it twice:
// function by function against the device tree, and as a whole against lspci. ScanTheSample() puts
// the suite's files in place before the scan that depends on them. Summary and tree are joined by
// the text of pcitest::Address, so both sides must format an address through it, as in 00:1f.0 for
// bus 0, device 31, function 0.
std::string ScanTheSample() {
    tervox::test::CopySuiteFiles();
    testing::internal::CaptureStderr();
    const std::string text = BuildPciSummaryFromConfigSpace();
    // Ends the capture begun before the scan and drops what was written to stderr.
    testing::internal::GetCapturedStderr();
    return text;
}

// The device tree's identifier of each function, by the address its location names.
std::map<std::string, std::string> TreeIdentifiers() {
    std::map<std::string, std::string> ids;
    ForEachDevice(os::kDigcfPresent, [&ids](os::DeviceInfoSet set, os::DeviceInfoData& device) {
        std::unique_ptr<char[]> location(
            GetDeviceRegistryProperty(set, &device, os::kSpdrpLocationInformation));
        int bus = -1, number = -1, function = -1;
        // Devices with no location, or with one that does not parse, get no entry, so the map may
        // hold fewer devices than the tree.
        if (!location || !ParseLocationText(location.get(), bus, number, function)) return;
        ids[pcitest::Address(static_cast<uint8_t>(bus), static_cast<uint8_t>(number),
                             static_cast<uint8_t>(function))] = DeviceInstanceId(device.device_instance);
    });
    return ids;
}

TEST(PciConfigSpaceScanSample, EveryFunctionWithItsIdentifierNamesAndSlot) {
    XmlObject summary(ScanTheSample());
    const std::map<std::string, std::string> tree = TreeIdentifiers();
    const XmlObject::NodeList devices = summary.SelectNodes("structure[@name='pciDevice']", "");
    ASSERT_EQ(devices.size(), sampletest::kFunctions);
    std::map<std::string, int> seen_ids;
    for (const XmlObject* device : devices) {
        const std::string address =
            pcitest::Address(static_cast<uint8_t>(std::stoi(device->GetPropertyValue("bus"))),
                             static_cast<uint8_t>(std::stoi(device->GetPropertyValue("device"))),
                             static_cast<uint8_t>(std::stoi(device->GetPropertyValue("function"))));
        SCOPED_TRACE(address);
        const std::string id = device->GetPropertyValue("osDeviceID");
        // Fatal on a missing address, so that at() on the next line cannot throw.
        ASSERT_EQ(tree.count(address), 1u);
        EXPECT_EQ(id, tree.at(address));
        // The first sight of an identifier makes its counter 1; a second function with the same
        // one makes it 2 and fails.
        EXPECT_EQ(++seen_ids[id], 1) << "one function per identifier";
        EXPECT_NE(device->GetAttributeValue("description", ""), "") << "the board list names every function";
        EXPECT_NE(device->GetPropertyValue("vendorName"), "");
        EXPECT_EQ(device->GetPropertyValue("slotNumber"), std::to_string(sampletest::SlotOf(address)));
    }
}

// Makes a scan of its own, so it does not depend on the test above having run.
TEST(PciConfigSpaceScanSample, AgreesWithLspciOnTheCapture) {
    pcitest::ExpectScanAgreesWithLspci(ScanTheSample(), os::ProfileFilePath("pci.lspci"));
}

}  // namespace
