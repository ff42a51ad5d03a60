// The slot numbers of the sample server's PCI functions from each source. Its SMBIOS table (2.8)
// names every slot with its address, so the scan takes the SMBIOS source; the health driver and the
// routing table, taken when it cannot, give the same slots. The choice of health driver is made
// once per process, so each source runs in a test of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../pcitesting.h"
#include "common/xmlobject.h"
#include "health/healthfunctions.h"
#include "inventory/irqroutingtable.h"
#include "inventory/pcislotnumbers.h"
#include "os/machine.h"
#include "os/sim/hardware.h"
#include "smbios/smbiosdocument.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"

namespace {

using pcitest::Address;

// The health driver's slot rows of the profile: the functions in each slot.
std::map<std::string, std::string> HealthSlotRows() {
    XmlObject machine(tervox::test::ReadText(os::ProfileFilePath("machine.xml")));
    std::map<std::string, std::string> rows;
    for (XmlObject* row : machine.SelectNodes("health/slot", "")) {
        const auto number = [row](const char* name) {
            return static_cast<uint8_t>(std::stoul(row->GetAttributeValue(name, ""), nullptr, 0));
        };
        rows[Address(number("bus"), number("device"), number("function"))] =
            row->GetAttributeValue("number", "");
    }
    return rows;
}

// Every function of the machine: its slot row's number, else 0.
std::map<std::string, std::string> SlotsOfTheHealthRows() {
    const std::map<std::string, std::string> rows = HealthSlotRows();
    std::map<std::string, std::string> expected;
    for (const os::sim::PciAddress& a : os::sim::MachineHardware::OfProfile()->Functions()) {
        const std::string name = Address(a.bus, a.device, a.function);
        auto row = rows.find(name);
        expected[name] = row != rows.end() ? row->second : "0";
    }
    return expected;
}

uint8_t MaxBus() {
    uint8_t max = 0;
    for (const os::sim::PciAddress& a : os::sim::MachineHardware::OfProfile()->Functions())
        max = a.bus > max ? a.bus : max;
    return max;
}

void ExpectSlots(const std::map<std::string, std::string>& found,
                 const std::map<std::string, std::string>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [address, slot] : expected) {
        auto it = found.find(address);
        ASSERT_NE(it, found.end()) << address;
        EXPECT_EQ(it->second, slot) << address;
    }
}

TEST(SampleServerSlots, TheSmbiosSlotsGiveEveryFunctionBehindASlotsRootPortItsNumber) {
    PciSlotNumbers slots(GetSmbiosXml());
    ASSERT_TRUE(slots.UsesSmbiosSlots());
    const std::map<std::string, std::string> found = pcitest::ScanSlots(slots, MaxBus());
    const std::map<std::string, std::string> expected = SlotsOfTheHealthRows();
    ExpectSlots(found, expected);
    int on_bus_0 = 0, in_slots = 0;
    for (const auto& [address, slot] : found) {
        if (address.rfind("00:", 0) == 0) {
            EXPECT_EQ(slot, "0") << address;
            ++on_bus_0;
        }
        in_slots += slot != "0";
    }
    EXPECT_GE(on_bus_0, 20);
    EXPECT_EQ(in_slots, 10) << "the RAID controller, both X710 ports, the switch with its drives, both "
                               "ConnectX-5 ports";
}

TEST(SampleServerSlots, TheHealthDriverGivesTheSameSlots) {
    // Health is available or not for the whole process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::CopySuiteFiles();
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    PciSlotNumbers slots{XmlObject()};  // no SMBIOS version: the SMBIOS source is not used
    ASSERT_FALSE(slots.UsesSmbiosSlots());
    ExpectSlots(pcitest::ScanSlots(slots, MaxBus()), SlotsOfTheHealthRows());
}

TEST(SampleServerSlots, TheRoutingTableGivesTheSameSlots) {
    // Health is available or not for the whole process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::ofstream("diagconfig.xml") << "<diag><vm healthDriver=\"0\"/></diag>";
    ASSERT_EQ(qorIsHealthAvailable(), 0);
    PciSlotNumbers slots{XmlObject()};
    ASSERT_FALSE(slots.UsesSmbiosSlots());
    ExpectSlots(pcitest::ScanSlots(slots, MaxBus()), SlotsOfTheHealthRows());
}

TEST(SampleServerSlots, TheRoutingTableAgreesWithBiosdecode) {
    const std::string text = tervox::test::ReadText(os::ProfileFilePath("f0000.bin"));
    ASSERT_EQ(text.size(), 0x10000u);
    std::vector<pcitest::PirEntry> decoded;
    if (!pcitest::BiosdecodeRoutingEntries(std::vector<uint8_t>(text.begin(), text.end()), decoded))
        GTEST_SKIP() << "biosdecode cannot be run";
    ASSERT_EQ(GetIrqRoutingEntryCount(), static_cast<int>(decoded.size()));
    ASSERT_EQ(decoded.size(), 20u) << "ten devices on the board, five root ports and five slots";
    uint8_t entry[16];
    for (size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_TRUE(GetIrqRoutingEntry(static_cast<int>(i), entry));
        EXPECT_EQ(entry[0], decoded[i].bus) << i;
        EXPECT_EQ(DeviceFromDevfn(entry[1]), decoded[i].device) << i;
        EXPECT_EQ(entry[14], decoded[i].slot) << i;
        uint8_t slot = 99;
        EXPECT_TRUE(FindIrqRoutingSlot(decoded[i].bus, decoded[i].device, 0, slot));
        EXPECT_EQ(slot, decoded[i].slot) << i;
    }
}

}  // namespace
