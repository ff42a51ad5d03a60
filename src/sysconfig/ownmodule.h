// The library's calls of its own exports. Parts that need a summary the library exports do not call
// its builders: they load the library's own file by name and call the export as an outside caller
// would, so that the export's own rules hold (its named semaphore, its copy kept in the process, its
// result file, and the record of the returned copy that its free function releases). Once loaded,
// the file stays loaded until the process ends.
#pragma once

#include <string>

#include "os/library.h"

// Loads "tervox_dl.dll" on the first call of the process and keeps the handle; later calls reuse it.
// Answers whether the handle is set. A failed load throws LoadLibraryChecked's std::runtime_error.
bool LoadOwnModule();
// The handle LoadOwnModule keeps; null before the first load.
os::ModuleHandle OwnModuleHandle();

// Looks the export up in any module (the own file, the channel library, the IPMI library): stores its
// address, or null, and answers whether it was found.
bool ResolveProcAddress(os::ModuleHandle module, void*& procedure, const char* name);
template <typename Function>
bool ResolveProcAddress(os::ModuleHandle module, Function*& procedure, const char* name) {
    void* address = nullptr;
    const bool found = ResolveProcAddress(module, address, name);
    procedure = reinterpret_cast<Function*>(address);
    return found;
}

// One summary export's text, its copy released at once through the matching free export. When the
// export is missing the text is "<error>Failed to load <export> function in tervox_dl.dll!!!</error>"
// and no free export is called. Load failures and the export's own exceptions pass.
std::string qorGetPCISummary();
std::string qorGetPCISlotSummary();
std::string qorGetCimLogicalDevices();
std::string qorGetIPMISummary();

// InitializeQRNTranslator through the own file; nothing when the export is missing.
void qorInitializeQRNTranslator(const char* language);
