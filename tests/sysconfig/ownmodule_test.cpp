// The library's calls of its own exports, on a stand-in of its file that answers canned summaries.
#include "sysconfig/ownmodule.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/freshprocess.h"
#include "support/testenvironment.h"

namespace {

const std::string kFixtureDirectory = tervox::test::BinaryPath("tests/ownmodule");

template <typename Result>
Result CallFixture(const char* name) {
    Result (*query)() = nullptr;
    if (!ResolveProcAddress(OwnModuleHandle(), query, name)) ADD_FAILURE() << name << " missing";
    return query != nullptr ? query() : Result();
}

TEST(OwnModule, ShimsCallTheExportAndFreeItsCopy) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(kFixtureDirectory);
    EXPECT_EQ(OwnModuleHandle(), nullptr);

    const std::string summary = qorGetPCISummary();
    EXPECT_EQ(summary.rfind("<?xml", 0), 0u);
    EXPECT_NE(summary.find("Fixture SAS RAID Controller"), std::string::npos);
    EXPECT_EQ(CallFixture<int>("OwnModuleFixtureOutstanding"), 0) << "the copy was freed";

    // Later calls keep the handle: with nothing left to load from, they still answer.
    const os::ModuleHandle first = OwnModuleHandle();
    ASSERT_NE(first, nullptr);
    os::SetLibrarySearchDirectory(tervox::test::TestDirectory());
    EXPECT_EQ(qorGetPCISummary(), summary);
    EXPECT_TRUE(LoadOwnModule());
    EXPECT_EQ(OwnModuleHandle(), first);

    qorInitializeQRNTranslator("fr");
    EXPECT_STREQ(CallFixture<const char*>("OwnModuleFixtureLanguage"), "fr");
}

TEST(OwnModule, MissingExportsAnswerTheirErrorText) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(kFixtureDirectory);
    struct Case {
        const char* name;
        std::string (*shim)();
        const char* text;
    } const cases[] = {
        {"no slot summary", qorGetPCISlotSummary,
         "<error>Failed to load GetPCISlotSummary function in tervox_dl.dll!!!</error>"},
        {"no CIM logical devices", qorGetCimLogicalDevices,
         "<error>Failed to load GetCimLogicalDevices function in tervox_dl.dll!!!</error>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shim(), c.text) << c.name;
    EXPECT_EQ(CallFixture<int>("OwnModuleFixtureCimFrees"), 0) << "no free function without its export";

    // An export whose free function is missing still answers; its copy stays recorded.
    EXPECT_NE(qorGetIPMISummary().find("UID Light"), std::string::npos);
    EXPECT_EQ(CallFixture<int>("OwnModuleFixtureOutstanding"), 1);

    void* procedure = reinterpret_cast<void*>(&CallFixture<int>);
    EXPECT_FALSE(ResolveProcAddress(OwnModuleHandle(), procedure, "GetPCISlotSummary"));
    EXPECT_EQ(procedure, nullptr);
    EXPECT_TRUE(ResolveProcAddress(OwnModuleHandle(), procedure, "GetPCISummary"));
    EXPECT_NE(procedure, nullptr);
}

// How many of the shims and the loader did not throw the load error.
int ShimsThatDidNotThrowTheLoadError() {
    const std::string expected = "LoadLibrary tervox_dl.dll failed: rc=126";
    int failures = 0;
    auto expect_load_error = [&](auto call) {
        try {
            call();
            ++failures;
        } catch (const std::runtime_error& e) {
            if (e.what() != expected) ++failures;
        }
    };
    for (std::string (*shim)() :
         {qorGetPCISummary, qorGetPCISlotSummary, qorGetCimLogicalDevices, qorGetIPMISummary})
        expect_load_error(shim);
    expect_load_error(LoadOwnModule);
    expect_load_error([] { qorInitializeQRNTranslator("fr"); });
    return failures + (OwnModuleHandle() != nullptr ? 1 : 0);
}

// The handle is kept for the process, so the missing file is shown in a child process that has not
// loaded it.
TEST(OwnModule, WithoutTheFileEveryShimThrowsTheLoadError) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    constexpr int kInherited = 100;
    const pid_t child = fork();
    if (child == 0) {
        if (OwnModuleHandle() != nullptr) _exit(kInherited);
        // Neither the test directory nor this program's directory holds the library's file.
        os::SetLibrarySearchDirectory(tervox::test::TestDirectory());
        _exit(ShimsThatDidNotThrowTheLoadError());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kInherited) GTEST_SKIP() << "this process loaded the file in an earlier test";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The library's own calls of its PCI summary, through the library's real file, while host threads
// take, read and release their own copies from the same export: neither releases the other's.
TEST(OwnModule, OwnCallsReleaseOnlyTheCopyTheyGot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
    testing::internal::CaptureStderr();
    const std::string expected = qorGetPCISummary();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(expected.find("pciSummary"), std::string::npos) << expected;
    const char* (*get)() = nullptr;
    void (*release)() = nullptr;
    ASSERT_TRUE(ResolveProcAddress(OwnModuleHandle(), get, "GetPCISummary"));
    ASSERT_TRUE(ResolveProcAddress(OwnModuleHandle(), release, "FreeLastPCISummaryResult"));

    constexpr int kThreads = 4, kCalls = 300;
    std::atomic<int> waiting{2 * kThreads}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                if (qorGetPCISummary() != expected) ++wrong;
            }
        });
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                const char* text = get();
                std::this_thread::yield();
                if (expected != text) ++wrong;
                release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
