// The machine probes on the sample server: its product name, its BIOS's ACPI bit, its management
// processor through the channel library stand-in, the PCI and IPMI summaries of the real shared
// library reached as the library's own file, its UID light and its health driver's SDR extensions.
#include <gtest/gtest.h>

#include <string>

#include "common/xmlobject.h"
#include "inventory/machineprobes.h"
#include "os/library.h"
#include "smbios/smbiosdocument.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace {

class SampleProbes : public ::testing::Test {
  protected:
    void SetUp() override {
        tervox::test::CopySuiteFiles();
        os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
    }
};

TEST_F(SampleProbes, TheProductAndItsBios) {
    EXPECT_EQ(GetProductGeneration(), 0) << "\"RS2400 Gen10\" is more than a generation's name";
    XmlObject smbios = GetSmbiosXml();
    const std::string acpi = smbios.GetNodeValue(
        "structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/@value",
        "");
    ASSERT_FALSE(acpi.empty());
    EXPECT_EQ(IsAcpiSupported(), acpi == "Yes");
}

// The summaries come from the real shared library, the library's own file.
TEST_F(SampleProbes, TheManagementProcessorAndTheSummaries) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    testing::internal::CaptureStderr();
    uint16_t io_base = 0;
    EXPECT_TRUE(FindTobbinIoBase(io_base));
    const std::string pci = qorGetPCISummary();
    const std::string ipmi = qorGetIPMISummary();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(io_base, 0x1000);
    uint32_t major = 0, minor = 0;
    GetTobbinFirmwareVersion(major, minor);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 30u);
    EXPECT_EQ(GetTobbinHardwareVersion(), 3u);
    EXPECT_TRUE(IsTobbinHardwareVersionAboveOne());

    // The slot of the first function in an SMBIOS slot, as the summary gives it.
    XmlObject summary(pci);
    const XmlObject* slotted = nullptr;
    for (const XmlObject* device : summary.SelectNodes("structure[@name='pciDevice']", "")) {
        if (std::stoi(device->GetPropertyValue("slotNumber")) > 0) {
            slotted = device;
            break;
        }
    }
    ASSERT_NE(slotted, nullptr);
    auto number = [slotted](const char* name) {
        return static_cast<uint8_t>(std::stoi(slotted->GetPropertyValue(name)));
    };
    EXPECT_EQ(GetSlotNumberFromPciSummary(number("bus"), number("device"), number("function")),
              number("slotNumber"));
    EXPECT_EQ(GetSlotNumberFromPciSummary(0xFF, 31, 7), 0);

    // The first power supply's status sensor, record 10h, by its ID string in the IPMI summary.
    XmlObject sensors(ipmi);
    std::string name;
    for (const XmlObject* sensor : sensors.ChildrenByName("property")) {
        if (sensor->GetAttributeValue("recordId", "") == "16") name = sensor->GetAttributeValue("value", "");
    }
    ASSERT_FALSE(name.empty());
    SdrExtension extension{};
    EXPECT_TRUE(qorGetIpmiDeviceSdrExtension(name, extension));
    EXPECT_EQ(extension[0], 0x10);
    EXPECT_EQ(extension[42] & 0x01, 0x01) << "present and good";
    EXPECT_FALSE(qorGetIpmiDeviceSdrExtension("no such sensor", extension));
}

TEST_F(SampleProbes, TheUidLightAndTheSdrExtensions) {
    EXPECT_TRUE(qorDoesUIDDeviceExist()) << "sysconf.xml lists the UID light";
    EXPECT_FALSE(GetUidLightStatus(0x12));
    // Record 10h is the first power supply's status: present, good and hot-pluggable.
    EXPECT_TRUE(GetPowerOrLedStatus(0x10, 3));
    EXPECT_FALSE(GetPowerOrLedStatus(0x02, 3)) << "a temperature record";
    uint8_t status = 1, flag = 0;
    EXPECT_TRUE(GetSdrStatusBytes(0x10, status, flag));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flag, 0x80);
    EXPECT_FALSE(GetSdrStatusBytes(0x40, status, flag)) << "no such record";
}

}  // namespace
