// Files and directories, the host program's path, and the write directory where the library keeps
// its result files. Paths are narrow texts; relative ones resolve against the current directory. On
// this platform paths separate with "/", where the Windows paths of the system's texts had "\".
// Symbolic links are never followed out of a tree that is listed or removed: a link is an entry of
// its own, listed as a file and removed itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The separator this platform's paths use.
constexpr char kPathSeparator = '/';

// False for an empty path; else true when the path opens for reading and is not a directory.
bool FileExists(const std::string& path);
// True for an existing directory (false for a plain file).
bool DirectoryExists(const std::string& path);
// True when the path names a regular file that opens for reading (OpenRegularFile).
bool FileOpensForReading(const std::string& path);

// Who may have made a file that the library reads back.
enum class FileOrigin {
    kAnyone,     // the suite's files: any regular file the path names
    kOwnResult,  // the library's own result files: see OpenRegularFile
};

// A descriptor open for reading on the regular file that the path names, or -1 with the thread's
// last error set. It opens without blocking, so that a FIFO answers at once, and without taking a
// terminal as the controlling one: a FIFO, a device or a directory is no file. A kOwnResult file must also be
// reached without a final symbolic link and belong to this process's user or to root, since anything else in
// a directory that other users may write to may have been planted there.
int OpenRegularFile(const std::string& path, FileOrigin origin = FileOrigin::kAnyone);

// The bytes of the regular file (OpenRegularFile), read under its whole-file lock; none when it does
// not open or a read fails.
std::optional<std::string> ReadRegularFile(const std::string& path, FileOrigin origin = FileOrigin::kAnyone);

// Deletes a file (not a directory); a link is deleted itself.
bool DeleteNamedFile(const std::string& path);
// Removes the directory's contents recursively, then the directory. Entries whose names begin with
// "." are passed over and stay (so then does the directory); a file that cannot be deleted is named on
// standard error. Answers whether the directory itself was removed.
bool RemoveDirectoryTree(const std::string& path);
// mkdir and chdir: 0, or -1 on failure.
int MakeDirectory(const std::string& path);
int ChangeDirectory(const std::string& path);

// The entries that match a search pattern ("dir/*", "dir/*.xml": "*" and "?" in the last component),
// in the order the system returns them; the subdirectories (never "." or "..") or the other entries.
std::vector<std::string> ListSubdirectories(const std::string& pattern);
std::vector<std::string> ListFiles(const std::string& pattern);

// An empty name: the full path of the host program (not of the library). Else the first file of the
// name found in the program's directory or in an absolute directory of PATH, the name taken with
// ".exe" appended first when it has no extension; empty when none is found.
std::string FindModulePath(const std::string& name);
// The program's path up to, not including, its last separator; empty for a program in the root.
std::string GetModuleDirectory();
// The program's file name.
std::string GetModuleBaseName();
std::string GetPelmoratcPath();

// The write directory, fixed on the first call: ChooseWriteDirectory of PELMORAWRITEDIR.
std::string GetWriteDirectory();
// The rule of the write directory for a value of PELMORAWRITEDIR (null when unset): the value when
// it is not empty and names an existing directory, with one trailing separator removed; else
// GetModuleDirectory().
std::string ChooseWriteDirectory(const char* variable);
// Records a new write directory for the machine: the registry value PELMORAWRITEDIR under the
// session manager's environment key, the process's environment, and the announcement of the change.
// False when the path is empty or no directory, or the registry value cannot be written (then nothing
// is changed). The write directory of this process stays as it is.
bool SetWriteDirectory(const std::string& path);
