#include "testenvironment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tervox::test {
namespace {

std::string& TestDirectoryStorage() {
    static std::string directory;
    return directory;
}

void RemoveTree(const std::string& path) {
    // Only our own mkdtemp directory is removed, and nothing is followed out of it.
    std::string command = "rm -rf --one-file-system -- '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// Runs before the library's own static initialisers, which read the environment once per process.
struct ProcessSetUp {
    ProcessSetUp() {
        char pattern[] = "/tmp/tervox-test-XXXXXX";
        const char* directory = mkdtemp(pattern);
        if (directory == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        owner = getpid();
        TestDirectoryStorage() = directory;
        const std::string write = std::string(directory) + "/write";
        const std::string locks = std::string(directory) + "/locks";
        mkdir(write.c_str(), 0700);
        mkdir(locks.c_str(), 0700);
        setenv("PELMORAWRITEDIR", write.c_str(), 1);
        setenv("TERVOX_LOCKDIR", locks.c_str(), 1);
        setenv("TERVOX_MACHINE", TERVOX_TEST_MACHINE, 1);
        unsetenv("HARROW");
        unsetenv("PELMORA_CD");
        if (chdir(directory) != 0) std::abort();
    }
    ~ProcessSetUp() {
        // A forked child must not remove the directory its parent still works in.
        if (getpid() == owner) RemoveTree(TestDirectoryStorage());
    }
    pid_t owner = 0;
};

__attribute__((init_priority(101))) ProcessSetUp process_set_up;

}  // namespace

const std::string& TestDirectory() { return TestDirectoryStorage(); }

std::string SourcePath(const std::string& relative) { return std::string(TERVOX_SOURCE_DIR) + "/" + relative; }

std::string BinaryPath(const std::string& relative) { return std::string(TERVOX_BINARY_DIR) + "/" + relative; }

}  // namespace tervox::test
