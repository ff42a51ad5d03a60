// The Plug and Play inventory of the Windows-path PCI summary: what WMI (root\cimv2) lists of the
// machine's Plug and Play entities, which PCI bus each one sits on, its setup class and the
// interrupts, I/O ports and memory ranges allocated to it. Loaded once per process from four
// enumerations (Win32_PnPEntity, Win32_DeviceBus, Win32_PnPDevice, Win32_PNPAllocatedResource);
// every later question is a map search, so devices that appear later in the process are not seen.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One Plug and Play entity, texts in UTF-8. Empty when all three are.
struct PnpDeviceRecord {
    std::string device_id;
    std::string manufacturer;
    std::string caption;

    bool IsEmpty() const { return device_id.empty() && manufacturer.empty() && caption.empty(); }
};

class PnpDeviceMap {
  public:
    // Does nothing once loaded, also after a connection that failed (the inventory then stays empty).
    void Load();
    bool IsLoaded() const { return loaded_; }

    // The entities listed under the bus, in the order the associations named them, empty ones left
    // out. An entity that provides a bus (a bridge) is listed under its parent's bus and under the
    // bus it provides.
    std::vector<PnpDeviceRecord> GetDeviceIdsOnBus(int bus) const;
    // Empty when none is stored for the DeviceID.
    std::string GetClassGuid(const std::string& device_id) const;
    std::vector<uint32_t> GetIrqs(const std::string& device_id) const;
    std::vector<uint64_t> GetIoPortStarts(const std::string& device_id) const;
    std::vector<uint64_t> GetMemoryStarts(const std::string& device_id) const;

  private:
    bool loaded_ = false;
    std::map<std::string, PnpDeviceRecord> records_by_path_;  // lower-cased __PATH
    std::multimap<int, std::string> bus_members_;             // insertion order within a bus
    std::map<std::string, std::string> class_guids_;
    std::map<std::string, std::vector<uint32_t>> interrupts_;
    std::map<std::string, std::vector<uint64_t>> io_port_starts_;
    std::map<std::string, std::vector<uint64_t>> memory_starts_;
};

// The process's inventory, loaded by the first Windows-path build.
PnpDeviceMap& ProcessPnpDeviceMap();

// The bus number of a Win32_Bus DeviceID "PCI_BUS_<decimal digits>"; -1 for any other text or a
// number that does not fit an int.
int PciBusNumberOfDeviceId(const std::string& device_id);
