// The devices of each kind of machine, chosen in this one place.
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/linux/kernelaccess.h"
#include "os/machine.h"
#include "os/sim/hardware.h"
#include "os/sim/healthdriver.h"

namespace os {

void MountMachineDevices() {
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            // The health driver has no Linux counterpart: on this machine it is absent.
            if (auto hardware = linux_host::MakeLinuxKernelAccess())
                MountDevice(kKernelAccessDeviceName, MakeKernelAccessDriver(hardware));
            break;
        case MachineKind::Simulated: {
            // One machine behind both drivers, so ports and memory read alike on either road.
            std::shared_ptr<sim::MachineHardware> hardware;
            if (MachineProfileSection("pci") || MachineProfileSection("memory") ||
                MachineProfileSection("ports")) {
                hardware = sim::MachineHardware::OfProfile();
                MountDevice(kKernelAccessDeviceName, MakeKernelAccessDriver(hardware));
            }
            if (const xmlNode* health = MachineProfileSection("health")) {
                auto driver = sim::HealthDriver::FromProfile(health);
                if (hardware) driver->SetHardware(hardware);
                MountDevice(sim::HealthDriver::kDeviceName, driver);
            }
            break;
        }
        case MachineKind::None:
            break;
    }
}

}  // namespace os
