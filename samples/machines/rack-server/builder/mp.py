#!/usr/bin/env python3
"""Builds the sample server's management-processor data and the <mp> section of its machine.xml.

Run by hand from this folder's parent after the SMBIOS table changes; the outputs are committed:

    python3 builder/mp.py              writes platdef.bin and fru/*.fru, rewrites <mp> ... </mp>

The management processor is the Wrem 3 at 04:00.0 (hardware version 3), its I/O space at 1000h (the
function's BAR0 in pci.lspci). What it holds comes from the SMBIOS table:
  - the FRU EEPROMs on its I2C buses, each a 256-byte EEPROM with one-byte offsets, erased (FFh)
    beyond the FRU data: the power supplies' at the bus and address their OEM records (type 230)
    give, with a product area from their type 39 records; the drive backplane's at the address of
    its OEM record (type 236), on bus 4, which the processor's engine 0 reaches through the bus
    multiplexer at port 1010h;
  - the power supplies' microcontrollers, 20h below their FRU EEPROMs on the same bus: input and
    output volts, output amperes and watts (two fifths of the capacity their type 39 records give)
    and the inlet's degrees Celsius;
  - the board's I2C tree: the multiplexer of its segment records (type 228) on engine 2 at the
    address they give, segment n behind its channel n - 1. Behind segment 1 the system board's FRU
    EEPROM at A0h, a 4 KB part with two-byte offsets (fru/systemboard.fru): the chassis (type 3),
    board (type 2) and product (type 1) areas and a DC output record of the 12 V rail; behind
    segment 2 the board's CPLD at 40h, sixteen registers (0: board revision, 1: CPLD version);
  - the settings that the XML pass-through's configuration scripts read: the server's name, its
    product name and serial number (type 1);
  - the platform-definition table (platdef.bin): its header record, a fan PWM record per cooling
    device (type 27), a temperature record per temperature probe (type 28), the end record;
  - the asset tag the BIOS keeps: the chassis's (type 3), none on this server.
"""

import os
import re
import struct
import sys

from bmc import smbios_structures, text

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

IO_BASE, MUX_REGISTER = 0x1000, 0x10
I2C_TREE_BUS = 2
BOARD_FRU_ADDRESS, BOARD_FRU_SEGMENT, BOARD_FRU_SIZE = 0xA0, 1, 4096
CPLD_ADDRESS, CPLD_SEGMENT, CPLD_REGISTERS = 0x40, 2, (0x03, 0x12)
PIC_BELOW_FRU = 0x20
# The microcontroller's commands: input volts, output volts, output amperes, inlet degrees Celsius,
# output watts.
PIC_INPUT_VOLTS, PIC_OUTPUT_VOLTS, PIC_OUTPUT_AMPS, PIC_INLET_CELSIUS, PIC_OUTPUT_WATTS = 0x88, 0x8B, 0x8C, 0x8D, 0x96
XML_PIECE = 512
MUX_MASKS = {4: 0x01, 5: 0x02, 6: 0x03}  # the port's low two bits select bus 4, 5 or 6 for engine 0
BACKPLANE_BUS = 4
EEPROM_SIZE = 256

# Device types and record IDs of the platform-definition table.
TYPE_HEADER, TYPE_TEMPERATURE, TYPE_FAN_PWM, TYPE_END = 0x00, 0x01, 0x02, 0xFF
FAN_IDS, TEMPERATURE_IDS = 0x0100, 0x0200
TABLE_MAJOR, TABLE_MINOR = 1, 2

# Minutes from 1996-01-01 to the BIOS date, 2024-03-14: when the parts were made.
MANUFACTURED = (28 * 365 + 7 + 31 + 29 + 13) * 24 * 60


def field(value):
    """An 8-bit ASCII type/length field."""
    data = value.encode("ascii")
    if len(data) > 63:
        sys.exit("FRU field too long: %s" % value)
    return bytes([0xC0 | len(data)]) + data


def area(body):
    """A FRU area: version 1, its length in 8-byte units, the fields, the end mark, padding and the
    checksum that makes the area sum to zero."""
    data = bytearray([0x01, 0x00]) + body + b"\xc1"
    data += b"\0" * ((-len(data) - 1) % 8)
    data[1] = (len(data) + 1) // 8
    data.append(-sum(data) & 0xFF)
    return bytes(data)


def multi_record(kind, body, last):
    """A multi-record: type, format version 2 (with the end-of-list bit), length, the data's and the
    header's checksums, the data."""
    header = bytearray([kind, 0x02 | (0x80 if last else 0), len(body), -sum(body) & 0xFF])
    header.append(-sum(header) & 0xFF)
    return bytes(header) + body


def fru_image(board=None, product=None, chassis=None, records=None, size=EEPROM_SIZE):
    """A FRU image with the areas given and the multi-record list, in an erased EEPROM of that size."""
    areas, offsets, at = b"", [0, 0, 0, 0, 0], 8
    for index, block in ((1, chassis and area(chassis)), (2, board and area(board)),
                         (3, product and area(product)), (4, records)):
        if block:
            offsets[index] = at // 8
            areas += block
            at += len(block)
    header = bytearray([0x01] + offsets + [0x00])
    header.append(-sum(header) & 0xFF)
    image = bytes(header) + areas
    return image + b"\xff" * (size - len(image))


def board_area(manufacturer, product, serial, part):
    return bytes([0x00]) + struct.pack("<I", MANUFACTURED)[:3] + b"".join(
        field(f) for f in (manufacturer, product, serial, part, ""))


def chassis_area(chassis_type, part, serial):
    return bytes([chassis_type]) + b"".join(field(f) for f in (part, serial))


def dc_output(output, millivolts, max_milliamps):
    """A DC output record's data: the output's number, its nominal voltage in 10 mV, deviations of
    5 %, 50 mV ripple, no minimum and the maximum current."""
    nominal, deviation = millivolts // 10, millivolts // 200
    return struct.pack("<BhhhHHH", output, nominal, deviation, deviation, 50, 0, max_milliamps)


def product_area(manufacturer, product, part, version, serial):
    return bytes([0x00]) + b"".join(field(f) for f in (manufacturer, product, part, version, serial, "", ""))


def record(kind, units, record_id, body):
    data = bytearray(units * 16)
    data[0:4] = struct.pack("<BBH", kind, units, record_id)
    data[4:4 + len(body)] = body
    return bytes(data)


def platform_definition(fans, probes):
    records = []
    for n, (description, nominal) in enumerate(fans):
        # Fan number, nominal speed in RPM, its name, and the PWM duty cycle it starts at (50 %).
        body = struct.pack("<BxH8x16s16xB", n + 1, nominal, description.encode("ascii")[:15], 50)
        records.append(record(TYPE_FAN_PWM, 8, FAN_IDS + n, body))
    for n, (description, maximum) in enumerate(probes):
        body = struct.pack("<BxH8x16s", n + 1, maximum, description.encode("ascii")[:15])
        records.append(record(TYPE_TEMPERATURE, 2, TEMPERATURE_IDS + n, body))
    records.append(record(TYPE_END, 1, 0xFFFF, b""))
    total = 112 + sum(len(r) for r in records)
    header = bytearray(record(TYPE_HEADER, 7, 0x0000, b""))
    header[66], header[67] = TABLE_MAJOR, TABLE_MINOR
    header[72:80] = struct.pack("<II", len(records) + 1, total)
    return bytes(header) + b"".join(records)


def build(structures):
    by_type = {}
    for kind, formatted, strings in structures:
        by_type.setdefault(kind, []).append((formatted, strings))

    supplies = {struct.unpack_from("<H", f, 2)[0]: (f, s) for f, s in by_type.get(39, [])}
    frus = []
    for formatted, strings in by_type.get(230, []):
        handle, bus, address = struct.unpack_from("<H", formatted, 4)[0], formatted[9], formatted[10]
        supply, names = supplies[handle]
        name = text(supply, names, 0x06)
        product = product_area(text(supply, names, 0x07), name, text(supply, names, 0x0A),
                               text(supply, names, 0x0B), text(supply, names, 0x08))
        file = "fru/%s.fru" % name.lower().replace(" ", "")
        frus.append((file, bus, address, name, fru_image(product=product)))
    for formatted, strings in by_type.get(236, []):
        address, box = formatted[4], formatted[5]
        board_serial = text(by_type[2][0][0], by_type[2][0][1], 0x07)
        board = board_area("Varn", "8SFF Drive Backplane", "%s-BP%d" % (board_serial[:10], box), "P04528-001")
        frus.append(("fru/backplane%d.fru" % box, BACKPLANE_BUS, address, "drive backplane %d" % box,
                     fru_image(board=board)))

    system, system_strings = by_type[1][0]
    board_record, board_strings = by_type[2][0]
    chassis, chassis_strings = by_type[3][0]
    board_fru = fru_image(
        chassis=chassis_area(chassis[5] & 0x7F, text(chassis, chassis_strings, 0x15),
                             text(chassis, chassis_strings, 0x07)),
        board=board_area(text(board_record, board_strings, 0x04), text(board_record, board_strings, 0x05),
                         text(board_record, board_strings, 0x07), text(system, system_strings, 0x19)),
        product=product_area(text(system, system_strings, 0x04), text(system, system_strings, 0x05),
                             text(system, system_strings, 0x19), text(system, system_strings, 0x06),
                             text(system, system_strings, 0x07)),
        records=multi_record(0x01, dc_output(1, 12000, 60000), True),
        size=BOARD_FRU_SIZE)
    frus.append(("fru/systemboard.fru", I2C_TREE_BUS, BOARD_FRU_ADDRESS, "system board", board_fru))

    pics = []
    for formatted, strings in by_type.get(230, []):
        handle, bus, address = struct.unpack_from("<H", formatted, 4)[0], formatted[9], formatted[10]
        supply, names = supplies[handle]
        capacity = struct.unpack_from("<H", supply, 0x0C)[0]
        watts = capacity * 2 // 5
        readings = {PIC_INPUT_VOLTS: 230, PIC_OUTPUT_VOLTS: 12, PIC_OUTPUT_AMPS: watts // 12, PIC_INLET_CELSIUS: 32,
                    PIC_OUTPUT_WATTS: watts}
        pics.append((bus, address - PIC_BELOW_FRU, text(supply, names, 0x06), readings))
    segments = sorted((f[4], f[6], f[0x0B]) for f, _ in by_type.get(228, []))
    mux_address = segments[0][1] if segments else 0

    product_name, serial = text(system, system_strings, 0x05), text(system, system_strings, 0x07)
    xml_settings = [("SERVER_NAME", "%s-%s" % (product_name.split()[0].lower(), serial.lower())),
                    ("PRODUCT_NAME", product_name), ("SERIAL_NUMBER", serial)]

    fans = [(text(f, s, 0x0E), struct.unpack_from("<H", f, 0x0C)[0]) for f, s in by_type.get(27, [])]
    probes = [(text(f, s, 0x04), struct.unpack_from("<H", f, 0x06)[0]) for f, s in by_type.get(28, [])]
    table = platform_definition(fans, probes)

    asset_tag = text(chassis, chassis_strings, 0x08)

    lines = ['<mp function="04:00.0" firmware="0x021E" hardware="3" application="3" class="1" flag70="1">',
             "    <!-- engine 0 reaches buses 4 to 6 through the multiplexer at I/O space + %02Xh -->" % MUX_REGISTER,
             '    <mux register="0x%02x" %s/>' % (MUX_REGISTER, " ".join(
                 'bus%d="0x%02x"' % (bus, mask) for bus, mask in sorted(MUX_MASKS.items())))]
    for file, bus, address, name, image in frus:
        if len(image) > EEPROM_SIZE:
            continue
        lines.append('    <i2c bus="%d" address="0x%02x" file="%s"/>  <!-- %s FRU -->' % (bus, address, file, name))
    for bus, address, name, readings in pics:
        lines.append('    <pic bus="%d" address="0x%02x" readings="%s"/>  <!-- %s microcontroller -->' % (
            bus, address, " ".join("%02x:%04x" % item for item in sorted(readings.items())), name))
    if segments:
        lines.append("    <!-- the board's I2C tree: segments %s behind the multiplexer at %02Xh -->" % (
            " and ".join(str(n) for n, _, _ in segments), mux_address))
        lines.append('    <i2cmux bus="%d" address="0x%02x" segments="%s"/>' % (
            I2C_TREE_BUS, mux_address, " ".join(str(n) for n, _, _ in segments)))
        lines.append('    <i2c bus="%d" segment="%d" address="0x%02x" file="fru/systemboard.fru" offset="2"/>'
                     '  <!-- system board FRU -->' % (I2C_TREE_BUS, BOARD_FRU_SEGMENT, BOARD_FRU_ADDRESS))
        lines.append('    <i2c bus="%d" segment="%d" address="0x%02x" bytes="%s"/>  <!-- the board\'s CPLD -->' % (
            I2C_TREE_BUS, CPLD_SEGMENT, CPLD_ADDRESS,
            " ".join("%02x" % b for b in (CPLD_REGISTERS + (0,) * (16 - len(CPLD_REGISTERS))))))
    lines.append('    <xml piece="%d">' % XML_PIECE)
    for name, value in xml_settings:
        lines.append('      <setting name="%s" value="%s"/>' % (name, value))
    lines.append("    </xml>")
    lines += ['    <bios dovra="1" assettag="%s" locked="0"/>' % asset_tag,
              "    <!-- %d fan PWM and %d temperature records -->" % (len(fans), len(probes)),
              '    <platdef file="platdef.bin" perreply="4"/>',
              "  </mp>"]
    return frus, table, "\n".join(lines)


def main():
    structures = smbios_structures(os.path.join(HERE, "smbios.bin"))
    frus, table, section = build(structures)
    os.makedirs(os.path.join(HERE, "fru"), exist_ok=True)
    for file, _, _, _, image in frus:
        with open(os.path.join(HERE, file), "wb") as out:
            out.write(image)
    with open(os.path.join(HERE, "platdef.bin"), "wb") as out:
        out.write(table)
    path = os.path.join(HERE, "machine.xml")
    machine = open(path).read()
    updated, count = re.subn(r"<mp\b[^>]*/>|<mp\b[^>]*>.*?</mp>", lambda m: section, machine, count=1, flags=re.S)
    if count != 1:
        sys.exit("machine.xml has no <mp> section")
    open(path, "w").write(updated)


if __name__ == "__main__":
    main()
