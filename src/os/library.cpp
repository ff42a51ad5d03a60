#include "os/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "os/deviceio.h"
#include "os/standin.h"

namespace os {
namespace {

struct LibraryName {
    const char* windows_name;
    const char* file_name;
    bool stand_in;  // built from src/os/lib/: handed the library's device I/O when it loads
};

// The libraries the code loads by name: its own file, the management processor's channel library and
// the IPMI library.
constexpr LibraryName kLibraryNames[] = {
    {"tervox_dl.dll", "libtervox_dl.so", false},
    {"mrvci.dll", "mrvci.so", true},
    {"imbapi.dll", "imbapi.so", true},
};

enum : uint32_t { kErrorBadExeFormat = 193 };

std::mutex& SearchDirectoryLock() {
    static std::mutex lock;
    return lock;
}

std::string& SearchDirectory() {
    static std::string test_search_directory;
    return test_search_directory;
}

const LibraryName* KnownLibrary(const std::string& windows_name) {
    for (const LibraryName& row : kLibraryNames) {
        if (strcasecmp(windows_name.c_str(), row.windows_name) == 0) return &row;
    }
    return nullptr;
}

void* StandInCreateFile(const char* name, uint32_t access, uint32_t share, uint32_t creation,
                        uint32_t flags) {
    if (name == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    return CreateFile(name, access, share, creation, flags);
}

int StandInDeviceIoControl(void* handle, uint32_t code, const void* input, uint32_t input_size, void* output,
                           uint32_t output_size, uint32_t* bytes_returned) {
    return DeviceIoControl(handle, code, input, input_size, output, output_size, bytes_returned) ? 1 : 0;
}

int StandInCloseHandle(void* handle) { return CloseHandle(handle) ? 1 : 0; }

uint32_t StandInGetLastError() { return GetLastError(); }

// Hands a stand-in the library's device I/O; a module without the entry simply has none.
void AttachStandIn(void* module) {
    dlerror();
    auto attach = reinterpret_cast<TervoxAttachDeviceIoFunction>(dlsym(module, kStandInAttachSymbol));
    if (attach != nullptr) attach(StandInDeviceIo());
}

ModuleHandle Loaded(void* module, const LibraryName* known) {
    if (known != nullptr && known->stand_in) AttachStandIn(module);
    SetLastError(kErrorSuccess);
    return module;
}

bool IsRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The directories that the dynamic linker would search for a name, in its order: the program's run
// paths, LD_LIBRARY_PATH (an empty entry given as "."), the system's directories. Its cache of the
// directories that ld.so.conf lists is not among them.
std::vector<std::string> LinkerSearchDirectories() {
    std::vector<std::string> directories;
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) return directories;
    Dl_serinfo size{};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        auto* info = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
        if (info != nullptr) {
            info->dls_size = size.dls_size;
            info->dls_cnt = size.dls_cnt;
            if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
                for (unsigned int i = 0; i < info->dls_cnt; ++i)
                    directories.push_back(
                        info->dls_serpath[i].dls_name != nullptr ? info->dls_serpath[i].dls_name : "");
            }
            std::free(info);
        }
    }
    dlclose(program);
    return directories;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

const TervoxDeviceIo* StandInDeviceIo() {
    static const TervoxDeviceIo device_io_of_the_library = {sizeof(TervoxDeviceIo), StandInCreateFile,
                                                            StandInDeviceIoControl, StandInCloseHandle,
                                                            StandInGetLastError};
    return &device_io_of_the_library;
}

std::string PlatformLibraryName(const std::string& windows_name) {
    if (windows_name.empty() || windows_name.find_first_of("/\\") != std::string::npos) return {};
    if (windows_name == "." || windows_name == "..") return {};
    if (const LibraryName* known = KnownLibrary(windows_name)) return known->file_name;
    const size_t size = windows_name.size();
    if (size > 4 && strcasecmp(windows_name.c_str() + size - 4, ".dll") == 0) {
        // Windows names ignore case; our own modules are built with lower-case names.
        return FoldAsciiCase(windows_name.substr(0, size - 4) + ".so");
    }
    return windows_name;
}

// The file mapped at an address, from the process's own map: the dynamic linker may know a library
// only by the relative name it was opened with.
std::string MappedFileAt(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || address < start || address >= end)
            continue;
        const size_t path = line.find('/');
        return path == std::string::npos ? std::string() : line.substr(path);
    }
    return {};
}

std::string OwnLibraryDirectory() {
    const uintptr_t own_code = reinterpret_cast<uintptr_t>(&OwnLibraryDirectory);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(own_code), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/')
        return DirectoryOf(info.dli_fname);
    return DirectoryOf(MappedFileAt(own_code));
}

void SetLibrarySearchDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> guard(SearchDirectoryLock());
    SearchDirectory() = directory;
}

ModuleHandle LoadLibrary(const char* name) {
    if (name == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    const std::string file = PlatformLibraryName(name);
    const LibraryName* known = KnownLibrary(name);
    if (file.empty()) {
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    std::string directories[2];
    {
        std::lock_guard<std::mutex> guard(SearchDirectoryLock());
        directories[0] = SearchDirectory();
    }
    directories[1] = OwnLibraryDirectory();
    for (const std::string& directory : directories) {
        if (directory.empty() || directory[0] != '/') continue;
        const std::string path = directory + "/" + file;
        if (!IsRegularFile(path)) continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return Loaded(module, known);
        SetLastError(kErrorBadExeFormat);
        return nullptr;
    }
    // The system's search, through absolute directories only: a relative or empty entry of
    // LD_LIBRARY_PATH ("." or "::") would reach whatever lies in the current directory. When every
    // directory is absolute, the linker searches itself, its cache of ld.so.conf's directories too.
    const std::vector<std::string> linker_directories = LinkerSearchDirectories();
    const bool all_absolute = std::all_of(linker_directories.begin(), linker_directories.end(),
                                          [](const std::string& directory) { return directory[0] == '/'; });
    if (all_absolute) {
        if (void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return Loaded(module, known);
    } else {
        for (const std::string& directory : linker_directories) {
            if (directory[0] != '/') continue;
            const std::string path = directory + "/" + file;
            if (!IsRegularFile(path)) continue;
            // A file of another machine's class is passed over, as the linker passes it over.
            if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return Loaded(module, known);
        }
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
}

void* GetProcAddress(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(module == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, name);
    SetLastError(address != nullptr ? kErrorSuccess : kErrorProcNotFound);
    return address;
}

bool FreeLibrary(ModuleHandle module) {
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace os
