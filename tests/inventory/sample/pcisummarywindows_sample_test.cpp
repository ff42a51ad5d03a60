// The sample server's PCI summary without the kernel access driver: every PCI function that WMI lists
// on its bus, placed through the device tree (or, without it, through the registry and the health
// driver's slot query), agrees with what the configuration-space scan reads of the same function.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../pcitesting.h"
#include "common/xmlobject.h"
#include "inventory/pciconfigspacescan.h"
#include "inventory/pcisummarywindows.h"
#include "os/deviceio.h"
#include "os/devicetree.h"
#include "os/kernelaccess.h"
#include "sampleslots.h"
#include "support/freshprocess.h"
#include "tervox_dl.h"

namespace {

// Builds the PCI summary of the same machine twice, by the configuration-space scan and by the
// Windows road, and compares the two element by element. The scan is the reference for
// identifiers, class codes and bridges; expected slots come from the table in sampleslots.h. Small
// helpers read named properties out of the parsed elements, and the tests use them on both
// summaries. The device tree is process-wide state, so the test that clears it runs in a fresh
// process, as does the one that goes through the export.
struct Summaries {
    XmlObject scan;
    XmlObject windows;
};

Summaries Build(bool with_device_tree = true) {
    testing::internal::CaptureStderr();
    // The scan is built before the tree may be cleared, so that only the Windows road has to
    // manage without it.
    Summaries built{XmlObject(BuildPciSummaryFromConfigSpace()), XmlObject()};
    if (!with_device_tree) os::ClearDeviceTree();
    built.windows = XmlObject(BuildPciSummaryFromWindows());
    testing::internal::GetCapturedStderr();
    return built;
}

// The pointers lead into the summary's own elements, so the summary must outlive them.
std::vector<XmlObject*> Devices(XmlObject& summary) {
    return summary.SelectNodes("structure[@name='pciDevice']", "");
}

const XmlObject* Property(const XmlObject& device, const std::string& name) {
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child)
        if (child->GetAttributeValue("name", "") == name) return &*child;
    return nullptr;
}

// An absent property reads as "(none)", which keeps it apart from one that is present with an
// empty value.
std::string Value(const XmlObject& device, const std::string& name) {
    const XmlObject* property = Property(device, name);
    return property != nullptr ? property->GetAttributeValue("value", "") : "(none)";
}

// The numbers are read as decimal and formatted as the slot table's key: bus 24, device 0,
// function 0 becomes 18:00.0. A missing property would make stoi throw.
std::string Address(const XmlObject& device) {
    return pcitest::Address(static_cast<uint8_t>(std::stoi(Value(device, "bus"))),
                            static_cast<uint8_t>(std::stoi(Value(device, "device"))),
                            static_cast<uint8_t>(std::stoi(Value(device, "function"))));
}

// The Windows road's element of each scanned function, found by its identifier and bus.
void ExpectEveryFunctionAgrees(Summaries& built, const char* slot_kind) {
    // A multimap, because the Windows road lists a bridge on both its buses under one identifier;
    // a plain map would keep just one of the two.
    std::multimap<std::string, XmlObject*> by_id;
    for (XmlObject* device : Devices(built.windows)) by_id.emplace(Value(*device, "osDeviceID"), device);
    const std::vector<XmlObject*> scanned = Devices(built.scan);
    ASSERT_EQ(scanned.size(), sampletest::kFunctions);
    for (XmlObject* function : scanned) {
        const std::string address = Address(*function);
        SCOPED_TRACE(address);
        const XmlObject* windows = nullptr;
        const auto range = by_id.equal_range(Value(*function, "osDeviceID"));
        // The bus picks the entry on the function's own bus, not the one a bridge has on its
        // secondary bus.
        for (auto it = range.first; it != range.second; ++it)
            if (Value(*it->second, "bus") == Value(*function, "bus")) windows = it->second;
        ASSERT_NE(windows, nullptr);
        for (const char* name : {"device", "function", "vendorID", "deviceID", "revisionID"})
            EXPECT_EQ(Value(*windows, name), Value(*function, name)) << name;
        // The scan writes class codes with a trailing h and the Windows road without it, so 06
        // there matches 06h here.
        EXPECT_EQ(Value(*windows, "classCode") + "h", Value(*function, "classCode"));
        EXPECT_EQ(Value(*windows, "subClassCode") + "h", Value(*function, "subClassCode"));
        EXPECT_EQ(Value(*windows, "slotNumber"), std::to_string(sampletest::SlotOf(address)));
        // techDetail shows how the slot was found: empty through the device tree, "1" through the
        // registry.
        EXPECT_EQ(Property(*windows, "slotNumber")->GetAttributeValue("techDetail", ""), slot_kind);
        // A scanned subsystem vendor of 0000 gives nothing to compare with, so both subsystem
        // values are skipped then.
        if (Value(*function, "subVendorID") != "0000") {
            EXPECT_EQ(Value(*windows, "subVendorID"), Value(*function, "subVendorID"));
            EXPECT_EQ(Value(*windows, "subsystemID"), Value(*function, "subsystemID"));
        }
        // The Windows road may leave the interrupt line out; it has to agree only where it is
        // given.
        if (const XmlObject* interrupt = Property(*windows, "interruptLine")) {
            EXPECT_EQ(interrupt->GetAttributeValue("value", ""), Value(*function, "interruptLine"));
        }
        EXPECT_EQ(Property(*windows, "configSpace"), nullptr);
    }
}

TEST(SampleServerWindowsPciSummary, PlacesEveryFunctionThroughTheDeviceTree) {
    Summaries built = Build();
    ExpectEveryFunctionAgrees(built, "");
}

TEST(SampleServerWindowsPciSummary, PlacesEveryFunctionThroughTheRegistryWithoutTheDeviceTree) {
    // It clears the profile's device tree, which is not read again.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Summaries built = Build(false);
    ExpectEveryFunctionAgrees(built, "1");
}

TEST(SampleServerWindowsPciSummary, ListsEachBridgeOnBothItsBusesAndEndsWithTheSlots) {
    Summaries built = Build();
    std::map<std::string, std::vector<std::string>> buses_of;
    // Buses are collected in document order, which the exact comparison below relies on.
    for (XmlObject* device : Devices(built.windows))
        buses_of[Value(*device, "osDeviceID")].push_back(Value(*device, "bus"));
    for (XmlObject* function : Devices(built.scan)) {
        // Having a secondary bus number is what marks a scanned function as a bridge.
        const std::string secondary = Value(*function, "secondBusNum");
        if (secondary == "(none)") continue;
        SCOPED_TRACE(Address(*function));
        // The secondary bus is hexadecimal text while bus is decimal, so 5F is converted to 95
        // first. The bridge must appear exactly twice, on its own bus and then on the secondary
        // one.
        const std::vector<std::string> expected = {Value(*function, "bus"),
                                                   std::to_string(std::stoi(secondary, nullptr, 16))};
        EXPECT_EQ(buses_of[Value(*function, "osDeviceID")], expected);
    }
    // The root complexes are listed on their root buses, with numbers their identifiers do not give.
    const std::vector<std::string>& complex = buses_of["ACPI\\PNP0A08\\0"];
    EXPECT_EQ(complex, std::vector<std::string>{"0"});
    const XmlObject& last = *(built.windows.ChildrenEnd() - 1);
    EXPECT_EQ(last.GetAttributeValue("name", ""), "busArchitecture");
}

TEST(SampleServerWindowsPciSummary, GivesTheAllocatedResources) {
    Summaries built = Build();
    int with_memory = 0, with_ports = 0;
    for (XmlObject* device : Devices(built.windows)) {
        // Not every function has memory or ports allocated, so the test asks only that each kind
        // turns up somewhere in the summary.
        if (Property(*device, "BAR0") != nullptr) ++with_memory;
        if (Property(*device, "ioPortBaseAddress0") != nullptr) {
            ++with_ports;
            EXPECT_EQ(Property(*device, "ioPortBaseAddress0")->GetAttributeValue("techDetail", ""), "1");
        }
    }
    EXPECT_GT(with_memory, 0);
    EXPECT_GT(with_ports, 0);
}

// Without the kernel access driver the export takes the Windows road.
TEST(SampleServerWindowsPciSummary, TheExportBuildsItWithoutTheDriver) {
    // The summary is built once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The driver has to be gone before the first GetPCISummary call, since later calls in the
    // process would not build the summary again.
    os::MountDevice(os::kKernelAccessDeviceName, nullptr);
    testing::internal::CaptureStderr();
    // The string holds its own copy, which stays usable after the library's result is freed below.
    const std::string text = GetPCISummary();
    testing::internal::GetCapturedStderr();
    FreeLastPCISummaryResult();
    // The leading line break and indent mark a summary built in this process; one loaded from the
    // saved file starts at the margin.
    ASSERT_EQ(text.rfind("\n  <structure name=\"pciSummary\"", 0), 0u) << text.substr(0, 200);
    XmlObject summary(text);
    EXPECT_EQ(Property(*Devices(summary).front(), "configSpace"), nullptr);
    EXPECT_EQ((summary.ChildrenEnd() - 1)->GetAttributeValue("name", ""), "busArchitecture");
}

}  // namespace
