#include "common/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

bool ReplaceFileContents(const std::string& path, const void* data, size_t size, mode_t mode) {
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".tmp-XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof(suffix));
    const int fd = mkstemp(temporary.data());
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
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && rename(temporary.data(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary.data());
        errno = failure;
        return false;
    }
    return true;
}
