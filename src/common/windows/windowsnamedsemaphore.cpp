#include "common/windows/windowsnamedsemaphore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/replace.hpp>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "common/log.h"
#include "common/windows/library.h"
#include "os/deviceio.h"
#include "os/errortext.h"
#include "os/system.h"

namespace {

// The source file named in the location prefix of every error, fixed so texts do not depend on where
// the build tree lies.
constexpr char kSourceFile[] = "src/common/windows/windowsnamedsemaphore";

constexpr char kLockDirectoryVariable[] = "TERVOX_LOCKDIR";

// How often a waiter tries the lock again.
constexpr uint64_t kPollMilliseconds = 50;

std::runtime_error SemaphoreError(int line, const std::string& text) {
    return std::runtime_error(FormatString("%s(line %d), ", kSourceFile, line) + text);
}

void SetLastErrorFromErrno(int error) { os::SetLastError(os::Win32ErrorFromErrno(error)); }

}  // namespace

NamedSemaphoreBase::NamedSemaphoreBase(const std::string& name) : name_(kSemaphoreNamePrefix) {
    std::string converted = name;
    boost::replace_all(converted, "/", "_");
    name_ += converted;
}

NamedSemaphoreBase::~NamedSemaphoreBase() = default;

std::string MakeSemaphoreName(const std::string& name) {
    std::string converted = name;
    for (char& c : converted) {
        switch (c) {
            case '/':
            case '\\':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return converted;
}

std::string SemaphoreLockDirectory(std::string* refusal) {
    const char* chosen = getenv(kLockDirectoryVariable);
    if (chosen != nullptr && *chosen != '\0') return chosen;
    const uid_t user = geteuid();
    // Another user must not be able to plant lock files or links in it, nor hold our locks. The
    // session's runtime directory is the user's alone; a directory under /tmp may have been made
    // first by someone else.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string directory = runtime != nullptr && runtime[0] == '/'
                                      ? std::string(runtime) + "/tervox_dl-locks"
                                      : "/tmp/tervox_dl-locks-" + std::to_string(user);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    struct stat status;
    if (lstat(directory.c_str(), &status) != 0) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != user || (status.st_mode & 022) != 0) {
        os::SetLastError(os::kErrorAccessDenied);
        if (refusal != nullptr)
            *refusal = FormatString(
                "Access is denied: the lock directory %s is a link, another user's or open to others; set %s "
                "to a directory of the caller's own",
                directory.c_str(), kLockDirectoryVariable);
        return {};
    }
    return directory;
}

WindowsNamedSemaphore::WindowsNamedSemaphore(const std::string& name, int seconds, bool lock_now)
    : NamedSemaphoreBase(name) {
    name_ = MakeSemaphoreName(name);
    std::string refusal;
    const std::string directory = SemaphoreLockDirectory(&refusal);
    if (directory.empty())
        throw SemaphoreError(__LINE__,
                             "CreateSemaphore failed: " + (refusal.empty() ? GetLastErrorText() : refusal));
    const std::string path = directory + "/" + name_ + ".lock";
    // No O_TRUNC: the file is only a name to lock, and another process may hold it right now.
    lock_file_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (lock_file_ < 0) {
        SetLastErrorFromErrno(errno);
        throw SemaphoreError(__LINE__, "CreateSemaphore failed: " + GetLastErrorText());
    }
    struct stat status;
    if (fstat(lock_file_, &status) != 0 || !S_ISREG(status.st_mode)) {
        Close();
        os::SetLastError(os::kErrorAccessDenied);
        throw SemaphoreError(__LINE__, "CreateSemaphore failed: " + GetLastErrorText());
    }
    if (lock_now) {
        // The object is not complete, so its destructor will not run: close the handle here.
        try {
            ObtainLock(seconds);
        } catch (...) {
            Close();
            throw;
        }
    }
}

WindowsNamedSemaphore::~WindowsNamedSemaphore() {
    // A throw from here while another exception unwinds would end the process.
    try {
        if (locked_) ReleaseLock();
    } catch (const std::exception& error) {
        LogMessage("%s\n", error.what());
    }
    Close();
}

void WindowsNamedSemaphore::Close() {
    if (lock_file_ >= 0) {
        close(lock_file_);  // also frees a lock still held
        lock_file_ = -1;
    }
}

// A lock file cannot be abandoned as a Windows semaphore can: the kernel frees the lock of a holder
// that ends, so a wait ends only in the lock, a time-out or a failure of the lock call.
void WindowsNamedSemaphore::ObtainLock(int seconds) {
    if (locked_) throw SemaphoreError(__LINE__, "WindowsNamedSemaphore::ObtainLock(), lock already obtained");
    // 0 waits without limit; so does a negative count, which on Windows came out as a wait of
    // some 49 days.
    const bool unlimited = seconds <= 0;
    const uint64_t wait = unlimited ? 0 : static_cast<uint64_t>(seconds) * 1000;
    const uint64_t start = os::TickCountMilliseconds();
    for (;;) {
        if (flock(lock_file_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            SetLastErrorFromErrno(errno);
            throw SemaphoreError(__LINE__, "WaitForSingleObject failed: " + GetLastErrorText());
        }
        const uint64_t elapsed = os::TickCountMilliseconds() - start;
        if (!unlimited && elapsed >= wait)
            throw SemaphoreError(__LINE__, "WaitForSingleObject failed: Specified timeout expired");
        os::Sleep(static_cast<uint32_t>(unlimited ? kPollMilliseconds
                                                  : std::min(kPollMilliseconds, wait - elapsed)));
    }
}

void WindowsNamedSemaphore::ReleaseLock() {
    if (!locked_)
        throw SemaphoreError(__LINE__, "WindowsNamedSemaphore::ReleaseLock(), lock already released");
    if (flock(lock_file_, LOCK_UN) != 0) {
        SetLastErrorFromErrno(errno);
        throw SemaphoreError(__LINE__, "ReleaseSemaphore failed: " + GetLastErrorText());
    }
    locked_ = false;
}
