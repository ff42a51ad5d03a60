// Replacing a file's contents so that a reader never sees a cut file: the bytes go to a temporary
// file in the same directory, every write and the close are checked, and the temporary file is
// renamed over the target only when all of it is on disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Answers true when the file now holds exactly these bytes. On failure the old file (if any) is left
// whole, the temporary file is removed and errno tells why.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size, mode_t mode = 0600);
