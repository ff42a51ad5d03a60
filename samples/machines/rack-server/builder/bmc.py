#!/usr/bin/env python3
"""Builds the sample server's sensor data records and the <bmc> section of its machine.xml.

Run by hand from this folder's parent after the SMBIOS table or the health driver's temperatures
change; the outputs are committed:

    python3 builder/bmc.py             writes sdr.dump, rewrites <bmc> ... </bmc> in machine.xml

The BMC is the management controller at 04:00.2 (its KCS interface at CA2h, slave address 20h, as
SMBIOS type 38 says). Its records, in `ipmitool sdr dump` form, come from the SMBIOS table:
  - a management controller device locator at type 38's slave address;
  - a full threshold record per temperature, voltage and current probe (types 28, 26, 29): its
    description as the ID string (shortened to 16 characters where it is longer), the probe's
    location as the entity, its maximum as the upper critical threshold, a voltage's minimum as the
    lower critical one; and one per cooling device (type 27), in RPM;
  - a compact record per power supply (type 39, its status) and one for the chassis intrusion switch;
  - an event-only record for the BMC's watchdog;
  - entity associations: the fans in the cooling unit, the power supplies in the power unit.
The readings: temperatures as the health driver's temperature rows of machine.xml give them,
voltages at their nominal value, fans at half their nominal speed. Get Sensor Thresholds answers
the thresholds the full records carry.
"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Entity identifiers and sensor types of the IPMI specification.
ENTITY_PROCESSOR, ENTITY_SYSTEM_BOARD, ENTITY_POWER_SUPPLY, ENTITY_FRONT_PANEL = 0x03, 0x07, 0x0A, 0x0C
ENTITY_POWER_UNIT, ENTITY_CHASSIS, ENTITY_FAN, ENTITY_COOLING_UNIT = 0x13, 0x17, 0x1D, 0x1E
TYPE_TEMPERATURE, TYPE_VOLTAGE, TYPE_CURRENT, TYPE_FAN = 0x01, 0x02, 0x03, 0x04
TYPE_INTRUSION, TYPE_POWER_SUPPLY, TYPE_WATCHDOG = 0x05, 0x08, 0x23
UNIT_DEGREES_C, UNIT_VOLTS, UNIT_AMPS, UNIT_RPM = 1, 4, 5, 18
THRESHOLD, SENSOR_SPECIFIC = 0x01, 0x6F
# Readable-threshold mask bits, in the order of Get Sensor Thresholds' values.
LNC, LC, LNR, UNC, UC, UNR = (1 << n for n in range(6))

# SMBIOS probe locations (bits 4-0 of the location and status byte) as IPMI entities.
LOCATION_ENTITIES = {3: ENTITY_PROCESSOR, 7: ENTITY_SYSTEM_BOARD, 10: ENTITY_POWER_SUPPLY, 12: ENTITY_FRONT_PANEL}
ID_ABBREVIATIONS = (("Output", "Out"), ("Current", "Curr"), ("PSU ", "PS"))

OWNER = 0x20  # the BMC's own slave address: it owns every sensor


def smbios_structures(path):
    """(type, formatted bytes, strings) of each structure of a `dmidecode --dump-bin` file."""
    data = open(path, "rb").read()
    if data[:4] == b"_SM_":
        length, address = struct.unpack_from("<HI", data, 0x16)
    elif data[:5] == b"_SM3_":
        length, address = struct.unpack_from("<IQ", data, 0x0C)
    else:
        sys.exit("%s is not an SMBIOS dump" % path)
    table, offset, found = data[address:address + length], 0, []
    while offset + 4 <= len(table):
        kind, size = table[offset], table[offset + 1]
        formatted = table[offset:offset + size]
        end = table.index(b"\0\0", offset + size)
        strings = [s.decode("latin-1") for s in table[offset + size:end].split(b"\0") if s]
        found.append((kind, formatted, strings))
        offset = end + 2
        if kind == 127:
            break
    return found


def text(formatted, strings, offset):
    number = formatted[offset] if offset < len(formatted) else 0
    return strings[number - 1] if 0 < number <= len(strings) else ""


def sensor_id(description):
    for long, short in ID_ABBREVIATIONS:
        if len(description) <= 16:
            break
        description = description.replace(long, short)
    return description[:16].encode("ascii")


def record(record_id, record_type, body):
    return struct.pack("<HBBB", record_id, 0x51, record_type, len(body)) + bytes(body)


def id_field(name):
    return bytes([0xC0 | len(name)]) + name  # 8-bit ASCII


def full_record(record_id, sensor):
    """An IPMI full sensor record of a linear, unsigned threshold sensor."""
    t = sensor["thresholds"]
    mask = sensor["mask"]
    lower = (mask & (LNC | LC | LNR)) << 12
    upper = ((mask >> 3) & 7) << 12
    m, k2 = sensor["m"], sensor["k2"]
    body = bytes([OWNER, 0x00, sensor["number"], sensor["entity"], sensor["instance"], 0x7F,
                  0x44 if mask else 0x40, sensor["type"], THRESHOLD])
    body += struct.pack("<HHBB", lower, upper, mask, 0x00)
    body += bytes([0x00, sensor["unit"], 0x00, 0x00, m & 0xFF, (m >> 8 & 3) << 6, 0x00, 0x00, 0x01,
                   (k2 & 0xF) << 4, 0x01 if sensor.get("nominal") is not None else 0x00,
                   sensor.get("nominal") or 0, 0x00, 0x00, 0xFF, 0x00])
    body += bytes([t.get(UNR, 0), t.get(UC, 0), t.get(UNC, 0), t.get(LNR, 0), t.get(LC, 0), t.get(LNC, 0)])
    body += bytes([0x00, 0x00, 0x00, 0x00, 0x00]) + id_field(sensor["name"])
    assert len(body) == 43 + len(sensor["name"])
    return record(record_id, 0x01, body)


def compact_record(record_id, sensor):
    """An IPMI compact sensor record of a discrete, sensor-specific sensor."""
    body = bytes([OWNER, 0x00, sensor["number"], sensor["entity"], sensor["instance"], 0x67, 0x40, sensor["type"],
                  SENSOR_SPECIFIC])
    body += struct.pack("<HHH", sensor["states"], sensor["states"], sensor["states"])
    body += bytes([0xC0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]) + id_field(sensor["name"])
    assert len(body) == 27 + len(sensor["name"])
    return record(record_id, 0x02, body)


def event_only_record(record_id, sensor):
    body = bytes([OWNER, 0x00, sensor["number"], sensor["entity"], sensor["instance"], sensor["type"],
                  SENSOR_SPECIFIC, 0x01, 0x00, 0x00, 0x00]) + id_field(sensor["name"])
    return record(record_id, 0x03, body)


def association_record(record_id, container, instance, entities, ranged):
    pairs = list(entities) + [(0, 0)] * (4 - len(entities))
    body = bytes([container, instance, 0x80 if ranged else 0x00]) + bytes(b for pair in pairs for b in pair)
    return record(record_id, 0x08, body)


def controller_locator(record_id, slave_address, name):
    body = bytes([slave_address, 0x00, 0x00, 0x8F, 0x00, 0x00, 0x00, ENTITY_SYSTEM_BOARD, 0x01, 0x00])
    return record(record_id, 0x12, body + id_field(name))


def health_temperatures(machine):
    """The health driver's current temperature of each sensor, from its command-254 rows."""
    found = {}
    for number, row in re.findall(r'<command code="254" arg1="(\d+)">([0-9a-fA-F ]+)</command>', machine):
        found[int(number)] = int(row.split()[2], 16)
    return found


def build(structures, temperatures):
    of_type = lambda kind: [(f, s) for k, f, s in structures if k == kind]
    ipmi = of_type(38)
    if len(ipmi) != 1:
        sys.exit("the SMBIOS table needs one IPMI device structure")
    slave_address = ipmi[0][0][6]

    full, compact, instances = [], [], {}

    def instance_of(entity, kind):
        instances[(entity, kind)] = instances.get((entity, kind), 0) + 1
        return instances[(entity, kind)]

    def probe(formatted, strings, kind):
        description = text(formatted, strings, 4)
        location = formatted[5] & 0x1F
        entity = LOCATION_ENTITIES.get(location, ENTITY_SYSTEM_BOARD)
        maximum, minimum = struct.unpack_from("<HH", formatted, 6)
        nominal = struct.unpack_from("<H", formatted, 0x14)[0] if len(formatted) > 0x15 else 0x8000
        return description, entity, instance_of(entity, kind), maximum, minimum, nominal

    for n, (formatted, strings) in enumerate(of_type(28)):
        name, entity, instance, maximum, _, _ = probe(formatted, strings, 28)
        critical = maximum // 10
        if n + 1 not in temperatures:
            sys.exit("the health driver has no temperature for sensor %d" % (n + 1))
        full.append(dict(name=sensor_id(name), number=0x01 + n, entity=entity, instance=instance,
                         type=TYPE_TEMPERATURE, unit=UNIT_DEGREES_C, m=1, k2=0, mask=UNC | UC,
                         thresholds={UNC: critical - 5, UC: critical}, reading=temperatures[n + 1]))
    for n, (formatted, strings) in enumerate(of_type(26)):
        name, entity, instance, maximum, minimum, nominal = probe(formatted, strings, 26)
        volts = lambda millivolts: round(millivolts / 60)  # 60 mV a count
        full.append(dict(name=sensor_id(name), number=0x10 + n, entity=entity, instance=instance,
                         type=TYPE_VOLTAGE, unit=UNIT_VOLTS, m=6, k2=-2, mask=LC | UC,
                         thresholds={LC: volts(minimum), UC: volts(maximum)}, nominal=volts(nominal),
                         reading=volts(nominal) + n))
    for n, (formatted, strings) in enumerate(of_type(29)):
        name, entity, instance, maximum, _, _ = probe(formatted, strings, 29)
        amps = lambda milliamps: round(milliamps / 200)  # 0.2 A a count
        full.append(dict(name=sensor_id(name), number=0x18 + n, entity=entity, instance=instance,
                         type=TYPE_CURRENT, unit=UNIT_AMPS, m=2, k2=-1, mask=UC, thresholds={UC: amps(maximum)},
                         reading=42 - 2 * n))
    fans = of_type(27)
    for n, (formatted, strings) in enumerate(fans):
        speed = struct.unpack_from("<H", formatted, 0x0C)[0]
        name = text(formatted, strings, 0x0E) or "Fan %d" % (n + 1)
        full.append(dict(name=sensor_id(name), number=0x20 + n, entity=ENTITY_FAN, instance=n + 1, type=TYPE_FAN,
                         unit=UNIT_RPM, m=100, k2=0, mask=LNC | LC, thresholds={LNC: 15, LC: 10},
                         reading=speed // 200 + (n % 3) - 1))
    supplies = of_type(39)
    for n, (formatted, strings) in enumerate(supplies):
        name = text(formatted, strings, 6) or "PS %d" % (n + 1)
        compact.append(dict(name=sensor_id(name + " Status"), number=0x30 + n, entity=ENTITY_POWER_SUPPLY,
                            instance=n + 1, type=TYPE_POWER_SUPPLY, states=0x0003, state=0x01))
    compact.append(dict(name=b"Chassis Intru", number=0x38, entity=ENTITY_CHASSIS, instance=1, type=TYPE_INTRUSION,
                        states=0x0001, state=0x00))
    watchdog = dict(name=b"Watchdog", number=0x40, entity=ENTITY_SYSTEM_BOARD, instance=1, type=TYPE_WATCHDOG)

    records, record_id = [controller_locator(1, slave_address, b"Mgmt Controller")], 2
    for sensor in full:
        records.append(full_record(record_id, sensor))
        record_id += 1
    for sensor in compact:
        records.append(compact_record(record_id, sensor))
        record_id += 1
    records.append(event_only_record(record_id, watchdog))
    # The associations follow at identifiers of their own, as firmware keeps them apart.
    records.append(association_record(0x40, ENTITY_COOLING_UNIT, 1, [(ENTITY_FAN, 1), (ENTITY_FAN, len(fans))], True))
    records.append(association_record(0x41, ENTITY_POWER_UNIT, 1,
                                      [(ENTITY_POWER_SUPPLY, n + 1) for n in range(len(supplies))], False))

    lines = ["<bmc>",
             "    <!-- Get Device ID: device SDRs, firmware 2.61, IPMI 2.0, chassis, FRU, SEL, SDR repository",
             "         and sensor device; the maker's manufacturer number, the board as product -->",
             "    <deviceid>20 81 02 61 02 8f 3a 1f 00 21 0b 00 00 00 00</deviceid>",
             "    <!-- the records; reads of at most 32 bytes, and one change by another party during the",
             "         twelfth read -->",
             '    <sdr file="sdr.dump" maxread="32" cancel="12"/>',
             "    <!-- Get Sensor Reading and Get Sensor Thresholds responses -->"]
    for sensor in full:
        t = sensor["thresholds"]
        values = [sensor["mask"]] + [t.get(bit, 0) for bit in (LNC, LC, LNR, UNC, UC, UNR)]
        lines.append('    <sensor number="0x%02x" reading="%02x c0 00 00" thresholds="%s"/>  <!-- %s -->' % (
            sensor["number"], sensor["reading"], " ".join("%02x" % v for v in values), sensor["name"].decode()))
    for sensor in compact:
        lines.append('    <sensor number="0x%02x" reading="00 c0 %02x 00"/>  <!-- %s -->' % (
            sensor["number"], sensor["state"], sensor["name"].decode()))
    lines.append("  </bmc>")
    return b"".join(records), "\n".join(lines)


def main():
    structures = smbios_structures(os.path.join(HERE, "smbios.bin"))
    path = os.path.join(HERE, "machine.xml")
    machine = open(path).read()
    dump, section = build(structures, health_temperatures(machine))
    with open(os.path.join(HERE, "sdr.dump"), "wb") as out:
        out.write(dump)
    updated, count = re.subn(r"<bmc\b[^>]*/>|<bmc\b[^>]*>.*?</bmc>", lambda m: section, machine, count=1,
                             flags=re.S)
    if count != 1:
        sys.exit("machine.xml has no <bmc> section")
    open(path, "w").write(updated)


if __name__ == "__main__":
    main()
