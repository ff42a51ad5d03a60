#include "common/filestamp.h"

#include <sys/stat.h>
#include <time.h>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// Whole-second file systems keep times to two seconds at worst; those with fractions to 10 ms at
// worst, and the kernel stamps with its coarse clock, a tick behind the fine one.
constexpr int64_t kWholeSecondMargin = 2 * kNanosecondsPerSecond;
constexpr int64_t kFractionMargin = 20 * 1000 * 1000;

}  // namespace

bool FileStamp::SameFileAs(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_seconds == other.modified_seconds && modified_nanoseconds == other.modified_nanoseconds &&
           changed_seconds == other.changed_seconds && changed_nanoseconds == other.changed_nanoseconds;
}

bool ChangedLongEnoughBefore(const FileStamp& stamp, int64_t now_seconds, int64_t now_nanoseconds) {
    const int64_t margin = stamp.changed_nanoseconds == 0 ? kWholeSecondMargin : kFractionMargin;
    // In seconds first, so that no product overflows for times far from now.
    if (now_seconds - stamp.changed_seconds > margin / kNanosecondsPerSecond + 1) return true;
    if (now_seconds < stamp.changed_seconds) return false;
    const int64_t elapsed = (now_seconds - stamp.changed_seconds) * kNanosecondsPerSecond +
                            (now_nanoseconds - stamp.changed_nanoseconds);
    return elapsed >= margin;
}

std::optional<FileStamp> StampOfRegularFile(const std::string& path) {
    // The clock the kernel stamps files with, read before the file, so that a change after this moment
    // has a change time no earlier than it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp.modified_nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    stamp.changed_seconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    stamp.changed_nanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    stamp.settled = ChangedLongEnoughBefore(stamp, now.tv_sec, now.tv_nsec);
    return stamp;
}
