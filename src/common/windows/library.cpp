#include "common/windows/library.h"

#include <cstring>
#include <stdexcept>

#include "os/deviceio.h"
#include "os/errortext.h"

namespace {

// Longer names are refused unasked, as no exported name of the libraries we load comes near it.
constexpr size_t kMaxProcedureNameLength = 250;

}  // namespace

os::ModuleHandle LoadLibraryChecked(const char* name) {
    os::ModuleHandle module = os::LoadLibrary(name);
    if (module == nullptr) {
        const uint32_t error = os::GetLastError();
        throw std::runtime_error(std::string("LoadLibrary ") + (name != nullptr ? name : "") +
                                 " failed: rc=" + std::to_string(error));
    }
    return module;
}

void* GetProcAddressChecked(os::ModuleHandle module, const char* name) {
    if (name == nullptr || strnlen(name, kMaxProcedureNameLength) >= kMaxProcedureNameLength) return nullptr;
    return os::GetProcAddress(module, name);
}

bool UnloadLibrary(os::ModuleHandle module) { return os::FreeLibrary(module); }

std::string ModuleNameFromPath(const char* path) {
    if (path == nullptr) return {};
    std::string name(path);
    // Windows paths separate with backslashes, this platform's with slashes.
    const size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    const size_t extension = name.find(".dll");
    if (extension != std::string::npos) name.erase(extension);
    return name;
}

std::string GetLastErrorText() { return os::SystemErrorText(os::GetLastError()); }
