// Which source gives the slots, over small simulated machines with bridges, a switch and
// multi-function devices, walked in the scan's order. The routing table is kept for the process
// once found, so each machine runs in a process of its own (one test per row).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inventory/pcislotnumbers.h"
#include "pcitesting.h"
#include "platform/healthsupport.h"
#include "support/freshprocess.h"
#include "support/smbiosidentity.h"

namespace {

using pcitest::PciMachine;
using pcitest::PirEntry;
using pcitest::PirTable;
using pcitest::SmbiosDocument;
using pcitest::SmbiosSlot;

constexpr uint8_t kPci = 0x06, kIsa = 0x03, kPciExpress8x = 0xA9, kGen3x4 = 0xB4, kGen3x16 = 0xB6;
constexpr uint8_t k32Bit = 0x05;

// A rack server in small:
//   00:00.0  host bridge
//   00:02.0  root port, link down: bus numbers never assigned
//   00:03.0  root port -> 05-08: a riser with a switch (05:00.0), whose downstream ports 06:01.0
//            and 06:02.0 lead to an NVMe drive (07:00.0) and a dual-port adapter (08:00.0, 08:00.1)
//   00:1c.0  chipset root port of a multi-function device (header 81h) -> 01: dual-port LOM
//   00:1d.0  root port -> 02-03: the BMC's bridge (02:00.0) and its VGA (03:00.0)
//   00:1f.0, 00:1f.3  chipset functions
PciMachine ServerInSmall() {
    PciMachine m;
    m.Endpoint(0, 0, 0)
        .Bridge(0, 2, 0, 0, 0)
        .Bridge(0, 3, 0, 5, 8)
        .Bridge(0, 0x1c, 0, 1, 1, 0x81)
        .Bridge(0, 0x1d, 0, 2, 3)
        .Endpoint(0, 0x1f, 0, true)
        .Endpoint(0, 0x1f, 3, true)
        .Endpoint(1, 0, 0, true)
        .Endpoint(1, 0, 1, true)
        .Bridge(2, 0, 0, 3, 3)
        .Endpoint(3, 0, 0)
        .Bridge(5, 0, 0, 6, 8)
        .Bridge(6, 1, 0, 7, 7)
        .Bridge(6, 2, 0, 8, 8)
        .Endpoint(7, 0, 0)
        .Endpoint(8, 0, 0, true)
        .Endpoint(8, 0, 1, true);
    return m;
}

const std::vector<std::string> kFunctions = {"00:00.0", "00:02.0", "00:03.0", "00:1c.0", "00:1d.0", "00:1f.0",
                                             "00:1f.3", "01:00.0", "01:00.1", "02:00.0", "03:00.0", "05:00.0",
                                             "06:01.0", "06:02.0", "07:00.0", "08:00.0", "08:00.1"};

// The routing table of the riser: the riser's root port in slot 1, its drive and adapter in the
// riser's slots 3 and 4, the chipset root port feeding slot 6, the link-down root port slot 2.
const std::vector<PirEntry> kRiserRouting = {{0, 0x02, 2}, {0, 0x03, 1}, {0, 0x1c, 6},
                                             {0, 0x1f, 0}, {7, 0, 3},    {8, 0, 4}};

// The health driver's answers: none (no health device), the slots below, or a failing request.
enum class Health { kAbsent, kSlots, kFails };
struct HealthSlot {
    uint8_t bus, device, function, slot;
};
// What the driver of the riser machine answers: the functions in each slot (the riser's own slots for
// its drive and adapter), 255 for the rest.
const std::vector<HealthSlot> kRiserHealthSlots = {{0, 2, 0, 2}, {0, 3, 0, 1}, {0, 0x1c, 0, 6},
                                                   {7, 0, 0, 3}, {8, 0, 0, 4}, {8, 0, 1, 4}};

struct SourceCase {
    const char* name;
    uint8_t major, minor;
    std::vector<SmbiosSlot> slots;
    bool rom;                       // the ROM window is there
    std::vector<PirEntry> routing;  // none: the window holds no "$PIR"
    Health health;
    std::vector<HealthSlot> health_slots;
    bool smbios_source;
    std::vector<const char*> expected;  // per kFunctions; "+width" where the data bus width is copied
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class SlotSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SlotSources, EveryFunctionTakesTheSlotOfItsSource) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const SourceCase& c = GetParam();
    PciMachine machine = ServerInSmall();
    if (c.rom && c.routing.empty()) machine.RomWindow({});
    if (c.rom && !c.routing.empty()) machine.RomWindow({{0x0A40, PirTable(c.routing)}});
    machine.Mount();
    // A machine identifier, so that only the health device decides whether the driver is used.
    tervox::test::UseSmbios(tervox::test::Identity{"SRV-2U-0A5C"});
    std::shared_ptr<os::sim::HealthDriver> driver;
    if (c.health != Health::kAbsent) driver = tervox::test::MountHealthDriver();
    for (const HealthSlot& h : c.health_slots) driver->SetSlot(h.bus, h.device, h.function, h.slot);
    if (c.health == Health::kFails) driver->FailCode(os::sim::HealthDriver::kCodeSlot, 31);

    PciSlotNumbers slots(SmbiosDocument(c.major, c.minor, c.slots));
    EXPECT_EQ(slots.UsesSmbiosSlots(), c.smbios_source);
    const std::map<std::string, std::string> found = pcitest::ScanSlots(slots, machine.MaxBus());
    if (driver) {
        size_t queries = 0;
        for (const auto& call : driver->Calls()) queries += call.code == os::sim::HealthDriver::kCodeSlot;
        EXPECT_EQ(queries, c.smbios_source ? 0u : kFunctions.size()) << "one query per present function";
    }
    ASSERT_EQ(found.size(), kFunctions.size());
    ASSERT_EQ(c.expected.size(), kFunctions.size());
    for (size_t i = 0; i < kFunctions.size(); ++i) {
        auto it = found.find(kFunctions[i]);
        ASSERT_NE(it, found.end()) << kFunctions[i];
        EXPECT_EQ(it->second, c.expected[i]) << kFunctions[i];
    }
}

const SourceCase kSources[] = {
    // Records at the slots' devices; the link-down root port's record names the port itself. Bus 0
    // keeps 0 although that port's secondary bus reads 0.
    {"Smbios28NamesEachSlotsDevice",
     2,
     8,
     {{1, kGen3x16, 5, 0, 0}, {2, kPci, 0, 2, 0, k32Bit}, {6, kGen3x4, 1, 0, 0}, {9, kIsa}},
     true,
     kRiserRouting,
     Health::kAbsent,
     {},
     true,
     {"0", "2 +width", "0", "0", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "1", "1", "1"}},
    // Records at the root ports: every function behind one, through the switch and the multi-function
    // chipset port, takes its slot.
    {"Smbios30NamesTheRootPorts",
     3,
     0,
     {{1, kGen3x16, 0, 3, 0}, {6, kGen3x4, 0, 0x1c, 0}},
     true,
     kRiserRouting,
     Health::kAbsent,
     {},
     true,
     {"0", "0", "1", "6", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "1", "1", "1"}},
    {"Smbios28WithoutSlotRecordsGivesEverySlot0",
     2,
     8,
     {},
     true,
     kRiserRouting,
     Health::kAbsent,
     {},
     true,
     {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    // The routing table: a bridge's slot reaches its buses; the riser's own slots keep their numbers;
    // the adapter's second function takes its first function's slot; the link-down port gives bus 0
    // nothing. The data bus width comes from the SMBIOS record of a plain PCI slot all the same.
    {"Smbios25TakesTheRoutingTable",
     2,
     5,
     {{1, kGen3x16, 5, 0, 0}, {2, kPci, 0, 2, 0, k32Bit}},
     true,
     kRiserRouting,
     Health::kAbsent,
     {},
     false,
     {"0", "2 +width", "1", "6", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "3", "4", "4"}},
    {"APciExpressRecordWithoutItsAddressTakesTheRoutingTable",
     2,
     8,
     {{1, kGen3x16, 5, 0, 0}, {4, kPciExpress8x}},
     true,
     kRiserRouting,
     Health::kAbsent,
     {},
     false,
     {"0", "2", "1", "6", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "3", "4", "4"}},
    {"NoRoutingTableInTheWindow",
     2,
     4,
     {},
     true,
     {},
     Health::kAbsent,
     {},
     false,
     {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {"NoRomWindow",
     2,
     4,
     {},
     false,
     {},
     Health::kAbsent,
     {},
     false,
     {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    // A routing table as firmware writes one: the ports on the board, the slots at the devices they
    // hold. The switch of the card in slot 1 keeps its slot behind its on-board port and hands it on.
    {"TheRoutingTableNamesTheSlotsAtTheirDevices",
     2,
     4,
     {},
     true,
     {{0, 0x03, 0}, {0, 0x1c, 0}, {0, 0x1f, 0}, {1, 0, 6}, {5, 0, 1}, {7, 0, 3}, {8, 0, 4}},
     Health::kAbsent,
     {},
     false,
     {"0", "0", "0", "0", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "3", "4", "4"}},
    // The health driver goes before the routing table, and its slots pass to the buses behind a
    // bridge as the routing table's do.
    {"TheHealthDriverGoesBeforeTheRoutingTable",
     2,
     5,
     {{1, kGen3x16, 5, 0, 0}, {2, kPci, 0, 2, 0, k32Bit}},
     true,
     {{0, 0x03, 9}, {7, 0, 9}},
     Health::kSlots,
     kRiserHealthSlots,
     false,
     {"0", "2 +width", "1", "6", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "3", "4", "4"}},
    {"TheHealthDriversNoSlotIs0",
     2,
     5,
     {},
     true,
     kRiserRouting,
     Health::kSlots,
     {},
     false,
     {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {"AFailedHealthRequestIs255",
     2,
     5,
     {},
     true,
     kRiserRouting,
     Health::kFails,
     {},
     false,
     {"255", "255", "255", "255", "255", "255", "255", "255", "255", "255", "255", "255", "255", "255", "255",
      "255", "255"}},
    {"TheSmbiosSlotsGoBeforeTheHealthDriver",
     2,
     8,
     {{1, kGen3x16, 5, 0, 0}, {2, kPci, 0, 2, 0, k32Bit}, {6, kGen3x4, 1, 0, 0}, {9, kIsa}},
     true,
     kRiserRouting,
     Health::kSlots,
     {{5, 0, 0, 7}, {1, 0, 0, 8}},
     true,
     {"0", "2 +width", "0", "0", "0", "0", "0", "6", "6", "0", "0", "1", "1", "1", "1", "1", "1"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, SlotSources, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
