#!/usr/bin/env python3
"""Builds the sample server's PCI configuration space and its F0000h ROM window.

Run by hand from this folder's parent; the outputs are committed:

    python3 builder/hardware.py            writes pci.lspci and f0000.bin

The machine: a two-socket 2U rack server, Xeon Scalable processors with a C620-series chipset.
Each processor has PCIe stacks on buses of their own; the chipset hangs off bus 0.

    bus 00   host bridge, CBDMA, VT-d/RAS/IOxAPIC, Ubox, chipset functions (SATA, sSATA, xHCI, MEI,
             thermal, LPC, PMC, SMBus, SPI), two chipset root ports
    00:1c.0  -> 01      onboard LOM, Intel I350 (two ports)
    00:1c.4  -> 02-03   video: ASPEED AST1150 bridge -> AST2500 VGA at 03:00.0
    00:1c.5  -> 04      the maker's management ASIC: 04:00.0 the management processor (I/O BAR 1000h),
                        04:00.2 the management controller (IPMI KCS; its row of the management-controller
                        PCI identifiers, which the health driver's IPMI pass-through serves)
    17:00.0  -> 18      slot 1 (CPU 1): Broadcom MegaRAID SAS-3 3108 RAID controller
    3a:00.0  -> 3b      slot 2 (CPU 1): Intel X710 10GbE SFP+ (two ports)
    5d:00.0  -> 5e-61   slot 3 (CPU 1): Broadcom PEX 8747 switch; downstream 5f:08.0 -> 60 and
                        5f:10.0 -> 61, each an Intel DC P4510 NVMe SSD
    ae:00.0  -> af      slot 4 (CPU 2): Mellanox ConnectX-5 (two ports)
    d7:00.0  -> d8      slot 5 (CPU 2): empty, link down

The F0000h window is zero but for the reset vector and BIOS date at its top and the PCI IRQ routing
table ("$PIR", version 1.0) at F7A00h. The routing table lists the devices on the board that have an
interrupt pin as on-board (slot 0), the slots' root ports among them, and each slot at the device it
holds, present or not, with the number the port's slot capability gives. The SMBIOS builder
(tools/smbios/buildsample.cpp) writes its structure table from FB000h and its entry point at
FD000h-FD01Fh into f0000.bin afterwards; this builder leaves FB000h-FDFFFh zero for it.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Capability IDs and PCIe port types.
CAP_PM, CAP_MSI, CAP_PCIE, CAP_MSIX, CAP_SSVID = 0x01, 0x05, 0x10, 0x11, 0x0D
ENDPOINT, ROOT_PORT, UPSTREAM, DOWNSTREAM, RC_ENDPOINT = 0, 4, 5, 6, 9
EXT_AER, EXT_DSN, EXT_ACS = 0x0001, 0x0003, 0x000D


class Function:
    """One function's configuration space, with capability chains laid out in order."""

    def __init__(self, address, name, vendor, device, class_code, revision, subsystem=None, bridge=False,
                 multifunction=False, extended=False):
        self.address = address
        self.name = name
        self.space = bytearray(4096 if extended else 256)
        self.extended = extended
        self.bridge = bridge
        self.put16(0x00, vendor)
        self.put16(0x02, device)
        self.put16(0x04, 0x0547 if bridge else 0x0546)  # I/O?, memory, bus master, parity, SERR
        self.put16(0x06, 0x0010)  # capability list
        self.space[0x08] = revision
        self.space[0x09] = class_code & 0xFF
        self.space[0x0A] = (class_code >> 8) & 0xFF
        self.space[0x0B] = (class_code >> 16) & 0xFF
        self.space[0x0C] = 0x10  # cache line, 64 bytes
        self.space[0x0E] = (0x01 if bridge else 0x00) | (0x80 if multifunction else 0)
        if subsystem and not bridge:
            self.put16(0x2C, subsystem[0])
            self.put16(0x2E, subsystem[1])
        self.subsystem = subsystem
        self.slot = None  # a root port's physical slot number
        self.next_cap = 0x40
        self.last_cap = None
        self.next_ext = 0x100
        self.last_ext = None

    def put8(self, offset, value):
        self.space[offset] = value & 0xFF

    def put16(self, offset, value):
        struct.pack_into("<H", self.space, offset, value & 0xFFFF)

    def put32(self, offset, value):
        struct.pack_into("<I", self.space, offset, value & 0xFFFFFFFF)

    def bar32(self, index, base, prefetch=False):
        self.put32(0x10 + 4 * index, base | (0x8 if prefetch else 0))

    def bar64(self, index, base, prefetch=False):
        self.put32(0x10 + 4 * index, (base & 0xFFFFFFF0) | 0x4 | (0x8 if prefetch else 0))
        self.put32(0x14 + 4 * index, base >> 32)

    def bario(self, index, base):
        self.put32(0x10 + 4 * index, base | 0x1)

    def interrupt(self, line, pin):
        self.put8(0x3C, line)
        self.put8(0x3D, pin)

    def buses(self, primary, secondary, subordinate, memory=None, prefetch=None, io=None):
        self.put8(0x18, primary)
        self.put8(0x19, secondary)
        self.put8(0x1A, subordinate)
        if io:
            self.put8(0x1C, (io[0] >> 8) & 0xF0)
            self.put8(0x1D, (io[1] >> 8) & 0xF0)
        else:
            self.put8(0x1C, 0xF0)  # I/O window closed
        if memory:
            self.put16(0x20, (memory[0] >> 16) & 0xFFF0)
            self.put16(0x22, (memory[1] >> 16) & 0xFFF0)
        else:
            self.put16(0x20, 0xFFF0)
        if prefetch:
            self.put16(0x24, ((prefetch[0] >> 16) & 0xFFF0) | 1)
            self.put16(0x26, ((prefetch[1] >> 16) & 0xFFF0) | 1)
            self.put32(0x28, prefetch[0] >> 32)
            self.put32(0x2C, prefetch[1] >> 32)
        else:
            self.put16(0x24, 0xFFF1)
            self.put16(0x26, 0x0001)
        self.put16(0x3E, 0x0003)  # parity and SERR forwarding

    def cap(self, cap_id, body):
        offset = self.next_cap
        self.space[offset] = cap_id
        self.space[offset + 2:offset + 2 + len(body)] = body
        if self.last_cap is None:
            self.put8(0x34, offset)
        else:
            self.put8(self.last_cap + 1, offset)
        self.last_cap = offset
        self.next_cap = (offset + 2 + len(body) + 3) & ~3
        assert self.next_cap <= 0x100, self.name

    def ext(self, cap_id, version, body):
        assert self.extended, self.name
        offset = self.next_ext
        self.put32(offset, cap_id | (version << 16))
        self.space[offset + 4:offset + 4 + len(body)] = body
        if self.last_ext is not None:
            header = struct.unpack_from("<I", self.space, self.last_ext)[0]
            self.put32(self.last_ext, (header & 0xFFFFF) | (offset << 20))
        self.last_ext = offset
        self.next_ext = (offset + 4 + len(body) + 3) & ~3

    # Common capabilities.
    def pm(self):
        self.cap(CAP_PM, struct.pack("<HH", 0x0003, 0x0008))

    def msi(self, vectors_log2=0, bits64=True):
        control = (vectors_log2 << 1) | (0x80 if bits64 else 0)
        self.cap(CAP_MSI, struct.pack("<H", control) + bytes(12 if bits64 else 8))

    def msix(self, table_size, bar, table_offset, pba_offset):
        self.cap(CAP_MSIX, struct.pack("<HII", table_size - 1, table_offset | bar, pba_offset | bar))

    def ssvid(self):
        self.cap(CAP_SSVID, struct.pack("<HHH", 0, self.subsystem[0], self.subsystem[1]))

    def pcie(self, port_type, speed, width, max_speed=None, max_width=None, slot=None, link_up=True, port=0):
        max_speed = max_speed or speed
        max_width = max_width or width
        caps = 0x0002 | (port_type << 4) | (0x100 if slot is not None else 0)  # version 2
        devcap = 0x00008022 if port_type in (ENDPOINT, RC_ENDPOINT) else 0x00008001  # payload 256/512
        devctl = 0x2930 if port_type == ENDPOINT else 0x0020
        linkcap = max_speed | (max_width << 4) | (0x3 << 10) | (0x1 << 20) | (port << 24)
        linkctl = 0x0040
        linkstat = (speed | (width << 4) | 0x2000 | 0x1000) if link_up else 0x0001
        slotcap = ((slot or 0) << 19) | (0x19 << 7) | 0x60 if slot is not None else 0
        slotstat = 0x0040 if link_up and slot is not None else 0  # presence detect, only where a slot is
        slotctl = 0x01C0 if slot is not None else 0  # attention indicator off, power indicator on
        body = struct.pack("<HIHHIHHIHH", caps, devcap, devctl, 0, linkcap, linkctl, linkstat, slotcap, slotctl,
                           slotstat)
        body += struct.pack("<HHI", 0, 0, 0)  # root control/capabilities, root status
        body += struct.pack("<IHHIHHIHH", 0x0070091F, 0x0400, 0, 0x0000000E if max_speed >= 3 else 0x06, 0, 0, 0, 0, 0)
        if port_type == RC_ENDPOINT:
            body = struct.pack("<HIHH", caps, devcap, devctl, 0) + bytes(len(body) - 10)
        self.cap(CAP_PCIE, body)

    def aer(self):
        self.ext(EXT_AER, 2, struct.pack("<IIIIII", 0, 0, 0x00462030, 0, 0x00002000, 0x000000A0) + bytes(24))

    def dsn(self, serial):
        self.ext(EXT_DSN, 1, struct.pack("<Q", serial))

    def acs(self):
        self.ext(EXT_ACS, 1, struct.pack("<HH", 0x001F, 0x001D))

    def dump(self):
        bus, device, function = self.address
        lines = ["%02x:%02x.%x %s" % (bus, device, function, self.name)]
        for offset in range(0, len(self.space), 16):
            row = " ".join("%02x" % b for b in self.space[offset:offset + 16])
            lines.append("%02x: %s" % (offset, row) if offset < 0x100 else "%03x: %s" % (offset, row))
        return "\n".join(lines) + "\n"


INTEL, ASPEED, BROADCOM, LSI, MELLANOX, MAKER = 0x8086, 0x1A03, 0x10B5, 0x1000, 0x15B3, 0x1F3A
BOARD = (MAKER, 0x0B21)  # the maker's subsystem vendor and board
MANAGEMENT_PROCESSOR, MANAGEMENT_CONTROLLER = 0x3306, 0x3307  # the ASIC's functions 0 and 2


def integrated(address, name, device, class_code, revision=0x04, multifunction=False, subsystem=BOARD):
    f = Function(address, name, INTEL, device, class_code, revision, subsystem, multifunction=multifunction)
    f.pcie(RC_ENDPOINT, 1, 1)
    return f


def root_port(address, name, device, secondary, subordinate, memory, prefetch=None, slot=None, width=16,
              speed=3, link_up=True, revision=0x04, port=0, io=None):
    f = Function(address, name, INTEL, device, 0x060400, revision, BOARD, bridge=True, extended=True)
    f.buses(address[0], secondary, subordinate, memory, prefetch, io)
    f.slot = slot
    f.ssvid()
    f.msi(bits64=False)
    f.pcie(ROOT_PORT, speed if link_up else 1, width if link_up else 0, speed, width, slot, link_up, port)
    f.pm()
    f.interrupt(0xFF, 1)
    f.aer()
    f.acs()
    return f


def build_functions():
    fs = []
    # Bus 0: processor 1's integrated devices and the chipset.
    f = Function((0, 0, 0), "Host bridge: Intel Corporation Sky Lake-E DMI3 Registers (rev 04)", INTEL, 0x2020,
                 0x060000, 0x04, BOARD, extended=True)
    f.pcie(ROOT_PORT, 3, 4, port=0)
    f.pm()
    f.aer()
    fs.append(f)
    for n in range(8):
        f = Function((0, 4, n), "System peripheral: Intel Corporation Sky Lake-E CBDMA Registers (rev 04)", INTEL,
                     0x2021, 0x088000, 0x04, BOARD, multifunction=True)
        f.bar64(0, 0x387FFFF00000 + 0x4000 * n)
        f.msix(1, 0, 0x2000, 0x3000)
        f.pcie(RC_ENDPOINT, 1, 1)
        f.pm()
        f.interrupt(0xFF, 1 + n % 4)
        fs.append(f)
    for n, device, name in ((0, 0x2024, "MM/Vt-d Configuration Registers"), (2, 0x2025, "RAS"),
                            (4, 0x2026, "IOxAPIC Configuration Registers")):
        f = integrated((0, 5, n), "System peripheral: Intel Corporation Sky Lake-E %s (rev 04)" % name, device,
                       0x088000, multifunction=True)
        if n == 4:
            f.bar32(0, 0x92B00000)
        fs.append(f)
    for n, device in ((0, 0x2014), (1, 0x2015), (2, 0x2016)):
        fs.append(integrated((0, 8, n), "System peripheral: Intel Corporation Sky Lake-E Ubox Registers (rev 04)",
                             device, 0x088000, multifunction=True))
    f = Function((0, 0x11, 5), "SATA controller: Intel Corporation C620 Series Chipset Family SSATA Controller "
                 "[AHCI mode] (rev 09) (prog-if 01 [AHCI 1.0])", INTEL, 0xA1D2, 0x010601, 0x09, BOARD,
                 multifunction=True)
    f.bar32(0, 0x92B16000)
    f.bar32(1, 0x92B19000)
    f.bario(2, 0x3090)
    f.bario(3, 0x3080)
    f.bario(4, 0x3060)
    f.bar32(5, 0x92A80000)
    f.msi(bits64=False)
    f.pm()
    f.interrupt(0x0B, 1)
    fs.append(f)
    f = Function((0, 0x14, 0), "USB controller: Intel Corporation C620 Series Chipset Family USB 3.0 xHCI "
                 "Controller (rev 09) (prog-if 30 [XHCI])", INTEL, 0xA1AF, 0x0C0330, 0x09, BOARD,
                 multifunction=True)
    f.bar64(0, 0x92B00000 + 0x100000)
    f.pm()
    f.msi()
    f.interrupt(0x0B, 1)
    fs.append(f)
    f = Function((0, 0x14, 2), "Signal processing controller: Intel Corporation C620 Series Chipset Family "
                 "Thermal Subsystem (rev 09)", INTEL, 0xA1B1, 0x118000, 0x09, BOARD, multifunction=True)
    f.bar64(0, 0x92B1B000)
    f.pm()
    f.msi(bits64=False)
    f.interrupt(0x0B, 3)
    fs.append(f)
    f = Function((0, 0x16, 0), "Communication controller: Intel Corporation C620 Series Chipset Family MEI "
                 "Controller #1 (rev 09)", INTEL, 0xA1BA, 0x078000, 0x09, BOARD, multifunction=True)
    f.bar64(0, 0x92B1A000)
    f.pm()
    f.msi()
    f.interrupt(0x0B, 1)
    fs.append(f)
    f = Function((0, 0x17, 0), "SATA controller: Intel Corporation C620 Series Chipset Family SATA Controller "
                 "[AHCI mode] (rev 09) (prog-if 01 [AHCI 1.0])", INTEL, 0xA182, 0x010601, 0x09, BOARD)
    f.bar32(0, 0x92B14000)
    f.bar32(1, 0x92B18000)
    f.bario(2, 0x3070)
    f.bario(3, 0x3068)
    f.bario(4, 0x3040)
    f.bar32(5, 0x92A00000)
    f.msi(bits64=False)
    f.pm()
    f.interrupt(0x0B, 1)
    fs.append(f)
    fs.append(root_port((0, 0x1C, 0), "PCI bridge: Intel Corporation C620 Series Chipset Family PCI Express Root "
                        "Port #1 (rev f9) (prog-if 00 [Normal decode])", 0xA190, 0x01, 0x01,
                        (0x92900000, 0x929FFFFF), width=1, speed=1, revision=0xF9, port=1))
    fs[-1].space[0x0E] |= 0x80
    fs.append(root_port((0, 0x1C, 4), "PCI bridge: Intel Corporation C620 Series Chipset Family PCI Express Root "
                        "Port #5 (rev f9) (prog-if 00 [Normal decode])", 0xA194, 0x02, 0x03,
                        (0x91000000, 0x920FFFFF), width=1, speed=2, revision=0xF9, port=5))
    fs[-1].space[0x0E] |= 0x80
    fs.append(root_port((0, 0x1C, 5), "PCI bridge: Intel Corporation C620 Series Chipset Family PCI Express Root "
                        "Port #6 (rev f9) (prog-if 00 [Normal decode])", 0xA195, 0x04, 0x04,
                        (0x92800000, 0x928FFFFF), width=1, speed=2, revision=0xF9, port=6, io=(0x1000, 0x1FFF)))
    fs[-1].space[0x0E] |= 0x80
    for n, device, class_code, name in (
            (0, 0xA1C1, 0x060100, "ISA bridge: Intel Corporation C621 Series Chipset LPC/eSPI Controller (rev 09)"),
            (2, 0xA1A1, 0x058000, "Memory controller: Intel Corporation C620 Series Chipset Family Power "
                                  "Management Controller (rev 09)"),
            (4, 0xA1A3, 0x0C0500, "SMBus: Intel Corporation C620 Series Chipset Family SMBus (rev 09)"),
            (5, 0xA1A4, 0x0C8000, "Serial bus controller: Intel Corporation C620 Series Chipset Family SPI "
                                  "Controller (rev 09)")):
        f = Function((0, 0x1F, n), name, INTEL, device, class_code, 0x09, BOARD, multifunction=True)
        f.put16(0x06, 0x0000 if n != 4 else 0x0280)  # no capability list
        if n == 2:
            f.bar32(0, 0x92B10000)
        if n == 4:
            f.bar64(0, 0x92B1C000)
            f.bario(4, 0x0780)
            f.interrupt(0x0B, 1)
        if n == 5:
            f.bar32(0, 0xFE010000)
        fs.append(f)

    # Behind the chipset's root ports: the onboard LOM and the BMC.
    for n in range(2):
        f = Function((0x01, 0, n), "Ethernet controller: Intel Corporation I350 Gigabit Network Connection (rev 01)",
                     INTEL, 0x1521, 0x020000, 0x01, BOARD, multifunction=True, extended=True)
        f.bar32(0, 0x92900000 + 0x100000 * 0 + 0x20000 * n)
        f.bario(2, 0x2020 - 0x20 * n)
        f.bar32(3, 0x92980000 + 0x4000 * n)
        f.pm()
        f.msi(3)
        f.msix(10, 3, 0, 0x2000)
        f.pcie(ENDPOINT, 1, 1, 2, 4)
        f.interrupt(0x0B, 1 + n)
        f.aer()
        f.dsn(0xA0369FFFFF2C1D40 + n)
        fs.append(f)
    f = Function((0x02, 0, 0), "PCI bridge: ASPEED Technology, Inc. AST1150 PCI-to-PCI Bridge (rev 04) "
                 "(prog-if 00 [Normal decode])", ASPEED, 0x1150, 0x060400, 0x04, BOARD, bridge=True, extended=True)
    f.buses(0x02, 0x03, 0x03, (0x91000000, 0x920FFFFF), io=(0x2000, 0x2FFF))
    f.ssvid()
    f.pcie(7, 2, 1)  # PCI Express to PCI bridge
    f.pm()
    f.aer()
    fs.append(f)
    f = Function((0x03, 0, 0), "VGA compatible controller: ASPEED Technology, Inc. ASPEED Graphics Family "
                 "(rev 41) (prog-if 00 [VGA controller])", ASPEED, 0x2000, 0x030000, 0x41, BOARD)
    f.bar32(0, 0x91000000)
    f.bar32(1, 0x92000000)
    f.bario(2, 0x2000)
    f.pm()
    f.msi(bits64=False)
    f.interrupt(0x0B, 1)
    fs.append(f)

    # The maker's management ASIC: the management processor reached through its I/O ports, and the
    # management controller whose KCS interface the BIOS places at CA2h.
    for n, name, device, class_code, memory, pin in (
            (0, "System peripheral: Varn Wrem 3 Management Processor (rev 01)", MANAGEMENT_PROCESSOR, 0x088000,
             0x92800000, 1),
            (2, "IPMI Interface: Varn Management Controller (rev 01) (prog-if 01 [KCS])", MANAGEMENT_CONTROLLER,
             0x0C0701, 0x92810000, 3)):
        f = Function((0x04, 0, n), name, MAKER, device, class_code, 0x01, BOARD, multifunction=True, extended=True)
        if n == 0:
            f.put16(0x04, 0x0547)  # I/O space on: the host channel's ports
            f.bario(0, 0x1000)
            f.bar32(1, memory)
        else:
            f.bar32(0, memory)
        f.pm()
        f.msi()
        f.pcie(ENDPOINT, 2, 1)
        f.interrupt(0x0B, pin)
        f.aer()
        fs.append(f)

    # Processor 1's PCIe stacks.
    stacks = (
        (0x17, 0x18, 0x18, (0xAA000000, 0xAA1FFFFF), 1, 8, "A"),
        (0x3A, 0x3B, 0x3B, (0xB8000000, 0xB97FFFFF), 2, 8, "A"),
        (0x5D, 0x5E, 0x61, (0xC6000000, 0xC64FFFFF), 3, 16, "A"),
    )
    for bus, secondary, subordinate, window, slot, width, letter in stacks:
        fs.append(root_port((bus, 0, 0), "PCI bridge: Intel Corporation Sky Lake-E PCI Express Root Port %s "
                            "(rev 04) (prog-if 00 [Normal decode])" % letter, 0x2030, secondary, subordinate,
                            window, slot=slot, width=width))
        for n, device, name in ((0, 0x2034, "VT-d"), (2, 0x2035, "RAS Configuration Registers"),
                                (4, 0x2036, "IOxAPIC Configuration Registers")):
            f = integrated((bus, 5, n), "System peripheral: Intel Corporation Sky Lake-E %s (rev 04)" % name,
                           device, 0x088000, multifunction=True)
            if n == 4:
                f.bar32(0, window[0] - 0x100000 + 0x1000 * (bus & 0xF))
            fs.append(f)

    f = Function((0x18, 0, 0), "RAID bus controller: Broadcom / LSI MegaRAID SAS-3 3108 [Invader] (rev 02)", LSI,
                 0x005D, 0x010400, 0x02, (0x1F3A, 0x0C41), extended=True)
    f.bario(0, 0x6000)
    f.bar64(1, 0xAA100000)
    f.bar64(3, 0xAA000000)
    f.put32(0x30, 0xAA180000)  # expansion ROM, disabled
    f.pm()
    f.pcie(ENDPOINT, 3, 8)
    f.msi()
    f.msix(97, 1, 0xE000, 0xF800)
    f.interrupt(0x0B, 1)
    f.aer()
    fs.append(f)
    for n in range(2):
        f = Function((0x3B, 0, n), "Ethernet controller: Intel Corporation Ethernet Controller X710 for 10GbE SFP+ "
                     "(rev 02)", INTEL, 0x1572, 0x020000, 0x02, (0x1F3A, 0x0D12), multifunction=True, extended=True)
        f.bar64(0, 0xB8000000 + 0x800000 * n, prefetch=True)
        f.bar64(3, 0xB9000000 + 0x8000 * n, prefetch=True)
        f.pm()
        f.msi(0)
        f.msix(129, 3, 0, 0x1000)
        f.pcie(ENDPOINT, 3, 8)
        f.interrupt(0x0B, 1 + n)
        f.aer()
        f.dsn(0x3CFDFEFFFFA2B8C0 + n)
        fs.append(f)
    f = Function((0x5E, 0, 0), "PCI bridge: Broadcom / PLX PEX 8747 48-Lane, 5-Port PCI Express Gen 3 (8.0 GT/s) "
                 "Switch (rev ca) (prog-if 00 [Normal decode])", BROADCOM, 0x8747, 0x060400, 0xCA,
                 (0x10B5, 0x8747), bridge=True, extended=True)
    f.bar32(0, 0xC6400000)
    f.buses(0x5E, 0x5F, 0x61, (0xC6000000, 0xC63FFFFF))
    f.pm()
    f.msi()
    f.pcie(UPSTREAM, 3, 16)
    f.ssvid()
    f.aer()
    fs.append(f)
    # The drives sit on the card itself, so its downstream ports have no slots of their own: the
    # drives are in slot 3 with the card.
    for device, secondary, window in ((0x08, 0x60, (0xC6000000, 0xC60FFFFF)),
                                      (0x10, 0x61, (0xC6100000, 0xC61FFFFF))):
        f = Function((0x5F, device, 0), "PCI bridge: Broadcom / PLX PEX 8747 48-Lane, 5-Port PCI Express Gen 3 "
                     "(8.0 GT/s) Switch (rev ca) (prog-if 00 [Normal decode])", BROADCOM, 0x8747, 0x060400, 0xCA,
                     (0x10B5, 0x8747), bridge=True, extended=True)
        f.buses(0x5F, secondary, secondary, window)
        f.pm()
        f.msi()
        f.pcie(DOWNSTREAM, 3, 4, port=device)
        f.ssvid()
        f.aer()
        fs.append(f)
    for bus, serial in ((0x60, 0x0000D2C1FFFE4B55), (0x61, 0x0000D2C1FFFE4B56)):
        f = Function((bus, 0, 0), "Non-Volatile memory controller: Intel Corporation NVMe Datacenter SSD [3DNAND, "
                     "Beta Rock Controller] (prog-if 02 [NVM Express])", INTEL, 0x0A54, 0x010802, 0x00,
                     (0x8086, 0x4802), extended=True)
        f.bar64(0, 0xC6000000 + 0x100000 * (bus - 0x60))
        f.put32(0x30, 0xC6010000 + 0x100000 * (bus - 0x60))
        f.pm()
        f.msix(129, 0, 0x2000, 0x3000)
        f.pcie(ENDPOINT, 3, 4)
        f.interrupt(0x0B, 1)
        f.aer()
        f.dsn(serial)
        fs.append(f)

    # Processor 2's PCIe stacks.
    fs.append(root_port((0xAE, 0, 0), "PCI bridge: Intel Corporation Sky Lake-E PCI Express Root Port A (rev 04) "
                        "(prog-if 00 [Normal decode])", 0x2030, 0xAF, 0xAF, (0xE1000000, 0xE1FFFFFF),
                        prefetch=(0x3FFFFC000000, 0x3FFFFDFFFFFF), slot=4, width=16))
    for n in range(2):
        f = Function((0xAF, 0, n), "Ethernet controller: Mellanox Technologies MT27800 Family [ConnectX-5]",
                     MELLANOX, 0x1017, 0x020000, 0x00, (0x15B3, 0x0007), multifunction=True, extended=True)
        f.bar64(0, 0x3FFFFC000000 + 0x2000000 * n, prefetch=True)
        f.put32(0x30, 0xE1000000 + 0x100000 * n)
        f.pcie(ENDPOINT, 3, 16)
        f.msix(64, 0, 0x2000, 0x3000)
        f.pm()
        f.interrupt(0xFF, 1)
        f.aer()
        f.dsn(0x98039B0300A4B2C0 + n)
        fs.append(f)
    fs.append(root_port((0xD7, 0, 0), "PCI bridge: Intel Corporation Sky Lake-E PCI Express Root Port A (rev 04) "
                        "(prog-if 00 [Normal decode])", 0x2030, 0xD8, 0xD8, None, slot=5, width=8, link_up=False))
    return fs


PIR_OFFSET = 0x7A00
ROUTER = (0, 0x1F, 0)  # the LPC bridge routes the PCI interrupts
PIRQ_LINKS = (0x60, 0x61, 0x62, 0x63)  # the router's PIRQA# to PIRQD# registers
PIRQ_IRQS = 0xDEB8  # IRQs 3, 4, 5, 7, 9, 10, 11, 12, 14 and 15


def routing_table(functions):
    """The "$PIR" table: one 16-byte entry per device, in bus and device order."""
    by_address = {f.address: f for f in functions}
    entries = {}  # (bus, device): slot number
    behind_slot = set()
    for f in functions:
        if f.bridge and f.slot is not None:
            entries[(f.space[0x19], 0)] = f.slot
            behind_slot.update(range(f.space[0x19], f.space[0x1A] + 1))
    for (bus, device, function), f in by_address.items():
        if bus not in behind_slot and f.space[0x3D] != 0:
            entries.setdefault((bus, device), 0)
    body = b""
    for (bus, device), slot in sorted(entries.items()):
        links = b"".join(struct.pack("<BH", PIRQ_LINKS[(device + pin) % 4], PIRQ_IRQS) for pin in range(4))
        body += struct.pack("<BB", bus, device << 3) + links + struct.pack("<BB", slot, 0)
    router = by_address[ROUTER]
    size = 32 + len(body)
    header = b"$PIR" + struct.pack("<BBHBBHHHI", 0, 1, size, ROUTER[0], ROUTER[1] << 3 | ROUTER[2], 0,
                                   struct.unpack_from("<H", router.space, 0)[0],
                                   struct.unpack_from("<H", router.space, 2)[0], 0) + bytes(12)
    table = bytearray(header + body)
    table[31] = -sum(table) & 0xFF
    return bytes(table)


def build_rom_window(functions):
    window = bytearray(0x10000)
    table = routing_table(functions)
    window[PIR_OFFSET:PIR_OFFSET + len(table)] = table
    assert PIR_OFFSET + len(table) <= 0xB000, "the SMBIOS table starts at FB000h"
    reset = 0xFFF0
    window[reset:reset + 5] = bytes([0xEA, 0x5B, 0xE0, 0x00, 0xF0])  # jmp far F000:E05B
    window[0xFFF5:0xFFFD] = b"03/15/24"
    window[0xFFFE] = 0xFC  # AT-class machine model byte
    return bytes(window)


def main():
    functions = build_functions()
    seen = set()
    for f in functions:
        assert f.address not in seen, f.address
        seen.add(f.address)
    with open(os.path.join(HERE, "pci.lspci"), "w") as out:
        out.write("\n".join(f.dump() for f in functions))
    with open(os.path.join(HERE, "f0000.bin"), "wb") as out:
        out.write(build_rom_window(functions))
    print("%d functions" % len(functions), file=sys.stderr)


if __name__ == "__main__":
    main()
