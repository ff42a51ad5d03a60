// The sample server's device tree and SMBIOS slot records: each function's identifier and slot in
// the slot map, and the summary of its integrated devices and PCI slots.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../pcitesting.h"
#include "common/xmlobject.h"
#include "inventory/pcislotmap.h"
#include "inventory/pcislotsummary.h"
#include "sampleslots.h"

namespace {

// Builds the slot map and its summary once per test and checks both against the slot table in
// sampleslots.h. Build fills the map from the device tree and SMBIOS first, because the summary is
// made from that map. The first test goes record by record through the map; the second parses the
// summary, flattens it into slots and their devices, and then queries the same map by address.
struct Built {
    PciSlotMap map;
    std::string summary;
};

Built Build() {
    Built built;
    testing::internal::CaptureStderr();
    CollectPciDeviceRecords(built.map);
    built.summary = BuildPciSlotSummary(built.map);
    testing::internal::GetCapturedStderr();
    return built;
}

TEST(PciSlotMapSample, EveryFunctionHasItsIdentifierAndSlot) {
    const Built built = Build();
    ASSERT_EQ(built.map.records.size(), sampletest::kFunctions)
        << "one record per PCI function of the capture";
    std::set<std::string> ids;
    for (const PciDeviceRecord& r : built.map.records) {
        SCOPED_TRACE(r.device_id);
        // insert reports false for a repeated identifier. Identifiers have to be unique, or the
        // lookup by address that follows could not be tied to one record.
        EXPECT_TRUE(ids.insert(r.device_id).second);
        EXPECT_EQ(GetOsDeviceId(built.map.records, static_cast<uint8_t>(r.bus),
                                static_cast<uint8_t>(r.device), static_cast<uint8_t>(r.function)),
                  r.device_id);
        // The expected slot comes from a table keyed by address text: 5f:10.0 gives 3, and an
        // address the table does not list gives 0, the board.
        EXPECT_EQ(r.slot, sampletest::SlotOf(pcitest::Address(static_cast<uint8_t>(r.bus),
                                                              static_cast<uint8_t>(r.device),
                                                              static_cast<uint8_t>(r.function))));
        EXPECT_NE(r.class_code, 0x0000) << "from the hardware identifiers";
    }
}

TEST(PciSlotSummarySample, ListsEachSlotOnceInSlotOrder) {
    Built built = Build();
    XmlObject summary(built.summary);
    ASSERT_EQ(summary.GetAttributeValue("name", ""), "busArchitecture");
    std::vector<std::pair<std::string, std::vector<std::string>>> slots;
    size_t integrated = 0;
    for (auto child = summary.ChildrenBegin(); child != summary.ChildrenEnd(); ++child) {
        const std::string name = child->GetAttributeValue("name", "");
        if (name == "integratedPciDevices") {
            // Integrated devices are grouped by bus, so the count adds up the children of each bus
            // element, not the bus elements themselves.
            for (auto bus = child->ChildrenBegin(); bus != child->ChildrenEnd(); ++bus)
                integrated += bus->ChildCount();
            continue;
        }
        std::vector<std::string> devices;
        // An element named device carries its text in its own value, while the other slot elements
        // list devices as children with captions. Both end up in the same list.
        if (name == "device") devices.push_back(child->GetAttributeValue("value", ""));
        for (auto device = child->ChildrenBegin(); device != child->ChildrenEnd(); ++device)
            devices.push_back(device->GetAttributeValue("caption", ""));
        slots.emplace_back(child->GetAttributeValue("caption", ""), devices);
    }
    // Captions give decimal numbers where the slot table has hexadecimal ones: 5f:10.0 appears as
    // Bus 95 Device 16. Comparing vectors also fixes the order and catches a slot listed twice.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"PCIe Slot 1", {"Bus 24 Device 0 Function 0"}},
        {"PCIe Slot 2", {"Bus 59 Device 0 Function 0", "Bus 59 Device 0 Function 1"}},
        {"PCIe Slot 3",
         {"Bus 94 Device 0 Function 0", "Bus 95 Device 8 Function 0", "Bus 95 Device 16 Function 0",
          "Bus 96 Device 0 Function 0", "Bus 97 Device 0 Function 0"}},
        {"PCIe Slot 4", {"Bus 175 Device 0 Function 0", "Bus 175 Device 0 Function 1"}},
        {"PCIe Slot 5", {"Empty"}},
    };
    EXPECT_EQ(slots, expected);
    // Ten functions sit in slots, so 47 of the 57 must be integrated.
    EXPECT_EQ(integrated + sampletest::SlotOfFunction().size(), sampletest::kFunctions)
        << "every other function is on the board";

    // The answers differ in kind: 0 is a known function on the board, 255 an address without a
    // function.
    EXPECT_EQ(GetDeviceSlot(built.map, 0x5F, 0x10, 0), 3);
    EXPECT_EQ(GetDeviceSlot(built.map, 0x04, 0x00, 2), 0) << "the management controller is on the board";
    EXPECT_EQ(GetDeviceSlot(built.map, 0xD8, 0, 0), 255) << "nothing in the empty slot";
}

}  // namespace
