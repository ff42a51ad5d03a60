// GetIPMISummary and FreeLastIPMISummaryResult: the summary built once and kept in the process and in
// ipmisensors.xml, the "IPMI" semaphore around the build (with the PCI summary asked inside it), the
// returned copies released latest first, and the state guarded between threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"
#include "support/inthreads.h"
#include "support/ipmisupport.h"
#include "support/plantedfiles.h"
#include "support/virtualclock.h"
#include "tervox_dl.h"

namespace {

using tervox::test::Bytes;
using tervox::test::IpmiMachine;
using tervox::test::SensorRecordBuilder;
using tervox::test::VirtualClock;

const std::string kSemaphoreName = GetModuleDirectory() + "IPMI";

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A controller with two sensors.
IpmiMachine& WithSensors(IpmiMachine& machine) {
    machine.bmc->SetRecords({SensorRecordBuilder().Id(1).Number(1).Named("Inlet").Build(),
                             SensorRecordBuilder().Id(2).Type(0x02).Number(2).Named("PS 1 Status").Build()});
    machine.bmc->SetSensorReading(1, tervox::test::ReadingResponse(22));
    machine.bmc->SetSensorReading(2, tervox::test::ReadingResponse(0, 1));
    return machine;
}

TEST(IpmiSummaryExport, BuildsOnceAndKeepsTheTextInTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    WithSensors(machine);
    FreeLastIPMISummaryResult();  // nothing recorded: nothing happens
    const std::string first = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_EQ(first.rfind("<structure name=\"IpmiSensorSummary\">", 0), 0u) << first;
    EXPECT_NE(first.find("value=\"Inlet\" reading=\"22.00\""), std::string::npos);
    EXPECT_EQ(FileText("ipmisensors.xml"), first) << "saved as it is returned";
    const size_t requests = machine.bmc->Requests().size();

    // Later calls touch neither the controller, the file nor the semaphore.
    DeleteNamedFile("ipmisensors.xml");
    WindowsNamedSemaphore other_holder(kSemaphoreName, 1, true);
    const char* second = GetIPMISummary();
    EXPECT_EQ(std::string(second), first);
    FreeLastIPMISummaryResult();
    EXPECT_EQ(machine.bmc->Requests().size(), requests);
    EXPECT_FALSE(FileExists("ipmisensors.xml"));
}

TEST(IpmiSummaryExport, ReleasesTheLatestCopyFirst) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    WithSensors(machine);
    const char* first = GetIPMISummary();
    const char* second = GetIPMISummary();
    ASSERT_NE(first, second) << "each call hands out a copy of its own";
    FreeLastIPMISummaryResult();
    EXPECT_NE(std::string(first).find("IpmiSensorSummary"), std::string::npos) << "the first is still there";
    FreeLastIPMISummaryResult();
    FreeLastIPMISummaryResult();  // the list is empty again
}

TEST(IpmiSummaryExport, ReturnsAStoredFileWithoutAskingTheController) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    WithSensors(machine);
    WriteFile("ipmisensors.xml",
              "<?xml version=\"1.0\"?>\n<structure name=\"IpmiSensorSummary\">\n"
              "<property name=\"IpmiSensor1\" value=\"Stored\"/></structure>\n");
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_EQ(text,
              "<?xml version=\"1.0\"?>\n<structure name=\"IpmiSensorSummary\">\n  <property "
              "name=\"IpmiSensor1\" value=\"Stored\"/>\n"
              "</structure>\n");
    EXPECT_TRUE(machine.bmc->Requests().empty());
    EXPECT_EQ(tervox::test::PciSummaryCalls(), 0) << "no transport is chosen";
}

// A stored file that holds no summary of ours would be served (or thrown) at every call while it
// stays: an empty, blank or cut one, or whatever another user planted in a shared current directory.
// It counts as absent, the summary is built, and its save replaces the name. Each row runs in a
// process of its own, whose kept text is empty.
TEST(IpmiSummaryExport, BuildsOverAFileThatHoldsNoSummaryOfOurs) {
    using tervox::test::Plant;
    const char* const kPlantedSummary =
        "<structure name=\"IpmiSensorSummary\"><property name=\"IpmiSensor1\" "
        "value=\"Planted\"/></structure>";
    struct Case {
        const char* name;
        Plant plant;
        const char* text;
    } const cases[] = {
        {"empty", Plant::kFile, ""},
        {"blank", Plant::kFile, " \n\n\t"},
        {"declaration only", Plant::kFile, "<?xml version=\"1.0\"?>\n"},
        {"cut in a tag", Plant::kFile, "<structure name=\"IpmiSensorSummary\"><property"},
        {"cut in an element", Plant::kFile,
         "<structure name=\"IpmiSensorSummary\">\n  <property name=\"a\"/>"},
        {"another structure", Plant::kFile, "<structure name=\"pciSummary\"/>"},
        {"another root element", Plant::kFile, "<IpmiSensorSummary name=\"IpmiSensorSummary\"/>"},
        {"FIFO", Plant::kFifo, ""},
        {"link to a summary", Plant::kLink, kPlantedSummary},
        {"another user's summary", Plant::kAnotherUsersFile, kPlantedSummary},
    };
    const Case* c = tervox::test::RowInFreshProcess(cases);
    if (c == nullptr) return;
    IpmiMachine machine;
    WithSensors(machine);
    if (!tervox::test::PlantAt("ipmisensors.xml", c->plant, c->text))
        GTEST_SKIP() << "giving a file away needs root";
    std::string text;
    EXPECT_NO_THROW(text = GetIPMISummary());
    FreeLastIPMISummaryResult();
    EXPECT_NE(text.find("value=\"Inlet\" reading=\"22.00\""), std::string::npos) << text;
    EXPECT_FALSE(machine.bmc->Requests().empty()) << "built";
    EXPECT_TRUE(tervox::test::IsOwnRegularFile("ipmisensors.xml"));
    EXPECT_EQ(FileText("ipmisensors.xml"), text) << "saved over it";
    if (c->plant == Plant::kLink) {
        EXPECT_EQ(FileText(tervox::test::PlantedTarget("ipmisensors.xml")), c->text);
    }
}

// The empty file saved for a controller without sensor records holds no summary: it is not served,
// so every call asks the controller again.
TEST(IpmiSummaryExport, AsksAgainAtEveryCallForAControllerWithoutRecords) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    machine.bmc->SetDeviceId(tervox::test::Hex("20 81 01 00 02 00"));
    EXPECT_STREQ(GetIPMISummary(), "");
    FreeLastIPMISummaryResult();
    EXPECT_TRUE(FileExists("ipmisensors.xml"));
    EXPECT_EQ(FileText("ipmisensors.xml"), "");
    const size_t requests = machine.bmc->Requests().size();
    EXPECT_STREQ(GetIPMISummary(), "");
    FreeLastIPMISummaryResult();
    EXPECT_EQ(machine.bmc->Requests().size(), 2 * requests) << "the Device ID asked again";
}

// A summary whose walk the controller cut short is returned to its caller only: neither saved nor
// kept, so the next call walks again. The ends of a walk that its records make, and the empty
// summary of a machine without IPMI, are saved as any other. Each case runs in a process of its
// own, forked from one that has asked nothing of IPMI.
TEST(IpmiSummaryExport, KeepsNoSummaryOfAWalkTheControllerCutShort) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    using os::sim::ScriptedAnswer;
    constexpr uint8_t kStorage = 0x0A, kGetSdr = 0x23;
    constexpr tervox::test::IpmiRoad kImb = tervox::test::IpmiRoad::kImb;
    const std::vector<os::sim::SdrRecord> sensors = {
        SensorRecordBuilder().Id(1).Number(1).Named("Inlet").Build(),
        SensorRecordBuilder().Id(2).Number(2).Named("Outlet").Build(),
        SensorRecordBuilder().Id(3).Number(3).Named("CPU").Build()};
    // Record 1's header as a Get SDR answer that names record 2 as the next.
    Bytes listed_again{0x02, 0x00};
    listed_again.insert(listed_again.end(), sensors[0].begin(), sensors[0].begin() + kSdrHeaderSize);
    std::vector<os::sim::SdrRecord> many;
    for (uint16_t id = 1; id <= 20; ++id)
        many.push_back(SensorRecordBuilder().Id(id).Number(static_cast<uint8_t>(id)).Build());
    struct Fault {
        uint8_t network_function;
        uint8_t command;
        ScriptedAnswer answer;
        int times;
        int after;
    };
    struct Case {
        const char* name;
        tervox::test::IpmiRoad road;
        std::vector<os::sim::SdrRecord> records;
        std::vector<Fault> faults;
        int written;  // sensors in the text
        bool kept;
    } const cases[] = {
        {"a short header at the second record",
         kImb,
         sensors,
         {{kStorage, kGetSdr, {true, 0, {0x03, 0x00, 0x02}}, 1, 2}},
         1,
         false},
        {"no answer to Get Device ID", kImb, sensors, {{0x06, 0x01, {false, 0, {}}, 1, 0}}, 0, false},
        {"the SDR info busy six times", kImb, sensors, {{kStorage, 0x20, {true, 0xC3, {}}, 6, 0}}, 0, false},
        {"the renewals of the third header run out",
         kImb,
         sensors,
         {{kStorage, kGetSdr, {true, 0xC5, {}}, os::sim::Bmc::kEveryRequest, 4}},
         2,
         false},
        {"a machine without IPMI", tervox::test::IpmiRoad::kNone, sensors, {}, 0, true},
        {"a record listed again",
         kImb,
         sensors,
         {{kStorage, kGetSdr, {true, 0, listed_again}, 1, 2}},
         1,
         true},
        {"more records than announced",
         kImb,
         many,
         {{kStorage, 0x20, {true, 0, tervox::test::Hex("51 01 00 ff ff 00 00 00 00 00 00 00 00 22")}, 1, 0}},
         17,
         true},
        {"a body refused", kImb, sensors, {{kStorage, kGetSdr, {true, 0xCB, {}}, 1, 1}}, 2, true},
    };
    int child = 0;
    for (const Case& c : cases) {
        const int status = tervox::test::RunInChildProcess("case" + std::to_string(child++), [&c] {
            IpmiMachine machine(c.road);
            machine.bmc->SetRecords(c.records);
            for (const Fault& f : c.faults)
                machine.bmc->Script(f.network_function, f.command, f.answer, f.times, f.after);
            const std::string first = GetIPMISummary();
            FreeLastIPMISummaryResult();
            size_t written = 0;
            for (size_t at = first.find("<property "); at != std::string::npos;
                 at = first.find("<property ", at + 1))
                ++written;
            EXPECT_EQ(written, static_cast<size_t>(c.written)) << first;
            EXPECT_EQ(FileExists("ipmisensors.xml"), c.kept);
            if (c.kept) {
                EXPECT_EQ(FileText("ipmisensors.xml"), first);
            }

            // The next call, with the controller healthy again.
            machine.bmc->ClearScripts();
            const size_t requests = machine.bmc->Requests().size();
            const std::string second = GetIPMISummary();
            FreeLastIPMISummaryResult();
            if (c.kept) {
                EXPECT_EQ(second, first);
                EXPECT_EQ(machine.bmc->Requests().size(), requests) << "the saved summary serves it";
            } else {
                EXPECT_GT(machine.bmc->Requests().size(), requests) << "the controller is walked again";
                EXPECT_NE(second.find("value=\"CPU\""), std::string::npos) << second;
                EXPECT_EQ(FileText("ipmisensors.xml"), second) << "the whole walk is saved";
                const size_t walked = machine.bmc->Requests().size();
                EXPECT_EQ(std::string(GetIPMISummary()), second);
                FreeLastIPMISummaryResult();
                EXPECT_EQ(machine.bmc->Requests().size(), walked) << "and kept";
            }
            std::fflush(nullptr);  // the child ends without flushing what it printed
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

TEST(IpmiSummaryExport, PassesTheFailuresAndReleasesTheSemaphore) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;  // announces records but has none
    try {
        GetIPMISummary();
        ADD_FAILURE() << "the walk's exception passes";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Possible ROM problem: IPMI SDR support detected but no SDR records found");
    }
    EXPECT_FALSE(FileExists("ipmisensors.xml"));
    { WindowsNamedSemaphore free_again(kSemaphoreName, 1, true); }

    WithSensors(machine);
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_NE(text.find("Inlet"), std::string::npos) << "nothing was kept of the failed call";
}

TEST(IpmiSummaryExport, WaitsThreeHundredSecondsForTheSemaphore) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    WithSensors(machine);
    VirtualClock clock;
    WindowsNamedSemaphore other_holder(kSemaphoreName, 1, true);
    const uint64_t start = clock.now;
    try {
        GetIPMISummary();
        ADD_FAILURE() << "the time-out passes";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("WaitForSingleObject failed: Specified timeout expired"), std::string::npos)
            << text;
    }
    EXPECT_EQ(clock.now - start, 300000u);
    EXPECT_TRUE(machine.bmc->Requests().empty());
}

// Whether another party could take the "IPMI" semaphore right now.
std::atomic<int> pci_summaries_under_the_semaphore{0};

void NoteWhetherTheIpmiSemaphoreIsHeld() {
    const std::string path = SemaphoreLockDirectory() + "/" + MakeSemaphoreName(kSemaphoreName) + ".lock";
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) return;
    if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++pci_summaries_under_the_semaphore;
    close(file);
}

TEST(IpmiSummaryExport, AsksForThePciSummaryInsideTheIpmiSemaphore) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine(tervox::test::IpmiRoad::kHealthDriver);
    WithSensors(machine);
    tervox::test::OwnFixtureExport<void(void (*)())>("IpmiFixtureSetPciSummaryHook")(
        NoteWhetherTheIpmiSemaphoreIsHeld);
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_NE(text.find("PS 1 Status"), std::string::npos);
    EXPECT_EQ(tervox::test::PciSummaryCalls(), 1);
    EXPECT_EQ(pci_summaries_under_the_semaphore.load(), 1);
    EXPECT_FALSE(machine.health->Calls().empty()) << "through the health driver";
}

// Each thread takes copies while the others take and release theirs, and releases its own.
TEST(IpmiSummaryExport, GuardsItsStateBetweenThreads) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    WithSensors(machine);
    const std::string expected = GetIPMISummary();
    FreeLastIPMISummaryResult();
    constexpr int kThreads = 4, kCalls = 200;
    std::atomic<int> differing{0};
    tervox::test::InThreads(kThreads, kCalls, [&] {
        if (expected != GetIPMISummary()) ++differing;
        FreeLastIPMISummaryResult();
    });
    EXPECT_EQ(differing.load(), 0);
}

// The second of two processes in one directory waits for the first and loads the file it wrote.
TEST(IpmiSummaryExport, ASecondProcessWaitsAndLoadsTheFile) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const std::string stored = "<structure name=\"IpmiSensorSummary\"/>\n";
    auto holder = std::make_unique<WindowsNamedSemaphore>(kSemaphoreName, 1, true);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int result = 1;
        try {
            result = GetIPMISummary() == stored ? 0 : 2;
        } catch (...) {
            result = 3;
        }
        _exit(result);
    }
    ASSERT_GT(child, 0);
    WriteFile("ipmisensors.xml", stored);
    holder.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
