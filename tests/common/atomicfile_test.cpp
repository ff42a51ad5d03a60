/*
 * Checks that ReplaceFileContents swaps a file's contents as a whole or leaves the old ones, using
 * real files in the current directory. Two tests fork a child whose file-size limit cuts the write
 * short: one ignores SIGXFSZ so that the call can report failure, the other lets the signal kill
 * the writer so that its temporary file stays behind. The parent then judges the exit status and
 * what is on disk. The cleanup test builds on that leftover: it plants look-alike entries beside
 * it, saves again and compares the directory with the names that must remain.
 */
#include "common/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/plantedfiles.h"

namespace {

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReplaceFileContents, WritesWithTheModeAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(ReplaceFileContents("result.xml", "<a/>", 4));
    EXPECT_EQ(ReadAll("result.xml"), "<a/>");
    struct stat info {};
    ASSERT_EQ(stat("result.xml", &info), 0);
    // The mask drops the file-type bits of st_mode and keeps the permissions: read and write for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Saving no bytes is a valid save: it must empty the file, not leave "<a/>" in place.
    ASSERT_TRUE(ReplaceFileContents("result.xml", "", 0));
    EXPECT_EQ(ReadAll("result.xml"), "");
    // grep prints nothing when no name contains "tmp-", so test -z succeeds and system returns 0.
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0);
}

TEST(ReplaceFileContents, AFullDiskLeavesTheOldFileWhole) {
    ASSERT_TRUE(ReplaceFileContents("kept.xml", "<old/>", 6));
    // 1 << 20 is 1048576 bytes, 256 times the child's limit of 4096, so the write cannot complete.
    const std::string big(1 << 20, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because it would otherwise hold for the remaining tests of this
    // process too.
    if (child == 0) {
        // A file-size limit makes the kernel refuse the write half-way, as a full file system would.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write at the limit fails with an error instead of ending the
        // process.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status carries the verdict: 0 when the call reported failure, 1 when it claimed
        // success. _exit skips the exit handlers and buffered output inherited from the test
        // process.
        _exit(ReplaceFileContents("kept.xml", big.data(), big.size()) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write must be reported";
    EXPECT_EQ(ReadAll("kept.xml"), "<old/>");
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0);
}

// A writer killed part-way (here, as by a file-size limit) leaves its temporary file behind; the next
// save of that file removes such leftovers, and only those: the caller's own regular files named like
// its temporaries, which no live writer holds.
TEST(ReplaceFileContents, ASaveRemovesTheTemporariesThatKilledWritersLeft) {
    ASSERT_EQ(mkdir("results", 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ also dumps core; a core limit of 0 keeps that file from
        // being written.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);  // SIGXFSZ ends the writer half-way
        const std::string big(1 << 20, 'x');
        ReplaceFileContents("results/summary.xml", big.data(), big.size());
        // Reached only when the signal did not end the child; the WIFSIGNALED check in the parent
        // then fails.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(system("test -n \"$(ls results | grep '^summary.xml.tmp-')\""), 0) << "the killed writer's";

    const std::string kept_target = "results/kept-target";
    std::ofstream(kept_target) << "target";
    // Each case plants one entry and says whether the next save may remove it. The look-alikes end
    // in six characters after "tmp-", as in "a1B2c3"; "a1B2c" has five and so is not taken for a
    // temporary.
    struct Case {
        const char* name;
        const char* file;                              // in results/
        std::string (*make)(const std::string& path);  // answers what is to be found afterwards there
        bool removed;
    } const cases[] = {
        {"a leftover of ours", "summary.xml.tmp-a1B2c3",
         [](const std::string& path) {
             std::ofstream(path) << "cut";
             return std::string("cut");
         },
         true},
        {"another file's leftover", "other.xml.tmp-a1B2c3",
         [](const std::string& path) {
             std::ofstream(path) << "other";
             return std::string("other");
         },
         false},
        {"not a temporary's name", "summary.xml.tmp-a1B2c",
         [](const std::string& path) {
             std::ofstream(path) << "short";
             return std::string("short");
         },
         false},
        {"a link named like one", "summary.xml.tmp-LINK00",
         [](const std::string& path) {
             // The target is relative to the link's own directory, so the link leads to
             // results/kept-target and reading through it gives "target".
             EXPECT_EQ(symlink("kept-target", path.c_str()), 0);
             return std::string("target");
         },
         false},
        {"a directory named like one", "summary.xml.tmp-DIR000",
         [](const std::string& path) {
             // A directory has no text to compare; the empty answer makes the loop below skip that
             // check.
             mkdir(path.c_str(), 0700);
             return std::string();
         },
         false},
        {"another user's", "summary.xml.tmp-OTHER0",
         [](const std::string& path) {
             // Only root can give a file away. For an ordinary user the file stays the caller's
             // own and counts as one more leftover to remove, hence the expectation that depends
             // on geteuid.
             std::ofstream(path) << "theirs";
             return std::string(tervox::test::GiveToAnotherUser(path) ? "theirs" : "");
         },
         geteuid() != 0},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.make(std::string("results/") + c.file));
    // A live writer's temporary, held as every writer holds its own.
    std::ofstream("results/summary.xml.tmp-Live00") << "writing";
    // A flock lock belongs to the open file, not to the process, so the save below meets it as a
    // conflict although it runs in this same process.
    const int writer = open("results/summary.xml.tmp-Live00", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);

    ASSERT_TRUE(ReplaceFileContents("results/summary.xml", "<a/>", 4));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        struct stat status {};
        const std::string path = std::string("results/") + cases[i].file;
        // lstat looks at the link itself, so a removed link is noticed even while its target still
        // exists.
        EXPECT_EQ(lstat(path.c_str(), &status) != 0, cases[i].removed);
        if (!cases[i].removed && !expected[i].empty()) {
            EXPECT_EQ(ReadAll(path), expected[i]);
        }
    }
    EXPECT_EQ(ReadAll("results/summary.xml.tmp-Live00"), "writing") << "a live writer's is kept";
    close(writer);
    std::vector<std::string> temporaries;  // what is left named like the file's temporaries
    DIR* listing = opendir("results");
    while (const dirent* entry = readdir(listing)) {
        // A match at position 0 means the name starts with the prefix, so "other.xml.tmp-a1B2c3"
        // is not collected.
        if (std::string(entry->d_name).rfind("summary.xml.tmp-", 0) == 0)
            temporaries.push_back(entry->d_name);
    }
    closedir(listing);
    // readdir gives names in no set order, so both lists are sorted before they are compared.
    std::sort(temporaries.begin(), temporaries.end());
    std::vector<std::string> left = {"summary.xml.tmp-DIR000", "summary.xml.tmp-LINK00",
                                     "summary.xml.tmp-Live00", "summary.xml.tmp-a1B2c"};
    if (geteuid() == 0) left.push_back("summary.xml.tmp-OTHER0");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(temporaries, left) << "the killed writer's leftover is gone too";
    EXPECT_EQ(ReadAll("results/summary.xml"), "<a/>");
}

TEST(ReplaceFileContents, AMissingDirectoryFails) {
    EXPECT_FALSE(ReplaceFileContents("no/such/dir/file.xml", "x", 1));
}

}  // namespace
