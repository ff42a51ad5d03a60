#!/usr/bin/env python3
"""Writes the <devicetree> section and the health driver's <slot> rows of the sample server's
machine.xml from its PCI capture.

Run by hand from this folder's parent after the PCI capture changes (and after builder/wmi.py, whose
device identifiers these are); the output is committed:

    python3 builder/devicetree.py      reads the *.lspci file, rewrites <devicetree> and the <slot> rows

What Windows' device tree holds for the capture, with its hierarchy (each device's parent):
  - a PCI Express root complex ACPI\\PNP0A08\\n per root bus, as in the wmi section, at the top;
  - a device per PCI function, below the root complex of its root bus or the bridge whose secondary
    bus it is on (root ports, the switch's upstream port and its downstream ports), with the
    instance identifier of its Win32_PnPEntity, its description,
    hardware and compatible identifiers, class, maker and driver service, its location
    "PCI bus B, device D, function F", bus number and address, and for a function in a slot (on a bus
    behind a root port whose PCI Express capability implements a slot) the slot's physical number as
    its UI number.
The health driver's slot query answers the same slot number for each of those functions.
The registry holds each PCI function's device enumeration key HKLM\\SYSTEM\\CurrentControlSet\\Enum\\<id>
with the values Windows keeps there: the same location text, hardware identifiers, description,
maker, setup class and driver service, and the slot's UI number.
"""

import glob
import os
import re
import struct
import sys
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wmi  # noqa: E402  (the device identifiers and names of the wmi section)

HERE = wmi.HERE


def slot_of_bridge(f):
    """The physical slot number of a bridge's PCI Express slot, or None."""
    pointer, seen = f.u8(0x34) & 0xFC, 0
    while pointer and seen < 48:
        if f.u8(pointer) == 0x10:
            capabilities = f.u16(pointer + 2)
            if not capabilities & 0x0100:
                return None
            return f.u32(pointer + 0x14) >> 19
        pointer, seen = f.u8(pointer + 1) & 0xFC, seen + 1
    return None


def slots(functions):
    """{(bus, device, function): slot} for every function on a bus behind a root bus's slot."""
    secondaries = {f.secondary_bus for f in functions if f.is_bridge}
    roots = {f.bus for f in functions if f.bus not in secondaries}
    ranges = []
    for f in functions:
        if f.is_bridge and f.bus in roots:
            number = slot_of_bridge(f)
            if number is not None:
                ranges.append((f.u8(0x19), f.u8(0x1A), number))
    found = {}
    for f in functions:
        for low, high, number in ranges:
            if low <= f.bus <= high:
                found[(f.bus, f.device, f.function)] = number
    return found


def compatible_ids(f):
    base, sub, interface = f.u8(0x0B), f.u8(0x0A), f.u8(0x09)
    v, d, r = f.vendor, f.device_id, f.u8(8)
    return ["PCI\\VEN_%04X&DEV_%04X&REV_%02X" % (v, d, r), "PCI\\VEN_%04X&DEV_%04X" % (v, d),
            "PCI\\VEN_%04X&CC_%02X%02X%02X" % (v, base, sub, interface), "PCI\\VEN_%04X&CC_%02X%02X" % (v, base, sub),
            "PCI\\VEN_%04X" % v, "PCI\\CC_%02X%02X%02X" % (base, sub, interface), "PCI\\CC_%02X%02X" % (base, sub)]


def device(lines, instance, properties, parent=None):
    if parent:
        lines.append('    <device id="%s" parent="%s">' % (escape(instance), escape(parent)))
    else:
        lines.append('    <device id="%s">' % escape(instance))
    lines += [typed_value("property", *p) for p in properties]
    lines.append("    </device>")


def typed_value(tag, name, kind, value):
    """A device property or a registry value: the same typed data, under the section's own tag."""
    if kind == "REG_MULTI_SZ":
        items = "".join("<string>%s</string>" % escape(v) for v in value)
        return '      <%s name="%s" type="REG_MULTI_SZ">%s</%s>' % (tag, name, items, tag)
    return '      <%s name="%s" type="%s">%s</%s>' % (tag, name, kind, escape(str(value)), tag)


def enum_keys(functions):
    """The device enumeration keys of the PCI functions, in the registry section's format."""
    root_index = wmi.root_buses(functions)
    in_slot = slots(functions)
    lines = ["    <!-- device enumeration keys of the PCI functions, written by builder/devicetree.py -->"]
    for f in functions:
        name, manufacturer, service = f.windows_name()
        pnp_class = f.pnp_class()
        lines.append('    <key path="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\%s">' %
                     escape(f.pnp_id(root_index)))
        values = [("DeviceDesc", "REG_SZ", name),
                  ("LocationInformation", "REG_SZ",
                   "PCI bus %d, device %d, function %d" % (f.bus, f.device, f.function)),
                  ("HardwareID", "REG_MULTI_SZ", f.hardware_ids()),
                  ("CompatibleIDs", "REG_MULTI_SZ", compatible_ids(f)),
                  ("Class", "REG_SZ", pnp_class), ("ClassGUID", "REG_SZ", wmi.GUID[pnp_class]),
                  ("Mfg", "REG_SZ", manufacturer)]
        if service:
            values.append(("Service", "REG_SZ", service))
        slot = in_slot.get((f.bus, f.device, f.function))
        if slot is not None:
            values.append(("UINumber", "REG_DWORD", slot))
        lines += [typed_value("value", *value) for value in values]
        lines.append("    </key>")
    return "\n".join(lines) + "\n"


def build(functions):
    root_index = wmi.root_buses(functions)
    bridge_of = {f.secondary_bus: f for f in functions if f.is_bridge}
    in_slot = slots(functions)
    lines = ['<devicetree codepage="1252">',
             "    <!-- Host bridges: one PCI Express root complex per root bus -->"]
    for bus in root_index:
        device(lines, "ACPI\\PNP0A08\\%d" % root_index[bus],
               [("DEVICEDESC", "REG_SZ", "PCI Express Root Complex"),
                ("HARDWAREID", "REG_MULTI_SZ", ["ACPI\\PNP0A08", "*PNP0A08"]),
                ("CLASS", "REG_SZ", "System"), ("CLASSGUID", "REG_SZ", wmi.GUID["System"]),
                ("MFG", "REG_SZ", "(Standard system devices)"), ("SERVICE", "REG_SZ", "pci"),
                ("ENUMERATOR_NAME", "REG_SZ", "ACPI")])
    lines.append("    <!-- PCI functions, with the identifiers of their Win32_PnPEntity instances -->")
    for f in functions:
        name, manufacturer, service = f.windows_name()
        pnp_class = f.pnp_class()
        properties = [("DEVICEDESC", "REG_SZ", name), ("HARDWAREID", "REG_MULTI_SZ", f.hardware_ids()),
                      ("COMPATIBLEIDS", "REG_MULTI_SZ", compatible_ids(f)), ("CLASS", "REG_SZ", pnp_class),
                      ("CLASSGUID", "REG_SZ", wmi.GUID[pnp_class]), ("MFG", "REG_SZ", manufacturer)]
        if service:
            properties.append(("SERVICE", "REG_SZ", service))
        properties += [("LOCATION_INFORMATION", "REG_SZ",
                        "PCI bus %d, device %d, function %d" % (f.bus, f.device, f.function)),
                       ("BUSNUMBER", "REG_DWORD", f.bus), ("ADDRESS", "REG_DWORD", (f.device << 16) | f.function),
                       ("ENUMERATOR_NAME", "REG_SZ", "PCI")]
        slot = in_slot.get((f.bus, f.device, f.function))
        if slot is not None:
            properties.append(("UI_NUMBER", "REG_DWORD", slot))
        if f.bus in root_index:
            parent = "ACPI\\PNP0A08\\%d" % root_index[f.bus]
        else:
            parent = bridge_of[f.bus].pnp_id(root_index)
        device(lines, f.pnp_id(root_index), properties, parent)
    lines.append("  </devicetree>")
    slot_rows = ['    <!-- slot query: the functions in each PCIe slot -->']
    for (bus, dev, fn), number in sorted(in_slot.items()):
        slot_rows.append('    <slot bus="0x%02x" device="%d" function="%d" number="%d"/>' % (bus, dev, fn, number))
    return "\n".join(lines), "\n".join(slot_rows) + "\n"


def main():
    captures = sorted(glob.glob(os.path.join(HERE, "*.lspci")))
    if not captures:
        sys.exit("no *.lspci capture in " + HERE)
    functions = wmi.read_capture(captures[0])
    tree, slot_rows = build(functions)
    path = os.path.join(HERE, "machine.xml")
    text = open(path).read()
    text, count = re.subn(r"<devicetree\b[^>]*/>|<devicetree\b[^>]*>.*?</devicetree>", lambda m: tree, text,
                          count=1, flags=re.S)
    if count != 1:
        sys.exit("machine.xml has no <devicetree> section")
    health = re.search(r"<health\b[^>]*>.*?</health>", text, flags=re.S)
    if not health:
        sys.exit("machine.xml has no <health> section")
    body = re.sub(r"\n[ \t]*<!-- slot query:[^\n]*-->|\n[ \t]*<slot\b[^>]*/>", "", health.group(0))
    body = body[:-len("</health>")].rstrip() + "\n\n" + slot_rows + "  </health>"
    text = text[:health.start()] + body + text[health.end():]
    registry = re.search(r"<registry\b[^>]*>.*?</registry>", text, flags=re.S)
    if not registry:
        sys.exit("machine.xml has no <registry> section")
    # The generated keys close the section: everything from their comment on is written anew.
    body = re.sub(r"\n[ \t]*<!-- device enumeration keys.*?(?=</registry>)", "\n", registry.group(0), flags=re.S)
    body = body[:-len("</registry>")].rstrip() + "\n" + enum_keys(functions) + "  </registry>"
    text = text[:registry.start()] + body + text[registry.end():]
    open(path, "w").write(text)


if __name__ == "__main__":
    main()
