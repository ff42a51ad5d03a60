// A test of what the library decides once per process, run in a new process of the test program:
// a forked child would inherit whatever its parent already decided (a setting read, a document
// built), so the test only passes alone. The test starts with
//
//     TERVOX_RUN_IN_A_FRESH_PROCESS({{"TERVOX_...", "value"}});
//
// and its body then runs, with its own assertions, in a program started anew with only this test
// selected, in the environment the test program was started with and the variables given (which the
// new program's set-up leaves as they are, TERVOX_MACHINE and PELMORAWRITEDIR among them).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/testenvironment.h"

namespace tervox::test {

inline constexpr const char* kFreshProcessVariable = "TERVOX_TEST_FRESH_PROCESS";

inline bool InFreshProcess() { return std::getenv(kFreshProcessVariable) != nullptr; }

// Runs the current test in a new process of this program and answers its exit status (0 when it
// passed), or -1 when the process could not be run or died.
inline int RunThisTestInFreshProcess(
    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return -1;
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The program's starting environment, without what earlier tests changed in this one's.
        clearenv();
        for (const std::string& entry : StartingEnvironment()) putenv(const_cast<char*>(entry.c_str()));
        // Exactly this test runs, whatever shard the caller is, and the caller's report stays its own.
        for (const char* name :
             {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"})
            unsetenv(name);
        std::string given;
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
            given += name + ",";
        }
        setenv(kFreshProcessVariable, given.c_str(), 1);
        execl("/proc/self/exe", "fresh-test", filter.c_str(), "--gtest_shuffle=0",
              static_cast<char*>(nullptr));
        std::perror("exec of the test program");
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace tervox::test

// Runs the rest of the test in a fresh process of the test program, with the variables given, and
// leaves the test here in the process that started it, which checks only that the fresh one passed.
#define TERVOX_RUN_IN_A_FRESH_PROCESS(...)                                        \
    do {                                                                          \
        if (!::tervox::test::InFreshProcess()) {                                  \
            EXPECT_EQ(::tervox::test::RunThisTestInFreshProcess(__VA_ARGS__), 0); \
            return;                                                               \
        }                                                                         \
    } while (0)
