#include "os/devicetree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/deviceio.h"

namespace {

std::vector<std::string> DeviceIds(const char* enumerator, uint32_t flags) {
    std::vector<std::string> ids;
    os::DeviceInfoSet set = os::SetupDiGetClassDevs(nullptr, enumerator, nullptr, flags);
    os::DeviceInfoData device;
    for (uint32_t index = 0; os::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        char id[64];
        EXPECT_EQ(os::CM_Get_Device_ID(device.device_instance, id, sizeof id, 0), os::kCrSuccess);
        ids.push_back(id);
    }
    EXPECT_EQ(os::GetLastError(), 259u);
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(set));
    return ids;
}

TEST(DeviceTree, EmptyMachineHasNoDevices) { EXPECT_TRUE(DeviceIds(nullptr, os::kDigcfAllClasses).empty()); }

TEST(DeviceTree, SetsFilterByPresenceAndEnumerator) {
    os::AddDeviceNode({"PCI\\VEN_8086&DEV_1521\\1", true, {}});
    os::AddDeviceNode({"PCI\\VEN_102B&DEV_0532\\2", false, {}});
    os::AddDeviceNode({"PCIIDE\\IDECHANNEL\\3", true, {}});
    os::AddDeviceNode({"ACPI\\PNP0A08\\0", true, {}});
    struct Case {
        const char* name;
        const char* enumerator;
        uint32_t flags;
        std::vector<std::string> ids;
    } const cases[] = {
        {"all",
         nullptr,
         os::kDigcfAllClasses,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCI\\VEN_102B&DEV_0532\\2", "PCIIDE\\IDECHANNEL\\3",
          "ACPI\\PNP0A08\\0"}},
        {"present",
         nullptr,
         os::kDigcfAllClasses | os::kDigcfPresent,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCIIDE\\IDECHANNEL\\3", "ACPI\\PNP0A08\\0"}},
        {"PCI enumerator",
         "pci",
         os::kDigcfAllClasses,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCI\\VEN_102B&DEV_0532\\2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceIds(c.enumerator, c.flags), c.ids);
    }
}

TEST(DeviceTree, PropertiesFollowTheTwoCallSizeProtocol) {
    os::ClearDeviceTree();
    os::AddDeviceNode({"PCI\\VEN_8086&DEV_1521\\1", true, {{os::kSpdrpDeviceDesc, os::TextData("NIC")}}});
    os::DeviceInfoSet set = os::SetupDiGetClassDevs(nullptr, nullptr, nullptr, os::kDigcfAllClasses);
    os::DeviceInfoData device;
    ASSERT_TRUE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    uint32_t type = 0, required = 0;
    EXPECT_FALSE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpDeviceDesc, &type, nullptr, 0,
                                                      &required));
    EXPECT_EQ(os::GetLastError(), 122u);
    EXPECT_EQ(type, os::kRegSz);
    EXPECT_EQ(required, 4u);
    unsigned char text[4];
    EXPECT_TRUE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpDeviceDesc, &type, text,
                                                     sizeof text, &required));
    EXPECT_STREQ(reinterpret_cast<char*>(text), "NIC");
    EXPECT_FALSE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpMfg, &type, text, sizeof text,
                                                      &required));
    EXPECT_EQ(os::GetLastError(), 13u);

    char id[8] = "unset";
    EXPECT_EQ(os::CM_Get_Device_ID(device.device_instance, id, sizeof id, 0), os::kCrBufferSmall);
    EXPECT_STREQ(id, "unset");
    EXPECT_EQ(os::CM_Get_Device_ID(77, id, sizeof id, 0), os::kCrInvalidDevnode);
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(os::SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(os::GetLastError(), 6u);
}

}  // namespace
