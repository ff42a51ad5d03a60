// The devices of each kind of machine, chosen in this one place.
#include "os/deviceio.h"
#include "os/machine.h"
#include "os/sim/healthdriver.h"

namespace os {

void MountMachineDevices() {
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            // The health driver has no Linux counterpart: on this machine it is absent.
            break;
        case MachineKind::Simulated:
            if (const xmlNode* health = MachineProfileSection("health"))
                MountDevice(sim::HealthDriver::kDeviceName, sim::HealthDriver::FromProfile(health));
            break;
        case MachineKind::None:
            break;
    }
}

}  // namespace os
