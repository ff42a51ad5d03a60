// The IPMI road of the NVRAM variables: the management controller's OEM variable read.
#include <exception>

#include "common/log.h"
#include "health/environmentvariables.h"
#include "management/ipmicontroller.h"

bool readEvThroughIpmi(const char* name, unsigned char* out, int32_t* length) {
    if (name == nullptr || length == nullptr || (out == nullptr && *length > 0)) return false;
    // Choosing the transport may build the PCI summary and load libraries; what fails there is this
    // read's failure, which its callers report only by their result.
    try {
        if (!IsIpmiAvailable()) return false;
        IpmiController controller;
        return controller.ReadEv(name, out, length);
    } catch (const std::exception& error) {
        LogMessage("Unable to read EV %s through IPMI: %s\n", name, error.what());
    } catch (...) {
        LogMessage("Unable to read EV %s through IPMI\n", name);
    }
    return false;
}
