// The integrated-devices and PCI slots summary that ends the Windows-path PCI summary: which PCI
// devices are built onto the board, bus by bus, and which sit in each PCI slot of the SMBIOS
// document, the empty slots named as such.
//
//   <structure name="busArchitecture" caption="Bus Architecture">
//     <structure name="integratedPciDevices" caption="Integrated PCI Devices">
//       <structure name="bus" caption="Bus 0">
//         <property name="device" caption="Device 31, Function 2" value="SATA Controller"/>
//       </structure>
//     </structure>
//     <structure name="pciSlots" caption="PCIe Slot 1">
//       <property name="device" caption="Bus 24 Device 0 Function 0" value="RAID Adapter"/>
//     </structure>
//     <property name="device" caption="PCIe Slot 5" value="Empty"/>
//   </structure>
//
// Buses ascend, the devices of a bus by device number; the slots come in the order of their SMBIOS
// slot identifiers, one entry per type-9 record of a PCI slot type. A device is in a slot when the
// device-tree slot map (inventory/pcislotmap.h) gives its address a slot other than 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/pcislotmap.h"

class XmlObject;

// The busArchitecture structure's text; empty when the device tree cannot be read. Rebuilds the
// map's two device lists.
std::string BuildPciSlotSummary(PciSlotMap& map);
// After a rebuild of the lists: 0 for an integrated device's address, the slot of the first slotted
// device at the address, else 255.
int GetDeviceSlot(PciSlotMap& map, uint8_t bus, uint8_t device, uint8_t function);

// Fills the two lists from the present devices of the current hardware profile whose location
// holds "PCI"; false when the device information set cannot be made.
bool CollectPciDevicesBySlot(PciSlotMap& map);
// The bus, device and function texts of a location "PCI bus 5, device 0, function 1" ("5", "0",
// "1"); a text that the location lacks stays empty.
void GetBusAndDeviceNumbers(const std::string& location, std::string& bus, std::string& device,
                            std::string& function);
// The slot of the map's first entry at the address; 0 when none.
int LookupSlotByAddress(const PciSlotMap& map, int bus, int device, int function);

// Stable orders by unsigned numbers: mode 0 the whole list by bus, mode 1 the run from first to last
// (inclusive) by device.
void SortIntegratedDevices(std::vector<IntegratedDevice>& list, size_t first, size_t last, int mode);
void SortSlottedDevices(std::vector<SlottedDevice>& list, size_t count);

// The number of a type-9 structure's SlotID, -1 when it has none or its value is empty.
int GetSlotIdOfStructure(const XmlObject& structure);
bool CompareSlotIds(const XmlObject* a, const XmlObject* b);
