/*
 * Tests the named semaphore, which keeps its state in lock files, for name conversion, time-outs,
 * error texts, the choice of lock directory and the loss of its holder. A semaphore is constructed
 * with a name, a time-out in seconds and a flag to take the lock at once; failures arrive as
 * std::runtime_error, whose text ErrorTextOf extracts. Long time-outs run on FakeTime's clock,
 * while waits that end because a forked Holder lets go or dies run in real time. Several tests
 * change TERVOX_LOCKDIR or XDG_RUNTIME_DIR, which the whole process shares.
 */
#include "common/windows/windowsnamedsemaphore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "os/system.h"
#include "support/plantedfiles.h"
#include "support/testenvironment.h"

namespace {

// The error text after its location prefix; fails the test when the prefix is not the fixed one.
std::string TextAfterPrefix(const std::runtime_error& error) {
    // The line number in the prefix may be any positive number, so edits that move a throw do not
    // break the tests.
    static const std::regex prefix("^src/common/windows/windowsnamedsemaphore\\(line [1-9][0-9]*\\), ");
    std::smatch match;
    const std::string text = error.what();
    EXPECT_TRUE(std::regex_search(text, match, prefix)) << text;
    return match.empty() ? text : text.substr(match.length(0));
}

template <typename Action>
std::string ErrorTextOf(Action action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return TextAfterPrefix(error);
    }
    // This failure is not fatal; the empty string returned makes a caller's comparison with a text
    // fail as well.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Sleeps advance a clock of our own instead of waiting, so long time-outs are asserted at once.
struct FakeTime {
    FakeTime() {
        // Both hooks capture this, so the object must stay where it is while they are set. The
        // destructor puts the earlier hooks back.
        previous_clock = os::SetClockHook([this] { return now; });
        previous_sleep = os::SetSleepHook([this](uint32_t milliseconds) { now += milliseconds; });
    }
    ~FakeTime() {
        os::SetClockHook(previous_clock);
        os::SetSleepHook(previous_sleep);
    }
    uint64_t now = 1000000;
    os::ClockHook previous_clock;
    os::SleepHook previous_sleep;
};

int OpenDescriptorCount() {
    int count = 0;
    // The count includes the two dot entries and the listing's own descriptor, so it is of use
    // only beside another count taken the same way.
    DIR* listing = opendir("/proc/self/fd");
    while (listing != nullptr && readdir(listing) != nullptr) ++count;
    if (listing != nullptr) closedir(listing);
    return count;
}

TEST(SemaphoreName, ForbiddenCharactersBecomeUnderscoresAndCaseIsLowered) {
    struct Case {
        const char* name;
        const char* converted;
    } const cases[] = {
        {"C:\\Program Files\\Suite", "c__program files_suite"},
        {"/opt/Suite/binPCI", "_opt_suite_binpci"},
        {"a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
        {"wrem_tunl_semaphore", "wrem_tunl_semaphore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeSemaphoreName(c.name), c.converted);
        WindowsNamedSemaphore semaphore(c.name, 1, false);
        EXPECT_EQ(semaphore.Name(), c.converted);
        EXPECT_FALSE(semaphore.IsLocked());
    }
}

TEST(SemaphoreName, BaseKeepsThePrefixAndReplacesOnlySlashes) {
    // Do-nothing overrides let the base be constructed by itself to show its own naming:
    // "/opt/A:B" keeps its colon and capitals, where MakeSemaphoreName would give "_opt_a_b".
    struct Plain : NamedSemaphoreBase {
        using NamedSemaphoreBase::NamedSemaphoreBase;
        void ObtainLock(int) override {}
        void ReleaseLock() override {}
    } plain("/opt/A:B");
    EXPECT_EQ(plain.Name(), "quillonSemaphore_opt_A:B");
}

TEST(Semaphore, NamesThatConvertAlikeExcludeEachOtherInOneProcess) {
    FakeTime time;
    WindowsNamedSemaphore first("C:\\Tools\\Suite", 1, true);
    ASSERT_TRUE(first.IsLocked());
    const uint64_t start = time.now;
    // Both spellings convert to c__tools_suite. The 30-second time-out moves the fake clock by
    // exactly 30000 ms, so the wait neither gives up early nor sleeps past its end.
    EXPECT_EQ(ErrorTextOf([] { WindowsNamedSemaphore second("c__tools_suite", 30, true); }),
              "WaitForSingleObject failed: Specified timeout expired");
    EXPECT_EQ(time.now - start, 30000u);

    // Destroying a held semaphore frees it for the next holder.
    {
        WindowsNamedSemaphore scoped("c__tools_suite", 0, false);
        first.ReleaseLock();
        // A time-out of 0 still makes an attempt, which succeeds as first has just let go. The
        // block then ends without ReleaseLock, leaving the release to the destructor.
        scoped.ObtainLock(0);
        EXPECT_TRUE(scoped.IsLocked());
    }
    WindowsNamedSemaphore again("C:\\TOOLS\\SUITE", 1, true);
    EXPECT_TRUE(again.IsLocked());
}

TEST(Semaphore, LockStateErrorsAreThrownAtOnceWithTheirTexts) {
    FakeTime time;
    WindowsNamedSemaphore semaphore("state", 1, true);
    // The clock must not move: an object that already holds the lock is refused before any
    // waiting, even with 5 seconds allowed.
    const uint64_t start = time.now;
    EXPECT_EQ(ErrorTextOf([&] { semaphore.ObtainLock(5); }),
              "WindowsNamedSemaphore::ObtainLock(), lock already obtained");
    EXPECT_EQ(time.now, start);
    EXPECT_TRUE(semaphore.IsLocked());
    semaphore.ReleaseLock();
    EXPECT_EQ(ErrorTextOf([&] { semaphore.ReleaseLock(); }),
              "WindowsNamedSemaphore::ReleaseLock(), lock already released");
    semaphore.ObtainLock(1);  // a released object may be taken again
    EXPECT_TRUE(semaphore.IsLocked());
}

TEST(Semaphore, CreationFailuresCarryTheSystemText) {
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    const std::string locks = std::getenv("TERVOX_LOCKDIR");
    // The link points to a file that does not exist. Opening it for creation in the usual way
    // would follow the link and make that file; the lstat at the end shows that it was not made.
    ASSERT_EQ(
        symlink((tervox::test::TestDirectory() + "/elsewhere").c_str(), (locks + "/planted.lock").c_str()),
        0);
    ASSERT_EQ(mkdir((locks + "/folder.lock").c_str(), 0700), 0);
    struct Case {
        const char* name;
        const char* lock_directory;  // null: the test's own
        const char* semaphore;
        const char* text;
    } const cases[] = {
        {"missing lock directory", "/nonexistent/tervox-locks", "any",
         "CreateSemaphore failed: The system cannot find the file specified.\r\n"},
        {"lock file is a link", nullptr, "planted",
         "CreateSemaphore failed: The name of the file cannot be resolved by the system.\r\n"},
        {"lock file is a directory", nullptr, "folder", "CreateSemaphore failed: Access is denied.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TERVOX_LOCKDIR", c.lock_directory != nullptr ? c.lock_directory : locks.c_str(), 1);
        const int before = OpenDescriptorCount();
        EXPECT_EQ(ErrorTextOf([&] { WindowsNamedSemaphore semaphore(c.semaphore, 1, true); }), c.text);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    setenv("TERVOX_LOCKDIR", locks.c_str(), 1);
    struct stat status;
    EXPECT_NE(lstat((tervox::test::TestDirectory() + "/elsewhere").c_str(), &status), 0);  // nothing created
}

TEST(Semaphore, DefaultLockDirectoryIsPrivateToItsUser) {
    const std::string locks = std::getenv("TERVOX_LOCKDIR");
    // TERVOX_LOCKDIR comes first, then XDG_RUNTIME_DIR, so both must be unset before the directory
    // under /tmp is chosen.
    unsetenv("TERVOX_LOCKDIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept_runtime = runtime != nullptr ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    const std::string directory = "/tmp/tervox_dl-locks-" + std::to_string(geteuid());
    EXPECT_EQ(SemaphoreLockDirectory(), directory);
    // Processes of the same user share the directory, so the process ID keeps this lock apart from
    // that of another run.
    const std::string name = "default-directory-" + std::to_string(getpid());
    {
        WindowsNamedSemaphore semaphore(name, 1, true);
        EXPECT_TRUE(semaphore.IsLocked());
    }
    struct stat status;
    ASSERT_EQ(lstat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    // Once others may write in it, it is not ours to trust.
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    EXPECT_EQ(ErrorTextOf([&] { WindowsNamedSemaphore semaphore(name, 1, true); }),
              "CreateSemaphore failed: Access is denied: the lock directory " + directory +
                  " is a link, another user's or open to others; set TERVOX_LOCKDIR to a directory of the "
                  "caller's own");
    // The directory stays for later use, so its mode is put back and just this test's lock file is
    // removed.
    chmod(directory.c_str(), 0700);
    unlink((directory + "/" + name + ".lock").c_str());
    if (!kept_runtime.empty()) setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
    setenv("TERVOX_LOCKDIR", locks.c_str(), 1);
}

// mkdir's mode passes the umask.
void MakeDirectoryWithMode(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The session's runtime directory is the user's own, so no one can have made the lock directory in
// it first; one that is not as the library makes it is refused all the same, with the remedy named.
TEST(Semaphore, TheSessionsRuntimeDirectoryIsPreferredAndCheckedAlike) {
    const std::string locks = std::getenv("TERVOX_LOCKDIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept_runtime = runtime != nullptr ? runtime : "";
    const std::string base = tervox::test::TestDirectory() + "/runtime-";
    struct Case {
        const char* name;
        const char* lock_directory;                       // TERVOX_LOCKDIR, null for none
        std::function<void(const std::string&)> prepare;  // given the runtime directory's locks folder
        bool accepted;
    } const cases[] = {
        {"made as the library's own", nullptr, [](const std::string&) {}, true},
        {"kept as the library made it", nullptr, [](const std::string& d) { MakeDirectoryWithMode(d, 0700); },
         true},
        {"open to others", nullptr, [](const std::string& d) { MakeDirectoryWithMode(d, 0777); }, false},
        {"open to the group", nullptr, [](const std::string& d) { MakeDirectoryWithMode(d, 0770); }, false},
        {"a link to a directory of ours", nullptr,
         [](const std::string& d) {
             // The target is private and ours, but the path itself is a link, and that alone is
             // enough for refusal.
             MakeDirectoryWithMode(d + "-real", 0700);
             symlink((d + "-real").c_str(), d.c_str());
         },
         false},
        {"another user's", nullptr,
         [](const std::string& d) {
             MakeDirectoryWithMode(d, 0700);
             // Giving a directory away takes root. For other callers the folder remains their own,
             // so the row expects acceptance then and refusal under root.
             tervox::test::GiveToAnotherUser(d);
         },
         geteuid() != 0},
        {"TERVOX_LOCKDIR still first", "set", [](const std::string& d) { MakeDirectoryWithMode(d, 0777); },
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per row keeps one row's folder from affecting the next.
        const std::string runtime_directory = base + std::to_string(number++);
        ASSERT_EQ(mkdir(runtime_directory.c_str(), 0700), 0);
        const std::string folder = runtime_directory + "/tervox_dl-locks";
        c.prepare(folder);
        setenv("XDG_RUNTIME_DIR", runtime_directory.c_str(), 1);
        if (c.lock_directory != nullptr)
            setenv("TERVOX_LOCKDIR", locks.c_str(), 1);
        else
            unsetenv("TERVOX_LOCKDIR");
        // With TERVOX_LOCKDIR set, the folder open to others does not matter, and the lock file
        // has to appear in locks instead.
        const std::string expected = c.lock_directory != nullptr ? locks : folder;
        if (c.accepted) {
            EXPECT_EQ(SemaphoreLockDirectory(), expected);
            WindowsNamedSemaphore semaphore("runtime", 1, true);
            EXPECT_TRUE(semaphore.IsLocked());
            struct stat status {};
            EXPECT_EQ(lstat((expected + "/runtime.lock").c_str(), &status), 0);
        } else {
            // A refused directory gives an empty string here, while the constructor throws and
            // names the folder.
            EXPECT_EQ(SemaphoreLockDirectory(), "");
            EXPECT_EQ(
                ErrorTextOf([&] { WindowsNamedSemaphore semaphore("runtime", 1, true); }),
                "CreateSemaphore failed: Access is denied: the lock directory " + folder +
                    " is a link, another user's or open to others; set TERVOX_LOCKDIR to a directory of "
                    "the caller's own");
        }
    }
    // An empty copy stands for a variable that was not set, so it is unset again instead of being
    // set to nothing.
    if (kept_runtime.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
    setenv("TERVOX_LOCKDIR", locks.c_str(), 1);
}

TEST(Semaphore, FailedLockAtConstructionLeavesNoHandleOpen) {
    FakeTime time;
    WindowsNamedSemaphore holder("busy", 1, true);
    // Counted after holder has its lock file open, so the three failed attempts must add nothing.
    const int before = OpenDescriptorCount();
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_THROW(WindowsNamedSemaphore("busy", 1, true), std::runtime_error);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// Closes the descriptor of the semaphore's lock file behind its back, so that giving it back fails.
void CloseLockFileOf(const std::string& name) {
    // The links in /proc/self/fd show resolved paths, so the comparison matches only if
    // TERVOX_LOCKDIR has no symbolic links in it; the test below resolves it with realpath first.
    const std::string wanted = std::string(std::getenv("TERVOX_LOCKDIR")) + "/" + name + ".lock";
    DIR* listing = opendir("/proc/self/fd");
    ASSERT_NE(listing, nullptr);
    std::vector<int> matches;
    while (const dirent* entry = readdir(listing)) {
        char target[PATH_MAX + 1] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no closing null. The buffer is zeroed and one longer than the limit
        // passed, so target ends properly even at full length.
        if (readlink(link.c_str(), target, PATH_MAX) > 0 && wanted == target)
            matches.push_back(std::atoi(entry->d_name));
    }
    closedir(listing);
    // With no match there would be nothing to close, and with several the right one would be
    // unknown.
    ASSERT_EQ(matches.size(), 1u);
    close(matches[0]);
}

TEST(Semaphore, ReleaseFailureIsReportedAndNeverEscapesTheDestructor) {
    const std::string locks = std::getenv("TERVOX_LOCKDIR");
    std::string real_locks(PATH_MAX, '\0');
    ASSERT_NE(realpath(locks.c_str(), &real_locks[0]), nullptr);
    setenv("TERVOX_LOCKDIR", real_locks.c_str(), 1);
    {
        WindowsNamedSemaphore semaphore("broken", 1, true);
        CloseLockFileOf("broken");
        EXPECT_EQ(ErrorTextOf([&] { semaphore.ReleaseLock(); }),
                  "ReleaseSemaphore failed: The handle is invalid.\r\n");
        // A failed release leaves the object marked as locked, so the destructor at the end of the
        // block meets the closed handle too. Destructors are noexcept by default, and an exception
        // leaving one would end the process.
        EXPECT_TRUE(semaphore.IsLocked());
    }
    // The same failure while another exception unwinds must not end the process.
    try {
        WindowsNamedSemaphore semaphore("broken", 1, true);
        CloseLockFileOf("broken");
        throw std::logic_error("unwinding");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "unwinding");
    }
}

// A child process that takes the semaphore, says so on a pipe, and then holds it until it reads a
// byte from its second pipe (or is killed).
struct Holder {
    // Returns once the child has the lock or has ended without it, and locked tells which of the
    // two happened.
    explicit Holder(const std::string& name) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // The child keeps no write end of the release pipe, so its read ends if the parent
            // goes away.
            close(release[1]);
            WindowsNamedSemaphore semaphore(name, 5, true);
            char byte = 'r';
            // _exit leaves without running the exit handlers the child inherited from the test
            // program.
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            // A read of 0 bytes, when the parent closes without writing, also leads to the
            // release; just a negative result is an error.
            if (read(release[0], &byte, 1) < 0) _exit(3);
            semaphore.ReleaseLock();
            _exit(0);
        }
        // Without this close the parent would itself keep the pipe open, and the read below would
        // block for ever if the child died before writing.
        close(ready[1]);
        close(release[0]);
        release_pipe = release[1];
        char byte = 0;
        locked = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Holder() {
        // The child must be told to go first, or waitpid would wait for ever on a process blocked
        // in its read. A pid of -1 means the test has already reaped it.
        Release();
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    void Release() {
        // -1 marks the pipe as used up, so a call from the test and another from the destructor
        // send one byte between them.
        if (release_pipe >= 0) {
            char byte = 'x';
            if (write(release_pipe, &byte, 1) != 1) ADD_FAILURE() << "holder gone";
            close(release_pipe);
            release_pipe = -1;
        }
    }
    pid_t pid = -1;
    int release_pipe = -1;
    bool locked = false;
};

TEST(Semaphore, SecondProcessWaitsForTheFirstOrTimesOut) {
    Holder holder("/opt/suite/binPCI");
    ASSERT_TRUE(holder.locked);
    {
        // The fake clock ends with this block; the wait after it needs real time, as another
        // process must get to run.
        FakeTime time;
        EXPECT_EQ(ErrorTextOf([] { WindowsNamedSemaphore waiter("/OPT/SUITE/BINPCI", 2, true); }),
                  "WaitForSingleObject failed: Specified timeout expired");
    }
    // The holder lets go during our wait: we get the semaphore within it.
    int polls = 0;
    // The waiter's own polling drives the test: its third sleep releases the holder, and the real
    // usleep gives the child time to act. At least three polls show that the lock was not to be
    // had before the release.
    const os::SleepHook real_sleep = os::SetSleepHook([&](uint32_t milliseconds) {
        if (++polls == 3) holder.Release();
        usleep(milliseconds * 1000);
    });
    WindowsNamedSemaphore waiter("/opt/suite/binPCI", 20, true);
    os::SetSleepHook(real_sleep);
    EXPECT_TRUE(waiter.IsLocked());
    EXPECT_GE(polls, 3);
}

TEST(Semaphore, HolderKilledWithSigkillFreesTheSemaphoreWithinTheWait) {
    Holder holder("wrem_tunl_semaphore");
    ASSERT_TRUE(holder.locked);
    int polls = 0;
    const os::SleepHook real_sleep = os::SetSleepHook([&](uint32_t milliseconds) {
        if (++polls == 2) {
            // SIGKILL lets the child run no more code, so the lock has to go with the process.
            // waitpid reaps it, and pid becomes -1 so that the destructor does not wait again.
            kill(holder.pid, SIGKILL);
            waitpid(holder.pid, nullptr, 0);
            holder.pid = -1;
        }
        usleep(milliseconds * 1000);
    });
    const uint64_t start = os::TickCountMilliseconds();
    WindowsNamedSemaphore waiter("wrem_tunl_semaphore", 300, true);
    const uint64_t waited = os::TickCountMilliseconds() - start;
    os::SetSleepHook(real_sleep);
    EXPECT_TRUE(waiter.IsLocked());
    EXPECT_GE(polls, 2);
    // Far below the 300-second limit: the lock is obtained soon after the kill, not at the end of
    // the time allowed.
    EXPECT_LT(waited, 10000u);
    // The pipe has no reader left, and a write to it would raise SIGPIPE. Closing it here and
    // setting -1 keeps the destructor's Release from writing.
    close(holder.release_pipe);
    holder.release_pipe = -1;
}

}  // namespace
