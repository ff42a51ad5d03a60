// Builds the SMBIOS table of the bundled sample server (samples/machines/rack-server): a two-socket
// 2U rack server with 24 DIMM sockets, five PCIe slots and two power supplies.
//
//   smbios_sample_builder DUMP [WINDOW]
//
// DUMP receives the table in the layout of "dmidecode --dump-bin" (the profile's smbios.bin). When
// WINDOW names the 64 KB image of F0000h (the profile's f0000.bin, made by builder/hardware.py, which
// leaves FB000h-FDFFFh zero), the "_SM_" entry point and the table are written into it at
// kEntryPointAddress and kTableAddress; the rest of the image is left as it is. Run it after
// hardware.py:
//
//   build/smbios_sample_builder samples/machines/rack-server/smbios.bin
//   samples/machines/rack-server/f0000.bin
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sampleoemhardwarerecords.h"
#include "samplestandardrecords.h"
#include "smbiostablebuilder.h"

namespace {

using smbiosbuild::Structure;
using smbiosbuild::Table;

constexpr uint8_t kMajor = 2;
constexpr uint8_t kMinor = 8;
constexpr uint32_t kWindowBase = 0xF0000;
constexpr uint32_t kEntryPointAddress = 0xFD000;
constexpr uint32_t kTableAddress = 0xFB000;

constexpr uint16_t kNoHandle = 0xFFFF;
constexpr uint16_t kNoErrorInformation = 0xFFFE;

// PCIe slots: the device on the bus behind each slot's root port in the sample server's PCI capture
// (pci.lspci), as the root port's slot capability numbers them.
struct Slot {
    uint8_t id;
    const char* designation;
    uint8_t type;   // B6h PCI Express Gen 3 x16, B5h x8
    uint8_t width;  // 0Dh x16, 0Bh x8
    uint8_t usage;  // 4 in use, 3 available
    uint8_t bus;
    uint8_t device_function;
};
constexpr Slot kSlots[] = {
    {1, "PCIe Slot 1", 0xB5, 0x0B, 4, 0x18, 0x00},  // 17:00.0 -> RAID controller
    {2, "PCIe Slot 2", 0xB5, 0x0B, 4, 0x3B, 0x00},  // 3a:00.0 -> 10GbE adapter
    {3, "PCIe Slot 3", 0xB6, 0x0D, 4, 0x5E, 0x00},  // 5d:00.0 -> PCIe switch with two NVMe drives
    {4, "PCIe Slot 4", 0xB6, 0x0D, 4, 0xAF, 0x00},  // ae:00.0 -> 100GbE adapter
    {5, "PCIe Slot 5", 0xB5, 0x0B, 3, 0xD8, 0x00},  // d7:00.0, empty
};

constexpr int kSockets = 2;
constexpr int kDimmsPerSocket = 12;
bool DimmPopulated(int slot) { return slot % 6 < 4; }  // 8 of 12 per socket, 16 modules in all

void AddBios(Table& t) {
    const uint32_t characteristics = (1u << 7) | (1u << 9) | (1u << 11) | (1u << 12) | (1u << 15) |
                                     (1u << 16) | (1u << 19) | (1u << 26) | (1u << 27) | (1u << 28) |
                                     (1u << 29) | (1u << 30);
    t.Add(0, 0x0000)
        .String("Varn")
        .String("B41")
        .Word(0xF000)
        .String("03/14/2024")
        .Byte(0xFF)
        .Qword(characteristics)
        .Byte(0x03)  // ACPI, USB legacy
        .Byte(0x0F)  // BIOS Boot Spec, network boot, targeted content, UEFI
        .Byte(2)
        .Byte(42)
        .Byte(0x02)
        .Byte(0x1E);
}

void AddSystem(Table& t) {
    t.Add(1, 0x0100)
        .String("Varn")
        .String("RS2400 Gen10")
        .String("")
        .String("VRN8301K4Q")
        .Bytes(
            {0x33, 0x36, 0x37, 0x38, 0x39, 0x32, 0x4d, 0x58, 0x38, 0x33, 0x30, 0x31, 0x4b, 0x34, 0x51, 0x30})
        .Byte(6)
        .String("P19720-B21")
        .String("RS");
    t.Add(2, 0x0200)
        .String("Varn")
        .String("RS2400 Gen10")
        .String("")
        .String("PWARB0XLM8A1ZD")
        .String("")
        .Byte(0x09)
        .String("")
        .Word(0x0300)
        .Byte(0x0A)
        .Byte(0);
    t.Add(3, 0x0300)
        .String("Varn")
        .Byte(0x17)
        .String("")
        .String("VRN8301K4Q")
        .String("")
        .Byte(3)
        .Byte(3)
        .Byte(3)
        .Byte(3)
        .Dword(0)
        .Byte(2)
        .Byte(2)
        .Byte(0)
        .Byte(0)
        .String("868703-B21");
}

void AddProcessors(Table& t) {
    for (int s = 0; s < kSockets; ++s) {
        const uint16_t l1 = static_cast<uint16_t>(0x0710 + s * 3), l2 = l1 + 1, l3 = l1 + 2;
        const std::string socket = "Proc " + std::to_string(s + 1);
        t.Add(4, static_cast<uint16_t>(0x0400 + s))
            .String(socket)
            .Byte(3)
            .Byte(0xB3)
            .String("Intel(R) Corporation")
            .Bytes({0x54, 0x06, 0x05, 0x00, 0xFF, 0xFB, 0xEB, 0xBF})
            .String("Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz")
            .Byte(0x8B)
            .Word(100)
            .Word(4000)
            .Word(2100)
            .Byte(0x41)
            .Byte(0x36)
            .Word(l1)
            .Word(l2)
            .Word(l3)
            .String("")
            .String("")
            .String("")
            .Byte(16)
            .Byte(16)
            .Byte(32)
            .Word(0x00EC)
            .Word(0x00B3);
        const struct {
            uint16_t handle;
            const char* name;
            uint16_t config;
            uint16_t size_kb;
            uint8_t ecc, kind, ways;
        } caches[] = {
            {l1, "L1-Cache", 0x0180, 1024, 4, 5, 7},
            {l2, "L2-Cache", 0x0181, 16384, 5, 5, 0x08},
            {l3, "L3-Cache", 0x0182, 22528, 5, 5, 0x09},
        };
        for (const auto& c : caches) {
            // Sizes above 32 MB would need 64 KB granularity; these fit in 1 KB units.
            const uint16_t size =
                c.size_kb >= 0x8000 ? static_cast<uint16_t>(0x8000 | (c.size_kb / 64)) : c.size_kb;
            t.Add(7, c.handle)
                .String(c.name)
                .Word(c.config)
                .Word(size)
                .Word(size)
                .Word(0x0002)
                .Word(0x0002)
                .Byte(0)
                .Byte(c.ecc)
                .Byte(c.kind)
                .Byte(c.ways);
        }
    }
}

void AddPorts(Table& t) {
    const struct {
        const char* internal;
        uint8_t internal_type;
        const char* external;
        uint8_t external_type;
        uint8_t port_type;
    } ports[] = {
        {"J6", 0x00, "Video", 0x07, 0x1C},           {"J7", 0x00, "Serial Port A", 0x08, 0x09},
        {"J8", 0x00, "USB 1", 0x12, 0x10},           {"J9", 0x00, "USB 2", 0x12, 0x10},
        {"J10", 0x00, "Management LAN", 0x0B, 0x1F}, {"J11", 0x00, "Internal USB", 0x12, 0x10},
    };
    uint16_t handle = 0x0800;
    for (const auto& p : ports) {
        t.Add(8, handle++)
            .String(p.internal)
            .Byte(p.internal_type)
            .String(p.external)
            .Byte(p.external_type)
            .Byte(p.port_type);
    }
}

void AddSlots(Table& t) {
    for (const Slot& s : kSlots) {
        smbiosbuild::SystemSlotFields(t.Add(9, static_cast<uint16_t>(0x0900 + s.id)), s.designation, s.type,
                                      s.width, s.usage, s.id, s.bus, s.device_function);
    }
}

void AddMemory(Table& t) {
    uint16_t device_handle = 0x1100;
    for (int s = 0; s < kSockets; ++s) {
        const uint16_t array = static_cast<uint16_t>(0x1000 + s);
        t.Add(16, array)
            .Byte(0x03)
            .Byte(0x03)
            .Byte(0x06)
            .Dword(0x30000000)  // 768 GB in KB
            .Word(kNoErrorInformation)
            .Word(kDimmsPerSocket)
            .Qword(0);
        uint32_t populated = 0;
        for (int d = 0; d < kDimmsPerSocket; ++d) {
            const bool present = DimmPopulated(d);
            populated += present ? 1 : 0;
            const std::string locator = "PROC " + std::to_string(s + 1) + " DIMM " + std::to_string(d + 1);
            t.Add(17, device_handle++)
                .Word(array)
                .Word(kNoErrorInformation)
                .Word(present ? 72 : 0xFFFF)
                .Word(present ? 64 : 0xFFFF)
                .Word(present ? 0x7FFF : 0)  // 32 GB: the size goes to the extended field
                .Byte(0x09)
                .Byte(0)
                .String(locator)
                .String("")
                .Byte(present ? 0x1A : 0x02)
                .Word(present ? 0x2080 : 0x0000)
                .Word(present ? 2666 : 0)
                .String(present ? "Samsung" : "UNKNOWN")
                .String(present ? "4159DC" + std::to_string(10 + s * 12 + d) : "")
                .String("")
                .String(present ? "M393A4K40CB2-CTD" : "NOT AVAILABLE")
                .Byte(present ? 0x02 : 0x00)
                .Dword(present ? 32768 : 0)
                .Word(present ? 2666 : 0)
                .Word(present ? 1200 : 0)
                .Word(present ? 1200 : 0)
                .Word(present ? 1200 : 0);
        }
        const uint32_t start_kb = static_cast<uint32_t>(s) * populated * 32u * 1024u * 1024u;
        const uint32_t size_kb = populated * 32u * 1024u * 1024u;
        t.Add(19, static_cast<uint16_t>(0x1300 + s))
            .Dword(start_kb)
            .Dword(start_kb + size_kb - 1)
            .Word(array)
            .Byte(static_cast<uint8_t>(populated));
    }
}

void AddManagement(Table& t) {
    t.Add(32, 0x2000).Zeros(6).Byte(0);
    // KCS at I/O port CA2h: bit 0 of the base address marks I/O space.
    t.Add(38, 0x2600).Byte(0x01).Byte(0x20).Byte(0x20).Byte(0xFF).Qword(0x0CA3).Byte(0x00).Byte(0x00);
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        t.Add(39, static_cast<uint16_t>(0x2700 + i))
            .Byte(1)
            .String("Power Supply " + n)
            .String("PS " + n)
            .String("Varn")
            .String("5WBXT0B4DAN" + n + "0K")
            .String("")
            .String("865414-B21")
            .String("A00")
            .Word(800)
            .Word(0x11A2)
            .Word(kNoHandle)
            .Word(kNoHandle)
            .Word(kNoHandle);
    }
    t.Add(11, 0x0B00).Byte(2).ExtraString("Product ID: P19720-B21").ExtraString("CPN: RS2400 Gen10");
}

// The maker's own records.
void AddOemRecords(Table& t) {
    t.Add(194, 0xC200).Byte(0x01);                  // serial port A only
    t.Add(195, 0xC300).String("$0E11SRV-2U-0A5C");  // prefix, then the identifier
    t.Add(196, 0xC400).Byte(0x00);                  // no front-panel display
    t.Add(204, 0xCC00).String("Rack 12").String("").String("").String("").Byte(0).Byte(0);
    t.Add(213, 0xD500).Byte(0x00).Byte(0x01).Dword(0xFFFFFFFF).Dword(0xFFFFFFFF).Dword(0xFFFFFFFF);
    t.Add(214, 0xD600).Byte('1').Byte('0').Byte(0x01);
    t.Add(218, 0xDA00);
    // Power modes 0-3, the branded feature, both UEFI and legacy boot.
    t.Add(219, 0xDB00).Byte(0x0F).Zeros(11).Byte(0x01).Byte(0x10).Zeros(2);
    t.Add(222, 0xDE00).Byte(0);
}

Table BuildSampleTable() {
    Table t;
    AddBios(t);
    AddSystem(t);
    AddProcessors(t);
    AddPorts(t);
    AddSlots(t);
    smbiossample::AddBoardRecords(t);
    AddMemory(t);
    smbiossample::AddMemoryDeviceMappedAddresses(t, kSockets, kDimmsPerSocket, DimmPopulated,
                                                 32u * 1024u * 1024u);
    AddManagement(t);
    smbiossample::AddEnvironmentRecords(t);
    AddOemRecords(t);
    smbiossample::AddOemHardwareRecords(t,
                                        {kSockets, kDimmsPerSocket, DimmPopulated, 16, 2});  // 16-core Xeons
    t.Add(127, 0x7F00);
    return t;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool PatchWindow(const char* path, const Table& table) {
    std::vector<uint8_t> window;
    {
        std::ifstream in(path, std::ios::binary);
        window.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (window.size() != 0x10000) {
        std::fprintf(stderr, "%s: not a 64 KB window image\n", path);
        return false;
    }
    const std::vector<uint8_t> entry = table.EntryPoint(kMajor, kMinor, kTableAddress);
    const std::vector<uint8_t> bytes = table.Bytes();
    if (kTableAddress - kWindowBase + bytes.size() > kEntryPointAddress - kWindowBase) {
        std::fprintf(stderr, "the table does not fit below the entry point\n");
        return false;
    }
    std::copy(entry.begin(), entry.end(), window.begin() + (kEntryPointAddress - kWindowBase));
    std::copy(bytes.begin(), bytes.end(), window.begin() + (kTableAddress - kWindowBase));
    return WriteFile(path, window);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DUMP [WINDOW]\n", argv[0]);
        return 2;
    }
    const Table table = BuildSampleTable();
    if (!WriteFile(argv[1], table.DumpBin(kMajor, kMinor))) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !PatchWindow(argv[2], table)) return 1;
    return 0;
}
