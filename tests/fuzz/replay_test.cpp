// Replays every input kept for a fuzz target (tests/fuzz/<target>/: the seeds and each input that
// once failed), without libFuzzer, so that a fault found once stays found.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzztarget.h"
#include "support/testenvironment.h"

namespace tervox::fuzz {

std::vector<TargetEntry>& Targets() {
    static std::vector<TargetEntry> targets_of_this_program;
    return targets_of_this_program;
}

}  // namespace tervox::fuzz

namespace {

using tervox::fuzz::TargetEntry;
using tervox::fuzz::Targets;

std::string FuzzFolder() { return tervox::test::SourcePath("tests/fuzz"); }

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The names in a folder, sorted; "." and ".." and hidden files left out.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const TargetEntry& target : Targets()) names.push_back(target.name);
    return names;
}

const TargetEntry& TargetNamed(const std::string& name) {
    for (const TargetEntry& target : Targets()) {
        if (name == target.name) return target;
    }
    throw std::logic_error("no fuzz target " + name);
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, KeptInputsRunClean) {
    const TargetEntry& target = TargetNamed(GetParam());
    const std::string folder = FuzzFolder() + "/" + target.name;
    const std::vector<std::string> inputs = Names(folder);
    ASSERT_FALSE(inputs.empty()) << "no kept input in " << folder;
    for (const std::string& name : inputs) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A buffer of exactly the input's size, as libFuzzer hands it over, so that a read past its
        // end is seen.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        // Named first: a crash ends the process before any test output.
        std::fprintf(stderr, "replaying %s/%s (%zu bytes)\n", target.name, name.c_str(), bytes.size());
        std::fflush(stderr);
        SCOPED_TRACE(name);
        target.run(data.get(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(TargetNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Every folder of kept inputs belongs to a target, so that none is silently left unreplayed.
TEST(FuzzReplayFolders, EachFolderHasItsTarget) {
    const std::vector<std::string> targets = TargetNames();
    for (const std::string& name : Names(FuzzFolder())) {
        if (!IsDirectory(FuzzFolder() + "/" + name)) continue;
        EXPECT_NE(std::find(targets.begin(), targets.end(), name), targets.end()) << name;
    }
}

}  // namespace
