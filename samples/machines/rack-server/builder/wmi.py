#!/usr/bin/env python3
"""Writes the <wmi> section of the sample server's machine.xml from its PCI functions.

Run by hand from this folder's parent after the PCI capture changes; the output is committed:

    python3 builder/wmi.py             reads the *.lspci file, rewrites <wmi> ... </wmi> in machine.xml

What Windows would list for the functions of the capture, in root\\cimv2:
  - a Win32_PnPEntity per PCI function, DeviceID "PCI\\VEN_v&DEV_d&SUBSYS_ss&REV_r\\<instance>" (the
    subsystem from the type-0 header, or from a bridge's subsystem-ID capability), and one per
    PCI Express root complex (ACPI\\PNP0A08\\n), per disk and for the USB root hub;
  - a Win32_Bus "PCI_BUS_n" per bus: each root bus and the secondary bus of each bridge;
  - the logical devices beside their entities: USB, IDE (AHCI) and SCSI (RAID, NVMe) controllers,
    network adapters (DeviceID "1", "2", ...; the MAC address that the function's serial number is
    made from), the video controller and the disk drives;
  - the devices of the platform beside them: the two processors and their caches as the SMBIOS table
    lists them, the fans and the processors' temperature probes that the BMC has sensors for, the
    fan-failure alarm, the console monitor, COM1 with the UPS on it, the batteries of the RAID
    adapter's cache and of the UPS, and the SATA boot drive;
  - the associations Win32_DeviceBus (bus, function), Win32_PnPDevice (bus or logical device, the
    entity behind it), Win32_USBControllerDevice, Win32_SCSIControllerDevice, Win32_IDEControllerDevice,
    CIM_SCSIInterface, CIM_DeviceConnection (the NVMe controller's link to its drive), CIM_ControlledBy,
    CIM_SerialInterface, CIM_AssociatedMemory, CIM_AssociatedBattery, Win32_AssociatedBattery,
    CIM_AssociatedAlarm, CIM_AssociatedSensor, CIM_AssociatedCooling and Win32_PNPAllocatedResource
    (interrupt line, first I/O and memory range of a few functions); the server has no IEEE 1394
    controller, so Win32_1394ControllerDevice has no instances;
and in root\\wmi the hook for MSSmBios_RawSMBiosTables (the dump "smbios.bin").
"""

import glob
import os
import re
import struct
import sys
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = "RACKSRV01"

GUID = {
    "System": "{4d36e97d-e325-11ce-bfc1-08002be10318}",
    "Net": "{4d36e972-e325-11ce-bfc1-08002be10318}",
    "Display": "{4d36e968-e325-11ce-bfc1-08002be10318}",
    "SCSIAdapter": "{4d36e97b-e325-11ce-bfc1-08002be10318}",
    "HDC": "{4d36e96a-e325-11ce-bfc1-08002be10318}",
    "USB": "{36fc9e60-c465-11cf-8056-444553540000}",
    "DiskDrive": "{4d36e967-e325-11ce-bfc1-08002be10318}",
    "Ports": "{4d36e978-e325-11ce-bfc1-08002be10318}",
    "Battery": "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}",
}

# Windows names and drivers of the functions that have them; others keep the capture's name.
WINDOWS_NAMES = {
    (0x8086, 0x1521): ("Intel(R) I350 Gigabit Network Connection", "Intel", "e1rexpress"),
    (0x8086, 0x1572): ("Intel(R) Ethernet Converged Network Adapter X710", "Intel", "i40ea"),
    (0x15B3, 0x1017): ("Mellanox ConnectX-5 Adapter", "Mellanox Technologies Ltd.", "mlx5"),
    (0x1000, 0x005D): ("AVAGO MegaRAID SAS Adapter", "AVAGO", "megasas35"),
    (0x8086, 0x0A54): ("Standard NVM Express Controller", "Standard NVM Express Controller", "stornvme"),
    (0x1A03, 0x2000): ("ASPEED Graphics Family(WDDM)", "ASPEED Technology, Inc.", "ASTKMDW10"),
    (0x8086, 0xA1AF): ("Intel(R) USB 3.0 eXtensible Host Controller - 1.0 (Microsoft)", "Intel", "USBXHCI"),
    (0x8086, 0xA1D2): ("Intel(R) C620 series chipset sSATA Controller [AHCI mode]", "Intel", "storahci"),
    (0x8086, 0xA182): ("Intel(R) C620 series chipset SATA Controller [AHCI mode]", "Intel", "storahci"),
    (0x8086, 0xA1BA): ("Intel(R) Management Engine Interface", "Intel", "HECIx64"),
    # The maker's management ASIC: the channel driver of the management processor, and the health
    # driver, which passes IPMI requests through to the management controller.
    (0x1F3A, 0x3306): ("Varn Wrem 3 Management Processor", "Varn", "MrvCi"),
    (0x1F3A, 0x3307): ("Varn Management Controller", "Varn", "MrvHlth"),
}


class Function:
    def __init__(self, bus, device, function, text):
        self.bus, self.device, self.function, self.text = bus, device, function, text
        self.space = bytearray(4096)

    def u8(self, o):
        return self.space[o]

    def u16(self, o):
        return struct.unpack_from("<H", self.space, o)[0]

    def u32(self, o):
        return struct.unpack_from("<I", self.space, o)[0]

    @property
    def vendor(self):
        return self.u16(0)

    @property
    def device_id(self):
        return self.u16(2)

    @property
    def class_code(self):
        return (self.u8(0x0B) << 8) | self.u8(0x0A)

    @property
    def is_bridge(self):
        return (self.u8(0x0E) & 0x7F) == 1

    @property
    def secondary_bus(self):
        return self.u8(0x19) if self.is_bridge else None

    def subsystem(self):
        if not self.is_bridge:
            return self.u16(0x2E) << 16 | self.u16(0x2C)
        pointer, seen = self.u8(0x34) & 0xFC, 0
        while pointer and seen < 48:
            if self.u8(pointer) == 0x0D:
                return self.u16(pointer + 6) << 16 | self.u16(pointer + 4)
            pointer, seen = self.u8(pointer + 1) & 0xFC, seen + 1
        return 0

    def pnp_id(self, roots):
        depth = 3 if self.bus in roots else 4
        seed = (0x2411E6FE ^ (self.bus * 0x9E3779B1)) & 0xFFFFFFFF
        location = (self.device << 3) | self.function
        instance = ("%d&%08X&0&%02X" if depth == 3 else "%d&%08X&0&%04X") % (depth, seed, location)
        return "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X\\%s" % (
            self.vendor, self.device_id, self.subsystem(), self.u8(8), instance)

    def hardware_ids(self):
        """Windows' hardware identifiers of a PCI function, most specific first; the last two carry
        the class code (with and without the programming interface)."""
        v, d, s = self.vendor, self.device_id, self.subsystem()
        return ["PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X" % (v, d, s, self.u8(8)),
                "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X" % (v, d, s),
                "PCI\\VEN_%04X&DEV_%04X&CC_%04X%02X" % (v, d, self.class_code, self.u8(9)),
                "PCI\\VEN_%04X&DEV_%04X&CC_%04X" % (v, d, self.class_code)]

    def pnp_class(self):
        c = self.class_code
        if c in (0x0104, 0x0107, 0x0108):
            return "SCSIAdapter"
        if c >> 8 == 0x01:
            return "HDC"
        if c >> 8 == 0x02:
            return "Net"
        if c >> 8 == 0x03:
            return "Display"
        if c == 0x0C03:
            return "USB"
        return "System"

    def capture_name(self):
        """The capture's name without its class, revision and programming interface."""
        name = self.text.split(": ", 1)[-1]
        return re.sub(r"( \((rev|prog-if) [^()]*(\[[^]]*\])?\))+$", "", name)

    def windows_name(self):
        known = WINDOWS_NAMES.get((self.vendor, self.device_id))
        if known:
            return known
        name = self.capture_name()
        return name, name.split(" ")[0] if not self.is_bridge else "(Standard system devices)", "pci" if self.is_bridge else ""

    def serial_number(self):
        """The Device Serial Number extended capability's 64-bit value, or None."""
        offset, seen = 0x100, 0
        while offset and seen < 64:
            header = self.u32(offset)
            if header in (0, 0xFFFFFFFF):
                return None
            if header & 0xFFFF == 0x0003:
                return self.u32(offset + 4) | self.u32(offset + 8) << 32
            offset, seen = (header >> 20) & 0xFFC, seen + 1
        return None

    def mac_address(self):
        """A network function's MAC address: its serial number is the EUI-64 made from it, the
        manufacturer's three bytes, two filler bytes, then the adapter's own three."""
        serial = self.serial_number()
        if serial is None:
            sys.exit("%02x:%02x.%x: a network function without a serial number" % (self.bus, self.device,
                                                                                 self.function))
        eui = serial.to_bytes(8, "big")
        return ":".join("%02X" % b for b in eui[:3] + eui[5:])

    def bars(self):
        """(io starts, memory starts) of the type-0 header's base address registers."""
        io, memory = [], []
        if self.is_bridge:
            return io, memory
        o = 0x10
        while o <= 0x24:
            value = self.u32(o)
            if value & 1:
                if value & ~3:
                    io.append(value & ~3)
                o += 4
            else:
                wide = (value >> 1) & 3 == 2
                base = value & ~0xF
                if wide and o + 4 <= 0x24:
                    base |= self.u32(o + 4) << 32
                if base:
                    memory.append(base)
                o += 8 if wide else 4
        return io, memory


def read_capture(path):
    functions, current = [], None
    for line in open(path):
        line = line.rstrip("\n")
        m = re.match(r"^([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) (.*)$", line)
        if m:
            current = Function(int(m.group(1), 16), int(m.group(2), 16), int(m.group(3)), m.group(4))
            functions.append(current)
            continue
        m = re.match(r"^([0-9a-f]{2,3}): ((?:[0-9a-f]{2} ?)+)$", line)
        if m and current is not None:
            offset = int(m.group(1), 16)
            for i, byte in enumerate(m.group(2).split()):
                if offset + i < len(current.space):
                    current.space[offset + i] = int(byte, 16)
    return functions


class Writer:
    def __init__(self):
        self.lines = []

    def comment(self, text):
        self.lines.append("      <!-- %s -->" % text)

    def instance(self, cls, values):
        self.lines.append('      <instance class="%s">' % cls)
        for name, value in values:
            if isinstance(value, tuple):
                self.lines.append('        <value name="%s" class="%s" key=%s/>' % (name, value[0], quoteattr(value[1])))
            elif isinstance(value, list):
                items = "".join("<item>%s</item>" % escape(v) for v in value)
                self.lines.append('        <value name="%s">%s</value>' % (name, items))
            else:
                self.lines.append('        <value name="%s">%s</value>' % (name, escape(str(value))))
        self.lines.append("      </instance>")


def entity(w, device_id, caption, manufacturer, pnp_class, service, hardware_ids=None):
    values = [("Caption", caption), ("Description", caption), ("Name", caption), ("DeviceID", device_id),
              ("PNPDeviceID", device_id), ("Manufacturer", manufacturer), ("ClassGuid", GUID[pnp_class]),
              ("PNPClass", pnp_class)]
    if service:
        values.append(("Service", service))
    values += [("Status", "OK"), ("ConfigManagerErrorCode", "0"), ("Present", "true")]
    if hardware_ids:
        values.append(("HardwareID", hardware_ids))
    w.instance("Win32_PnPEntity", values)


# The platform's devices, as the SMBIOS table (processors, caches) and the BMC's sensors (fans,
# processor temperatures) of this server list them.
PROCESSORS = [("CPU0", "Proc 1"), ("CPU1", "Proc 2")]
PROCESSOR_NAME = "Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz"
CACHES = [("L1-Cache", 3, 1024), ("L2-Cache", 4, 16384), ("L3-Cache", 5, 22528)]  # Level: primary ... tertiary
FANS = 6
SATA_DRIVE = "SCSI\\DISK&VEN_ATA&PROD_SAMPLE_SSD_240G\\4&3A1B2C4D&0&000000"
UPS = "SERENUM\\UPS0001\\5&1F2E3D4C&0&0000"


def platform_devices(w, logical, video, raid, nvme, sata):
    """The platform's logical devices and their associations; returns the associations."""
    links = []
    for n, (device_id, socket) in enumerate(PROCESSORS):
        w.instance("Win32_Processor", [("DeviceID", device_id), ("Caption", "Intel64 Family 6 Model 85 Stepping 4"),
                                       ("Name", PROCESSOR_NAME), ("Manufacturer", "GenuineIntel"),
                                       ("SocketDesignation", socket), ("CurrentClockSpeed", "2100"),
                                       ("MaxClockSpeed", "2100"), ("NumberOfCores", "16"),
                                       ("NumberOfLogicalProcessors", "32"), ("Status", "OK")])
        for m, (purpose, level, size) in enumerate(CACHES):
            cache = "Cache Memory %d" % (n * len(CACHES) + m)
            w.instance("Win32_CacheMemory", [("DeviceID", cache), ("Caption", "Cache Memory"), ("Purpose", purpose),
                                             ("Level", str(level)), ("InstalledSize", str(size)), ("Status", "OK")])
            links.append(("CIM_AssociatedMemory", ("Win32_CacheMemory", cache), ("Win32_Processor", device_id)))
        w.instance("Win32_TemperatureProbe", [("DeviceID", "CPU %d Temp" % (n + 1)), ("Name", "CPU %d" % (n + 1)),
                                              ("Caption", "Temperature probe"), ("Status", "OK")])
        links.append(("CIM_AssociatedSensor", ("Win32_TemperatureProbe", "CPU %d Temp" % (n + 1)),
                      ("Win32_Processor", device_id)))
    w.instance("CIM_AlarmDevice", [("DeviceID", "Fan Failure Alarm"), ("Name", "Fan failure alarm"),
                                   ("AudibleAlarm", "true"), ("VisibleAlarm", "true"), ("Status", "OK")])
    for n in range(FANS):
        fan = "Fan %d" % (n + 1)
        w.instance("Win32_Fan", [("DeviceID", fan), ("Name", fan), ("Caption", "Cooling Device"),
                                 ("ActiveCooling", "true"), ("Status", "OK")])
        # The front fans cool the first processor, the rear ones the second.
        links.append(("CIM_AssociatedCooling", ("Win32_Fan", fan), ("Win32_Processor", PROCESSORS[n * 2 // FANS][0])))
        links.append(("CIM_AssociatedAlarm", ("CIM_AlarmDevice", "Fan Failure Alarm"), ("Win32_Fan", fan)))
    w.instance("Win32_DesktopMonitor", [("DeviceID", "DesktopMonitor1"), ("Name", "Generic Non-PnP Monitor"),
                                        ("MonitorType", "Generic Non-PnP Monitor"),
                                        ("PNPDeviceID", "DISPLAY\\DEFAULT_MONITOR\\4&1C4D3E2F&0&UID0"),
                                        ("Status", "OK")])
    links.append(("CIM_ControlledBy", ("Win32_VideoController", video), ("Win32_DesktopMonitor", "DesktopMonitor1")))
    entity(w, "ACPI\\PNP0501\\1", "Communications Port (COM1)", "(Standard port types)", "Ports", "Serial")
    w.instance("Win32_SerialPort", [("DeviceID", "COM1"), ("Name", "Communications Port (COM1)"),
                                    ("PNPDeviceID", "ACPI\\PNP0501\\1"), ("ProviderType", "RS232 Serial Port"),
                                    ("MaxBaudRate", "115200"), ("Status", "OK")])
    entity(w, UPS, "Uninterruptible Power Supply", "(Standard UPS)", "Battery", "")
    links.append(("CIM_SerialInterface", ("Win32_SerialPort", "COM1"), ("Win32_PnPEntity", UPS)))
    for device_id, name, target in (("CacheVault 0", "RAID cache backup unit", ("Win32_SCSIController", raid)),
                                    ("UPS 0", "UPS battery", ("Win32_PnPEntity", UPS))):
        w.instance("Win32_Battery", [("DeviceID", device_id), ("Name", name), ("BatteryStatus", "2"),
                                     ("Chemistry", "2"), ("Status", "OK")])
        cls = "CIM_AssociatedBattery" if target[0] == "Win32_SCSIController" else "Win32_AssociatedBattery"
        links.append((cls, ("Win32_Battery", device_id), target))
    entity(w, SATA_DRIVE, "SAMPLE SSD 240G", "(Standard disk drives)", "DiskDrive", "disk")
    links.append(("Win32_IDEControllerDevice", ("Win32_IDEController", sata), ("Win32_PnPEntity", SATA_DRIVE)))
    links.append(("CIM_SCSIInterface", ("Win32_SCSIController", raid), ("Win32_DiskDrive", logical[raid])))
    links.append(("CIM_DeviceConnection", ("Win32_SCSIController", nvme), ("Win32_DiskDrive", logical[nvme])))
    return links


def root_buses(functions):
    """Each root bus (one that no bridge leads to), in bus order, with the number of its root complex."""
    secondaries = {f.secondary_bus for f in functions if f.is_bridge}
    return {bus: n for n, bus in enumerate(sorted({f.bus for f in functions if f.bus not in secondaries}))}


def build(functions):
    secondaries = {f.secondary_bus for f in functions if f.is_bridge}
    root_index = root_buses(functions)
    roots = list(root_index)
    buses = sorted(set(roots) | secondaries)
    bridge_of = {f.secondary_bus: f for f in functions if f.is_bridge}
    ids = {id(f): f.pnp_id(root_index) for f in functions}
    w = Writer()

    w.comment("Host bridges: one PCI Express root complex per root bus")
    for bus in roots:
        acpi = "ACPI\\PNP0A08\\%d" % root_index[bus]
        entity(w, acpi, "PCI Express Root Complex", "(Standard system devices)", "System", "pci",
               ["ACPI\\PNP0A08", "*PNP0A08"])
    w.comment("PCI functions, one entity each")
    for f in functions:
        name, manufacturer, service = f.windows_name()
        entity(w, ids[id(f)], name, manufacturer, f.pnp_class(), service, f.hardware_ids())

    logical = []  # (class, DeviceID, entity DeviceID)
    disks = []  # (controller class, controller DeviceID, disk DeviceID, caption)
    usb_hubs = []
    nic = 0
    for f in functions:
        name, manufacturer, service = f.windows_name()
        pnp = ids[id(f)]
        c = f.class_code
        if c == 0x0C03:
            logical.append(("Win32_USBController", pnp, pnp, [("Caption", name), ("Name", name),
                                                              ("Manufacturer", manufacturer),
                                                              ("ProtocolSupported", "16")]))
            usb_hubs.append((pnp, "USB\\ROOT_HUB30\\4&2A4F1B3C&0&%d" % len(usb_hubs)))
        elif c == 0x0106:
            logical.append(("Win32_IDEController", pnp, pnp, [("Caption", name), ("Name", name),
                                                              ("Manufacturer", manufacturer),
                                                              ("ProtocolSupported", "37")]))
        elif c in (0x0104, 0x0108):
            logical.append(("Win32_SCSIController", pnp, pnp, [("Caption", name), ("Name", name),
                                                               ("Manufacturer", manufacturer), ("DriverName", service),
                                                               ("ProtocolSupported", "47")]))
            disks.append(pnp)
        elif c >> 8 == 0x02:
            nic += 1
            mac = f.mac_address()
            logical.append(("Win32_NetworkAdapter", str(nic), pnp,
                            [("Caption", "[%08d] %s" % (nic, name)), ("Name", name), ("Manufacturer", manufacturer),
                             ("AdapterType", "Ethernet 802.3"), ("MACAddress", mac)]))
        elif c >> 8 == 0x03:
            logical.append(("Win32_VideoController", "VideoController1", pnp,
                            [("Caption", name), ("Name", name), ("AdapterRAM", "16777216"),
                             ("VideoProcessor", name)]))

    w.comment("Entities behind the controllers: the USB root hubs and one disk per storage controller")
    for controller, hub in usb_hubs:
        entity(w, hub, "USB Root Hub (USB 3.0)", "(Standard USB HUBs)", "USB", "USBHUB3",
               ["USB\\ROOT_HUB30"])
    disk_ids = []
    for n, controller in enumerate(disks):
        disk = "SCSI\\DISK&VEN_SAMPLE&PROD_DISK%d\\5&%08X&0&000%d00" % (n, 0x1E2A4C3F + n, n)
        disk_ids.append(disk)
        entity(w, disk, "Disk drive %d" % n, "(Standard disk drives)", "DiskDrive", "disk")

    w.comment("Buses: each root bus and the bus behind each bridge")
    for bus in buses:
        provider = "ACPI\\PNP0A08\\%d" % root_index[bus] if bus in root_index else ids[id(bridge_of[bus])]
        w.instance("Win32_Bus", [("Caption", "PCI bus"), ("Description", "PCI bus"), ("Name", "PCI bus"),
                                 ("DeviceID", "PCI_BUS_%d" % bus), ("PNPDeviceID", provider), ("BusNum", str(bus)),
                                 ("BusType", "5"), ("Status", "OK")])

    w.comment("Logical devices that WMI lists beside their Plug and Play entities")
    for cls, device_id, pnp, extra in logical:
        w.instance(cls, [("DeviceID", device_id), ("PNPDeviceID", pnp)] + extra +
                   [("Status", "OK"), ("ConfigManagerErrorCode", "0")])
    for n, disk in enumerate(disk_ids):
        drive = "\\\\.\\PHYSICALDRIVE%d" % n
        logical.append(("Win32_DiskDrive", drive, disk, None))
        w.instance("Win32_DiskDrive", [("DeviceID", drive), ("PNPDeviceID", disk), ("Caption", "Disk drive %d" % n),
                                       ("Name", drive), ("Model", "Disk drive %d" % n), ("Index", str(n)),
                                       ("InterfaceType", "SCSI"), ("Size", str(960197124096)), ("Status", "OK")])

    w.comment("The platform's devices: processors, caches, probes, fans, alarm, monitor, port, batteries")
    by_class = {f.class_code: ids[id(f)] for f in reversed(functions)}  # the first function of each class
    drives = {controller: "\\\\.\\PHYSICALDRIVE%d" % n for n, controller in enumerate(disks)}
    platform_links = platform_devices(w, drives, "VideoController1", by_class[0x0104], by_class[0x0108],
                                      by_class[0x0106])

    w.comment("Resources of a few functions: interrupt line, first I/O range, first memory range")
    resources = []  # (class, key, entity DeviceID)
    for f in functions:
        if f.class_code not in (0x0106, 0x0104, 0x0200) or f.function != 0:
            continue
        io, memory = f.bars()
        line = f.u8(0x3C)
        if line not in (0, 0xFF):
            resources.append(("Win32_IRQResource", str(line), ids[id(f)]))
        if io:
            resources.append(("Win32_PortResource", str(io[0]), ids[id(f)]))
        if memory:
            resources.append(("Win32_DeviceMemoryAddress", str(memory[0]), ids[id(f)]))
    seen = set()
    for cls, key, _ in resources:
        if (cls, key) in seen:
            continue
        seen.add((cls, key))
        if cls == "Win32_IRQResource":
            w.instance(cls, [("IRQNumber", key), ("Caption", "IRQ %s" % key), ("Name", "IRQ%s" % key),
                             ("Status", "OK")])
        else:
            text = "0x%08X" % int(key)
            w.instance(cls, [("StartingAddress", key), ("Caption", text), ("Name", text), ("Status", "OK")])

    w.comment("Associations: functions on their buses")
    for f in functions:
        w.instance("Win32_DeviceBus", [("Antecedent", ("Win32_Bus", "PCI_BUS_%d" % f.bus)),
                                       ("Dependent", ("Win32_PnPEntity", ids[id(f)]))])
    w.comment("Associations: the entity that provides each bus, and the entity behind each logical device")
    for bus in buses:
        provider = "ACPI\\PNP0A08\\%d" % root_index[bus] if bus in root_index else ids[id(bridge_of[bus])]
        w.instance("Win32_PnPDevice", [("SameElement", ("Win32_Bus", "PCI_BUS_%d" % bus)),
                                       ("SystemElement", ("Win32_PnPEntity", provider))])
    for cls, device_id, pnp, _ in logical:
        w.instance("Win32_PnPDevice", [("SameElement", (cls, device_id)), ("SystemElement", ("Win32_PnPEntity", pnp))])
    w.comment("Associations: controllers and what they control")
    for controller, hub in usb_hubs:
        w.instance("Win32_USBControllerDevice", [("Antecedent", ("Win32_USBController", controller)),
                                                 ("Dependent", ("Win32_PnPEntity", hub))])
    for n, controller in enumerate(disks):
        w.instance("Win32_SCSIControllerDevice", [("Antecedent", ("Win32_SCSIController", controller)),
                                                  ("Dependent", ("Win32_DiskDrive", "\\\\.\\PHYSICALDRIVE%d" % n))])
    w.comment("Associations: the platform's devices")
    for cls, antecedent, dependent in platform_links:
        w.instance(cls, [("Antecedent", antecedent), ("Dependent", dependent)])
    w.comment("Associations: resources in use")
    for cls, key, device in resources:
        w.instance("Win32_PNPAllocatedResource", [("Antecedent", (cls, key)), ("Dependent", ("Win32_PnPEntity", device))])
    return "\n".join(w.lines) + "\n"


def main():
    captures = sorted(glob.glob(os.path.join(HERE, "*.lspci")))
    if not captures:
        sys.exit("no *.lspci capture in " + HERE)
    functions = read_capture(captures[0])
    schema = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "wmi-schema.xml")).read()
    section = ('<wmi server="%s">\n    <namespace name="root\\cimv2">\n' % SERVER + schema + build(functions) +
               '    </namespace>\n    <namespace name="root\\wmi">\n'
               '      <!-- MSSmBios_RawSMBiosTables: the server\'s SMBIOS table, recorded with dmidecode -->\n'
               '      <rawsmbios dump="smbios.bin"/>\n    </namespace>\n  </wmi>')
    path = os.path.join(HERE, "machine.xml")
    text = open(path).read()
    updated, count = re.subn(r"<wmi\b[^>]*/>|<wmi\b[^>]*>.*?</wmi>", lambda m: section, text, count=1, flags=re.S)
    if count != 1:
        sys.exit("machine.xml has no <wmi> section")
    open(path, "w").write(updated)


if __name__ == "__main__":
    main()
