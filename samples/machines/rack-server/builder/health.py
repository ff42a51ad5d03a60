#!/usr/bin/env python3
"""Writes the health driver's module data, module status, indicators and SDR extensions into the
<health> section of the sample server's machine.xml.

Run by hand from this folder's parent after the SMBIOS table or the sensor data records change; the
output is committed:

    python3 builder/health.py          reads smbios.bin and sdr.dump, rewrites its block in <health>

What it writes, between its two marker comments (after <sdrinfo>):
  - module data, command 1706 with argument 1 the processor and argument 2 the socket of each module
    SMBIOS type 17 lists as "PROC p DIMM d" with a size: the reply begins with the module's 512-byte
    DDR4 SPD (JEDEC 21-C 4.1.2.L-5: registered DIMM, 8 Gb dies x4, its ranks, 1.2 V, its speed, the
    manufacturer's JEDEC code, its serial number and part number as SMBIOS gives them, both CRCs); an
    empty socket has no row, so the driver refuses it;
  - module status, command 1707 with the same arguments: u32 present (1), u32 size in MB, u32 status
    (0, no fault), u32 the configured speed in MT/s;
  - indicators: command 1501 with argument 1 = 0 (byte 1 set: the server has indicators), with
    argument 1 = 1 (the basic indicator data: one indicator, the UID light that sysconf.xml lists,
    off) and command 1503 (no status flag);
  - an SDR extension per sensor record of sdr.dump (the request 02h, the record identifier's low byte,
    00h): 64 bytes holding the record identifier, the sensor number, entity and instance, the status
    byte at 11 (0: no fault) and the scanning flag at 12 (80h); a power supply's status record also
    has its supply present and good (bit 0 of byte 42) and hot-pluggable (bit 0 of byte 47).
"""

import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite  # noqa: E402  (the SMBIOS reader)

HERE = suite.HERE
BEGIN = "<!-- written by builder/health.py: module data, module status, indicators, SDR extensions -->"
END = "<!-- end of builder/health.py -->"

# JEDEC manufacturer identifiers: (continuation bytes with odd parity, code).
JEDEC = {"Samsung": (0x80, 0xCE), "SK Hynix": (0x80, 0xAD), "Micron": (0x80, 0x2C)}
SPD_SIZE = 512
IPMI_SENSOR_TYPE_POWER_SUPPLY = 0x08


def crc16(data):
    """The SPD's CRC: CRC-16 with the polynomial 1021h, from 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = (crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def modules():
    """[(processor, socket, size in MB, speed, configured speed, manufacturer, serial, part, ranks)]."""
    with open(os.path.join(HERE, "smbios.bin"), "rb") as f:
        dump = f.read()
    length, address = struct.unpack_from("<HI", dump, 0x16)
    found = []
    for kind, formatted, strings in suite.smbios_structures(dump[address:address + length]):
        if kind != 17:
            continue

        def string(field):
            number = formatted[field] if field < len(formatted) else 0
            return strings[number - 1] if 0 < number <= len(strings) else ""

        match = re.fullmatch(r"PROC (\d+) DIMM (\d+)", string(0x10))
        size = struct.unpack_from("<H", formatted, 0x0C)[0]
        if not match or size in (0, 0xFFFF):
            continue
        if size == 0x7FFF:
            size = struct.unpack_from("<I", formatted, 0x1C)[0]
        elif size & 0x8000:
            size = (size & 0x7FFF) // 1024
        speed = struct.unpack_from("<H", formatted, 0x15)[0]
        configured = struct.unpack_from("<H", formatted, 0x20)[0] if len(formatted) > 0x21 else speed
        found.append((int(match.group(1)), int(match.group(2)), size, speed, configured, string(0x17),
                      string(0x18), string(0x1A), formatted[0x1B] & 0x0F if len(formatted) > 0x1B else 1))
    return found


def spd(size, speed, manufacturer, serial, part, ranks):
    """A DDR4 registered DIMM's SPD image of 512 bytes."""
    if manufacturer not in JEDEC:
        sys.exit("no JEDEC code for the module manufacturer %r" % manufacturer)
    image = bytearray(SPD_SIZE)
    die_gbit, width = 8, 4
    dies_per_rank = 64 // width
    if size != ranks * dies_per_rank * die_gbit * 1024 // 8:
        sys.exit("a %d MB module is not %d ranks of 8 Gb x4 dies" % (size, ranks))
    image[0] = 0x23  # 384 bytes used of 512
    image[1] = 0x11  # revision 1.1
    image[2] = 0x0C  # DDR4 SDRAM
    image[3] = 0x01  # RDIMM
    image[4] = 0x85  # 4 bank groups of 4 banks, 8 Gb
    image[5] = 0x29  # 17 row and 10 column address bits
    image[11] = 0x03  # 1.2 V, operable and endurant
    image[12] = ((ranks - 1) << 3) | 0x00  # ranks, x4 devices
    image[13] = 0x0B  # 64-bit bus with 8-bit ECC
    image[18] = max(1, round(2000000 / speed / 125))  # tCKAVGmin in 125 ps units
    struct.pack_into("<H", image, 126, crc16(image[0:126]))
    struct.pack_into("<H", image, 254, crc16(image[128:254]))
    image[320:322] = bytes(JEDEC[manufacturer])  # module manufacturer
    image[323:325] = bytes([0x24, 0x05])  # made in week 5 of 2024 (BCD)
    image[325:329] = bytes.fromhex(serial)[:4].rjust(4, b"\0")
    image[329:349] = part.encode("ascii")[:20].ljust(20, b" ")
    image[350:352] = bytes(JEDEC[manufacturer])  # DRAM manufacturer
    return bytes(image)


def hex_rows(data, indent="      "):
    """Hexadecimal lines of 32 bytes, trailing zero bytes left out (the driver's reply reads zero past
    the row)."""
    data = data.rstrip(b"\0")
    return "\n".join(indent + " ".join("%02x" % b for b in data[i:i + 32]) for i in range(0, len(data), 32))


def sensor_records():
    """(record identifier, sensor number, entity, instance, sensor type) of each full and compact
    sensor record of sdr.dump."""
    data = open(os.path.join(HERE, "sdr.dump"), "rb").read()
    offset, found = 0, []
    while offset + 5 <= len(data):
        record_id, kind, length = struct.unpack_from("<H", data, offset)[0], data[offset + 3], data[offset + 4]
        body = data[offset + 5:offset + 5 + length]
        if kind in (0x01, 0x02):
            found.append((record_id, body[2], body[3], body[4], body[7]))
        offset += 5 + length
    return found


def block():
    lines = ["    " + BEGIN]
    installed = modules()
    if not installed:
        sys.exit("smbios.bin lists no memory modules")
    lines.append("    <!-- module data (1706) and status (1707): argument 1 the processor, argument 2 the socket -->")
    for processor, socket, size, speed, configured, manufacturer, serial, part, ranks in installed:
        image = spd(size, speed, manufacturer, serial, part, ranks)
        lines.append("    <!-- PROC %d DIMM %d: %s %s, serial %s -->" % (processor, socket, manufacturer, part, serial))
        lines.append('    <command code="1706" arg1="%d" arg2="%d">' % (processor, socket))
        lines.append(hex_rows(image))
        lines.append("    </command>")
    for processor, socket, size, speed, configured, *_ in installed:
        status = struct.pack("<IIII", 1, size, 0, configured)
        lines.append('    <command code="1707" arg1="%d" arg2="%d">%s</command>' % (
            processor, socket, " ".join("%02x" % b for b in status)))
    lines += ["    <!-- indicators: the flag, the basic data (one indicator, the UID light, off), the status flag -->",
              '    <command code="1501" arg1="0">00 01 00 00 00</command>',
              '    <command code="1501" arg1="1">01 00 00 00 00 00 00 00</command>',
              '    <command code="1503">00 00 00</command>',
              "    <!-- SDR extensions of the sensor records: identifier, sensor, entity, instance; status,"
              " scanning; a supply's state -->"]
    for record_id, number, entity, instance, sensor_type in sensor_records():
        reply = bytearray(64)
        struct.pack_into("<H", reply, 0, record_id)
        reply[2], reply[3], reply[4] = number, entity, instance
        reply[12] = 0x80
        if sensor_type == IPMI_SENSOR_TYPE_POWER_SUPPLY:
            reply[42] = 0x01
            reply[47] = 0x01
        lines.append('    <sdrextension request="02 %02x 00">%s</sdrextension>' % (
            record_id & 0xFF, " ".join("%02x" % b for b in reply.rstrip(b"\0"))))
    lines.append("    " + END)
    return "\n".join(lines)


def main():
    path = os.path.join(HERE, "machine.xml")
    text = open(path).read()
    health = re.search(r"<health\b[^>]*>.*?</health>", text, flags=re.S)
    if not health:
        sys.exit("machine.xml has no <health> section")
    body = health.group(0)
    body = re.sub(r"\n[ \t]*" + re.escape(BEGIN) + r".*?" + re.escape(END), "", body, flags=re.S)
    # Rows of the commands this builder writes, wherever an earlier hand put them.
    body = re.sub(r'\n[ \t]*<command code="(1501|1503|1706|1707)"[^>]*>.*?</command>', "", body, flags=re.S)
    body = re.sub(r"\n[ \t]*<sdrextension\b[^>]*>.*?</sdrextension>", "", body, flags=re.S)
    anchor = re.search(r"\n[ \t]*<sdrinfo>[^<]*</sdrinfo>", body)
    if not anchor:
        sys.exit("the <health> section has no <sdrinfo>")
    body = body[:anchor.end()] + "\n" + block() + body[anchor.end():]
    text = text[:health.start()] + body + text[health.end():]
    open(path, "w").write(text)


if __name__ == "__main__":
    main()
