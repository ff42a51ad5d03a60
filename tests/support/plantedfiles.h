// What another local user can plant in a directory that the library reads and the caller shares with
// them: FIFOs, symbolic links and files of another owner. A reader that blocks on a FIFO blocks for
// ever, so calls that meet one run under a time limit and fail the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "support/freshprocess.h"

namespace tervox::test {

inline constexpr unsigned kPlantedCallSeconds = 20;
inline constexpr int kCallDidNotReturn = -1;
inline constexpr const char* kRowVariable = "TERVOX_TEST_ROW";
// The user that "another user's" files are given to (nobody).
inline constexpr uid_t kAnotherUser = 65534;

// A FIFO that nothing ever writes to: a blocking open of it for reading never returns.
inline void MakeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

// Gives the file to another user; false (and the file stays ours) when this process may not.
inline bool GiveToAnotherUser(const std::string& path) {
    return geteuid() == 0 && lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
}

// What is planted in a file's place.
enum class Plant {
    kFifo,              // a FIFO
    kLink,              // a link to a file of the caller's that holds the text (PlantedTarget)
    kFile,              // a file of the caller's that holds the text
    kAnotherUsersFile,  // a file that holds the text, given to another user
};

// The file that a planted link points to.
inline std::string PlantedTarget(const std::string& path) { return path + ".planted-target"; }

// Plants it at the path; false when the plant needs a right that this process lacks (giving a file
// away needs root), and then the row is to be skipped.
inline bool PlantAt(const std::string& path, Plant plant, const std::string& text) {
    switch (plant) {
        case Plant::kFifo:
            MakeFifo(path);
            return true;
        case Plant::kLink:
            std::ofstream(PlantedTarget(path), std::ios::binary) << text;
            EXPECT_EQ(symlink(PlantedTarget(path).c_str(), path.c_str()), 0) << path;
            return true;
        case Plant::kFile:
            std::ofstream(path, std::ios::binary) << text;
            return true;
        case Plant::kAnotherUsersFile:
            std::ofstream(path, std::ios::binary) << text;
            return GiveToAnotherUser(path);
    }
    return false;
}

// Whether the path now names a regular file of this process's user, as a save leaves it.
inline bool IsOwnRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

// The body's result (0 to 255) from a forked child in this directory, or kCallDidNotReturn when it
// did not return within the time (or died). Nothing the child decides reaches this process.
inline int RunWithTimeLimit(const std::function<int()>& body, unsigned seconds = kPlantedCallSeconds) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        int result = 255;
        try {
            result = body() & 0xFF;
        } catch (...) {
        }
        _exit(result);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kCallDidNotReturn;
    return WEXITSTATUS(status);
}

// For tables whose rows each need a process of their own (state the library keeps once per process):
// in the test's own process, runs the test anew once per row, each in a fresh process of the program
// with the row's number in the environment, and answers null; in such a process, sets the time
// limit and answers the row. A row whose process hangs is ended by the alarm and fails.
template <typename Case, size_t N>
const Case* RowInFreshProcess(const Case (&cases)[N], unsigned seconds = kPlantedCallSeconds) {
    if (!InFreshProcess()) {
        for (size_t row = 0; row < N; ++row) {
            SCOPED_TRACE(cases[row].name);
            EXPECT_EQ(RunThisTestInFreshProcess({{kRowVariable, std::to_string(row)}}), 0);
        }
        return nullptr;
    }
    const char* row = std::getenv(kRowVariable);
    const size_t number = row != nullptr ? std::strtoul(row, nullptr, 10) : N;
    if (number >= N) {
        ADD_FAILURE() << "no row " << (row != nullptr ? row : "(unset)");
        return nullptr;
    }
    alarm(seconds);
    return &cases[number];
}

}  // namespace tervox::test
