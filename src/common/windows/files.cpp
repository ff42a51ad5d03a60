/*
 * Opens, reads, lists and deletes files through POSIX calls, reporting many failures as Windows
 * error codes, and works out where the program lives and where results go. Reading goes through
 * OpenRegularFile, which checks the descriptor it has opened; ReadRegularFile adds the lock and
 * the read loop. Both listings share ListEntries, and tree removal recurses through open
 * directories rather than paths. The write directory comes from the environment or the program's
 * own path and is then kept for the process.
 */
#include "common/windows/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/windows/filelock.h"
#include "common/windows/library.h"
#include "os/deviceio.h"
#include "os/errortext.h"
#include "os/registry.h"

namespace {

constexpr char kWriteDirectoryVariable[] = "PELMORAWRITEDIR";
constexpr char kEnvironmentKey[] = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Has to follow the failing call directly, since a close or another call in between may overwrite
// errno.
void SetLastErrorFromErrno() { os::SetLastError(os::Win32ErrorFromErrno(errno)); }

// Looks at the entry itself, so a link to a directory is no directory here, while DirectoryExists
// follows links. An entry that cannot be examined counts as no directory either.
bool IsDirectoryAt(int directory, const char* name) {
    struct stat status;
    return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Windows wildcards: "*" any run of characters, "?" any one character; nothing else is special.
bool MatchesWildcard(const char* pattern, const char* name) {
    // The last "*" seen and the place in name from which the pattern after it is being tried.
    // Earlier stars never need another try, so one pair is enough.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // Lets the "*" take one more character and tries again: "*ab" against "aab" matches
            // the "a" at 0, fails on "b" against the second "a", then restarts at 1 and matches.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // Pattern left over here needs more characters than the name has, so "a?" does not match "a".
    return *pattern == '\0';
}

std::vector<std::string> ListEntries(const std::string& pattern, bool directories) {
    std::vector<std::string> names;
    const size_t slash = pattern.rfind(kPathSeparator);
    const std::string directory = slash == std::string::npos
                                      ? std::string(".")
                                      : (slash == 0 ? std::string("/") : pattern.substr(0, slash));
    const std::string wildcard = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (wildcard.empty()) return names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        if (!MatchesWildcard(wildcard.c_str(), entry->d_name)) continue;
        const bool is_directory = IsDirectoryAt(dirfd(listing), entry->d_name);
        if (is_directory != directories) continue;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    closedir(listing);
    return names;
}

// Empties the directory open as `directory` (shown as `path` in messages); closes it.
void RemoveContents(int directory, const std::string& path) {
    // fdopendir takes the descriptor over, so closedir below closes it too; only when it fails is
    // the descriptor still ours to close.
    DIR* listing = fdopendir(directory);
    if (listing == nullptr) {
        close(directory);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;  // also passes over "." and ".."
        const std::string entry_path = path + kPathSeparator + name;
        // Opened without following a link, so a link (or a directory swapped for one meanwhile) is
        // never entered: it fails here and is deleted as a file.
        const int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            RemoveContents(child, entry_path);
            // The recursive call has already closed child. This removal fails when entries
            // beginning with "." stayed behind, and the parent's own removal then fails in turn.
            unlinkat(dirfd(listing), name, AT_REMOVEDIR);
            continue;
        }
        // The name is resolved against the open directory, so renaming a parent meanwhile cannot
        // lead the deletion elsewhere.
        if (unlinkat(dirfd(listing), name, 0) != 0) {
            SetLastErrorFromErrno();
            std::fprintf(stderr, "%s: DeleteFile failed, %s\n", entry_path.c_str(),
                         GetLastErrorText().c_str());
        }
    }
    closedir(listing);
}

std::string ProgramPath() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (length < 0) return {};
        // readlink cuts a long path silently and adds no null. A result that fills the buffer may
        // be cut, so 4096 bytes in a 4096-byte buffer lead to another read with 8192.
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsRegularFile(const std::string& path) {
    // Follows links, so FindModulePath accepts a linked program; whether the file may be executed
    // is not checked.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string& StoredWriteDirectory() {
    static std::string write_directory_of_this_process;
    return write_directory_of_this_process;
}

}  // namespace

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    // Non-blocking, so that a FIFO answers at once.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat status;
    const bool file = fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
    close(descriptor);
    return file;
}

bool DirectoryExists(const std::string& path) {
    struct stat status;
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FileOpensForReading(const std::string& path) {
    const int descriptor = OpenRegularFile(path);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

int OpenRegularFile(const std::string& path, FileOrigin origin) {
    const bool own_result = origin == FileOrigin::kOwnResult;
    // Nor does a terminal that a link names become the caller's controlling terminal.
    const int descriptor =
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (own_result ? O_NOFOLLOW : 0));
    if (descriptor < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    // Examines the open descriptor, not the path, so the file checked is the one the caller reads
    // even if the path is replaced meanwhile.
    struct stat status;
    bool accepted = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (accepted && own_result) accepted = status.st_uid == geteuid() || status.st_uid == 0;
    if (!accepted) {
        close(descriptor);
        // A refused file did open, so errno holds no reason for it and the code is given outright.
        os::SetLastError(os::kErrorAccessDenied);
        return -1;
    }
    return descriptor;
}

std::optional<std::string> ReadRegularFile(const std::string& path, FileOrigin origin) {
    const int descriptor = OpenRegularFile(path, origin);
    if (descriptor < 0) return std::nullopt;
    // Taken before fstat, so that the size is read after a writer that held the lock is done. If
    // the lock cannot be had, reading goes on all the same.
    LockWholeFile(descriptor);
    struct stat status;
    bool ok = fstat(descriptor, &status) == 0;
    // The size found here bounds the read, so bytes appended later are left out. A 100-byte file
    // that yields 60 bytes and then 0 comes back as 60 bytes.
    std::string bytes(ok && status.st_size > 0 ? static_cast<size_t>(status.st_size) : 0, '\0');
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t got = read(descriptor, &bytes[done], bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;  // a file that shrank under us gives what came
        done += static_cast<size_t>(got);
    }
    UnlockWholeFile(descriptor);
    close(descriptor);
    if (!ok) return std::nullopt;
    bytes.resize(done);
    return bytes;
}

bool DeleteNamedFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool RemoveDirectoryTree(const std::string& path) {
    const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // RemoveContents closes the descriptor. A plain file or a missing path does not open, and
    // rmdir below then fails and supplies the last error.
    if (directory >= 0) RemoveContents(directory, path);
    if (rmdir(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// The process's umask narrows the mode 0777. Unlike the deletions above, this and ChangeDirectory
// leave the thread's last error alone.
int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : -1; }

int ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0 ? 0 : -1; }

std::vector<std::string> ListSubdirectories(const std::string& pattern) { return ListEntries(pattern, true); }

std::vector<std::string> ListFiles(const std::string& pattern) { return ListEntries(pattern, false); }

std::string FindModulePath(const std::string& name) {
    const std::string program = ProgramPath();
    if (name.empty()) return program;
    if (name.find(kPathSeparator) != std::string::npos) return {};
    std::vector<std::string> candidates;
    const size_t dot = name.find('.');
    // Any dot counts as an extension: "tool" is tried as "tool.exe" and then "tool", but
    // "tool.exe" only as given.
    if (dot == std::string::npos)
        candidates = {name + ".exe", name};
    else
        candidates = {name};
    // The program's directory, then PATH; never the current directory or a relative PATH entry.
    std::vector<std::string> directories;
    const size_t slash = program.rfind(kPathSeparator);
    if (slash != std::string::npos) directories.push_back(program.substr(0, slash));
    if (const char* search = getenv("PATH")) {
        const std::string list = search;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // Of "/usr/bin::bin:/opt" this keeps "/usr/bin" and "/opt"; the empty entry and the
            // relative "bin" are dropped.
            if (end > start && list[start] == kPathSeparator)
                directories.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    // The directory is the outer loop, so both spellings are tried beside the program before PATH
    // counts.
    for (const std::string& directory : directories) {
        for (const std::string& candidate : candidates) {
            const std::string path = directory + kPathSeparator + candidate;
            if (IsRegularFile(path)) return path;
        }
    }
    return {};
}

std::string GetModuleDirectory() {
    const std::string program = FindModulePath("");
    const size_t slash = program.rfind(kPathSeparator);
    // A program in the root gives an empty text; adding the separator and a name to it makes a
    // valid path again.
    return slash == std::string::npos ? program : program.substr(0, slash);
}

std::string GetModuleBaseName() {
    const std::string program = FindModulePath("");
    const size_t slash = program.rfind(kPathSeparator);
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string GetPelmoratcPath() { return GetModuleDirectory() + kPathSeparator + "pelmoratc.exe"; }

std::string ChooseWriteDirectory(const char* variable) {
    if (variable != nullptr && *variable != '\0' && DirectoryExists(variable)) {
        std::string directory = variable;
        // "/data/" becomes "/data", so a caller can append a separator and a name without doubling
        // the separator.
        if (directory.back() == kPathSeparator) directory.pop_back();
        return directory;
    }
    return GetModuleDirectory();
}

std::string GetWriteDirectory() {
    std::string& stored = StoredWriteDirectory();
    // Empty stands for not chosen yet. The variable is read only then, so later changes to the
    // environment do not move a stored directory.
    if (stored.empty()) stored = ChooseWriteDirectory(getenv(kWriteDirectoryVariable));
    return stored;
}

bool SetWriteDirectory(const std::string& path) {
    if (path.empty() || !DirectoryExists(path)) return false;
    os::RegistryKey key = nullptr;
    long result = os::RegOpenKey(os::kHkeyLocalMachine, kEnvironmentKey, &key);
    if (result == 0) {
        // The length passed counts the closing null, which a registry string of this type
        // includes.
        result = os::RegSetValueEx(key, kWriteDirectoryVariable, os::kRegSz,
                                   reinterpret_cast<const unsigned char*>(path.c_str()),
                                   static_cast<uint32_t>(path.size() + 1));
        os::RegCloseKey(key);
    }
    // The machine's setting was not recorded: say so rather than change only this process.
    if (result != 0) {
        os::SetLastError(static_cast<uint32_t>(result));
        return false;
    }
    // Child processes started later inherit the new value, and so does a first GetWriteDirectory
    // call; a directory already stored stays in use.
    setenv(kWriteDirectoryVariable, path.c_str(), 1);
    os::BroadcastSystemMessage(os::kBsfForceIfHung, os::kWmSettingChange, 0, 0);
    return true;
}
