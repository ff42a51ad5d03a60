// Helpers of the PCI summary tests: configuration headers built field by field, small simulated
// machines mounted under the kernel access driver's name, IRQ routing tables, SMBIOS documents with
// slot records decoded by the library's own decoder, and the slot walk of a scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../platform/kernelsupport.h"
#include "../smbios/smbiostesting.h"
#include "common/xmlobject.h"
#include "inventory/pcislotnumbers.h"
#include "os/sim/hardware.h"
#include "platform/portio.h"
#include "smbios/smbioswriters.h"
#include "support/commandoutput.h"

namespace pcitest {

// A 256-byte configuration header.
class ConfigHeader {
  public:
    ConfigHeader(uint16_t vendor, uint16_t device, uint8_t header_type = 0x00) : bytes_(256, 0) {
        U16(0x00, vendor).U16(0x02, device).U8(0x0E, header_type);
    }
    ConfigHeader& U8(size_t offset, uint8_t value) {
        bytes_.at(offset) = value;
        return *this;
    }
    ConfigHeader& U16(size_t offset, uint16_t value) {
        return U8(offset, value & 0xFF).U8(offset + 1, value >> 8);
    }
    ConfigHeader& U32(size_t offset, uint32_t value) {
        return U16(offset, value & 0xFFFF).U16(offset + 2, static_cast<uint16_t>(value >> 16));
    }
    ConfigHeader& Buses(uint8_t primary, uint8_t secondary, uint8_t subordinate) {
        return U8(0x18, primary).U8(0x19, secondary).U8(0x1A, subordinate);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// A simulated machine mounted as the kernel access driver's hardware.
class PciMachine {
  public:
    PciMachine() : hardware_(std::make_shared<os::sim::MachineHardware>()) {}

    PciMachine& Add(uint8_t bus, uint8_t device, uint8_t function, const ConfigHeader& header) {
        hardware_->AddFunction({bus, device, function}, header.Bytes());
        if (bus > max_bus_) max_bus_ = bus;
        return *this;
    }
    // A function with header type 00h, or 80h when its device has more functions.
    PciMachine& Endpoint(uint8_t bus, uint8_t device, uint8_t function, bool multifunction = false) {
        return Add(bus, device, function,
                   ConfigHeader(0x8086, static_cast<uint16_t>(0x1000 + bus), multifunction ? 0x80 : 0x00));
    }
    PciMachine& Bridge(uint8_t bus, uint8_t device, uint8_t function, uint8_t secondary, uint8_t subordinate,
                       uint8_t header_type = 0x01) {
        return Add(bus, device, function,
                   ConfigHeader(0x8086, 0x2030, header_type).Buses(bus, secondary, subordinate));
    }
    // The 64 KB window at F0000h, zero but for the bytes placed at their offsets.
    PciMachine& RomWindow(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& placed) {
        std::vector<uint8_t> window(0x10000, 0);
        for (const auto& p : placed) std::memcpy(window.data() + p.first, p.second.data(), p.second.size());
        hardware_->AddMemory(0xF0000, window);
        return *this;
    }
    std::shared_ptr<tervox::test::KernelDriverProbe> Mount() {
        return tervox::test::MountKernelDriver(hardware_);
    }
    uint8_t MaxBus() const { return max_bus_; }
    const std::shared_ptr<os::sim::MachineHardware>& Hardware() const { return hardware_; }

  private:
    std::shared_ptr<os::sim::MachineHardware> hardware_;
    uint8_t max_bus_ = 0;
};

// A "$PIR" table, version 1.0, with its checksum; size_override replaces the size field.
struct PirEntry {
    uint8_t bus;
    uint8_t device;
    uint8_t slot;
};
inline std::vector<uint8_t> PirTable(const std::vector<PirEntry>& entries, int size_override = -1) {
    std::vector<uint8_t> table(32 + 16 * entries.size(), 0);
    std::memcpy(table.data(), "$PIR", 4);
    table[5] = 1;
    const uint16_t size = size_override >= 0 ? static_cast<uint16_t>(size_override) : table.size();
    table[6] = size & 0xFF, table[7] = size >> 8;
    table[9] = 0x1F << 3;  // the interrupt router at 00:1f.0
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = table.data() + 32 + 16 * i;
        e[0] = entries[i].bus;
        e[1] = static_cast<uint8_t>(entries[i].device << 3);
        e[2] = 0x60, e[3] = 0xF8, e[4] = 0xDE;  // INTA# on link 60h
        e[14] = entries[i].slot;
    }
    uint8_t sum = 0;
    for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
    table[31] = static_cast<uint8_t>(0x100 - sum);
    return table;
}

// A system-slot record as the firmware stores it (version 2.6 layout, 11h bytes); a bus of FFh with
// device/function FFh carries no address.
struct SmbiosSlot {
    uint16_t id;
    uint8_t type;  // 06h PCI, A5h-B6h PCI Express, 03h ISA
    uint8_t bus = 0xFF;
    uint8_t device = 0x1F;
    uint8_t function = 0x07;
    uint8_t width = 0x0D;  // 16x
    uint8_t usage = 0x04;  // in use
    const char* designation = "Slot";
};

// An SMBIOS document of that version with the slot records, decoded as the library decodes them.
inline XmlObject SmbiosDocument(uint8_t major, uint8_t minor, const std::vector<SmbiosSlot>& slots) {
    std::vector<uint8_t> bytes;
    for (const SmbiosSlot& s : slots) {
        smbiosbuild::Structure st(9, static_cast<uint16_t>(0x0900 + s.id));
        const bool addressed = !(s.bus == 0xFF && s.device == 0x1F && s.function == 0x07);
        smbiosbuild::SystemSlotFields(st, s.designation, s.type, s.width, s.usage, s.id,
                                      addressed ? s.bus : 0xFF,
                                      addressed ? static_cast<uint8_t>(s.device << 3 | s.function) : 0xFF);
        st.AppendTo(bytes);
    }
    SetSmbiosVersion(major, minor);
    XmlObject root = smbiostest::WalkBytes(bytes);
    AddProperty(root, "majorVersion", "Major Version", major);
    AddProperty(root, "minorVersion", "Minor Version", minor);
    return root;
}

// What `biosdecode -d` reads of the routing table in a 1 MB memory image holding the window at
// F0000h and zeros below it: each entry's bus, device and slot ("on-board" as 0). False when
// biosdecode cannot be run.
inline bool BiosdecodeRoutingEntries(const std::vector<uint8_t>& window, std::vector<PirEntry>& entries) {
    const std::string image_path = "biosdecode-memory.img";
    std::vector<uint8_t> image(0x100000, 0);
    std::memcpy(image.data() + 0xF0000, window.data(), window.size() < 0x10000 ? window.size() : 0x10000);
    FILE* file = std::fopen(image_path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    std::fclose(file);
    if (!written) return false;
    std::string output;
    if (!tervox::test::RunCommand("biosdecode -d " + image_path + " 2>/dev/null", output) ||
        output.find("PCI Interrupt Routing") == std::string::npos)
        return false;
    entries.clear();
    for (size_t at = output.find("\tDevice: "); at != std::string::npos;
         at = output.find("\tDevice: ", at + 1)) {
        unsigned bus = 0, device = 0, slot = 0;
        const char* line = output.c_str() + at;
        if (std::sscanf(line, "\tDevice: %x:%x, slot %u", &bus, &device, &slot) == 3 ||
            std::sscanf(line, "\tDevice: %x:%x, on-board", &bus, &device) == 2)
            entries.push_back(
                {static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(slot)});
    }
    return true;
}

inline std::string Address(uint8_t bus, uint8_t device, uint8_t function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, device, function);
    return text;
}

// The slot of every present function, walked in the scan's order over buses 0 to max_bus (no
// function lies above it): "3", or "3 +width" when the slot's data bus width was copied.
inline std::map<std::string, std::string> ScanSlots(PciSlotNumbers& slots, uint8_t max_bus) {
    std::map<std::string, std::string> found;
    for (int bus = 0; bus <= max_bus; ++bus) {
        for (uint8_t device = 0; device < 32; ++device) {
            for (uint8_t function = 0; function < 8; ++function) {
                const uint8_t b = static_cast<uint8_t>(bus);
                slots.NoteAddress(b, device, function);
                const uint32_t id = ReadPciConfigDword(b, device, function, 0);
                if (id == 0 || id == 0xFFFFFFFF) continue;
                XmlObject element;
                slots.AddSlotNumber(element, b, device, function);
                std::string text = element.GetPropertyValue("slotNumber");
                if (!element.GetPropertyValue("slotDataBusWidth").empty()) text += " +width";
                found[Address(b, device, function)] = text;
                if (function == 0 && !(ReadPciConfigByte(b, device, 0, 0x0E) & 0x80)) break;
            }
        }
    }
    return found;
}

}  // namespace pcitest
