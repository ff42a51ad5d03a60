#include "common/atomicfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(ReplaceFileContents("result.xml", "", 0));
    EXPECT_EQ(ReadAll("result.xml"), "");
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0);
}

TEST(ReplaceFileContents, AFullDiskLeavesTheOldFileWhole) {
    ASSERT_TRUE(ReplaceFileContents("kept.xml", "<old/>", 6));
    const std::string big(1 << 20, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit makes the kernel refuse the write half-way, as a full file system would.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(ReplaceFileContents("kept.xml", big.data(), big.size()) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write must be reported";
    EXPECT_EQ(ReadAll("kept.xml"), "<old/>");
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0);
}

TEST(ReplaceFileContents, AMissingDirectoryFails) {
    EXPECT_FALSE(ReplaceFileContents("no/such/dir/file.xml", "x", 1));
}

}  // namespace
