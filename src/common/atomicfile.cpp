#include "common/atomicfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr char kTemporarySuffix[] = ".tmp-";
// What mkstemp puts in place of its six X.
constexpr size_t kTemporaryUniqueLength = 6;
// A temporary file that a cleaner took away before its writer locked it is made anew this often.
constexpr int kTemporaryAttempts = 3;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTemporaryNameOf(const std::string& base, const char* name) {
    const std::string prefix = base + kTemporarySuffix;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* unique = name + prefix.size();
    if (std::strlen(unique) != kTemporaryUniqueLength) return false;
    for (const char* c = unique; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// A temporary file of the target, created and locked: its writer holds it locked until the rename,
// so that another save's cleaning (below) never takes it away from a live writer. -1 on failure.
int CreateLockedTemporary(const std::string& path, std::vector<char>& temporary) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary.assign(path.begin(), path.end());
        const char pattern[] = ".tmp-XXXXXX";
        temporary.insert(temporary.end(), pattern, pattern + sizeof(pattern));
        const int fd = mkstemp(temporary.data());
        if (fd < 0) return -1;
        struct stat status;
        // Between mkstemp and the lock a cleaner may have found the file unlocked and removed it.
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0 && status.st_nlink > 0) return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Removes what writers of the target left beside it when they were killed part-way (by a signal, or
// a file-size limit): regular files of this user named like its temporaries that no live writer
// holds. Links and other users' files are left alone, and nothing is followed.
void RemoveLeftTemporaries(const std::string& path) {
    const std::string base = BaseNameOf(path);
    DIR* listing = opendir(DirectoryOf(path).c_str());
    if (listing == nullptr) return;
    const int directory = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        if (!IsTemporaryNameOf(base, entry->d_name)) continue;
        const int fd = openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            unlinkat(directory, entry->d_name, 0);
        close(fd);
    }
    closedir(listing);
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const void* data, size_t size, mode_t mode) {
    std::vector<char> temporary;
    const int fd = CreateLockedTemporary(path, temporary);
    if (fd < 0) return false;
    int failure = 0;
    if (fchmod(fd, mode) != 0) failure = errno;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (failure == 0 && done < size) {
        const ssize_t written = write(fd, bytes + done, size - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
        } else if (written == 0) {
            failure = EIO;
        } else {
            done += static_cast<size_t>(written);
        }
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (failure == 0 && rename(temporary.data(), path.c_str()) != 0) failure = errno;
    if (failure != 0) unlink(temporary.data());
    // Closed after the rename, so that the lock keeps other saves' cleaning off the file up to then;
    // the fsync has already answered for the bytes.
    close(fd);
    if (failure != 0) {
        errno = failure;
        return false;
    }
    RemoveLeftTemporaries(path);
    return true;
}
