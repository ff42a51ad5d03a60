// This Linux machine's device tree: the PCI functions of sysfs (domain 0, as the kernel access
// driver reads them), in the form Windows' device tree gives them.
//
//   - a root bus "pci0000:BB" of /sys/devices becomes a host bridge: ACPI\PNP0A08\n ("PCI Express
//     Root Complex") when a function on it has an extended configuration space, else ACPI\PNP0A03\n
//     ("PCI Bus"), n counting the root buses in bus order;
//   - a function becomes PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv&REV_rr\<instance>, its instance
//     "3&<hash of the parent's identifier>&0&<devfn, two hex digits>" on a root bus and
//     "4&<hash>&0&<devfn, four hex digits>" behind a bridge; its parent is the directory above it in
//     /sys/devices (the bridge, or the root bus);
//   - a function's properties: its description (the name of its base class), hardware identifiers
//     (with and without revision and subsystem, then with the class code), location information
//     "PCI bus B, device D, function F", bus number, address (device << 16 | function), enumerator
//     "PCI", and for the functions of a device that /sys/bus/pci/slots/<name>/address names, the
//     slot's name (its leading decimal digits) as the UI number.
// The identifiers come from the function's configuration header, the subsystem from the kernel's
// subsystem_vendor and subsystem_device files where they exist (they hold a bridge's subsystem
// capability too). Devices come roots first, then functions in bus, device, function order.
#pragma once

#include <string>
#include <vector>

#include "os/devicetree.h"

namespace os::linux_host {

inline constexpr const char* kSysfsRoot = "/sys";

// The devices under a sysfs root (kSysfsRoot, or a captured tree in tests); none when it has no PCI
// devices directory.
std::vector<DeviceNode> ReadSysfsDeviceTree(const std::string& sysfs_root);

}  // namespace os::linux_host
