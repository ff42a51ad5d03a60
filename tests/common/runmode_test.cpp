/*
 * Checks the eight run mode queries against environment variables, a diagconfig.xml in the current
 * directory and a registry key. The settings file and the registry answer are kept for the life of
 * a process, while the variables are looked up at each call. For that reason the tests run in
 * fresh processes, and the table test forks once more per case. The later tests cover how long an
 * answer is kept, what a malformed file does, and first queries that overlap in several threads.
 */
#include "common/runmode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "os/registry.h"
#include "os/system.h"
#include "support/freshprocess.h"
#include "support/inthreads.h"

namespace {

constexpr const char* kWinPeKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe";

// The field order is shared by the expected values in the table, the array of calls in AskInChild
// and the bits of the exit status, from harrow in bit 0 to winpe in bit 7. Change them together.
struct Answers {
    int harrow, pelmora_cd, online, factory, slingby, survey_only, health_driver, winpe;
    bool operator==(const Answers& o) const {
        return harrow == o.harrow && pelmora_cd == o.pelmora_cd && online == o.online &&
               factory == o.factory && slingby == o.slingby && survey_only == o.survey_only &&
               health_driver == o.health_driver && winpe == o.winpe;
    }
};

// Lets googletest print a failed comparison by field instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Answers& a) {
    return out << "harrow " << a.harrow << " cd " << a.pelmora_cd << " online " << a.online << " factory "
               << a.factory << " slingby " << a.slingby << " survey " << a.survey_only << " health "
               << a.health_driver << " winpe " << a.winpe;
}

// The run modes answer once per process, so each set of settings is asked in a child process of its
// own, in a directory of its own; the eight answers come back as the bits of its exit status.
Answers AskInChild(const char* diagconfig, const std::vector<const char*>& variables, int winpe_key) {
    // Counted up in the parent before the fork, so successive children get run1, run2 and so on.
    static int run = 0;
    const std::string directory = "run" + std::to_string(++run);
    const pid_t child = fork();
    if (child == 0) {
        // The child leaves through _exit here and below, so it neither returns into the parent's
        // test loop nor runs its exit handlers.
        if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) _exit(255);
        // A null diagconfig leaves the file absent, whereas an empty string creates an empty file;
        // the table has a case for each.
        if (diagconfig != nullptr) std::ofstream("diagconfig.xml") << diagconfig;
        // The child inherits the environment of whoever started the tests, so both variables are
        // cleared before the case sets its own.
        unsetenv("HARROW");
        unsetenv("PELMORA_CD");
        // Set to an empty value, because being present is what counts, not the content.
        for (const char* name : variables) setenv(name, "", 1);
        os::ClearRegistry();
        if (winpe_key != 0) os::SetRegistryKey(kWinPeKey, winpe_key > 0);
        const int answers[] = {qorIsHarrow(),  qorIsPelmoraCD(),  qorIsOnline(),        qorIsFactory(),
                               qorIsSlingby(), qorIsSurveyOnly(), qorUseHealthDriver(), qorIsWinPE()};
        int bits = 0;
        // With no settings at all, online (bit 2) and the health driver (bit 6) are on, which
        // gives 4 + 64 = 68.
        for (int i = 0; i < 8; ++i) bits |= (answers[i] & 1) << i;
        // An exit status carries eight bits, just enough for the answers. Eight ones would come
        // back as 254 and lose the harrow bit, so no case may expect all of them.
        _exit(bits == 255 ? 254 : bits);  // 255 is kept for a failed set-up
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    const int bits = WEXITSTATUS(status);
    EXPECT_NE(bits, 255) << "child set-up failed";
    auto bit = [bits](int i) { return (bits >> i) & 1; };
    return {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7)};
}

TEST(RunModes, AnswerFromTheEnvironmentTheSettingsFileAndTheRegistry) {
    // A child starts with a copy of this process's memory, kept answers included. No run mode may
    // therefore be asked here before the forks.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        const char* diagconfig;  // null: no file
        std::vector<const char*> variables;
        int winpe_key;  // 0 none, 1 openable, -1 present but refused to a process without administrative
                        // rights
        Answers expected;
    };
    // Online is 1 exactly when neither variable is set. Survey only needs surveyOnly to be 1 and
    // envior to name the current environment: with both variables set that is the CD, so the word
    // harrow does not match and the answer is 0, although qorIsHarrow still says 1. The word
    // factory matches by the factory element instead, whatever the variables say.
    const Case cases[] = {
        {"nothing at all", nullptr, {}, 0, {0, 0, 1, 0, 0, 0, 1, 0}},
        {"HARROW set empty", nullptr, {"HARROW"}, 0, {1, 0, 0, 0, 0, 0, 1, 0}},
        {"PELMORA_CD", nullptr, {"PELMORA_CD"}, 0, {0, 1, 0, 0, 0, 0, 1, 0}},
        {"names are case-sensitive", nullptr, {"harrow", "Pelmora_CD"}, 0, {0, 0, 1, 0, 0, 0, 1, 0}},
        {"factory and slingby", "<diag><factory/><slingby/></diag>", {}, 0, {0, 0, 1, 1, 1, 0, 1, 0}},
        {"element names compare without case", "<diag><Factory/></diag>", {}, 0, {0, 0, 1, 1, 0, 0, 1, 0}},
        {"survey only online",
         "<diag><mode surveyOnly='1' envior='online'/></diag>",
         {},
         0,
         {0, 0, 1, 0, 0, 1, 1, 0}},
        {"survey only online on the CD",
         "<diag><mode surveyOnly='1' envior='online'/></diag>",
         {"PELMORA_CD"},
         0,
         {0, 1, 0, 0, 0, 0, 1, 0}},
        {"survey only pelmoracd on the CD",
         "<diag><mode surveyOnly='1' envior='pelmoracd'/></diag>",
         {"PELMORA_CD"},
         0,
         {0, 1, 0, 0, 0, 1, 1, 0}},
        {"the CD word before harrow",
         "<diag><mode surveyOnly='1' envior='harrow'/></diag>",
         {"PELMORA_CD", "HARROW"},
         0,
         {1, 1, 0, 0, 0, 0, 1, 0}},
        {"survey only harrow",
         "<diag><mode surveyOnly='1' envior='harrow'/></diag>",
         {"HARROW"},
         0,
         {1, 0, 0, 0, 0, 1, 1, 0}},
        {"factory whatever the variables",
         "<diag><factory/><mode surveyOnly='1' envior='factory'/></diag>",
         {"PELMORA_CD"},
         0,
         {0, 1, 0, 1, 0, 1, 1, 0}},
        {"the word's case matters",
         "<diag><mode surveyOnly='1' envior='Online'/></diag>",
         {},
         0,
         {0, 0, 1, 0, 0, 0, 1, 0}},
        {"survey only must be exactly 1",
         "<diag><mode surveyOnly='yes' envior='online'/></diag>",
         {},
         0,
         {0, 0, 1, 0, 0, 0, 1, 0}},
        {"health driver off", "<diag><vm healthDriver='0'/></diag>", {}, 0, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"health driver false is not off",
         "<diag><vm healthDriver='false'/></diag>",
         {},
         0,
         {0, 0, 1, 0, 0, 0, 1, 0}},
        {"health driver 00 is not off",
         "<diag><vm healthDriver='00'/></diag>",
         {},
         0,
         {0, 0, 1, 0, 0, 0, 1, 0}},
        {"an empty file", "", {}, 0, {0, 0, 1, 0, 0, 0, 1, 0}},
        {"pre-installation key opens", nullptr, {}, 1, {0, 0, 1, 0, 0, 0, 1, 1}},
        {"pre-installation key refused", nullptr, {}, -1, {0, 0, 1, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AskInChild(c.diagconfig, c.variables, c.winpe_key), c.expected) << c.name;
}

TEST(RunModes, TheSettingsAreReadOnceAndTheVariablesAtEveryCall) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    EXPECT_EQ(qorIsFactory(), 1);
    // The file no longer names the factory, yet the answer from the first reading must stand.
    std::ofstream("diagconfig.xml") << "<diag/>";
    EXPECT_EQ(qorIsFactory(), 1) << "not read again";
    unsetenv("HARROW");
    EXPECT_EQ(qorIsHarrow(), 0);
    setenv("HARROW", "1", 1);
    EXPECT_EQ(qorIsHarrow(), 1);
    EXPECT_EQ(qorIsOnline(), 0);
    unsetenv("HARROW");
}

TEST(RunModes, TheWinPeAnswerIsKeptForTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::ClearRegistry();
    // This first query fixes the answer at 0; the key that appears afterwards must not change it.
    EXPECT_EQ(qorIsWinPE(), 0);
    os::SetRegistryKey(kWinPeKey, true);
    EXPECT_EQ(qorIsWinPE(), 0);
}

TEST(RunModes, AMalformedFileIsLoggedAndTriedAgain) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The attribute value has no quotes, which makes the whole file malformed: the factory element
    // behind it does not count and the answer is 0.
    std::ofstream("diagconfig.xml") << "<diag><mode surveyOnly=1/><factory/></diag>";
    std::string logged;
    const auto previous = os::SetDebugOutputSink([&logged](const char* text) { logged += text; });
    // The parsing error reaches the sink only while verbose is on. Both earlier settings are kept
    // and put back at the end.
    const bool verbose = SetVerbose(true);
    EXPECT_EQ(qorIsFactory(), 0);
    EXPECT_NE(logged.find("XML Parsing Error"), std::string::npos) << logged;
    // Emptied so that the next match can only come from a second attempt at the file.
    logged.clear();
    EXPECT_EQ(qorIsSlingby(), 0);
    EXPECT_NE(logged.find("XML Parsing Error"), std::string::npos) << "tried again at the next query";
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    // A failed reading is not kept, so the repaired file is picked up within the same process.
    EXPECT_EQ(qorIsFactory(), 1);
    SetVerbose(verbose);
    os::SetDebugOutputSink(previous);
}

// The first queries of a process come from many threads at once: the file is read once, whole,
// before any of them answers from it.
TEST(RunModes, TheFirstQueriesFromSeveralThreadsShareOneReading) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        // Long enough that a reading takes a while.
        std::ofstream file("diagconfig.xml");
        file << "<diag>";
        for (int i = 0; i < 20000; ++i) file << "<pad n='" << i << "'/>";
        // The elements that matter come last, behind 20000 others, so a thread answering from a
        // partly read file would miss them and be counted as wrong.
        file << "<factory/><vm healthDriver='0'/></diag>";
    }
    constexpr int kThreads = 16, kQueries = 5;
    tervox::test::StartLine start(kThreads);
    // The threads only count, and the one check is made after they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> queries;
    for (int t = 0; t < kThreads; ++t) {
        queries.emplace_back([&] {
            start.Wait();
            for (int q = 0; q < kQueries; ++q) {
                if (qorUseHealthDriver() != 0 || qorIsFactory() != 1 || qorIsSlingby() != 0) ++wrong;
            }
        });
    }
    for (std::thread& query : queries) query.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The registry key comes and goes while the first pre-installation queries of a process come from
// many threads at once: one of them asks, and all answer alike. Threads that each asked the registry
// would not, most of the time, so a few processes try it.
TEST(RunModes, TheWinPeAnswerIsAskedOnceWhenTheFirstQueriesOverlap) {
    // Outside a fresh process the test merely starts itself four times and expects exit status 0
    // from each; the part below runs in those processes.
    if (!tervox::test::InFreshProcess()) {
        for (int round = 0; round < 4; ++round) EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    os::ClearRegistry();
    constexpr int kThreads = 16;
    tervox::test::StartLine start(kThreads);
    std::atomic<int> yes{0}, no{0};
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        // Begins by clearing the key and then alternates, so queries that each went to the
        // registry could get different answers.
        for (bool present = false; !done.load(); present = !present) {
            if (present)
                os::SetRegistryKey(kWinPeKey, true);
            else
                os::ClearRegistry();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> queries;
    for (int t = 0; t < kThreads; ++t) {
        queries.emplace_back([&] {
            start.Wait();
            // The conditional selects one of the two counters itself, and the increment is atomic.
            ++(qorIsWinPE() == 1 ? yes : no);
        });
    }
    for (std::thread& query : queries) query.join();
    // Set after the queries are joined, so the key keeps changing while they run; without it the
    // flipper would not end and its join would hang.
    done = true;
    flipper.join();
    // Either answer is acceptable, since timing decides which state the one asking thread meets; a
    // mix is not.
    EXPECT_TRUE(yes.load() == 0 || no.load() == 0) << yes.load() << " answered yes, " << no.load() << " no";
}

}  // namespace
