#include "health/healthfunctions.h"

#include <string>

#include "common/log.h"
#include "common/runmode.h"
#include "common/xmlobject.h"
#include "health/healthdriverfacade.h"
#include "sysconfig/unprobedevice.h"

namespace {

constexpr const char* kHealthControllerSupportedPath =
    "APPARATUS[@name='HealthController' @type='Health']/@supported";

// Only the exact text "no" switches the controller off: a model's entry that does not mention the
// controller, or writes anything else, keeps it.
bool IsHealthControllerSupported() {
    try {
        XmlObject system(GetUnprobedDeviceXmlText());
        if (system.GetNodeValue(kHealthControllerSupportedPath, "yes") == "no") {
            LogMessage("APPARATUS[@name='HealthController' @type='Health']/@supported = false\n");
            return false;
        }
    } catch (...) {
        LogMessage("qorIsHealthAvailable: Unable to read sysconf.xml, assuming that health is available.\n");
    }
    return true;
}

// The checks stop at the first that fails, so a run whose settings forbid the health driver never
// makes the facade and never touches the device.
bool DecideHealthAvailability() {
    const bool supported = IsHealthControllerSupported();
    if (qorUseHealthDriver() != 1 || IsMachineIdUnknown() || !supported) return false;
    HealthDriverFacadeImpl* facade = GetHealthDriverFacadeImpl();
    if (facade == nullptr) return false;
    const FacadeDeviceScope device(*facade, kDeviceKindQev);
    return static_cast<bool>(device);
}

}  // namespace

int qorIsHealthAvailable() {
    struct Answer {
        bool pending = true;
        int available = 0;
    };
    static Answer health_answer_of_this_process;
    Answer& answer = health_answer_of_this_process;
    if (answer.pending) {
        // Cleared before deciding: a decision that fails half-way is not tried again.
        answer.pending = false;
        answer.available = DecideHealthAvailability() ? 1 : 0;
    }
    LogMessage("qorIsHealthAvailable: HealthDriverAvailable = %d\n", answer.available);
    return answer.available;
}
