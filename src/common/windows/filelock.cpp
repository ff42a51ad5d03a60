#include "common/windows/filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/system.h"

namespace {

constexpr int kLockAttempts = 10;
constexpr uint32_t kLockRetryMilliseconds = 1000;

short LockTypeFor(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    // A write lock needs a descriptor open for writing; a reader's shared lock still excludes every
    // writer.
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
}

}  // namespace

void LockWholeFile(int descriptor, std::optional<off_t> length) {
    const off_t start = lseek(descriptor, 0, SEEK_CUR);
    if (start < 0) return;
    off_t bytes = 0;
    if (length) {
        bytes = *length;
    } else {
        struct stat info {};
        if (fstat(descriptor, &info) != 0) return;
        bytes = info.st_size > start ? info.st_size - start : 0;
    }
    if (bytes < 0) return;

    struct flock range {};
    range.l_type = LockTypeFor(descriptor);
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = bytes;
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        if (fcntl(descriptor, F_OFD_SETLK, &range) == 0) return;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
        if (attempt < kLockAttempts) os::Sleep(kLockRetryMilliseconds);
    }
}

void UnlockWholeFile(int descriptor, std::optional<off_t> length) {
    // The descriptor's position has moved since the lock was taken; callers lock at offset 0, so the
    // range is released from there.
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = length && *length > 0 ? *length : 0;
    fcntl(descriptor, F_OFD_SETLK, &range);
}
