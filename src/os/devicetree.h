// The device tree of the stand-in layer, in the terms of SetupAPI and the configuration manager: a
// device information set of the machine's devices, each device's instance identifier, and its
// registry properties read with the two-call size protocol (a call with no or too small a buffer
// fails with ERROR_INSUFFICIENT_BUFFER (122) and tells the size needed), and the devnode hierarchy
// (parent, first child, next sibling).
//
// The hierarchy holds the present devices. A device's parent is the present device whose instance
// identifier equals the device's parent identifier (compared without regard to case); a device
// without one is at the top, below the tree's root, which the stand-in does not list: its parent
// query answers CR_NO_SUCH_DEVNODE, and the devices at the top are siblings of each other. Children
// and siblings come in the order the devices were listed. A device that is not present has no
// devnode: its parent, child and sibling queries answer CR_NO_SUCH_DEVNODE. Parents that would form
// a ring leave the device where the ring closes at the top.
//
// This Linux machine's devices are the PCI functions of sysfs (os/linux/devicetree.h); the machine
// "none" has none. A simulated machine's devices come from the `devicetree` section of its
// machine.xml; a test adds devices through the test interface.
//
// machine.xml:
//   <devicetree codepage="1252">
//     <device id="ACPI\PNP0A08\0"> ... </device>
//     <device id="PCI\VEN_8086&amp;DEV_1521&amp;SUBSYS_00008086&amp;REV_01\4&amp;2A5B1C3D&amp;0&amp;0010"
//             parent="ACPI\PNP0A08\0">
//       <property name="DEVICEDESC" type="REG_SZ">Intel(R) I350 Gigabit Network Connection</property>
//       <property name="HARDWAREID" type="REG_MULTI_SZ">
//         <string>PCI\VEN_8086&amp;DEV_1521&amp;SUBSYS_00008086&amp;REV_01</string>
//         <string>PCI\VEN_8086&amp;DEV_1521</string>
//       </property>
//       <property name="LOCATION_INFORMATION">PCI bus 2, device 0, function 0</property>
//       <property name="UI_NUMBER" type="REG_DWORD">3</property>
//     </device>
//   </devicetree>
// A device with present="0" is known but not present; one with profile="0" is not part of the current
// hardware profile (a set made with DIGCF_PROFILE leaves it out). `parent` names the parent device's
// instance identifier. A property is named by its SPDRP_ name without
// the prefix (the names below) or by code="0x0D"; its data follow os/registryvalue.h, and the
// section's `codepage` applies to its texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "os/registryvalue.h"

namespace os {

using DeviceInfoSet = void*;
inline DeviceInfoSet const kInvalidDeviceInfoSet = reinterpret_cast<DeviceInfoSet>(static_cast<intptr_t>(-1));

// One device of a set (SP_DEVINFO_DATA without the class GUID, which the library never reads).
struct DeviceInfoData {
    uint32_t size = sizeof(DeviceInfoData);
    uint32_t device_instance = 0;  // for CM_Get_Device_ID
    uintptr_t reserved = 0;
};

enum : uint32_t {
    kDigcfPresent = 0x2,
    kDigcfAllClasses = 0x4,
    kDigcfProfile = 0x8,
};

// Device registry properties (SPDRP_ codes).
enum : uint32_t {
    kSpdrpDeviceDesc = 0x00,
    kSpdrpHardwareId = 0x01,
    kSpdrpCompatibleIds = 0x02,
    kSpdrpService = 0x04,
    kSpdrpClass = 0x07,
    kSpdrpClassGuid = 0x08,
    kSpdrpDriver = 0x09,
    kSpdrpMfg = 0x0B,
    kSpdrpFriendlyName = 0x0C,
    kSpdrpLocationInformation = 0x0D,
    kSpdrpPhysicalDeviceObjectName = 0x0E,
    kSpdrpUiNumber = 0x10,
    kSpdrpBusNumber = 0x15,
    kSpdrpEnumeratorName = 0x16,
    kSpdrpAddress = 0x1C,
    kSpdrpLocationPaths = 0x23,
};

enum : uint32_t {
    kErrorInvalidData = 13,
    kErrorNoMoreDeviceItems = 259,
};

// Configuration manager results.
enum : uint32_t {
    kCrSuccess = 0x00,
    kCrInvalidPointer = 0x03,
    kCrInvalidDevnode = 0x05,
    kCrNoSuchDevnode = 0x0D,
    kCrBufferSmall = 0x1A,
};

// SetupDiGetClassDevsA. The class GUID is not modelled: every device belongs to the set of all
// classes. kDigcfPresent leaves out devices that are not present, kDigcfProfile those that are not
// part of the current hardware profile; an enumerator ("PCI") keeps only devices whose instance
// identifier begins with it and a backslash.
DeviceInfoSet SetupDiGetClassDevs(const void* class_guid, const char* enumerator, void* parent_window,
                                  uint32_t flags);
// ERROR_NO_MORE_ITEMS (259) past the last device.
bool SetupDiEnumDeviceInfo(DeviceInfoSet set, uint32_t index, DeviceInfoData* device);
// A property the device lacks fails with ERROR_INVALID_DATA (13).
bool SetupDiGetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData* device, uint32_t property,
                                      uint32_t* data_type, unsigned char* buffer, uint32_t buffer_size,
                                      uint32_t* required_size);
bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set);
// CM_Get_Device_IDA: the instance identifier with its null; CR_BUFFER_SMALL when it does not fit.
uint32_t CM_Get_Device_ID(uint32_t device_instance, char* buffer, uint32_t length, uint32_t flags);
// The devnode hierarchy: CR_SUCCESS with the related device instance, CR_NO_SUCH_DEVNODE when there
// is none (the top's parent, a last child's sibling, a device without children), CR_INVALID_DEVNODE
// for an instance that names no device, CR_INVALID_POINTER for a null out pointer.
uint32_t CM_Get_Parent(uint32_t* parent, uint32_t device_instance, uint32_t flags);
uint32_t CM_Get_Child(uint32_t* child, uint32_t device_instance, uint32_t flags);
uint32_t CM_Get_Sibling(uint32_t* sibling, uint32_t device_instance, uint32_t flags);

// Test interface.
struct DeviceNode {
    DeviceNode() = default;
    DeviceNode(std::string id, bool is_present, std::map<uint32_t, RegistryData> device_properties,
               std::string parent = {})
        : instance_id(std::move(id)),
          present(is_present),
          properties(std::move(device_properties)),
          parent_id(std::move(parent)) {}

    std::string instance_id;
    bool present = true;
    std::map<uint32_t, RegistryData> properties;
    std::string parent_id;  // empty: at the top
    bool in_current_profile = true;
};
void AddDeviceNode(const DeviceNode& device);
// Forgets every device (and stops the profile from being read later).
void ClearDeviceTree();

}  // namespace os
