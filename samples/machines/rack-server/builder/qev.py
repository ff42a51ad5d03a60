#!/usr/bin/env python3
"""Writes the health driver's event log, the <qev> section of the sample server's machine.xml.

Run by hand from this folder's parent after the log below or the SMBIOS table changes; the output is
committed:

    python3 builder/qev.py             reads smbios.bin, rewrites <qev> ... </qev> in machine.xml

The log of two years of the server's life, oldest entry first: the factory's clear, installation,
flashes, a fan swap and a failed fan, power-supply and AC events, an ambient overheat, corrected memory
errors on two DIMMs, an operating-system crash with its ASR reset, a failed drive, a network link
lost, the diagnostics' results and the administrators' notes. One entry is of a record code newer
than the library knows, as firmware updates bring them.

Each entry's payload follows its record type's layout in the request block (offsets from 40, the
first payload byte). A memory entry names the DIMM by processor and DIMM number, with the serial
number that SMBIOS lists for "PROC p DIMM d"; fans, sensors, supplies and slots are the ones the
health driver counts and SMBIOS lists.
"""

import os
import re
import sys
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite  # noqa: E402  (the SMBIOS reader)

HERE = suite.HERE

# Severity codes.
OK, INFO, REPAIRED, CAUTION, FAILED = 0, 2, 6, 9, 15

# Zone types and chassis types of the layouts.
ZONE_SYSTEM_BOARD, ZONE_CPU, ZONE_MEMORY, ZONE_POWER_SUPPLY_BAY, ZONE_AMBIENT = 1, 3, 4, 7, 8
MAIN_CHASSIS = bytes([1, 0, 0])  # "Main system or external slots", chassis 0, port 0

# The factory cleared the log before shipping; its entries count on from there.
FIRST_NUMBER = 41


def dimm_serials():
    """{(processor, dimm): serial} of the populated memory devices of smbios.bin."""
    serials = {}
    for kind, string in suite.smbios_records():
        match = re.fullmatch(r"PROC (\d+) DIMM (\d+)", string(0x10)) if kind == 17 else None
        if match and string(0x18):
            serials[(int(match.group(1)), int(match.group(2)))] = string(0x18)
    return serials


def layout(*fields):
    """The payload of (request offset, bytes) fields; bytes left out read zero."""
    payload = bytearray()
    for offset, data in fields:
        at = offset - 40
        if len(payload) < at + len(data):
            payload.extend(bytes(at + len(data) - len(payload)))
        payload[at:at + len(data)] = data
    return bytes(payload)


def zstring(value):
    return value.encode("ascii") + b"\0"


def entry(when, severity, klass, code, payload=None, note=None, count=1, last=None):
    return {"when": when, "severity": severity, "class": klass, "code": code, "payload": payload, "text": note,
            "count": count, "last": last or when}


# Payloads of the record types the log holds.
def fan(fan_id, zone):  # class 2, types 2, 4, 5: chassis, fan, zone, chassis name
    return layout((40, MAIN_CHASSIS), (43, [fan_id]), (44, [zone]), (45, zstring("")))


def fans_not_redundant(zone):  # class 2, type 6
    return layout((40, MAIN_CHASSIS), (43, [zone]), (44, zstring("")))


def overheat(zone_id, zone, degrees):  # class 2, type 1
    return layout((40, MAIN_CHASSIS), (43, [zone_id]), (44, [zone]), (45, [degrees]), (46, zstring("")))


def memory(serials, processor, dimm):  # class 3, type 1: slot, module, serial number
    return layout((40, [processor, dimm]), (42, zstring(serials[(processor, dimm)])))


def cpu_corrected(socket):  # class 5, type 1: socket, slot, "ECC Cache"
    return layout((40, [socket, 0, 1]))


def supply(bay):  # class 11, types 4, 5: chassis, bay, chassis name
    return layout((40, MAIN_CHASSIS), (43, [bay]), (44, zstring("")))


def not_redundant():  # class 11, type 6
    return layout((40, MAIN_CHASSIS), (43, zstring("")))


def ac_voltage(bay, problem):  # class 11, type 8: the bay in the byte the layout leaves, then the problem
    return layout((40, MAIN_CHASSIS), (43, [bay]), (44, [problem]), (45, zstring("")))


def adapter(slot):  # class 17 and class 19, type 1: chassis, slot, chassis name
    return layout((40, MAIN_CHASSIS), (43, [slot]), (44, zstring("")))


def drive(bay):  # class 19, type 2
    return layout((40, MAIN_CHASSIS), (43, [bay]), (44, zstring("")))


def post_error(error, message):  # class 10, type 1
    return layout((40, [error]), (41, zstring(message)))


def log(serials):
    return [
        entry((2024, 3, 11, 9, 2), INFO, 33, 1, note="QEV cleared by factory test"),
        entry((2024, 3, 11, 9, 12), INFO, 33, 2, note="Server installed, rack B4 unit 21"),
        entry((2024, 3, 11, 9, 14), INFO, 32, 1, note="System ROM U32 v2.40 (02/01/2024)"),
        entry((2024, 3, 11, 9, 20), INFO, 11, 22),
        entry((2024, 3, 11, 9, 58), INFO, 15, 2, note="Memory: all tests passed"),
        entry((2024, 3, 11, 10, 4), INFO, 15, 1, note="Processor: all tests passed"),
        entry((2024, 4, 2, 16, 31), CAUTION, 11, 8, ac_voltage(2, 5)),
        entry((2024, 4, 2, 16, 31), CAUTION, 11, 6, not_redundant()),
        entry((2024, 6, 2, 14, 40), CAUTION, 2, 4, fan(4, ZONE_SYSTEM_BOARD)),
        entry((2024, 6, 2, 14, 52), REPAIRED, 2, 5, fan(4, ZONE_SYSTEM_BOARD)),
        entry((2024, 6, 2, 15, 0), INFO, 33, 2, note="Fan 4 replaced during rack recabling"),
        entry((2024, 7, 19, 3, 17), FAILED, 2, 2, fan(5, ZONE_CPU)),
        entry((2024, 7, 19, 3, 17), CAUTION, 2, 6, fans_not_redundant(ZONE_CPU)),
        entry((2024, 7, 22, 11, 5), REPAIRED, 2, 5, fan(5, ZONE_CPU)),
        entry((2024, 8, 14, 13, 42), CAUTION, 2, 1, overheat(3, ZONE_AMBIENT, 43), count=2,
              last=(2024, 8, 14, 15, 9)),
        entry((2024, 9, 17, 2, 5), CAUTION, 3, 1, memory(serials, 1, 4), count=3, last=(2024, 10, 1, 23, 41)),
        entry((2024, 10, 2, 10, 30), INFO, 15, 2, note="Memory: all tests passed"),
        entry((2024, 10, 2, 10, 41), INFO, 33, 2, note="PROC 1 DIMM 4 replaced after corrected errors"),
        entry((2024, 11, 14, 22, 7), FAILED, 14, 1, note="Stop 0x0000009F DRIVER_POWER_STATE_FAILURE"),
        entry((2024, 11, 14, 22, 17), CAUTION, 13, 1),
        entry((2024, 12, 3, 8, 15), CAUTION, 10, 1, post_error(23, "Drive Array not Configured (Slot 1)")),
        entry((2024, 12, 9, 19, 48), FAILED, 19, 2, drive(3)),
        entry((2024, 12, 10, 9, 12), FAILED, 15, 17, note="Hard Drive: bay 3 failed SMART self-test"),
        entry((2024, 12, 10, 14, 30), INFO, 33, 2, note="Drive in bay 3 replaced, array rebuilt"),
        entry((2025, 1, 20, 7, 55), INFO, 32, 2, note="Management firmware 2.78"),
        entry((2025, 2, 6, 4, 11), CAUTION, 17, 2, adapter(2), count=2, last=(2025, 2, 6, 4, 26)),
        entry((2025, 2, 10, 9, 3), CAUTION, 11, 4, supply(2)),
        entry((2025, 2, 10, 9, 3), CAUTION, 11, 6, not_redundant()),
        entry((2025, 2, 10, 9, 21), REPAIRED, 11, 5, supply(2)),
        entry((2025, 3, 2, 18, 40), CAUTION, 11, 8, ac_voltage(1, 2), count=4, last=(2025, 3, 2, 18, 52)),
        entry((2025, 3, 5, 6, 0), INFO, 11, 23),
        entry((2025, 3, 5, 6, 32), INFO, 11, 22),
        entry((2025, 4, 1, 12, 26), CAUTION, 5, 1, cpu_corrected(2)),
        entry((2025, 5, 12, 1, 9), CAUTION, 3, 1, memory(serials, 2, 9)),
        entry((2025, 6, 1, 0, 0), INFO, 3, 65, layout((40, [2, 9, 1]))),
        entry((2025, 6, 15, 10, 2), INFO, 15, 1, note="Processor: all tests passed"),
        entry((2025, 6, 15, 10, 47), INFO, 15, 255, note="Diagnostics complete: 0 failures"),
        entry((2025, 7, 1, 9, 30), INFO, 33, 2, note="Quarterly check, fans and filters cleaned"),
    ]


def stamp(when):
    year, month, day, hour, minute = when
    return "%02x %02x %02x %02x %02x %02x" % (year // 100, year % 100, month, day, hour, minute)


def section(entries):
    lines = ["<qev>"]
    for index, e in enumerate(entries):
        attributes = []
        if index == 0:
            attributes.append('number="%d"' % FIRST_NUMBER)
        attributes += ['severity="%d"' % e["severity"], 'class="%d"' % e["class"], 'code="%d"' % e["code"]]
        if e["count"] != 1:
            attributes.append('count="%d"' % e["count"])
        # A text entry holds its text, with its zero byte, from offset 40, as an appended entry does.
        content = ['initial="%s"' % stamp(e["when"]), 'last="%s"' % stamp(e["last"])]
        if e["text"] is not None:
            content.append("text=" + quoteattr(e["text"]))
        elif e["payload"]:
            content.append('payload="%s"' % " ".join("%02x" % b for b in e["payload"]))
        lines.append("      <entry " + " ".join(attributes))
        lines.append("             " + " ".join(content) + "/>")
    return "\n".join(lines) + "\n    </qev>"


def main():
    entries = log(dimm_serials())
    path = os.path.join(HERE, "machine.xml")
    text = open(path).read()
    comment = ("<!-- the event log, oldest first, written by builder/qev.py; stamps are century, year, month,\n"
               "         day, hour, minute -->\n    ")
    updated, count = re.subn(r"(<!-- the event log[^>]*-->\s*)?<qev\b[^>]*/>|(<!-- the event log[^>]*-->\s*)?"
                             r"<qev\b[^>]*>.*?</qev>", lambda m: comment + section(entries), text, count=1,
                             flags=re.S)
    if count != 1:
        sys.exit("machine.xml has no <qev> section")
    open(path, "w").write(updated)
    print("%d entries, numbers %d to %d" % (len(entries), FIRST_NUMBER, FIRST_NUMBER + len(entries) - 1))


if __name__ == "__main__":
    main()
