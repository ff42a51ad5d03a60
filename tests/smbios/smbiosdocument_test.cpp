// The SMBIOS document's roads: the F0000h window (table inside it or elsewhere in memory), WMI, and
// every fallback between them; built once per process, copies independent.
#include "smbios/smbiosdocument.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/sim/hardware.h"
#include "os/sim/healthdriver.h"
#include "os/wmimodel.h"
#include "os/wmismbios.h"
#include "platform/wmitestrepository.h"
#include "smbiostesting.h"
#include "support/freshprocess.h"
#include "support/recordinghardware.h"
#include "support/swappablehardware.h"

namespace {

using smbiosbuild::Table;
using smbiostest::Attribute;
using smbiostest::AttributeNames;
using smbiostest::Children;
using smbiostest::PropertyNames;
using tervox::test::SwappableHardware;

// Builds small SMBIOS tables, places them in simulated physical memory, in a WMI repository or in
// neither, and checks which source the document was read from. The two tables differ in structures
// and texts, so the outcome itself names its source. Tests that vary the machine in a loop call
// LoadSmbios on a new root each time, while the others call GetSmbiosXml, whose result is kept for
// the life of the process. Because of that kept result and the mounted devices, the document tests
// start with TERVOX_RUN_IN_A_FRESH_PROCESS. The last test stands apart and loads window images
// from files into a BIOS_Buffer.
constexpr uint32_t kWindow = 0xF0000;
// Far outside the 64 KB window at F0000h, so a table here needs a copy of its own. The value still
// fits the entry point's 32-bit address field.
constexpr uint64_t kHighTable = 0x7F000000;

// Handles are the type number shifted left by eight bits (150 is 96h, hence 9600h), so the element
// names in the expected lists can be traced back to these calls. The "From Memory" text and the
// types 0 and 150 are absent from the WMI table, which keeps the two sources apart.
Table PhysicalTable() {
    Table t;
    t.Add(0, 0x0000)
        .String("Window BIOS")
        .String("1.0")
        .Word(0xF000)
        .String("01/01/2024")
        .Byte(0)
        .Qword(0x80);
    t.Add(1, 0x0100).String("Varn").String("From Memory").String("").String("S1");
    // Type 150 has no decoder, so it must still appear in the document, under the generic name
    // SMBSTRUCT9600.
    t.Add(150, 0x9600).Bytes({1, 2, 3});
    t.Add(127, 0x7F00);
    return t;
}

// The first structure takes 26 bytes: 4 of header, 4 string numbers, then 5 for "Varn", 9 for
// "From WMI", 3 for "S2" with their terminators, and 1 closing zero. WalksOnlyTheWmiBytesReceived
// depends on that count, so a changed text here means changed sizes there.
Table WmiTable() {
    Table t;
    t.Add(1, 0x0100).String("Varn").String("From WMI").String("").String("S2");
    t.Add(2, 0x0200)
        .String("Varn")
        .String("Board")
        .String("")
        .String("B")
        .String("")
        .Byte(0)
        .String("")
        .Word(0)
        .Byte(10);
    t.Add(127, 0x7F00);
    t.Add(3, 0x0300);  // after the end-of-table structure: never walked
    return t;
}

// Overwrites bytes in place and does not grow the image, so offset plus length must stay within
// it. The tightest use puts 16 bytes at FFF0h, which end exactly at 10000h.
void PutAt(std::vector<uint8_t>& image, size_t offset, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
}

// Replaces the whole machine repository, so nothing of an earlier call remains. A negative
// size_override keeps the instance that AddRawSmbiosTables makes; zero or more, zero included,
// builds the class and instance by hand so that Size can disagree with the array.
void InstallWmi(const std::vector<uint8_t>& table, uint8_t major, uint8_t minor, int64_t size_override = -1) {
    std::shared_ptr<os::wmi::Repository> repository = std::make_shared<os::wmi::Repository>(L"TESTSRV");
    os::wmi::RawSmbiosTable raw;
    raw.major_version = major;
    raw.minor_version = minor;
    raw.data = table;
    os::wmi::AddRawSmbiosTables(*repository, raw);
    if (size_override >= 0) {
        // The instance alone, with a "Size" that does not match its array.
        repository = std::make_shared<os::wmi::Repository>(L"TESTSRV");
        // The new repository is empty, so the class has to be declared here before an instance can
        // name it.
        os::wmi::ClassDecl decl;
        decl.name = L"MSSmBios_RawSMBiosTables";
        decl.properties = {
            tervox::test::WmiProperty(L"InstanceName", os::wmi::kCimString, true),
            tervox::test::WmiProperty(L"SmbiosMajorVersion", os::wmi::kCimUint8),
            tervox::test::WmiProperty(L"SmbiosMinorVersion", os::wmi::kCimUint8),
            tervox::test::WmiProperty(L"Size", os::wmi::kCimUint32),
            tervox::test::WmiProperty(L"SMBiosData", os::wmi::kCimUint8 | os::wmi::kCimFlagArray)};
        os::wmi::InstanceData instance;
        instance.class_name = decl.name;
        instance.values[L"InstanceName"] = os::wmi::Variant::Text(L"SMBiosData");
        instance.values[L"SmbiosMajorVersion"] = os::wmi::Variant::Integer(os::wmi::kVtUi1, major);
        instance.values[L"SmbiosMinorVersion"] = os::wmi::Variant::Integer(os::wmi::kVtUi1, minor);
        // WMI hands a uint32 property over as a signed 32-bit variant, hence kVtI4 for a property
        // declared kCimUint32. The array below still carries the whole table, whatever Size says.
        instance.values[L"Size"] = os::wmi::Variant::Integer(os::wmi::kVtI4, size_override);
        instance.values[L"SMBiosData"] = os::wmi::Variant::Array(os::wmi::SafeArray::OfBytes(table));
        // Both additions are made under the repository's own lock, which is released at the end of
        // this block, before the repository is put in place for the machine.
        std::lock_guard<std::mutex> guard(repository->lock());
        repository->AddClass(L"root\\wmi", decl);
        repository->AddInstance(L"root\\wmi", std::move(instance));
    }
    os::wmi::ReplaceMachineRepository(repository);
}

// An empty repository is installed rather than none being touched, so that a table left by an
// earlier case cannot answer the query.
void InstallNoWmi() { os::wmi::ReplaceMachineRepository(std::make_shared<os::wmi::Repository>(L"TESTSRV")); }

// LoadSmbios fills a root that its caller supplies, so the tests that call it directly need one.
// The four attributes are the same ones that GetSmbiosXml's document carries when no table is
// found.
XmlObject NewRoot() {
    XmlObject root;
    root.SetName("structure");
    root.SetAttribute("name", "SMBIOS");
    root.SetAttribute("caption", "SMBIOS Information");
    root.SetAttribute("description",
                      "System Management BIOS (or SMBIOS) reports various computer system attributes");
    root.SetAttribute("techDetail", "1");
    return root;
}

// What a document holds, in short: its properties' names and its structures' names.
struct Outline {
    // Kept in document order, and compared as whole vectors, so a missing, extra, repeated or
    // misplaced name fails the test.
    std::vector<std::string> properties;
    std::vector<std::string> structures;
};

// Structures are told apart by their name attribute, which ends in the handle: handle 0100h gives
// sysInfo0100.
Outline OutlineOf(const XmlObject& root) {
    Outline o;
    o.properties = PropertyNames(root);
    for (const XmlObject* s : Children(root, "structure")) o.structures.push_back(Attribute(*s, "name"));
    return o;
}

// The names that an accepted entry point leaves on the root, in order. Their presence is what
// shows that the physical table was used.
const std::vector<std::string> kEntryPointNames = {"checksum",       "entryPointLength", "majorVersion",
                                                   "minorVersion",   "maxStructureSize", "entryPointRev",
                                                   "structTableLen", "structTableAddr",  "structCount"};
const std::vector<std::string> kPhysicalStructures = {"biosInfo0000", "sysInfo0100", "SMBSTRUCT9600",
                                                      "SMBSTRUCT7F00"};
// Handle 0300h is missing on purpose, since the walk stops at the type 127 structure before it.
// The type 127 structure itself is kept.
const std::vector<std::string> kWmiStructures = {"sysInfo0100", "BOARDINFO0200", "SMBSTRUCT7F00"};
// WMI reports a version but no entry point, so the root gets these two properties instead of the
// nine above.
const std::vector<std::string> kWmiVersion = {"majorVersion", "minorVersion"};

// Each case rebuilds the machine and loads into a new root, then checks the outline, the root's
// attributes and the global version. With WMI present, a rejected window must give the WMI outline
// and version 3.2; with neither source, the root gains nothing and the version stays 0.0.
TEST(SmbiosDocument, ChoosesTheRoadAndFallsBackToWmi) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The driver is mounted once, over hardware whose machine can be exchanged, so the loop
    // changes memory without mounting the device again.
    auto hardware = std::make_shared<SwappableHardware>();
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));

    const Table physical = PhysicalTable();
    const std::vector<uint8_t> table = physical.Bytes();
    const std::vector<uint8_t> wmi = WmiTable().Bytes();

    struct Case {
        const char* name;
        // The window's content; no window when empty.
        std::vector<std::pair<size_t, std::vector<uint8_t>>> window;
        bool has_window;
        bool high_table;  // the table at kHighTable
        bool wmi;
        Outline expected;
        uint8_t major, minor;
    };
    // The entry point's checksum makes its bytes add up to zero modulo 256. Flipping the lowest
    // bit of byte 4, the checksum itself, moves the sum by one and leaves all other fields right.
    std::vector<uint8_t> bad_checksum = physical.EntryPoint(2, 7, kWindow + 0x8000);
    bad_checksum[4] ^= 1;
    // The intermediate sum off by one, the outer sum still right: only the intermediate check fails.
    std::vector<uint8_t> bad_intermediate = physical.EntryPoint(2, 7, kWindow + 0x8000);
    // Byte 15h, the intermediate checksum, counts in both sums, while byte 4 lies outside the
    // intermediate range. Adding one here and taking one from byte 4 therefore cancels in the
    // outer sum only.
    ++bad_intermediate[0x15];
    --bad_intermediate[4];
    // "_DMI_" spelt otherwise with both sums right: only the anchor check fails.
    std::vector<uint8_t> no_dmi = physical.EntryPoint(2, 7, kWindow + 0x8000);
    no_dmi[0x10] = 'X';
    // '_' is 5Fh and 'X' is 58h, so the changed letter lowers both sums by 7. Adding 7 to the
    // intermediate checksum, which both sums cover, restores them together.
    no_dmi[0x15] = static_cast<uint8_t>(no_dmi[0x15] + '_' - 'X');
    std::vector<uint8_t> long_length = physical.EntryPoint(2, 7, kWindow + 0x8000);
    long_length[5] = 0x40;
    const std::vector<uint8_t> inside = physical.EntryPoint(2, 7, kWindow + 0x8000);
    // The address differs from the one in the entry point above, but the table it describes is the
    // same, so both lead to the same outline.
    const std::vector<uint8_t> outside = physical.EntryPoint(2, 7, static_cast<uint32_t>(kHighTable));
    // An anchor whose entry point would run past the window.
    const std::vector<uint8_t> at_end(inside.begin(), inside.begin() + 16);

    const Outline physical_outline{kEntryPointNames, kPhysicalStructures};
    const Outline wmi_outline{kWmiVersion, kWmiStructures};
    const Outline nothing{{}, {}};
    // The version column also tells the source: 2.7 for the entry point, 3.2 for WMI, 0.0 for
    // neither. The two cases with a bad anchor and a good one require the search to go on after a
    // rejected anchor, and to accept a good one at FFD0h although a cut one follows at FFF0h.
    const Case cases[] = {
        {"table inside the window",
         {{0x100, inside}, {0x8000, table}},
         true,
         false,
         true,
         physical_outline,
         2,
         7},
        {"table elsewhere in memory", {{0x100, outside}}, true, true, true, physical_outline, 2, 7},
        {"table elsewhere that cannot be copied", {{0x100, outside}}, true, false, true, wmi_outline, 3, 2},
        {"table elsewhere that cannot be copied, no WMI",
         {{0x100, outside}},
         true,
         false,
         false,
         nothing,
         0,
         0},
        {"no anchor", {{0x8000, table}}, true, false, true, wmi_outline, 3, 2},
        {"window that cannot be copied", {}, false, false, true, wmi_outline, 3, 2},
        {"window that cannot be copied, no WMI", {}, false, false, false, nothing, 0, 0},
        {"entry-point checksum wrong",
         {{0x100, bad_checksum}, {0x8000, table}},
         true,
         false,
         true,
         wmi_outline,
         3,
         2},
        {"intermediate checksum wrong",
         {{0x100, bad_intermediate}, {0x8000, table}},
         true,
         false,
         true,
         wmi_outline,
         3,
         2},
        {"no intermediate anchor", {{0x100, no_dmi}, {0x8000, table}}, true, false, true, wmi_outline, 3, 2},
        {"entry-point length too long",
         {{0x100, long_length}, {0x8000, table}},
         true,
         false,
         true,
         wmi_outline,
         3,
         2},
        {"a bad anchor before a good one",
         {{0x100, bad_checksum}, {0x200, inside}, {0x8000, table}},
         true,
         false,
         true,
         physical_outline,
         2,
         7},
        {"an anchor at the window's end",
         {{0xFFF0, at_end}, {0x8000, table}},
         true,
         false,
         true,
         wmi_outline,
         3,
         2},
        {"anchor at the end, good one before it",
         {{0xFFF0, at_end}, {0xFFD0, inside}, {0x8000, table}},
         true,
         false,
         true,
         physical_outline,
         2,
         7},
    };
    for (const Case& c : cases) {
        // A new machine for each case drops the memory of the case before; otherwise an old window
        // or high table could satisfy this one.
        hardware->machine = std::make_shared<os::sim::MachineHardware>();
        // Without this region there is no memory at F0000h, which is how the cases make the copy
        // of the window fail.
        if (c.has_window) {
            std::vector<uint8_t> image(0x10000, 0);
            for (const auto& [offset, bytes] : c.window) PutAt(image, offset, bytes);
            ASSERT_TRUE(hardware->machine->AddMemory(kWindow, image)) << c.name;
        }
        if (c.high_table) {
            ASSERT_TRUE(hardware->machine->AddMemory(kHighTable, table)) << c.name;
        }
        if (c.wmi) {
            InstallWmi(wmi, 3, 2);
        } else {
            InstallNoWmi();
        }
        // The version is global and outlives a case. Without the reset, a case that finds no table
        // would still show the version of the case before it.
        SetSmbiosVersion(0, 0);
        XmlObject root = NewRoot();
        LoadSmbios(root);
        const Outline got = OutlineOf(root);
        EXPECT_EQ(got.properties, c.expected.properties) << c.name;
        EXPECT_EQ(got.structures, c.expected.structures) << c.name;
        // The loaded values go in as child elements, so the root's own attributes must be the ones
        // NewRoot set, in the same order.
        EXPECT_EQ(AttributeNames(root),
                  (std::vector<std::string>{"name", "caption", "description", "techDetail"}))
            << c.name;
        EXPECT_EQ(SmbiosVersion().major, c.major) << c.name;
        EXPECT_EQ(SmbiosVersion().minor, c.minor) << c.name;
        if (got.properties == kEntryPointNames) {
            // These three values come from the entry point: version 2.7, the four structures added
            // by PhysicalTable, and the table's length in bytes.
            EXPECT_EQ(smbiostest::Value(root, "majorVersion"), "2") << c.name;
            EXPECT_EQ(smbiostest::Value(root, "structCount"), "4") << c.name;
            EXPECT_EQ(smbiostest::Value(root, "structTableLen"), std::to_string(table.size())) << c.name;
        }
    }
}

// A table that begins inside the F0000h window and runs past its end is read in whole, on its own,
// not walked in the window's copy past the copy's end.
TEST(SmbiosDocument, ATableThatRunsPastTheWindowsEndIsCopiedSeparately) {
    // The kernel access driver's handle and the document are made once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Leaves 16 bytes between the table's start and the window's end, and the assertion below
    // makes sure the table is longer than that.
    constexpr uint32_t kTableOffset = 0xFFF0;
    const Table physical = PhysicalTable();
    const std::vector<uint8_t> table = physical.Bytes();
    ASSERT_GT(table.size(), 0x10000u - kTableOffset);
    // One region: the window's bytes, then the rest of the table behind them.
    std::vector<uint8_t> memory(kTableOffset, 0);
    // The entry point lies well inside the window and points at FFFF0h, so the start address alone
    // looks like a table inside the window.
    PutAt(memory, 0x100, physical.EntryPoint(2, 7, kWindow + kTableOffset));
    memory.insert(memory.end(), table.begin(), table.end());
    auto machine = std::make_shared<tervox::test::RecordingHardware>();
    ASSERT_TRUE(machine->AddMemory(kWindow, memory));
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(machine));
    InstallNoWmi();

    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(OutlineOf(document).properties, kEntryPointNames);
    EXPECT_EQ(OutlineOf(document).structures, kPhysicalStructures);
    // The recorder logs other kinds of call as well, so the maps are picked out first. Exactly two
    // are expected, in order: the 64 KB window, then the table alone at its own address and full
    // length.
    std::vector<tervox::test::RecordingHardware::Call> maps;
    for (const auto& call : machine->Calls())
        if (call.kind == "map") maps.push_back(call);
    EXPECT_EQ(maps, (std::vector<tervox::test::RecordingHardware::Call>{
                        {"map", kWindow, 0x10000}, {"map", kWindow + kTableOffset, table.size()}}));
}

TEST(SmbiosDocument, WalksOnlyTheWmiBytesReceived) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallNoWmi();  // nothing physical on this machine: WMI only
    const std::vector<uint8_t> wmi = WmiTable().Bytes();
    struct Case {
        const char* name;
        int64_t size;
        std::vector<std::string> structures;
    };
    // Size 26 ends exactly at the first structure's closing zero. Size 30 adds just the 4-byte
    // header of the second, which is enough for an element named after its handle. A Size beyond
    // the array must not extend the walk past the bytes that arrived, and with Size 0 the version
    // is still reported.
    const Case cases[] = {
        {"size larger than the array", static_cast<int64_t>(wmi.size()) + 4096, kWmiStructures},
        {"size as the array", static_cast<int64_t>(wmi.size()), kWmiStructures},
        {"size ending after the first structure", 26, {"sysInfo0100"}},
        {"size cutting into the second structure, which reads as far as it goes",
         30,
         {"sysInfo0100", "BOARDINFO0200"}},
        {"size 0", 0, {}},
    };
    for (const Case& c : cases) {
        InstallWmi(wmi, 2, 8, c.size);
        XmlObject root = NewRoot();
        LoadSmbios(root);
        EXPECT_EQ(OutlineOf(root).structures, c.structures) << c.name;
        EXPECT_EQ(PropertyNames(root), kWmiVersion) << c.name;
        EXPECT_EQ(smbiostest::Value(root, "minorVersion"), "8") << c.name;
    }
}

// The kernel access device is not mounted here, so the window can be reached through the health
// device alone. WMI holds a different table at the same time, so the expected outline also shows
// that the physical table is preferred.
TEST(SmbiosDocument, HealthDeviceAloneTakesThePhysicalRoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = std::make_shared<os::sim::MachineHardware>();
    std::vector<uint8_t> image(0x10000, 0);
    const Table physical = PhysicalTable();
    PutAt(image, 0x100, physical.EntryPoint(2, 7, kWindow + 0x8000));
    PutAt(image, 0x8000, physical.Bytes());
    ASSERT_TRUE(machine->AddMemory(kWindow, image));
    auto health = std::make_shared<os::sim::HealthDriver>();
    health->SetHardware(machine);
    os::MountDevice(os::sim::HealthDriver::kDeviceName, health);
    InstallWmi(WmiTable().Bytes(), 3, 2);

    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(OutlineOf(document).properties, kEntryPointNames);
    EXPECT_EQ(OutlineOf(document).structures, kPhysicalStructures);
}

TEST(SmbiosDocument, NeitherDeviceTakesWmi) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallWmi(WmiTable().Bytes(), 3, 2);
    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(OutlineOf(document).properties, kWmiVersion);
    EXPECT_EQ(OutlineOf(document).structures, kWmiStructures);
    // The query that callers use for the version finds WMI's as it finds the entry point's.
    XmlObject copy = document;
    EXPECT_EQ(copy.GetNodeValue("property[@name='majorVersion']/@value", ""), "3");
    // The query names the element without its handle and must still find sysInfo0100, so callers
    // need not know the handle.
    EXPECT_EQ(copy.GetNodeValue("structure[@#name='sysInfo']/property[@name='productName']/@value", ""),
              "From WMI");
    EXPECT_EQ(copy.GetNodeValue("structure[@#name='BOARDINFO']/property[@name='product']/@value", ""),
              "Board");
}

// The repository is exchanged between two calls, and the second must still return the first table.
// One copy is then renamed and emptied, which must show neither in the copy taken earlier nor in
// one taken afterwards.
TEST(SmbiosDocument, BuildsOncePerProcessAndHandsOutIndependentCopies) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallWmi(WmiTable().Bytes(), 3, 2);
    XmlObject first = GetSmbiosXml();
    InstallWmi(PhysicalTable().Bytes(), 2, 4);  // a change of the machine is not seen again
    XmlObject second = GetSmbiosXml();
    EXPECT_EQ(first.ToString(), second.ToString());
    EXPECT_EQ(OutlineOf(second).structures, kWmiStructures);
    first.SetAttribute("name", "changed");
    first.ClearChildren();
    EXPECT_EQ(Attribute(GetSmbiosXml(), "name"), "SMBIOS");
    EXPECT_EQ(Attribute(second, "name"), "SMBIOS");
    EXPECT_EQ(OutlineOf(GetSmbiosXml()).structures, kWmiStructures);
}

// A child process takes the file lock behind the mutex, and a thread here then starts the build,
// which must block until the child is killed. Nothing may ask for the document before that, since
// a finished build would return without waiting.
TEST(SmbiosDocument, MutexWaitsForAnotherProcessAndIsFreedWhenItDies) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallWmi(WmiTable().Bytes(), 3, 2);
    const std::string lock_file = SemaphoreLockDirectory() + "/legacy_smbios_mutex.lock";
    // The pipe orders the two processes: the child writes its byte after it has the lock, and the
    // parent starts the build after reading that byte, so the build cannot get the lock first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The fork comes before the thread is started, and the child opens the lock file itself. The
    // parent thus holds no descriptor that would keep the lock alive after the child's death.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Another process holding the mutex, which then dies without releasing it.
        const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::atomic<bool> done{false};
    std::thread build([&] {
        GetSmbiosXml();
        done = true;
    });
    // Gives the build time to reach the lock. A build that ignored the mutex would be expected to
    // finish within this time and set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the build must wait for the holder";
    // SIGKILL cannot be caught, so the child runs no cleanup. The kernel closes its descriptor,
    // and that drops the flock.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    build.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(OutlineOf(GetSmbiosXml()).structures, kWmiStructures);
    close(ready[0]);
    close(ready[1]);
}

// An empty result counts as built: the table installed afterwards must not appear in this process.
TEST(SmbiosDocument, NothingAnywhereLeavesTheRootAloneForTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallNoWmi();
    const XmlObject document = GetSmbiosXml();
    EXPECT_EQ(AttributeNames(document),
              (std::vector<std::string>{"name", "caption", "description", "techDetail"}));
    EXPECT_EQ(document.ChildCount(), 0u);
    InstallWmi(WmiTable().Bytes(), 3, 2);
    EXPECT_EQ(GetSmbiosXml().ChildCount(), 0u) << "not built again";
}

TEST(SmbiosDocument, DumpWritesTheFileOnlyWhileVerbose) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallWmi(WmiTable().Bytes(), 3, 2);
    // Removes a file left by an earlier run, which would otherwise make the quiet dump look as if
    // it had written one.
    std::remove("smbios.xml");
    const std::string quiet = DumpSmbiosXml();
    EXPECT_NE(quiet.find("From WMI"), std::string::npos);
    EXPECT_FALSE(std::ifstream("smbios.xml").good());
    // The previous setting is returned and put back right after the dump, before any expectation
    // is checked.
    const bool was = SetVerbose(true);
    const std::string loud = DumpSmbiosXml();
    SetVerbose(was);
    std::ifstream file("smbios.xml");
    // The extra parentheses around the first argument keep the line from being read as a function
    // declaration.
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, loud + "\n");
}

}  // namespace

namespace {

// One buffer serves all cases in turn. A file longer than the window still fills it, yet the load
// reports failure, so the return value and the window's content are checked separately.
TEST(SmbiosBiosBuffer, LoadsAFileIntoTheWindowWithoutRunningPastIt) {
    struct Case {
        const char* name;
        size_t size;  // 0: no file
        bool loaded;
    };
    const Case cases[] = {
        {"a file of the window's size", 0x10000, true},
        {"a shorter file", 0x800, true},
        {"a longer file fills the window only", 0x18000, false},
        {"no file", 0, false},
    };
    BIOS_Buffer buffer;
    for (const Case& c : cases) {
        const std::string path = std::string("window-") + std::to_string(c.size) + ".bin";
        if (c.size > 0) {
            std::vector<char> bytes(c.size);
            // A byte's value follows from its position, modulo 256. With size 800h, byte 1 is 7 +
            // 800h = 807h, stored as 07h.
            for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + c.size);
            // The stream is a temporary, destroyed at the end of this statement, so the file is
            // flushed and closed before it is loaded.
            std::ofstream(path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Taken anew for each case, because successful loads of earlier cases keep their
        // references.
        const int references = ROMBuffer::References();
        EXPECT_EQ(buffer.LoadBinaryFile(path), c.loaded) << c.name;
        EXPECT_EQ(buffer.checkForBinaryFile(path), c.size > 0) << c.name;
        if (c.size == 0) continue;
        // A load that fails gives its reference back; one that succeeds keeps it.
        EXPECT_EQ(ROMBuffer::References(), references + (c.loaded ? 1 : 0)) << c.name;
        const unsigned char* window = buffer.SearchForSignature("");
        ASSERT_NE(window, nullptr) << c.name;
        EXPECT_EQ(window[1], static_cast<unsigned char>(7 + c.size)) << c.name;
        // A shorter file does not reach the window's last byte. For the longer ones FFFFh * 7 is
        // 6FFF9h, so that byte must be F9h, which shows the window was filled to its end.
        if (c.size >= 0x10000) {
            EXPECT_EQ(window[0xFFFF], static_cast<unsigned char>(0xFFFF * 7 + c.size)) << c.name;
        }
    }
}

}  // namespace
