// The kernel access driver on this Linux machine: configuration space from
// /sys/bus/pci/devices/0000:BB:DD.F/config (domain 0; a function without a directory reads as all
// ones), ports from /dev/port, physical memory from /dev/mem (byte access and mmap). The device opens
// when at least one of the three can be opened; accesses to a part that did not open fail with
// ERROR_ACCESS_DENIED (5), as the real driver fails without the right to the resource.
#pragma once

#include <memory>
#include <string>

#include "os/kernelaccess.h"

namespace os::linux_host {

// Null when none of the three opens. The roots are for tests that replay a captured tree.
std::shared_ptr<KernelAccessHardware> MakeLinuxKernelAccess(
    const std::string& pci_devices = "/sys/bus/pci/devices", const std::string& port_device = "/dev/port",
    const std::string& memory_device = "/dev/mem");

}  // namespace os::linux_host
