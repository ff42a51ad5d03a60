// The sample server with its suite's files in the current directory, as the suite runs on it: its
// identity from its SMBIOS document, its system-configuration entry (plain and scrambled), its
// run-mode settings, and board and vendor lists that name every PCI function of its capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "os/machine.h"
#include "os/sim/hardware.h"
#include "support/suitefiles.h"
#include "sysconfig/boardlist.h"
#include "sysconfig/pcivendorlist.h"
#include "sysconfig/unprobedevice.h"
#include "tervox_dl.h"

namespace {

using tervox::test::CopySuiteFiles;
using tervox::test::ReadText;

// What the health check and the other users of the configuration read of this machine's entry.
void ExpectTheSampleServersEntry() {
    XmlObject entry(GetUnprobedDeviceXmlText());
    EXPECT_EQ(entry.CompareName("SYSTEM"), 0);
    EXPECT_EQ(entry.GetAttributeValue("key", ""), "A5C");
    EXPECT_EQ(entry.GetNodeValue("APPARATUS[@name='HealthController' @type='Health']/@supported", "yes"),
              "yes");
    EXPECT_EQ(entry.SelectNodes("APPARATUS[@desc='UID light']", "").size(), 1u);
    EXPECT_EQ(IsFruParsingEnabled(), 0);
    EXPECT_EQ(IsLoadPreRequisiteEnabled(), 1);
    EXPECT_EQ(IsZWKBEnabled(), 0);
    std::vector<MezzDevice> devices;
    EXPECT_FALSE(GetMezzDevices(1, devices)) << "the rack server has no mezzanine slots";
    EXPECT_FALSE(IsMezzSlotConfigured(1));
    EXPECT_TRUE(devices.empty());
    EXPECT_NE(GetDefaultApparatusText("LoadPreRequisite"), "");
}

TEST(SampleServerSuite, IdentityAndSystemConfiguration) {
    CopySuiteFiles();
    EXPECT_EQ(qorGetMachineId(), 0x0A5C);
    EXPECT_FALSE(IsMachineIdUnknown());
    EXPECT_EQ(qorGetProductName(), "RS2400 Gen10");
    EXPECT_EQ(qorGetMachineOrProductId(), "A5C");
    ExpectTheSampleServersEntry();

    // The same document in the scrambled form, with the plain one gone.
    XmlObject plain;
    ASSERT_TRUE(plain.LoadXmlFile("sysconf.xml"));
    ASSERT_TRUE(plain.SaveXmlFile("sysconf.dat", true));
    ASSERT_EQ(std::remove("sysconf.xml"), 0);
    EXPECT_EQ(ReadText("sysconf.dat").find("APPARATUS"), std::string::npos) << "scrambled";
    ExpectTheSampleServersEntry();
}

TEST(SampleServerSuite, RunModeSettingsOfAnOnlineRun) {
    CopySuiteFiles();
    EXPECT_EQ(qorIsOnline(), 1);
    EXPECT_EQ(qorIsFactory(), 0);
    EXPECT_EQ(qorIsSlingby(), 0);
    EXPECT_EQ(qorIsSurveyOnly(), 0);
    EXPECT_EQ(qorUseHealthDriver(), 1);
}

TEST(SampleServerSuite, BoardAndVendorListsNameEveryFunctionOfTheCapture) {
    CopySuiteFiles();
    std::vector<std::string> problems;
    const std::vector<os::sim::LspciFunction> functions =
        os::sim::ParseLspciText(ReadText(os::ProfileFilePath("pci.lspci")), &problems);
    ASSERT_TRUE(problems.empty());
    ASSERT_GT(functions.size(), 40u);
    for (const os::sim::LspciFunction& f : functions) {
        auto word = [&f](size_t offset) {
            return static_cast<uint16_t>(f.space[offset] | f.space[offset + 1] << 8);
        };
        const uint16_t vendor = word(0x00), device = word(0x02), subsystem_vendor = word(0x2C),
                       subsystem = word(0x2E);
        char address[16];
        std::snprintf(address, sizeof address, "%02x:%02x.%x", f.address.bus, f.address.device,
                      f.address.function);
        std::string name, vendor_name;
        EXPECT_TRUE(LookupPciBoardName("name", name, vendor, device, subsystem_vendor, subsystem)) << address;
        EXPECT_TRUE(LookupPciDeviceName(name, vendor, device, subsystem_vendor, subsystem)) << address;
        EXPECT_TRUE(LookupPciVendorName(vendor, vendor_name)) << address;
    }

    // The maker's boards by their subsystem, the integrated controllers and the add-in boards' errors.
    std::string name;
    EXPECT_TRUE(LookupPciDeviceName(name, 0x1000, 0x005D, 0x1F3A, 0x0C41));
    EXPECT_EQ(name, "Varn SR-3108 12Gb SAS RAID Controller");
    EXPECT_TRUE(LookupControllerName(0x8086, 0xA182, 0, 0, name));
    EXPECT_EQ(name, "C620 Series Chipset Family SATA Controller [AHCI mode]");
    uint8_t hardware = 0, format = 0, predictive = 0;
    EXPECT_TRUE(GetBoardErrorSupportFlags(0x1000005D, hardware, format, predictive));
    EXPECT_EQ(hardware + format + predictive, 3) << "a storage board reports all three";
    std::string vendor_name;
    EXPECT_TRUE(LookupPciVendorName(0x1F3A, vendor_name));
    EXPECT_EQ(vendor_name, "Varn");
}

}  // namespace
