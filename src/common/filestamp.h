// What tells a file's contents apart without reading them: its device and inode (a file replaced by
// another), its size, and its modification and change times to the nanosecond (a file written in
// place). A cache of what a file holds may keep it while the stamp stays the same.
//
// A stamp taken within the file system's clock tick of the file's last change cannot tell: a second
// change in that same tick, of the same size, leaves every field as it was. Such a stamp is not
// settled, and a cache must not keep what it read under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_seconds = 0;
    int64_t modified_nanoseconds = 0;
    int64_t changed_seconds = 0;
    int64_t changed_nanoseconds = 0;
    // The file last changed far enough before the stamp was taken that any later change shows.
    bool settled = false;

    bool SameFileAs(const FileStamp& other) const;
};

// The stamp of the regular file the path names (through links); nothing when there is none there or
// it is not a regular file.
std::optional<FileStamp> StampOfRegularFile(const std::string& path);

// Whether a file last changed at the stamp's change time is settled at the given time of the clock
// the file system stamps with: its change time lies at least a tick of the coarsest clock it may
// keep behind (two seconds when the file system keeps whole seconds, 20 ms otherwise).
bool ChangedLongEnoughBefore(const FileStamp& stamp, int64_t now_seconds, int64_t now_nanoseconds);
