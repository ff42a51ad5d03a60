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
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "support/freshprocess.h"
#include "support/inthreads.h"
#include "support/ipmisupport.h"
#include "support/virtualclock.h"
#include "tervox_dl.h"

namespace {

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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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

TEST(IpmiSummaryExport, LoadsAnEmptyFileAgainAtEveryCall) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    IpmiMachine machine;
    WithSensors(machine);
    WriteFile("ipmisensors.xml", "");
    EXPECT_STREQ(GetIPMISummary(), "");
    FreeLastIPMISummaryResult();
    WriteFile("ipmisensors.xml", "<structure name=\"IpmiSensorSummary\"/>");
    EXPECT_STREQ(GetIPMISummary(), "<structure name=\"IpmiSensorSummary\"/>\n");
    FreeLastIPMISummaryResult();
    EXPECT_TRUE(machine.bmc->Requests().empty());
}

TEST(IpmiSummaryExport, KeepsTheEmptySummaryOfAControllerWithoutRecords) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    IpmiMachine machine;
    machine.bmc->SetDeviceId(tervox::test::Hex("20 81 01 00 02 00"));
    EXPECT_STREQ(GetIPMISummary(), "");
    FreeLastIPMISummaryResult();
    EXPECT_TRUE(FileExists("ipmisensors.xml"));
    EXPECT_EQ(FileText("ipmisensors.xml"), "");
    const size_t requests = machine.bmc->Requests().size();
    EXPECT_STREQ(GetIPMISummary(), "");
    FreeLastIPMISummaryResult();
    EXPECT_EQ(machine.bmc->Requests().size(), requests) << "the file is loaded, the controller not asked";
}

TEST(IpmiSummaryExport, PassesTheFailuresAndReleasesTheSemaphore) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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

    WriteFile("ipmisensors.xml", "<structure name=\"IpmiSensorSummary\"><property");
    EXPECT_THROW(GetIPMISummary(), std::runtime_error) << "a stored file that is not well-formed";
    WithSensors(machine);
    DeleteNamedFile("ipmisensors.xml");
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_NE(text.find("Inlet"), std::string::npos) << "nothing was kept of the failed calls";
}

TEST(IpmiSummaryExport, WaitsThreeHundredSecondsForTheSemaphore) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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

// Copies handed out by one thread may be released by another (the list is the process's), so the
// threads take their copies together and release them together.
TEST(IpmiSummaryExport, GuardsItsStateBetweenThreads) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    IpmiMachine machine;
    WithSensors(machine);
    const std::string expected = GetIPMISummary();
    FreeLastIPMISummaryResult();
    constexpr int kThreads = 4, kCalls = 200;
    std::atomic<int> differing{0};
    auto in_threads = [&](const std::function<void()>& call) {
        tervox::test::InThreads(kThreads, kCalls, call);
    };
    in_threads([&] {
        if (expected != GetIPMISummary()) ++differing;
    });
    EXPECT_EQ(differing.load(), 0);
    in_threads(FreeLastIPMISummaryResult);
    FreeLastIPMISummaryResult();  // every copy was released once: nothing is left
}

// The second of two processes in one directory waits for the first and loads the file it wrote.
TEST(IpmiSummaryExport, ASecondProcessWaitsAndLoadsTheFile) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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
