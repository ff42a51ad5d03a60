// The kernel access driver on this Linux machine: configuration space from
// /sys/bus/pci/devices/0000:BB:DD.F/config (domain 0; a function without a directory reads as all
// ones), ports from /dev/port, physical memory from /dev/mem (byte access and mmap). The device opens
// when at least one of the three can be opened; accesses to a part that did not open fail with
// ERROR_ACCESS_DENIED (5), as the real driver fails without the right to the resource.
//
// A configuration scan asks for all 65,536 addresses, and the PCI summary reads each function's
// registers one after another. So the endpoint lists the functions of the devices directory and
// answers an unlisted address from that listing, without a system call; it lists again when the
// listing is older than a second (by the clock hook of os/system.h), so that a function added or
// removed is seen within a second, and at once when a listed function's file no longer opens. The
// descriptor of the function read last stays open until another function is read; every read still
// goes to the device.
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
