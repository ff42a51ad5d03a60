// The sample server's records of the standard types 10 to 39 that describe its board, memory map,
// platform features and environment: on-board devices, options, languages, the event log, the
// memory device mapping, reset and security settings, probes, fans and the board's health monitor.
// The sample builder calls these beside its own records.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "smbiostablebuilder.h"

namespace smbiossample {

// The board's embedded functions, as the PCI tree shows them: ASPEED video at 03:00.0, the I350
// LOM at 01:00.0 and 01:00.1, the SATA controller at 00:17.0 and the sSATA controller at 00:11.5.
inline void AddBoardRecords(smbiosbuild::Table& t) {
    t.Add(10, 0x0A00)
        .Byte(0x83)  // enabled video
        .String("Embedded Video")
        .Byte(0x85)  // enabled Ethernet
        .String("Embedded LOM 1 Port 1")
        .Byte(0x85)
        .String("Embedded LOM 1 Port 2")
        .Byte(0x89)  // enabled SATA controller
        .String("Embedded SATA Controller #1")
        .Byte(0x89)
        .String("Embedded sSATA Controller #2");
    t.Add(12, 0x0C00)
        .Byte(2)
        .ExtraString("J12: CLR_CMOS, pins 1-2 clear")
        .ExtraString("J13: PWD_CLR, pins 1-2 clear");
    t.Add(13, 0x0D00).Byte(2).Byte(0x01).Zeros(15).Byte(1).ExtraString("enUS").ExtraString("jaJP");
    t.Add(14, 0x0E00).String("Processor Group").Byte(4).Word(0x0400).Byte(4).Word(0x0401);

    // A memory-mapped log of 16 KB: a 16-byte header of type 1, then the records.
    constexpr uint8_t kLogTypes[][2] = {
        {0x01, 0x03}, {0x02, 0x03}, {0x08, 0x04}, {0x09, 0x03}, {0x0A, 0x03},
        {0x0B, 0x00}, {0x10, 0x00}, {0x16, 0x00}, {0x17, 0x00}, {0xE0, 0x00},
    };
    smbiosbuild::Structure& log = t.Add(15, 0x0F00)
                                      .Word(0x4000)
                                      .Word(0x0000)
                                      .Word(0x0010)
                                      .Byte(0x03)  // memory-mapped, 32-bit physical address
                                      .Byte(0x01)  // valid, not full
                                      .Dword(0x0000002A)
                                      .Dword(0xFF5A0000)
                                      .Byte(0x01)
                                      .Byte(static_cast<uint8_t>(std::size(kLogTypes)))
                                      .Byte(2);
    for (const auto& type : kLogTypes) log.Byte(type[0]).Byte(type[1]);
}

// Each populated DIMM mapped in turn inside its socket's array range (kilobytes), not interleaved.
inline void AddMemoryDeviceMappedAddresses(smbiosbuild::Table& t, int sockets, int dimms_per_socket,
                                           bool (*populated)(int), uint32_t dimm_kb) {
    uint16_t handle = 0x1400;
    uint32_t start = 0;
    for (int s = 0; s < sockets; ++s) {
        for (int d = 0; d < dimms_per_socket; ++d) {
            if (!populated(d)) continue;
            t.Add(20, handle++)
                .Dword(start)
                .Dword(start + dimm_kb - 1)
                .Word(static_cast<uint16_t>(0x1100 + s * dimms_per_socket + d))
                .Word(static_cast<uint16_t>(0x1300 + s))
                .Byte(1)
                .Byte(0)
                .Byte(0);
            start += dimm_kb;
        }
    }
}

namespace detail {

constexpr uint16_t kNoThresholds = 0xFFFF;
constexpr uint16_t kUnknownValue = 0x8000;
constexpr uint8_t kStatusOk = 3 << 5;

struct Probe {
    uint8_t type;
    uint16_t handle;
    const char* description;
    uint8_t location;
    uint16_t maximum, minimum, resolution, tolerance, accuracy, nominal;
};

// The health driver's four temperature sensors (CPU 1, CPU 2, inlet ambient, system board, with
// their thresholds of 85, 85, 42 and 70 degrees C) and each power supply's 12 V output.
constexpr Probe kProbes[] = {
    {28, 0x1C00, "CPU 1", 0x03, 850, 0, 500, 10, kUnknownValue, kUnknownValue},
    {28, 0x1C01, "CPU 2", 0x03, 850, 0, 500, 10, kUnknownValue, kUnknownValue},
    {28, 0x1C02, "Inlet Ambient", 0x0C, 420, 0, 500, 20, kUnknownValue, 220},
    {28, 0x1C03, "System Board", 0x07, 700, 0, 500, 20, kUnknownValue, kUnknownValue},
    {26, 0x1A00, "PSU 1 12V Output", 0x0A, 12600, 11400, 100, 60, 100, 12000},
    {26, 0x1A01, "PSU 2 12V Output", 0x0A, 12600, 11400, 100, 60, 100, 12000},
    {29, 0x1D00, "PSU 1 12V Output Current", 0x0A, 32000, 0, 1000, 500, 200, kUnknownValue},
    {29, 0x1D01, "PSU 2 12V Output Current", 0x0A, 32000, 0, 1000, 500, 200, kUnknownValue},
};
constexpr uint16_t kInletProbe = 0x1C02;
constexpr int kFans = 6;  // the health driver's six fans

}  // namespace detail

// The automatic reset and security settings, the probes, the six system fans and the board's health
// monitor with one component per probe and fan.
inline void AddEnvironmentRecords(smbiosbuild::Table& t) {
    using namespace detail;
    // Reset enabled, the operating system on reset and on limit, watchdog present; counts unknown.
    t.Add(23, 0x1700).Byte(0x2B).Word(0xFFFF).Word(0xFFFF).Word(0xFFFF).Word(0xFFFF);
    // Power-on and administrator passwords disabled; keyboard password and front-panel reset not
    // implemented.
    t.Add(24, 0x1800).Byte(0x22);

    for (const Probe& p : kProbes) {
        t.Add(p.type, p.handle)
            .String(p.description)
            .Byte(static_cast<uint8_t>(kStatusOk | p.location))
            .Word(p.maximum)
            .Word(p.minimum)
            .Word(p.resolution)
            .Word(p.tolerance)
            .Word(p.accuracy)
            .Dword(0)
            .Word(p.nominal);
    }
    for (int f = 0; f < kFans; ++f) {
        t.Add(27, static_cast<uint16_t>(0x1B00 + f))
            .Word(kInletProbe)
            .Byte(kStatusOk | 0x03)  // fan
            .Byte(1)
            .Dword(0)
            .Word(16800)
            .String("Fan " + std::to_string(f + 1));
    }

    // The health monitor on the SM bus at 2Dh.
    t.Add(34, 0x2200).String("Board Health Monitor").Byte(0x01).Dword(0x2D).Byte(0x05);
    uint16_t component = 0x2300;
    for (const Probe& p : kProbes) {
        t.Add(35, component++).String(p.description).Word(0x2200).Word(p.handle).Word(kNoThresholds);
    }
    for (int f = 0; f < kFans; ++f) {
        t.Add(35, component++)
            .String("Fan " + std::to_string(f + 1))
            .Word(0x2200)
            .Word(static_cast<uint16_t>(0x1B00 + f))
            .Word(kNoThresholds);
    }
}

}  // namespace smbiossample
