#!/usr/bin/env python3
"""Writes the diagnostics suite's files for the sample server into suite/: the files the library
reads from the current directory when the suite runs on this machine.

Run by hand from this folder's parent after the PCI capture or the SMBIOS table changes; the outputs
are committed:

    python3 builder/suite.py           reads the *.lspci capture and smbios.bin, rewrites suite/

    allboards.xml   a name for every vendor and device of the capture, the maker's own boards by their
                    subsystem too, and the board's integrated controllers
    pciboards.xml   the add-in boards (functions whose subsystem is not the system board's), by
                    subsystem and by vendor and device, with the errors each reports
    pcivendors.txt  the vendors the capture names, sorted by identifier
    sysconf.xml     the default entry and this machine's entry, keyed by its machine identifier: the
                    last four characters of the server system identifier in SMBIOS record 195
    diagconfig.xml  the run-mode settings of an online run
"""

import glob
import os
import re
import struct
import sys
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wmi  # noqa: E402  (the capture reader)

HERE = wmi.HERE
SUITE = os.path.join(HERE, "suite")

MAKER = 0x1F3A
FORMER_MAKER = 0x1F39
SYSTEM_BOARD = (MAKER, 0x0B21)

VENDORS = {
    0x1000: "Broadcom / LSI",
    0x10B5: "Broadcom / PLX",
    0x15B3: "Mellanox Technologies",
    0x1A03: "ASPEED Technology, Inc.",
    FORMER_MAKER: "Varn",
    MAKER: "Varn",
    0x8086: "Intel Corporation",
}

# The maker's add-in boards, by subsystem.
MAKER_BOARDS = {
    0x0C41: "Varn SR-3108 12Gb SAS RAID Controller",
    0x0D12: "Varn Ethernet 10Gb 2-port SFP+ X710 Adapter",
}

# What an add-in board reports, by base class: hardware errors, format errors, predictive failures.
ERROR_SUPPORT = {0x01: (1, 1, 1), 0x02: (1, 0, 0)}


def device_name(f):
    """The capture's name without its class, vendor, revision and programming interface."""
    name = f.capture_name()
    vendor = VENDORS.get(f.vendor)
    if vendor is None:
        sys.exit("%02x:%02x.%x: no name for vendor %04X; add it to VENDORS" % (f.bus, f.device, f.function,
                                                                               f.vendor))
    if name.startswith(vendor + " "):
        name = name[len(vendor) + 1:]
    return name


def subsystem(f):
    """The subsystem vendor and subsystem that the PCI summary reads: configuration dword 11."""
    return f.u16(0x2C), f.u16(0x2E)


def dev(lines, id_text, children):
    lines.append("    <dev id=%s>%s</dev>" % (quoteattr(id_text), "".join(
        "<%s>%s</%s>" % (tag, escape(str(value)), tag) for tag, value in children)))


def board_lists(functions):
    names, maker_boards, add_in, controllers = {}, {}, {}, {}
    for f in functions:
        key = (f.vendor, f.device_id)
        name = device_name(f)
        if names.setdefault(key, name) != name:
            sys.exit("%04X:%04X carries two names: %s, %s" % (key + (names[key], name)))
        if f.is_bridge:
            continue
        sub = subsystem(f)
        full = "%04X%04X%04X%04X" % (key + sub)
        if sub == SYSTEM_BOARD:
            if f.class_code >> 8 in (0x01, 0x02, 0x03) or f.class_code == 0x0C03:
                controllers["%04X%04X" % key] = name
            continue
        board_name = MAKER_BOARDS.get(sub[1], name) if sub[0] == MAKER else name
        if sub[0] == MAKER:
            maker_boards[full] = board_name
        errors = ERROR_SUPPORT.get(f.class_code >> 8, (0, 0, 0))
        add_in[full] = (board_name, errors)
        add_in["%04X%04X" % key] = (name, errors)  # the error-support lookup asks by vendor and device

    header = ['<?xml version="1.0" encoding="UTF-8"?>', "<!-- written by builder/suite.py -->",
              "<TQBoardList>", "  <PCI>"]
    all_boards = list(header)
    for full in sorted(maker_boards):
        dev(all_boards, full, [("name", maker_boards[full])])
    for key in sorted(names):
        dev(all_boards, "%04X%04X" % key, [("name", names[key])])
    all_boards += ["  </PCI>", "  <Controllers>"]
    for key in sorted(controllers):
        dev(all_boards, key, [("name", controllers[key])])
    all_boards += ["  </Controllers>", "</TQBoardList>"]

    pci_boards = list(header)
    for full in sorted(add_in, key=lambda id_text: (len(id_text) == 8, id_text)):
        name, (hardware, form, predictive) = add_in[full]
        dev(pci_boards, full, [("name", name), ("HardwareErrorsSupport", hardware), ("FormatErrorsSupport", form),
                               ("PredictiveFailureErrorsSupport", predictive)])
    pci_boards += ["  </PCI>", "  <Controllers>", "  </Controllers>", "</TQBoardList>"]
    return all_boards, pci_boards


def vendor_list():
    # Comment lines must not begin with a hexadecimal digit, or they would read as vendors.
    lines = ["# PCI vendors of the suite: identifier, a blank, name; sorted by identifier",
             "# written by builder/suite.py"]
    lines += ["%04X %s" % (vendor, VENDORS[vendor]) for vendor in sorted(VENDORS)]
    return lines


def smbios_structures(table):
    """(type, formatted area, strings) of each structure of the table, to the end-of-table structure."""
    offset = 0
    while offset + 4 <= len(table):
        length = table[offset + 1]
        end = table.index(b"\0\0", offset + length)  # the strings end with two zero bytes
        strings = [s.decode("latin-1") for s in table[offset + length:end].split(b"\0") if s]
        yield table[offset], table[offset:offset + length], strings
        if table[offset] == 127:
            return
        offset = end + 2


def smbios_records():
    """(type, string of a field) of each structure of smbios.bin, the table of a dmidecode dump."""
    with open(os.path.join(HERE, "smbios.bin"), "rb") as f:
        dump = f.read()
    length, address = struct.unpack_from("<HI", dump, 0x16)  # of the dump's _DMI_ entry point
    for kind, formatted, strings in smbios_structures(dump[address:address + length]):
        def string(field, formatted=formatted, strings=strings):
            number = formatted[field] if field < len(formatted) else 0
            return strings[number - 1] if 0 < number <= len(strings) else ""

        yield kind, string


def smbios_identity():
    """The server system identifier of record 195 and the product name of record 1."""
    identifier, product = None, ""
    for kind, string in smbios_records():
        if kind == 195:
            identifier = string(4)[5:16]  # after the five-character prefix, at most eleven characters
        elif kind == 1:
            product = string(5)
    if not identifier or len(identifier) < 4:
        sys.exit("smbios.bin: no server system identifier of four characters or more in record 195")
    return identifier, product


def sysconf(identifier, product):
    key = "%X" % int(identifier[-4:], 16)
    return [
        '<?xml version="1.0" encoding="UTF-8"?>',
        "<!-- written by builder/suite.py -->",
        "<SYSCONF>",
        '  <SYSTEM key="0000">',
        '    <APPARATUS name="LoadPreRequisite" enable="1"/>',
        "  </SYSTEM>",
        "  <SYSTEM key=%s>" % quoteattr(key),
        "    <!-- %s, server system identifier %s; no mezzanine slots -->" % (escape(product), escape(identifier)),
        '    <APPARATUS name="HealthController" type="Health" supported="yes"/>',
        '    <APPARATUS name="FRUPARSING" enable="0"/>',
        '    <APPARATUS name="LoadPreRequisite" enable="1"/>',
        '    <APPARATUS name="UIDLight" type="LED" desc="UID light"/>',
        "  </SYSTEM>",
        "</SYSCONF>",
    ]


def diagconfig():
    return ['<?xml version="1.0" encoding="UTF-8"?>', "<!-- written by builder/suite.py -->",
            "<diagconfig>", '  <mode surveyOnly="0" envior="online"/>', '  <vm healthDriver="1"/>',
            "</diagconfig>"]


def main():
    captures = sorted(glob.glob(os.path.join(HERE, "*.lspci")))
    if len(captures) != 1:
        sys.exit("expected one *.lspci capture in " + HERE)
    functions = wmi.read_capture(captures[0])
    all_boards, pci_boards = board_lists(functions)
    identifier, product = smbios_identity()
    os.makedirs(SUITE, exist_ok=True)
    outputs = {
        "allboards.xml": all_boards,
        "pciboards.xml": pci_boards,
        "pcivendors.txt": vendor_list(),
        "sysconf.xml": sysconf(identifier, product),
        "diagconfig.xml": diagconfig(),
    }
    for name, lines in outputs.items():
        with open(os.path.join(SUITE, name), "w", newline="\n") as out:
            out.write("\n".join(lines) + "\n")
    print("%d functions, machine %s" % (len(functions), identifier), file=sys.stderr)


if __name__ == "__main__":
    main()
