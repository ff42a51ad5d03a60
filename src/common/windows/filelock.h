// Cross-process locks over a whole file, taken around the reading and writing of document files.
// They are open-file-description locks: they belong to the open file, not to the process, so two
// opens of one file in one process exclude each other too, and closing the descriptor releases them.
#pragma once

#include <sys/types.h>

#include <optional>

// Locks the file's bytes from the descriptor's position (callers lock right after opening, at offset
// 0) for the length given, or for the file's current length when none is given; an empty range
// locks to the end of the file and beyond. A descriptor open for reading only takes a shared lock,
// one open for writing an exclusive lock. When another open file holds a conflicting lock it tries
// ten times, one second apart; a lock that cannot be had is not reported, and the caller goes on
// without it.
void LockWholeFile(int descriptor, std::optional<off_t> length = std::nullopt);

// Releases what LockWholeFile locked on this descriptor: the range from offset 0 for the length
// given, or everything this open file has locked when no length is given.
void UnlockWholeFile(int descriptor, std::optional<off_t> length = std::nullopt);
