#include "common/runmode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "os/registry.h"
#include "os/system.h"
#include "support/freshprocess.h"

namespace {

constexpr const char* kWinPeKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe";

struct Answers {
    int harrow, pelmora_cd, online, factory, slingby, survey_only, health_driver, winpe;
    bool operator==(const Answers& o) const {
        return harrow == o.harrow && pelmora_cd == o.pelmora_cd && online == o.online &&
               factory == o.factory && slingby == o.slingby && survey_only == o.survey_only &&
               health_driver == o.health_driver && winpe == o.winpe;
    }
};

std::ostream& operator<<(std::ostream& out, const Answers& a) {
    return out << "harrow " << a.harrow << " cd " << a.pelmora_cd << " online " << a.online << " factory "
               << a.factory << " slingby " << a.slingby << " survey " << a.survey_only << " health "
               << a.health_driver << " winpe " << a.winpe;
}

// The run modes answer once per process, so each set of settings is asked in a child process of its
// own, in a directory of its own; the eight answers come back as the bits of its exit status.
Answers AskInChild(const char* diagconfig, const std::vector<const char*>& variables, int winpe_key) {
    static int run = 0;
    const std::string directory = "run" + std::to_string(++run);
    const pid_t child = fork();
    if (child == 0) {
        if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) _exit(255);
        if (diagconfig != nullptr) std::ofstream("diagconfig.xml") << diagconfig;
        unsetenv("HARROW");
        unsetenv("PELMORA_CD");
        for (const char* name : variables) setenv(name, "", 1);
        os::ClearRegistry();
        if (winpe_key != 0) os::SetRegistryKey(kWinPeKey, winpe_key > 0);
        const int answers[] = {qorIsHarrow(),  qorIsPelmoraCD(),  qorIsOnline(),        qorIsFactory(),
                               qorIsSlingby(), qorIsSurveyOnly(), qorUseHealthDriver(), qorIsWinPE()};
        int bits = 0;
        for (int i = 0; i < 8; ++i) bits |= (answers[i] & 1) << i;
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    struct Case {
        const char* name;
        const char* diagconfig;  // null: no file
        std::vector<const char*> variables;
        int winpe_key;  // 0 none, 1 openable, -1 present but refused to a process without administrative
                        // rights
        Answers expected;
    };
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    EXPECT_EQ(qorIsFactory(), 1);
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
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    os::ClearRegistry();
    EXPECT_EQ(qorIsWinPE(), 0);
    os::SetRegistryKey(kWinPeKey, true);
    EXPECT_EQ(qorIsWinPE(), 0);
}

TEST(RunModes, AMalformedFileIsLoggedAndTriedAgain) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    std::ofstream("diagconfig.xml") << "<diag><mode surveyOnly=1/><factory/></diag>";
    std::string logged;
    const auto previous = os::SetDebugOutputSink([&logged](const char* text) { logged += text; });
    const bool verbose = SetVerbose(true);
    EXPECT_EQ(qorIsFactory(), 0);
    EXPECT_NE(logged.find("XML Parsing Error"), std::string::npos) << logged;
    logged.clear();
    EXPECT_EQ(qorIsSlingby(), 0);
    EXPECT_NE(logged.find("XML Parsing Error"), std::string::npos) << "tried again at the next query";
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    EXPECT_EQ(qorIsFactory(), 1);
    SetVerbose(verbose);
    os::SetDebugOutputSink(previous);
}

}  // namespace
