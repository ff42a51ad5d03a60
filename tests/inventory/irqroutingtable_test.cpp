// The IRQ routing table in the ROM image and the device slot list built from it. The table, once
// found, is kept for the process, so each table layout runs in a process of its own (one test per
// row).
#include "inventory/irqroutingtable.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "pcitesting.h"
#include "platform/portio.h"
#include "platform/rombuffer.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"

namespace {

using pcitest::ConfigHeader;
using pcitest::PciMachine;
using pcitest::PirEntry;
using pcitest::PirTable;
using tervox::test::LogCapture;

struct LayoutCase {
    const char* name;
    uint32_t offset;  // of "$PIR" in the window
    int entries;      // written after the header
    int size;         // the size field, -1 for the table's own
    int count;        // the count read back
};

std::vector<PirEntry> NumberedEntries(int count) {
    std::vector<PirEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({static_cast<uint8_t>(i + 1), 0, static_cast<uint8_t>(i % 250 + 1)});
    return entries;
}

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class IrqRoutingTableLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IrqRoutingTableLayout, CountsTheEntriesThatLieInTheImage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> table = PirTable(NumberedEntries(c.entries), c.size);
    // A table may run past the window's end in the firmware's claim only; the window holds what fits.
    if (c.offset + table.size() > 0x10000) table.resize(0x10000 - c.offset);
    PciMachine machine;
    machine.RomWindow({{c.offset, table}});
    machine.Mount();
    ASSERT_TRUE(LoadIrqRoutingTable());
    EXPECT_EQ(GetIrqRoutingEntryCount(), c.count);
    uint8_t entry[16];
    for (int i = 0; i < c.count; ++i) {
        ASSERT_TRUE(GetIrqRoutingEntry(i, entry)) << i;
        EXPECT_EQ(entry[0], i < c.entries ? i + 1 : 0) << i;
    }
    EXPECT_FALSE(GetIrqRoutingEntry(c.count > 0 ? c.count : 0, entry));
    EXPECT_FALSE(GetIrqRoutingEntry(-1, entry));
}

// A size of 0 gives -2 entries, so no walk runs; sizes that are not a multiple of 16 truncate.
const LayoutCase kLayouts[] = {
    {"SizeOfTheHeaderAloneHasNoEntries", 0x8000, 0, 32, 0},
    {"SizeOf48HasOne", 0x8000, 1, 48, 1},
    {"ThreeEntries", 0x8000, 3, -1, 3},
    {"SizeOfZeroGivesMinusTwo", 0x8000, 2, 0, -2},
    {"SizeBelowTheHeaderTruncatesTowardsZero", 0x8000, 0, 31, 0},
    {"SizeOf63CountsOneEntry", 0x8000, 2, 63, 1},
    {"ACorruptSizeIsCutAtTheImageEnd", 0xFF00, 2, 0xFFFF, 14},
    {"ATableInTheLastParagraphHasNoEntries", 0xFFF0, 1, 48, 0},
    {"ATableAtTheWindowStart", 0x0000, 1, -1, 1},
};
INSTANTIATE_TEST_SUITE_P(Rows, IrqRoutingTableLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IrqRoutingTable, FindsTheSlotOfFunctionZeroOnly) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.RomWindow({{0x8000, PirTable({{0, 0x1c, 0}, {0, 3, 3}, {0x18, 0, 1}, {0, 3, 7}})}});
    machine.Mount();
    struct Case {
        const char* name;
        uint8_t bus, device, function;
        bool found;
        uint8_t slot;
    };
    const Case cases[] = {
        {"an entry with byte 1 = 18h", 0, 3, 0, true, 3},
        {"function 1 of the device", 0, 3, 1, false, 0},
        {"an on-board device", 0, 0x1c, 0, true, 0},
        {"a device behind a bridge", 0x18, 0, 0, true, 1},
        {"the same device on another bus", 1, 3, 0, false, 0},
        {"no entry", 0, 4, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint8_t slot = 99;
        EXPECT_EQ(FindIrqRoutingSlot(c.bus, c.device, c.function, slot), c.found) << c.name;
        EXPECT_EQ(slot, c.slot) << c.name;
    }
    EXPECT_EQ(DeviceFromDevfn(0x18), 3);
    EXPECT_EQ(DeviceFromDevfn(0xFF), 31);
}

TEST(IrqRoutingTable, AgreesWithBiosdecode) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const std::vector<PirEntry> routing = {
        {0, 0x1c, 0}, {0, 0x1f, 0}, {0x18, 0, 1}, {0x3b, 0, 2}, {0xaf, 0x1e, 14}};
    std::vector<uint8_t> window(0x10000, 0);
    const std::vector<uint8_t> table = PirTable(routing);
    std::memcpy(window.data() + 0xA40, table.data(), table.size());
    std::vector<PirEntry> decoded;
    if (!pcitest::BiosdecodeRoutingEntries(window, decoded)) GTEST_SKIP() << "biosdecode cannot be run";
    PciMachine machine;
    machine.RomWindow({{0xA40, table}});
    machine.Mount();
    ASSERT_EQ(GetIrqRoutingEntryCount(), static_cast<int>(decoded.size()));
    for (size_t i = 0; i < decoded.size(); ++i) {
        uint8_t slot = 99;
        EXPECT_TRUE(FindIrqRoutingSlot(decoded[i].bus, decoded[i].device, 0, slot)) << i;
        EXPECT_EQ(slot, decoded[i].slot) << i;
        EXPECT_EQ(decoded[i].slot, routing[i].slot) << i;
    }
}

TEST(IrqRoutingTable, WithoutTheRomImageThereIsNoTableAndTheSearchRunsAgain) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;  // no memory at F0000h: the image cannot be copied
    machine.Endpoint(0, 3, 0);
    machine.Mount();
    LogCapture log;
    EXPECT_FALSE(LoadIrqRoutingTable());
    uint8_t slot = 99;
    EXPECT_FALSE(FindIrqRoutingSlot(0, 3, 0, slot));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(GetIrqRoutingEntryCount(), 0);
    EXPECT_GE(log.Count("ROMBuffer CopyPhysicalMemory failed.\n"), 3);
    const int before = log.Count("ROMBuffer CopyPhysicalMemory failed.\n");
    CreateDeviceSlotList();
    EXPECT_GT(log.Count("ROMBuffer CopyPhysicalMemory failed.\n"), before);
    EXPECT_EQ(log.Count("WARNING: "), 1);
    EXPECT_NE(log.lines.find("IRT signature ($PIR) not found in ROM segment"), std::string::npos)
        << log.lines;
    DeviceSlotEntry entry;
    EXPECT_FALSE(GetDeviceSlotEntry(0, entry));
}

TEST(IrqRoutingTable, WithoutASignatureTheSecondSourceGivesAnEmptyTable) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.RomWindow({{0x8003, PirTable({{0, 3, 3}})}});  // off the 16-byte steps
    machine.Mount();
    LogCapture log;
    EXPECT_TRUE(LoadIrqRoutingTable());
    EXPECT_EQ(log.Count("ROMBuffer SearchForSignature ('$PIR') ... no signature found!\n"), 1);
    // The second source succeeds without filling its zeroed buffer: a size of 0.
    EXPECT_EQ(GetIrqRoutingEntryCount(), -2);
    uint8_t slot = 99;
    EXPECT_FALSE(FindIrqRoutingSlot(0, 3, 0, slot));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(log.Count("no signature found"), 1);  // the empty table is kept
}

// A ROM window that reads as two images in turn, so that every copy differs from the one before and
// replaces the shared image.
class AlternatingRom : public os::sim::MachineHardware {
  public:
    AlternatingRom(std::vector<uint8_t> first, std::vector<uint8_t> second)
        : windows_{std::move(first), std::move(second)} {}
    bool MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) override {
        if (address != 0xF0000 || length != 0x10000)
            return MachineHardware::MapPhysical(address, length, mapped, error);
        *mapped = windows_[next_++ % windows_.size()].data();
        return true;
    }
    bool UnmapPhysical(void* mapped, uint64_t length, uint32_t* error) override {
        for (const std::vector<uint8_t>& window : windows_) {
            if (mapped == window.data()) return true;
        }
        return MachineHardware::UnmapPhysical(mapped, length, error);
    }

  private:
    std::array<std::vector<uint8_t>, 2> windows_;
    std::atomic<unsigned> next_{0};
};

std::vector<uint8_t> WindowWith(uint32_t offset, const std::vector<PirEntry>& entries) {
    std::vector<uint8_t> window(0x10000, 0);
    const std::vector<uint8_t> table = PirTable(entries);
    std::memcpy(window.data() + offset, table.data(), table.size());
    return window;
}

// The table is found while another user copies the ROM again and again, each copy replacing the
// shared image. Whichever image it comes from, its entries are all of that image and read from
// memory that stays: a table found in one image with the bound of another reads a released buffer.
// The copier and the loader share one processor, the loader at idle priority: a copier woken when
// the loader releases the image's lock takes the processor, and the lock, before the loader goes on.
TEST(IrqRoutingTable, ComesFromOneImageWhileOthersCopyTheRom) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Each image's table lies near its end, so that a search for it runs over most of the image.
    const std::vector<PirEntry> first = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, second = {{9, 9, 9}};
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(std::make_shared<AlternatingRom>(
                                                     WindowWith(0xFF00, first), WindowWith(0xFE00, second))));
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed)) ++processor;
    constexpr int kCannotSchedule = 2;
    // The table is kept for the process: each try is a child that has not looked for it yet.
    constexpr int kTries = 30;
    int failed = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int result = tervox::test::RunInChildProcess("try" + std::to_string(attempt), [&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) return kCannotSchedule;
            std::atomic<bool> stop{false};
            std::thread copier([&stop] {
                ROMBuffer rom(false);
                while (!stop) {
                    rom.CopyPhysicalMemory();
                    const timespec pause{0, 20000};
                    nanosleep(&pause, nullptr);
                }
            });
            const sched_param idle{0};
            const bool scheduled = pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) == 0;
            const bool loaded = scheduled && LoadIrqRoutingTable();
            std::vector<uint8_t> buses;
            uint8_t entry[16];
            for (int i = 0; loaded && GetIrqRoutingEntry(i, entry); ++i) buses.push_back(entry[0]);
            stop = true;
            copier.join();
            if (!scheduled) return kCannotSchedule;
            const bool whole = buses == std::vector<uint8_t>{1, 2, 3} || buses == std::vector<uint8_t>{9};
            return loaded && whole ? 0 : 1;
        });
        if (result == kCannotSchedule)
            GTEST_SKIP() << "the loader cannot be given one processor at idle priority";
        if (result != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "of " << kTries << " tries";
}

TEST(DeviceSlotList, HoldsEveryFunctionBehindTheEntries) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.RomWindow({{0x8000, PirTable({{0, 0x1c, 0}, {0x18, 0, 1}, {0x3b, 0, 2}, {0x40, 0, 5}})}});
    machine.Add(0, 0x1c, 0, ConfigHeader(0x8086, 0xA190, 0x81).U32(0x2C, 0xFFFFFFFF));  // a root port
    machine.Add(0, 0x1c, 4, ConfigHeader(0x8086, 0xA194, 0x81));
    machine.Add(0x18, 0, 0, ConfigHeader(0x1000, 0x005D).U32(0x2C, 0x0B211F3A));
    // Functions 0 and 1 of a device whose header does not say it has more: each is read.
    machine.Add(0x3b, 0, 0, ConfigHeader(0x8086, 0x1572).U32(0x2C, 0x00078086));
    machine.Add(0x3b, 0, 1, ConfigHeader(0x8086, 0x1572).U32(0x2C, 0x00078086));
    machine.Mount();
    CreateDeviceSlotList();
    struct Row {
        uint16_t vendor, device, subsystem_vendor, subsystem;
        uint8_t slot;
    };
    const Row rows[] = {{0x8086, 0xA190, 0, 0, 0},
                        {0x8086, 0xA194, 0, 0, 0},
                        {0x1000, 0x005D, 0x1F3A, 0x0B21, 1},
                        {0x8086, 0x1572, 0x8086, 0x0007, 2},
                        {0x8086, 0x1572, 0x8086, 0x0007, 2}};
    DeviceSlotEntry entry;
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
        ASSERT_TRUE(GetDeviceSlotEntry(i, entry)) << i;
        EXPECT_EQ(entry.vendor, rows[i].vendor) << i;
        EXPECT_EQ(entry.device, rows[i].device) << i;
        EXPECT_EQ(entry.subsystem_vendor, rows[i].subsystem_vendor) << i;
        EXPECT_EQ(entry.subsystem, rows[i].subsystem) << i;
        EXPECT_EQ(entry.slot, rows[i].slot) << i;
    }
    EXPECT_FALSE(GetDeviceSlotEntry(static_cast<int>(std::size(rows)), entry));
    EXPECT_FALSE(GetDeviceSlotEntry(-1, entry));

    struct Case {
        const char* name;
        uint16_t device, vendor, subsystem, subsystem_vendor;
        bool found;
        uint8_t slot;
    };
    const Case cases[] = {
        {"all four identifiers 0 take the first entry", 0, 0, 0, 0, true, 0},
        {"all four", 0x005D, 0x1000, 0x0B21, 0x1F3A, true, 1},
        {"the device alone", 0x1572, 0, 0, 0, true, 2},
        {"the subsystem vendor alone", 0, 0, 0, 0x1F3A, true, 1},
        {"another subsystem", 0x005D, 0x1000, 0x0B22, 0, false, 0},
        {"an unknown device", 0x1234, 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint8_t slot = 99;
        EXPECT_EQ(FindDeviceSlot(c.device, c.vendor, c.subsystem, c.subsystem_vendor, slot), c.found)
            << c.name;
        EXPECT_EQ(slot, c.slot) << c.name;
    }

    // The list is never emptied: a second build appends again.
    EXPECT_EQ(GetSlotEntryCount(), 4);
    EXPECT_FALSE(GetDeviceSlotEntry(5, entry));
    CreateDeviceSlotList();
    ASSERT_TRUE(GetDeviceSlotEntry(9, entry));
    EXPECT_EQ(entry.device, 0x1572);
}

TEST(DeviceSlotList, TheCountBuildsTheListWhenItIsEmpty) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.RomWindow({{0x8000, PirTable({{0x18, 0, 1}, {0x19, 0, 2}})}});
    machine.Endpoint(0x18, 0, 0);
    machine.Mount();
    EXPECT_EQ(GetSlotEntryCount(), 2);  // the table's entries, not the list's one function
    DeviceSlotEntry entry;
    ASSERT_TRUE(GetDeviceSlotEntry(0, entry));
    EXPECT_EQ(entry.slot, 1);
    EXPECT_FALSE(GetDeviceSlotEntry(1, entry));
}

TEST(DeviceSlotList, HoldsAtMost256Entries) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    for (int i = 0; i < 256; ++i) AddDeviceSlotEntry(static_cast<uint16_t>(i), 0x8086, 0, 0, 1);
    AddDeviceSlotEntry(0xFFFF, 0x8086, 0, 0, 9);
    DeviceSlotEntry entry;
    ASSERT_TRUE(GetDeviceSlotEntry(255, entry));
    EXPECT_EQ(entry.device, 255);
    EXPECT_FALSE(GetDeviceSlotEntry(256, entry));
    uint8_t slot = 0;
    EXPECT_FALSE(FindDeviceSlot(0xFFFF, 0, 0, 0, slot));
}

TEST(DeviceSlotList, ARefusedReadEndsTheBuild) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PciMachine machine;
    machine.RomWindow({{0x8000, PirTable({{0x18, 0, 1}})}});
    auto probe = machine.Mount();
    probe->Fail(kIoctlReadPciConfigDword, 1117);
    EXPECT_THROW(CreateDeviceSlotList(), std::domain_error);
}

}  // namespace
