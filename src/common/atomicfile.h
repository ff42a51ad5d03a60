// Replacing a file's contents so that a reader never sees a cut file: the bytes go to a temporary
// file in the same directory ("<name>.tmp-" and six letters or digits), every write is checked, and
// the temporary file is renamed over the target only when all of it is on disk. A writer holds its
// temporary file locked until then; each successful save removes the temporaries of the same name
// that writers killed part-way left behind (regular files of this user that no writer holds).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Answers true when the file now holds exactly these bytes. On failure the old file (if any) is left
// whole, the temporary file is removed and errno tells why.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size, mode_t mode = 0600);
