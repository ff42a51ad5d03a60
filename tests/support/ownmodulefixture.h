// The own-module fixtures of tests/fixtures/ipmiownmodule/ as the library's own file: one answers the
// PCI summary a test gives it, one has no GetPCISummary.
#pragma once

#include <string>

#include "os/library.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace tervox::test {

inline const char* const kIpmiOwnModule = "tests/ipmiownmodule";
inline const char* const kIpmiOwnModuleWithoutPciSummary = "tests/ipmiownmodule-nopci";

template <typename Function>
Function* OwnFixtureExport(const char* name) {
    Function* function = nullptr;
    ResolveProcAddress(OwnModuleHandle(), function, name);
    return function;
}

// Loads the own-module fixture of `directory` (once per process, as the library keeps it) and gives
// it the summary text; afterwards the stand-in libraries are found beside the library again.
inline void PrepareOwnModule(const std::string& pci_summary, const char* directory = kIpmiOwnModule) {
    os::SetLibrarySearchDirectory(BinaryPath(directory));
    LoadOwnModule();
    os::SetLibrarySearchDirectory(BinaryPath(""));
    if (auto set = OwnFixtureExport<void(const char*)>("IpmiFixtureSetPciSummary")) set(pci_summary.c_str());
}

}  // namespace tervox::test
