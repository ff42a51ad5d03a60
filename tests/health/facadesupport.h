// Helpers of the facade tests: a machine on which health is available, and the process's facade.
#pragma once

#include <memory>
#include <string>

#include "health/windowshealthdriverfacade.h"
#include "platform/healthsupport.h"
#include "support/smbiosidentity.h"

namespace tervox::test {

// A known machine identifier and a fresh simulated driver: the availability check passes.
inline std::shared_ptr<os::sim::HealthDriver> HealthyMachine() {
    UseSmbios({"SRV-2U-0A5C"});
    return MountHealthDriver();
}

inline WindowsHealthDriverFacadeImpl& TheFacade() {
    auto* facade = dynamic_cast<WindowsHealthDriverFacadeImpl*>(GetHealthDriverFacade());
    if (facade == nullptr) throw std::string("no facade");
    return *facade;
}

}  // namespace tervox::test
