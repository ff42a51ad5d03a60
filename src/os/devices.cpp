// The devices of each kind of machine, chosen in this one place.
#include "os/deviceio.h"
#include "os/machine.h"

namespace os {

void MountMachineDevices() {
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            break;
        case MachineKind::Simulated:
            break;
        case MachineKind::None:
            break;
    }
}

}  // namespace os
