#include "sysconfig/ownmodule.h"

#include <atomic>

#include "common/windows/library.h"

namespace {

constexpr const char* kOwnModuleName = "tervox_dl.dll";

struct OwnSummaryExport {
    const char* summary;
    const char* release;
};

constexpr OwnSummaryExport kPciSummary{"GetPCISummary", "FreeLastPCISummaryResult"};
// The library exports no slot summary: this shim answers its error text once the file is loaded.
constexpr OwnSummaryExport kPciSlotSummary{"GetPCISlotSummary", "FreeLastPCISlotSummaryResult"};
constexpr OwnSummaryExport kCimLogicalDevices{"GetCimLogicalDevices", "FreeLastCimLogicalDevicesResult"};
constexpr OwnSummaryExport kIpmiSummary{"GetIPMISummary", "FreeLastIPMISummaryResult"};

// Never released. Two threads loading at once each get the same module from the loader, which only
// counts one more reference.
std::atomic<os::ModuleHandle>& OwnModule() {
    static std::atomic<os::ModuleHandle> own_module_of_this_process{nullptr};
    return own_module_of_this_process;
}

std::string CallOwnSummaryExport(const OwnSummaryExport& entry) {
    std::string result = std::string("<error>Failed to load ") + entry.summary + " function in " +
                         kOwnModuleName + "!!!</error>";
    if (!LoadOwnModule()) return result;
    const char* (*summary)() = nullptr;
    if (!ResolveProcAddress(OwnModuleHandle(), summary, entry.summary)) return result;
    const char* text = summary();
    result = text != nullptr ? text : "";
    // Each export records the copy it returns for the calling thread, and its free function releases
    // that thread's latest: this copy, as nothing else ran on this thread since.
    void (*release)() = nullptr;
    if (ResolveProcAddress(OwnModuleHandle(), release, entry.release)) release();
    return result;
}

}  // namespace

bool LoadOwnModule() {
    if (OwnModule().load() == nullptr) OwnModule().store(LoadLibraryChecked(kOwnModuleName));
    return OwnModule().load() != nullptr;
}

os::ModuleHandle OwnModuleHandle() { return OwnModule().load(); }

bool ResolveProcAddress(os::ModuleHandle module, void*& procedure, const char* name) {
    procedure = GetProcAddressChecked(module, name);
    return procedure != nullptr;
}

std::string qorGetPCISummary() { return CallOwnSummaryExport(kPciSummary); }

std::string qorGetPCISlotSummary() { return CallOwnSummaryExport(kPciSlotSummary); }

std::string qorGetCimLogicalDevices() { return CallOwnSummaryExport(kCimLogicalDevices); }

std::string qorGetIPMISummary() { return CallOwnSummaryExport(kIpmiSummary); }

void qorInitializeQRNTranslator(const char* language) {
    LoadOwnModule();
    void (*initialize)(const char*) = nullptr;
    if (ResolveProcAddress(OwnModuleHandle(), initialize, "InitializeQRNTranslator")) initialize(language);
}
