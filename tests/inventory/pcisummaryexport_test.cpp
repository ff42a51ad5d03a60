// GetPCISummary and FreeLastPCISummaryResult on small machines: the summary built once under the "PCI"
// semaphore and kept in the process and in pcisummary.xml, a stored file served as it stands unless
// it holds no summary, the copies released latest first, the failures passed with the semaphore
// released, and the state guarded between threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "pcitesting.h"
#include "platform/portio.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"
#include "support/inthreads.h"
#include "support/plantedfiles.h"
#include "support/suitefiles.h"
#include "support/virtualclock.h"
#include "tervox_dl.h"

namespace {

using pcitest::PciMachine;
using tervox::test::ReadText;

const std::string kSemaphoreName = GetModuleDirectory() + "PCI";

std::string ResultFile() { return GetWriteDirectory() + "/pcisummary.xml"; }

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Two functions on bus 0 behind the kernel access driver.
std::shared_ptr<tervox::test::KernelDriverProbe> MountSmallMachine() {
    return PciMachine().Endpoint(0, 0, 0).Endpoint(0, 0x1F, 2).Mount();
}

// The copy's text, released at once.
std::string Summary() {
    testing::internal::CaptureStderr();
    const std::string text = GetPCISummary();
    testing::internal::GetCapturedStderr();
    FreeLastPCISummaryResult();
    return text;
}

size_t DeviceCount(const std::string& text) {
    XmlObject summary(text);
    return summary.SelectNodes("structure[@name='pciDevice']", "").size();
}

TEST(PciSummaryExport, BuildsOnceAndKeepsTheTextInTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountSmallMachine();
    FreeLastPCISummaryResult();  // nothing recorded: nothing happens
    const std::string first = Summary();
    EXPECT_EQ(first.rfind("\n  <structure name=\"pciSummary\" caption=\"PCI Summary\">\n    <structure", 0),
              0u)
        << "a line break and the summary one step in, without the builder's declaration: " << first;
    EXPECT_EQ(DeviceCount(first), 2u);
    EXPECT_EQ(ReadText(ResultFile()), first) << "saved as it is returned";

    // Later calls touch neither the driver, the file nor the semaphore.
    const size_t requests = probe->codes.size();
    DeleteNamedFile(ResultFile());
    WindowsNamedSemaphore other_holder(kSemaphoreName, 1, true);
    EXPECT_EQ(Summary(), first);
    EXPECT_EQ(probe->codes.size(), requests);
    EXPECT_FALSE(FileExists(ResultFile()));
}

TEST(PciSummaryExport, ReleasesTheLatestCopyFirst) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmallMachine();
    testing::internal::CaptureStderr();
    const char* first = GetPCISummary();
    const char* second = GetPCISummary();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(first, second) << "each call hands out a copy of its own";
    FreeLastPCISummaryResult();
    EXPECT_NE(std::string(first).find("pciSummary"), std::string::npos) << "the first is still there";
    FreeLastPCISummaryResult();
    FreeLastPCISummaryResult();  // the list is empty again
}

TEST(PciSummaryExport, ServesAStoredSummaryFromTheLeftMargin) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountSmallMachine();
    WriteFile(ResultFile(),
              "\n  <structure name=\"pciSummary\" caption=\"PCI Summary\">\n"
              "    <structure name=\"pciDevice\" caption=\"Stored\"/>\n  </structure>\n");
    EXPECT_EQ(Summary(),
              "<structure name=\"pciSummary\" caption=\"PCI Summary\">\n"
              "  <structure name=\"pciDevice\" caption=\"Stored\"/>\n</structure>\n");
    EXPECT_TRUE(probe->codes.empty()) << "no bus is read";
}

// A file that holds no summary would be served empty (or throw) at every call while it stays: it is
// built and saved anew instead. Each case runs in a process of its own, whose cache is empty.
TEST(PciSummaryExport, BuildsAgainOverAFileThatHoldsNoSummary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmallMachine();
    struct Case {
        const char* name;
        const char* stored;
    } const cases[] = {
        {"empty", ""},
        {"blank lines", "\n\n  \n"},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"comment only", "<!-- cut -->"},
        {"cut in an element",
         "\n  <structure name=\"pciSummary\" caption=\"PCI Summary\">\n    <structure name"},
        {"cut in a tag", "<structure name=\"pciSummary\"><property"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(ResultFile(), c.stored);
        const int status = tervox::test::RunInChildProcess("case" + std::to_string(number++), [] {
            const std::string text = Summary();
            if (text.rfind("\n  <structure name=\"pciSummary\"", 0) != 0) return 1;
            if (DeviceCount(text) != 2) return 2;
            return ReadText(ResultFile()) == text ? 0 : 3;
        });
        EXPECT_EQ(status, 0);
    }
}

// In a write directory that other users may write to, anything may lie in the result file's place:
// a file that the library did not store there counts as absent, the summary is built, and its save
// replaces the name. Each row runs in a process of its own, whose cache is empty.
TEST(PciSummaryExport, BuildsOverAFileItDidNotStore) {
    using tervox::test::Plant;
    const char* const kPlantedSummary =
        "\n  <structure name=\"pciSummary\" caption=\"PCI Summary\">\n"
        "    <structure name=\"pciDevice\" caption=\"Planted\"/>\n  </structure>\n";
    struct Case {
        const char* name;
        Plant plant;
        const char* text;
    } const cases[] = {
        {"FIFO", Plant::kFifo, ""},
        {"link to a summary", Plant::kLink, kPlantedSummary},
        {"link to another document", Plant::kLink, "<structure name=\"secret\"><property/></structure>"},
        {"another structure", Plant::kFile, "<structure name=\"secret\"><property/></structure>"},
        {"another root element", Plant::kFile, "<pciSummary name=\"pciSummary\"/>"},
        {"another user's summary", Plant::kAnotherUsersFile, kPlantedSummary},
    };
    const Case* c = tervox::test::RowInFreshProcess(cases);
    if (c == nullptr) return;
    MountSmallMachine();
    if (!tervox::test::PlantAt(ResultFile(), c->plant, c->text))
        GTEST_SKIP() << "giving a file away needs root";
    const std::string text = Summary();
    EXPECT_EQ(text.rfind("\n  <structure name=\"pciSummary\"", 0), 0u) << text;
    EXPECT_EQ(DeviceCount(text), 2u);
    EXPECT_TRUE(tervox::test::IsOwnRegularFile(ResultFile()));
    EXPECT_EQ(ReadText(ResultFile()), text);
    if (c->plant == Plant::kLink) {
        EXPECT_EQ(ReadText(tervox::test::PlantedTarget(ResultFile())), c->text);
    }
}

TEST(PciSummaryExport, ARefusedReadPassesAndTheNextCallBuilds) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountSmallMachine();
    probe->Fail(kIoctlReadPciConfigDword, 1117);
    testing::internal::CaptureStderr();
    EXPECT_THROW(GetPCISummary(), std::domain_error);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(FileExists(ResultFile())) << "nothing is saved of a failed build";
    { WindowsNamedSemaphore free_again(kSemaphoreName, 1, true); }
    FreeLastPCISummaryResult();  // nothing was recorded

    probe->failures.clear();
    EXPECT_EQ(DeviceCount(Summary()), 2u);
    EXPECT_TRUE(FileExists(ResultFile()));
}

TEST(PciSummaryExport, WaitsTwelveHundredSecondsForTheSemaphore) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountSmallMachine();
    tervox::test::VirtualClock clock;
    WindowsNamedSemaphore other_holder(kSemaphoreName, 1, true);
    const uint64_t start = clock.now;
    try {
        GetPCISummary();
        ADD_FAILURE() << "the time-out passes";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Specified timeout expired"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(clock.now - start, 1200000u);
    EXPECT_TRUE(probe->codes.empty());
}

// The kernel frees the lock of a process killed while it holds the semaphore: the next caller takes
// it at once.
TEST(PciSummaryExport, AHolderThatWasKilledDoesNotBlockTheNext) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmallMachine();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        WindowsNamedSemaphore semaphore(kSemaphoreName, 1, true);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status));

    tervox::test::VirtualClock clock;
    const uint64_t start = clock.now;
    EXPECT_EQ(DeviceCount(Summary()), 2u);
    EXPECT_EQ(clock.now, start) << "no wait";
}

// Each thread takes copies while the others take and release theirs, and releases its own.
TEST(PciSummaryExport, GuardsItsStateBetweenThreads) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmallMachine();
    constexpr int kThreads = 4, kCalls = 200;
    std::atomic<int> differing{0};
    testing::internal::CaptureStderr();
    std::string expected;
    tervox::test::InThreads(kThreads, kCalls, [&] {
        const std::string text = GetPCISummary();
        FreeLastPCISummaryResult();
        static std::mutex first_lock;
        std::lock_guard<std::mutex> guard(first_lock);
        if (expected.empty()) expected = text;
        if (expected != text) ++differing;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(DeviceCount(expected), 2u);
}

}  // namespace
