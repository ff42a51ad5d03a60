// Answers that the library decides once per process are asked in a child process of their own.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tervox::test {

constexpr int kChildSetUpFailed = 255;
constexpr int kChildDidNotExit = -1;

// Runs the body in a forked child, in a new directory of that name under the current one, and
// answers the child's exit status: the body's result (0 to 254), kChildSetUpFailed when the
// directory could not be made or the body threw, kChildDidNotExit when the child died.
inline int RunInChildProcess(const std::string& directory, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int result = kChildSetUpFailed;
        if (mkdir(directory.c_str(), 0700) == 0 && chdir(directory.c_str()) == 0) {
            try {
                result = body() & 0xFF;
            } catch (...) {
                result = kChildSetUpFailed;
            }
        }
        _exit(result);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kChildDidNotExit;
    return WEXITSTATUS(status);
}

}  // namespace tervox::test
