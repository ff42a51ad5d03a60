/*
 * Checks that LockWholeFile and UnlockWholeFile lock the expected bytes, exclude another process
 * and retry a limited number of times. A probe through a separate open of the file tells whether a
 * byte range is locked. Contention comes from a forked child that takes the lock and reports over
 * a pipe, so the parent starts only once the lock is held. A sleep hook records the waits between
 * attempts instead of spending them, and can run a step of the test during a wait.
 */
#include "common/windows/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/system.h"

namespace {

// Whether some other open file holds a lock that conflicts with a write lock on these bytes.
bool RangeLockedByOthers(const char* path, off_t start, off_t length) {
    // The probe needs an open file of its own: open-file-description locks conflict between
    // separate opens, even within one process, so a lock held by the test itself shows up too.
    const int probe = open(path, O_RDWR);
    // Zeroing the structure matters for l_pid, which must be 0 for the F_OFD commands.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    // The call takes no lock. It sets l_type to F_UNLCK when the write lock could be had, and
    // otherwise describes the lock in the way. A length of 0 reaches to the end of the file,
    // however far it grows.
    EXPECT_EQ(fcntl(probe, F_OFD_GETLK, &range), 0);
    close(probe);
    return range.l_type != F_UNLCK;
}

void WriteFile(const char* path, const std::string& text) {
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(file);
}

// A child process that locks the whole file, reports it through a pipe and holds the lock until the
// parent writes to the other pipe.
class LockingChild {
  public:
    explicit LockingChild(const char* path) {
        int locked[2], release[2];
        EXPECT_EQ(pipe(locked), 0);
        EXPECT_EQ(pipe(release), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const int file = open(path, O_RDWR);
            LockWholeFile(file);
            // The child probes its own lock through a second open, so 'y' means the lock is really
            // in place.
            char byte = RangeLockedByOthers(path, 0, 1) ? 'y' : 'n';
            if (write(locked[1], &byte, 1) != 1) _exit(2);
            if (read(release[0], &byte, 1) != 1) _exit(2);
            UnlockWholeFile(file);
            byte = 'u';
            if (write(locked[1], &byte, 1) != 1) _exit(2);
            close(file);
            _exit(0);
        }
        // With the parent's copy of the write end closed, the read below ends if the child dies
        // early, instead of blocking.
        close(locked[1]);
        close(release[0]);
        from_child_ = locked[0];
        to_child_ = release[1];
        char byte = 0;
        EXPECT_EQ(read(from_child_, &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the child could not take its lock";
    }
    // Lets the child release its lock and waits until it has.
    void Release() {
        char byte = 'r';
        EXPECT_EQ(write(to_child_, &byte, 1), 1);
        EXPECT_EQ(read(from_child_, &byte, 1), 1);
        EXPECT_EQ(byte, 'u');
    }
    // Release must have been called before: waitpid waits for the child to exit, and the child
    // does so only after it was told to unlock.
    ~LockingChild() {
        close(to_child_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(from_child_);
    }

  private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    int to_child_ = -1;
};

class LockWholeFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("locked.xml", "<document/>");
        // Nothing really sleeps, so the ten tries take no time. The callback runs after the wait
        // is recorded, so it can count the current one.
        previous_ = os::SetSleepHook([this](uint32_t milliseconds) {
            sleeps_.push_back(milliseconds);
            if (on_sleep_) on_sleep_();
        });
    }
    void TearDown() override { os::SetSleepHook(previous_); }
    std::vector<uint32_t> sleeps_;
    std::function<void()> on_sleep_;
    os::SleepHook previous_;
};

TEST_F(LockWholeFileTest, LocksTheFilesLengthOrTheGivenLengthAndUnlocksIt) {
    const int file = open("locked.xml", O_RDONLY);
    LockWholeFile(file);
    EXPECT_TRUE(RangeLockedByOthers("locked.xml", 0, 11));
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 11, 1));
    UnlockWholeFile(file);
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 0, 0));

    const int writer = open("locked.xml", O_WRONLY);
    // A given length may go past the end of the file: bytes 0 to 99 are locked although the file
    // has only 11.
    LockWholeFile(writer, 100);
    EXPECT_TRUE(RangeLockedByOthers("locked.xml", 99, 1));
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 100, 1));
    UnlockWholeFile(writer, 100);
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 0, 0));
    close(writer);
    close(file);
    // A free lock is had at the first attempt, without a wait.
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(LockWholeFileTest, ClosingReleasesTheLock) {
    const int file = open("locked.xml", O_RDWR);
    LockWholeFile(file);
    close(file);
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 0, 0));
}

TEST_F(LockWholeFileTest, AnotherProcessIsExcludedUntilItGivesUpAfterTenTries) {
    LockingChild child("locked.xml");
    const int file = open("locked.xml", O_RDONLY);
    LockWholeFile(file);
    // Ten attempts have nine gaps between them; there is no wait after the last one.
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(9, 1000)) << "ten attempts, one second apart";
    // Not had, and not reported: the caller goes on, and the child's lock is untouched.
    child.Release();
    EXPECT_FALSE(RangeLockedByOthers("locked.xml", 0, 0));
    close(file);
}

TEST_F(LockWholeFileTest, AWaiterGetsTheLockOnceTheOtherProcessReleasesIt) {
    LockingChild child("locked.xml");
    // Release returns only after the child has confirmed the unlock, so the attempt after the
    // third wait, the fourth in all, must succeed and no further wait is recorded.
    on_sleep_ = [&] {
        if (sleeps_.size() == 3) child.Release();
    };
    const int file = open("locked.xml", O_RDWR);
    LockWholeFile(file);
    EXPECT_EQ(sleeps_.size(), 3u);
    EXPECT_TRUE(RangeLockedByOthers("locked.xml", 0, 11));
    close(file);
}

}  // namespace
