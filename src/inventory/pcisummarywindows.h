// The Windows-path PCI summary: the summary built while the kernel access driver is closed, from
// what Windows knows of the machine. The Plug and Play entities that WMI lists on each PCI bus
// (inventory/pnpdevicemap.h) become `pciDevice` structures, bus 0 to 255 in turn; each takes its
// device, function, slot and class numbers from the device-tree slot map (inventory/pcislotmap.h),
// or else from its registry key SYSTEM\CurrentControlSet\Enum\<DeviceID> (the location text, the UI
// number, the hardware identifiers) with the health driver's slot query, or its class from its
// setup class; its vendor, device, subsystem and revision from the DeviceID; then its memory, I/O
// port and interrupt resources. The integrated-devices and slots summary (inventory/pcislotsummary.h)
// ends the document. There is no `configSpace` and none of the header registers of the scan.
//
// Numbers the DeviceID or the location text do not give are 0 for each device: an identifier that
// is not of the form PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr (the root complex's own entity,
// listed on its root bus) gives vendor, device, subsystem and revision 0.
#pragma once

#include <cstdint>
#include <string>

class PnpDeviceMap;
struct PciSlotMap;
class XmlObject;

// The summary's text, beginning with its XML declaration; builds with the process's inventory, which
// the first call loads.
std::string BuildPciSummaryFromWindows();

// The four numbers of a Windows PCI device identifier; all 0 unless the identifier has the whole
// form.
struct PciIdentifierNumbers {
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint32_t subsystem = 0;  // low word the subsystem vendor, high word the subsystem
    uint32_t revision = 0;
};
PciIdentifierNumbers ParsePciDeviceIdentifier(const std::string& device_id);

// The bus, device and function of a location text "PCI bus B, device D, function F": parts split at
// commas, tabs and line feeds, the first read as two words and a number, the others as a word and a
// number. parts is the count of parts the text has; a number a part does not give is 0.
struct RegistryLocation {
    int parts = 0;
    int bus = 0;
    int device = 0;
    int function = 0;
};
RegistryLocation ParseRegistryLocation(const std::string& location);

// Class and subclass codes of a Windows setup class (its GUID in braces, any case); false when the
// class is not one of a PCI function's. subclass is -1 when the class has none.
bool SetupClassCodes(const std::string& class_guid, uint16_t vendor, uint16_t device, int& class_code,
                     int& subclass_code);
