// The devices of each kind of machine, chosen in this one place.
#include "os/deviceio.h"
#include "os/imbdevice.h"
#include "os/kernelaccess.h"
#include "os/linux/ipmidevice.h"
#include "os/linux/kernelaccess.h"
#include "os/machine.h"
#include "os/sim/bmc.h"
#include "os/sim/hardware.h"
#include "os/sim/healthdriver.h"
#include "os/sim/managementprocessor.h"
#include "os/tunldevice.h"

namespace os {

void MountMachineDevices() {
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            // The health driver has no Linux counterpart: on this machine it is absent.
            if (auto hardware = linux_host::MakeLinuxKernelAccess())
                MountDevice(kKernelAccessDeviceName, MakeKernelAccessDriver(hardware));
            if (auto ipmi = linux_host::MakeLinuxIpmiInterface())
                MountDevice(kImbDeviceName, MakeImbDevice(ipmi));
            break;
        case MachineKind::Simulated: {
            // One machine behind both drivers, so ports and memory read alike on either road.
            std::shared_ptr<sim::MachineHardware> hardware;
            if (MachineProfileSection("pci") || MachineProfileSection("memory") ||
                MachineProfileSection("ports")) {
                hardware = sim::MachineHardware::OfProfile();
                MountDevice(kKernelAccessDeviceName, MakeKernelAccessDriver(hardware));
            }
            // One BMC behind \\.\Imb and the health driver's pass-through.
            std::shared_ptr<sim::Bmc> bmc = sim::Bmc::OfProfile();
            if (bmc) MountDevice(kImbDeviceName, MakeImbDevice(bmc));
            if (const xmlNode* health = MachineProfileSection("health")) {
                auto driver = sim::HealthDriver::FromProfile(health);
                if (hardware) driver->SetHardware(hardware);
                if (bmc) {
                    driver->SetBmcLink(bmc);
                    bmc->SetVariables(driver->Variables());
                }
                MountDevice(sim::HealthDriver::kDeviceName, driver);
            }
            // The management processor behind the host channel, on the same ports.
            if (std::shared_ptr<sim::ManagementProcessor> processor = sim::ManagementProcessor::OfProfile()) {
                processor->SetHardware(hardware, std::nullopt);
                MountDevice(kTunlDeviceName, processor);
            }
            break;
        }
        case MachineKind::None:
            break;
    }
}

}  // namespace os
