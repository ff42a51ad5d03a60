// The sample server's device tree and SMBIOS slot records: each function's identifier and slot in
// the slot map, and the summary of its integrated devices and PCI slots.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "inventory/pcislotmap.h"
#include "inventory/pcislotsummary.h"

namespace {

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

// The slots in use of the sample: its SMBIOS records name the devices at 18:00.0, 3b:00.0,
// 5e:00.0 (the switch, with its downstream ports and the drives behind them) and af:00.0; the
// siblings of those devices share their slots. Slot 5 is empty.
const std::map<std::string, int> kSlotOfLocation = {
    {"PCI bus 24, device 0, function 0", 1},  {"PCI bus 59, device 0, function 0", 2},
    {"PCI bus 59, device 0, function 1", 2},  {"PCI bus 94, device 0, function 0", 3},
    {"PCI bus 95, device 8, function 0", 3},  {"PCI bus 95, device 16, function 0", 3},
    {"PCI bus 96, device 0, function 0", 3},  {"PCI bus 97, device 0, function 0", 3},
    {"PCI bus 175, device 0, function 0", 4}, {"PCI bus 175, device 0, function 1", 4},
};

TEST(PciSlotMapSample, EveryFunctionHasItsIdentifierAndSlot) {
    const Built built = Build();
    ASSERT_EQ(built.map.records.size(), 57u) << "one record per PCI function of the capture";
    std::set<std::string> ids;
    for (const PciDeviceRecord& r : built.map.records) {
        SCOPED_TRACE(r.device_id);
        EXPECT_TRUE(ids.insert(r.device_id).second);
        EXPECT_EQ(GetOsDeviceId(built.map.records, static_cast<uint8_t>(r.bus),
                                static_cast<uint8_t>(r.device), static_cast<uint8_t>(r.function)),
                  r.device_id);
        const std::string location = "PCI bus " + std::to_string(r.bus) + ", device " +
                                     std::to_string(r.device) + ", function " + std::to_string(r.function);
        const auto slot = kSlotOfLocation.find(location);
        EXPECT_EQ(r.slot, slot != kSlotOfLocation.end() ? slot->second : 0) << location;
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
            for (auto bus = child->ChildrenBegin(); bus != child->ChildrenEnd(); ++bus)
                integrated += bus->ChildCount();
            continue;
        }
        std::vector<std::string> devices;
        if (name == "device") devices.push_back(child->GetAttributeValue("value", ""));
        for (auto device = child->ChildrenBegin(); device != child->ChildrenEnd(); ++device)
            devices.push_back(device->GetAttributeValue("caption", ""));
        slots.emplace_back(child->GetAttributeValue("caption", ""), devices);
    }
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
    EXPECT_EQ(integrated + kSlotOfLocation.size(), 57u) << "every other function is on the board";

    EXPECT_EQ(GetDeviceSlot(built.map, 0x5F, 0x10, 0), 3);
    EXPECT_EQ(GetDeviceSlot(built.map, 0x04, 0x00, 2), 0) << "the management controller is on the board";
    EXPECT_EQ(GetDeviceSlot(built.map, 0xD8, 0, 0), 255) << "nothing in the empty slot";
}

}  // namespace
