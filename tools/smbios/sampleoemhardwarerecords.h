// The sample server's records of the maker's own types that describe its firmware, processors,
// memory, network, power and board devices. The sample builder calls this beside its own records;
// the handles it refers to are the builder's: processors at 0400h + socket, memory devices at
// 1100h + socket * DIMMs per socket + DIMM, power supplies at 2700h + index.
//
// Types 200 (service-required DIMM SPD bytes) and 201 (the SAL access table of Itanium systems) are
// left out: no DIMM of the sample needs service, and its Xeon processors have no SAL.
#pragma once

#include <cstdint>
#include <string>

#include "smbiostablebuilder.h"

namespace smbiossample {

struct OemHardwareLayout {
    int sockets;
    int dimms_per_socket;
    bool (*dimm_populated)(int dimm);
    int cores_per_socket;
    int power_supplies;
};

inline void AddOemFirmwareRecords(smbiosbuild::Table& t) {
    // The running ROM is the type-0 BIOS, 2.42 of 03/14/2024; the redundant ROM keeps 2.40.
    t.Add(193, 0xC100)
        .Byte(1)
        .String("B41 v2.40 (01/10/2024)")
        .String("03/01/2023")
        .String("")
        .String("")
        .String("1.8");
    t.Add(203, 0xCB00).Byte(2).Byte(42);
    t.Add(205, 0xCD00)
        .Byte(0)
        .Byte(1)
        .Bytes({'E', 'D', 'S', 'K'})
        .Dword(0x00000000)
        .Dword(0xFF000000)
        .Dword(0x00400000);
    t.Add(212, 0xD400).Dword(0x34365324).Dword(0x7F8E0000).Dword(0).Dword(0x2000).Dword(0x1C4);

    struct Component {
        uint16_t type;
        const char* name;
        const char* text;
        uint8_t format;
        std::initializer_list<uint8_t> data;
    };
    const Component components[] = {
        {1, "System ROM", "", 7, {2, 42, 3, 14, 0xE8, 0x07}},
        {2, "Redundant System ROM", "", 7, {2, 40, 1, 10, 0xE8, 0x07}},
        {3, "System ROM Bootblock", "03/01/2023", 0, {}},
        {4, "Power Management Controller Firmware", "", 2, {0x18}},
        {8, "System Programmable Logic Device", "", 1, {0x00, 0x0A}},
        {9, "Server Platform Services (SPS) Firmware", "", 3, {0x04, 0, 0x01, 0, 0x04, 0, 0x39, 0x03, 0, 0}},
    };
    uint16_t handle = 0xD800;
    for (const Component& c : components) {
        t.Add(216, handle++).Word(c.type).String(c.name).String(c.text).Byte(c.format).Bytes(c.data);
    }
}

// Processor p's logical processors: APIC ID 64p + 2c + thread, core by core.
inline void AddOemProcessorRecords(smbiosbuild::Table& t, const OemHardwareLayout& layout) {
    for (int p = 0; p < layout.sockets; ++p) {
        const uint16_t type4 = static_cast<uint16_t>(0x0400 + p);
        const uint16_t own = static_cast<uint16_t>(0xC500 + p);
        t.Add(197, own)
            .Word(type4)
            .Byte(static_cast<uint8_t>(64 * p))
            .Byte(p == 0 ? 1 : 0)  // the first processor boots
            .Byte(0xFF)
            .Byte(static_cast<uint8_t>(p + 1));
        t.Add(211, static_cast<uint16_t>(0xD300 + p)).Word(type4).Byte(10);
        smbiosbuild::Structure& map = t.Add(220, static_cast<uint16_t>(0xDC00 + p));
        map.Byte(static_cast<uint8_t>(2 * layout.cores_per_socket));
        for (int c = 0; c < layout.cores_per_socket; ++c) {
            for (int thread = 0; thread < 2; ++thread) {
                map.Byte(static_cast<uint8_t>(64 * p + 2 * c + thread))
                    .Word(own)
                    .Byte(static_cast<uint8_t>(c))
                    .Byte(static_cast<uint8_t>(thread));
            }
        }
    }
    // The ROM carries a patch for each processor it supports: the sample's Skylake (50654h) and the
    // Cascade Lake that may replace it (50657h).
    t.Add(199, 0xC700)
        .Dword(0x02006906)
        .Dword(0x20200324)
        .Dword(0x00050654)
        .Dword(0x05003003)
        .Dword(0x20200506)
        .Dword(0x00050657);
    t.Add(215, 0xD700).Byte(0).Byte(5);
    t.Add(217, 0xD900).Bytes({0x00, 0x02, 0x01, 0x00});  // processor 1 reads 2 degrees low
}

inline void AddOemMemoryRecords(smbiosbuild::Table& t, const OemHardwareLayout& layout) {
    uint16_t location = 0xCA00;
    uint16_t hot_plug = 0xCE00;
    for (int p = 0; p < layout.sockets; ++p) {
        for (int d = 0; d < layout.dimms_per_socket; ++d) {
            const int index = p * layout.dimms_per_socket + d;
            const uint16_t type17 = static_cast<uint16_t>(0x1100 + index);
            t.Add(202, location++).Word(type17).Byte(0xFF).Byte(static_cast<uint8_t>(index + 1));
            if (layout.dimm_populated(d)) t.Add(206, hot_plug++).Word(type17).Byte(0);
        }
    }
    t.Add(208, 0xD000).Byte(0);  // six channels per processor, not the dual-channel mode
}

// The embedded I350 at 01:00.0 and 01:00.1 with the MAC addresses its ports report (the serial
// numbers of the PCI capture are made from them); it offloads no iSCSI, so the iSCSI record lists no
// controller.
inline void AddOemNetworkAndPowerRecords(smbiosbuild::Table& t, const OemHardwareLayout& layout) {
    t.Add(198, 0xC600).Byte(0x07).Byte(0).Word(10).Word(1440).Byte(1);
    t.Add(207, 0xCF00).Byte(0).Dword(0);
    t.Add(209, 0xD100)
        .Bytes({0x00, 0x01, 0xA0, 0x36, 0x9F, 0x2C, 0x1D, 0x40})
        .Bytes({0x01, 0x01, 0xA0, 0x36, 0x9F, 0x2C, 0x1D, 0x41});
    t.Add(221, 0xDD00);
    t.Add(210, 0xD200).Word(0x007D).Word(0x0032).Word(0x0064).Word(0x0028);
    for (int i = 0; i < layout.power_supplies; ++i) {
        t.Add(230, static_cast<uint16_t>(0xE600 + i))
            .Word(static_cast<uint16_t>(0x2700 + i))
            .String("Varn")
            .String("A00")
            .Byte(1)
            .Byte(3)
            .Byte(static_cast<uint8_t>(0xB0 + 2 * i));
    }
}

// The TPM, the two I2C segments behind the board's multiplexer at E0h, and the drive backplane.
inline void AddOemBoardDeviceRecords(smbiosbuild::Table& t) {
    t.Add(224, 0xE000).Byte(1);
    for (uint8_t segment = 1; segment <= 2; ++segment) {
        t.Add(228, static_cast<uint16_t>(0xE400 + segment))
            .Byte(segment)
            .Byte(1)
            .Byte(0xE0)
            .Zeros(4)
            .Byte(0)
            .Byte(1);
    }
    t.Add(236, 0xEC00).Byte(0xA0).Byte(1).Byte(0).Byte(0).Byte(0).Byte(0);
}

inline void AddOemHardwareRecords(smbiosbuild::Table& t, const OemHardwareLayout& layout) {
    AddOemFirmwareRecords(t);
    AddOemProcessorRecords(t, layout);
    AddOemMemoryRecords(t, layout);
    AddOemNetworkAndPowerRecords(t, layout);
    AddOemBoardDeviceRecords(t);
}

}  // namespace smbiossample
