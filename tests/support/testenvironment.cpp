#include "testenvironment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "freshprocess.h"

namespace tervox::test {
namespace {

std::string& TestDirectoryStorage() {
    static std::string directory;
    return directory;
}

std::vector<std::string>& StartingEnvironmentStorage() {
    static std::vector<std::string> environment;
    return environment;
}

// The variables that a test run in a fresh process was given: those keep their values here.
std::set<std::string> GivenVariables() {
    std::set<std::string> names;
    const char* list = std::getenv(kFreshProcessVariable);
    std::istringstream in(list != nullptr ? list : "");
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty()) names.insert(name);
    return names;
}

void RemoveTree(const std::string& path) {
    // Only our own mkdtemp directory is removed, and nothing is followed out of it.
    std::string command = "rm -rf --one-file-system -- '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// Runs before the library's own static initialisers, which read the environment once per process.
struct ProcessSetUp {
    ProcessSetUp() {
        for (char** entry = environ; *entry != nullptr; ++entry)
            StartingEnvironmentStorage().push_back(*entry);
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
        const std::set<std::string> given = GivenVariables();
        auto set = [&given](const char* name, const char* value) {
            if (given.count(name) != 0) return;
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        };
        set("PELMORAWRITEDIR", write.c_str());
        set("TERVOX_LOCKDIR", locks.c_str());
        set("TERVOX_MACHINE", TERVOX_TEST_MACHINE);
        set("HARROW", nullptr);
        set("PELMORA_CD", nullptr);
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

const std::vector<std::string>& StartingEnvironment() { return StartingEnvironmentStorage(); }

std::string SourcePath(const std::string& relative) {
    return std::string(TERVOX_SOURCE_DIR) + "/" + relative;
}

std::string BinaryPath(const std::string& relative) {
    return std::string(TERVOX_BINARY_DIR) + "/" + relative;
}

}  // namespace tervox::test
