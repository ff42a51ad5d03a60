// The device-tree slot map that each PCI summary build makes for itself: how Windows sees each PCI
// function, from the device tree (SetupAPI and the configuration manager).
//
// First a slot per device: when the SMBIOS table is version 2.6 or later, from the type-9 records
// that are in use, the slot handed down to every device below the slot's device and to its
// following siblings and every device below them; else from each device's UI number. Then one
// record per present device whose location information names a PCI address ("PCI" in the text):
// its device instance identifier, its bus, device and function from the location text, its slot
// and its class code from the last "CC_" of its hardware identifiers.
//
// Numbers that nothing gave are -1, so that they match no function: an entry handed down to a
// device that the walk never places on an address, and a record whose location text lacks its
// three numbers. A record's slot is 0 when no entry names its device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "os/devicetree.h"

struct PciDeviceRecord {
    std::string device_id;
    int device = -1;
    int bus = -1;
    int function = -1;
    int slot = 0;
    int class_code = 0;
};

struct SmbiosInUseSlot {
    int device = -1;
    int bus = -1;
    int function = -1;
    int slot = -1;
};

struct PciSlotMapEntry {
    std::string device_id;
    int slot = -1;
    int device = -1;
    int bus = -1;
    int function = -1;
};

// The lists of the integrated-devices and slots summary (inventory/pcislotsummary.h), kept here.
struct IntegratedDevice {
    std::string name;  // the device tree's description, in the system's code page
    int bus = 0;
    int device = 0;
    int function = 0;
};

struct SlottedDevice {
    std::string name;
    int slot = 0;
    int bus = 0;
    int device = 0;
    int function = 0;
};

struct PciSlotMap {
    std::vector<PciDeviceRecord> records;
    std::vector<SmbiosInUseSlot> in_use_slots;
    std::vector<PciSlotMapEntry> entries;
    std::vector<IntegratedDevice> integrated_devices;
    std::vector<SlottedDevice> slotted_devices;
    // Where the map takes each of its copies of the SMBIOS document; the process's document unless
    // a test gives another.
    std::function<XmlObject()> smbios_source;

    // A copy of the SMBIOS document from the map's source.
    XmlObject SmbiosCopy() const;
};

// Calls visit for each device of a device information set made with the flags (DIGCF_ values, all
// classes); false when the set cannot be made. The set is destroyed afterwards.
bool ForEachDevice(uint32_t flags, const std::function<void(os::DeviceInfoSet, os::DeviceInfoData&)>& visit);
// The device's instance identifier, empty when it cannot be read.
std::string DeviceInstanceId(uint32_t device_instance);
// A location text names a PCI address when it holds "PCI".
bool LocationNamesPciAddress(const char* location);

// Fills the map's slot entries (BuildDeviceSlotMap), then its records. Always true; without a device
// information set the map stays empty.
bool CollectPciDeviceRecords(PciSlotMap& map);
void BuildDeviceSlotMap(PciSlotMap& map);
// Appends the type-9 records whose current usage is "In Use" (by its code, which is not translated)
// and that have a PCI bus, device, function and slot identifier.
void LoadSmbiosInUseSlots(PciSlotMap& map);
// Appends an entry with the slot for every device below the device (a child, then the devices below
// it, then the child's next sibling and so on), or for each following sibling of the device and the
// devices below it. Only identifiers that contain "PCI" get entries.
void AssignSlotToChildDevices(uint32_t device_instance, std::vector<PciSlotMapEntry>& entries, int slot);
void AssignSlotToSiblingDevices(uint32_t device_instance, std::vector<PciSlotMapEntry>& entries, int slot);

// The first record with exactly this identifier.
bool FindPciDeviceRecord(const std::vector<PciDeviceRecord>& records, const std::string& device_id, int& bus,
                         int& device, int& function, int& slot, int& class_code);
// The identifier of the last record at this address; "not found" when there is none.
std::string GetOsDeviceId(const std::vector<PciDeviceRecord>& records, uint8_t bus, uint8_t device,
                          uint8_t function);
// The identifier of the parent of the present device with exactly this identifier.
bool GetParentDeviceId(const std::string& device_id, std::string& parent_id);

// Bus, device and function from a location text as Windows gives it ("PCI bus 5, device 0,
// function 1", also inside "PCI Slot 3 (PCI bus 5, device 0, function 1)"): each the number after a
// word, the three separated by commas. A number that is not there is -1. Always true.
bool ParseLocationText(const std::string& location, int& bus, int& device, int& function);
// The hexadecimal number after the last "CC_" of the hardware identifiers (their texts joined by line
// feeds); false, and the class code as it was, when there is none.
bool ParseClassCodeFromHardwareId(const std::string& hardware_ids, int& class_code);
// The number at the text's start, its base from its prefix as a stream with no base reads it ("0x"
// hexadecimal, a leading 0 octal, else decimal; leading white space skipped, reading stops at the
// first character that does not fit); no_number when none can be read or it does not fit a long.
long ParseLong(const std::string& text, long no_number = -1);
