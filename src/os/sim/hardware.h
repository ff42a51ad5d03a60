// The hardware of a simulated machine: PCI configuration space, physical memory and the I/O port
// space. The kernel access driver (os/kernelaccess.h) and the health driver's port and memory codes
// both work on the one instance of the machine, so either road sees the same bytes. The driver is
// there when the profile has at least one of the pci, memory and ports sections.
//
// Profile format (machine.xml; numbers decimal or 0x-prefixed hexadecimal, files relative to the
// profile directory):
//
//   <pci file="pci.lspci"/>
//       Configuration space as `lspci -xxxx` text, so that a real machine can be recorded with
//       `lspci -xxxx > pci.lspci` and read back with `lspci -F pci.lspci`: a device line
//       "BB:DD.F name" (or "DDDD:BB:DD.F", domain 0 only) at the start of a line, then rows
//       "OO: xx xx ... xx" of 16 bytes at offset OO (00 to ff0). Indented lines (lspci's decoded
//       text) and blank lines are skipped. Bytes a dump leaves out read 0, as unimplemented
//       registers do; a function the file does not list is not there and reads as all ones.
//   <memory>
//       <region base="0xF0000" file="f0000.bin"/>
//   </memory>
//       Physical memory: each file's bytes at its base. Regions may not overlap. Memory outside every
//       region is not there: reads, writes and maps that touch it fail with ERROR_INVALID_PARAMETER.
//       Writes change the machine's copy, never the file.
//   <ports>
//       <port address="0xCA2" value="0x00"/>
//       <port address="0xCF8" size="4" value="0x80000000"/>
//   </ports>
//       The initial values of I/O ports; size 1 (default), 2 or 4 sets that many consecutive byte
//       ports, lowest first. A port the profile does not name reads as all ones until it is
//       written. Every write is recorded in the write log and holds the written value, as a
//       register does.
//
// Problems of a profile are reported on standard error and the element concerned is left out.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "os/kernelaccess.h"
#include "os/sim/healthdriver.h"

namespace os::sim {

struct PciAddress {
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    bool operator<(const PciAddress& other) const {
        return std::tie(bus, device, function) < std::tie(other.bus, other.device, other.function);
    }
    bool operator==(const PciAddress& other) const {
        return bus == other.bus && device == other.device && function == other.function;
    }
};

struct PortWrite {
    uint32_t port = 0;
    uint32_t size = 0;
    uint32_t value = 0;
};

// The functions of an `lspci -xxxx` text, in file order; problems go to `problems`, one per line.
struct LspciFunction {
    PciAddress address;
    std::vector<uint8_t> space;  // 256 or 4096 bytes, zero where the dump gave nothing
};
std::vector<LspciFunction> ParseLspciText(const std::string& text, std::vector<std::string>* problems);

class MachineHardware : public KernelAccessHardware, public SimulatedHardware {
  public:
    // The machine of the process's profile, read once; null unless the machine is simulated.
    static std::shared_ptr<MachineHardware> OfProfile();
    // A machine from the profile's pci, memory and ports sections (any of them may be null).
    static std::shared_ptr<MachineHardware> FromSections(const xmlNode* pci, const xmlNode* memory,
                                                         const xmlNode* ports);

    // Building a machine (the profile reader and tests).
    void AddFunction(const PciAddress& address, std::vector<uint8_t> space);
    bool AddLspciText(const std::string& text);                 // false when a line was left out
    bool AddMemory(uint64_t base, std::vector<uint8_t> bytes);  // false when it overlaps a region
    void SetPort(uint32_t port, uint32_t size, uint32_t value);

    // What the machine holds.
    std::vector<PciAddress> Functions() const;
    std::vector<uint8_t> ConfigSpace(const PciAddress& address) const;  // empty when not there
    std::vector<PortWrite> PortWrites() const;
    void ClearPortWrites();
    int Mappings() const;  // mappings not yet undone

    // KernelAccessHardware.
    bool ReadConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                    uint8_t* data, uint32_t* error) override;
    bool WriteConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                     const uint8_t* data, uint32_t* error) override;
    bool ReadPort(uint32_t port, uint32_t size, uint32_t* value, uint32_t* error) override;
    bool WritePort(uint32_t port, uint32_t size, uint32_t value, uint32_t* error) override;
    bool ReadPhysical(uint64_t address, uint32_t length, uint8_t* data, uint32_t* error) override;
    bool WritePhysical(uint64_t address, uint32_t length, const uint8_t* data, uint32_t* error) override;
    bool MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) override;
    bool UnmapPhysical(void* mapped, uint64_t length, uint32_t* error) override;

    // The health driver's port and memory codes.
    bool ReadPort(uint32_t port, uint32_t size, uint32_t* value) override;
    bool WritePort(uint32_t port, uint32_t size, uint32_t value) override;
    bool CopyPhysical(uint64_t address, void* destination, uint32_t length) override;

  private:
    struct Region {
        uint64_t base = 0;
        std::vector<uint8_t> bytes;  // never resized once added, so mappings stay valid
    };
    // The region holding [address, address + length), or null.
    Region* RegionOf(uint64_t address, uint64_t length);

    static unsigned PresenceIndex(unsigned bus, unsigned device, unsigned function) {
        return bus << 8 | device << 3 | function;
    }

    mutable std::mutex lock_;
    std::map<PciAddress, std::vector<uint8_t>> functions_;
    // The addresses functions_ holds, a bit each; set under the lock, read without it. A function is
    // never taken away, so a bit once set stays.
    std::array<std::atomic<uint64_t>, 256 * 32 * 8 / 64> present_{};
    std::vector<std::unique_ptr<Region>> regions_;
    std::map<uint32_t, uint8_t> ports_;
    std::vector<PortWrite> port_writes_;
    std::map<void*, uint64_t> mappings_;
};

}  // namespace os::sim
