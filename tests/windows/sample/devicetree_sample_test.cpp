/*
 * Reads a device from the sample machine's profile through the SetupDi calls and the helper that
 * returns its properties as text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/windows/registryhelpers.h"

namespace {

TEST(DeviceTreeSample, DevicesAndPropertiesComeFromTheProfile) {
    // "ACPI" narrows the set to that enumerator, so item 0 can be compared with a fixed device.
    os::DeviceInfoSet set =
        os::SetupDiGetClassDevs(nullptr, "ACPI", nullptr, os::kDigcfAllClasses | os::kDigcfPresent);
    os::DeviceInfoData device;
    ASSERT_TRUE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    char id[64] = {};
    EXPECT_EQ(os::CM_Get_Device_ID(device.device_instance, id, sizeof id, 0), os::kCrSuccess);
    EXPECT_STREQ(id, "ACPI\\PNP0A08\\0");
    std::unique_ptr<char[]> description(GetDeviceRegistryProperty(set, &device, os::kSpdrpDeviceDesc));
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description.get(), "PCI Express Root Complex");
    std::unique_ptr<char[]> hardware(GetDeviceRegistryProperty(set, &device, os::kSpdrpHardwareId));
    ASSERT_NE(hardware, nullptr);
    // The two hardware IDs form a multi-text, and each comes back followed by a newline.
    EXPECT_STREQ(hardware.get(), "ACPI\\PNP0A08\n*PNP0A08\n");
    EXPECT_EQ(GetDeviceRegistryProperty(set, &device, os::kSpdrpLocationInformation), nullptr);
    os::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
