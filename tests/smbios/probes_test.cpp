// Types 26 to 29: the three probes and the cooling device.
#include <gtest/gtest.h>

#include "standardtypes_testing.h"

namespace {

using smbiosbuild::Structure;
using standardtest::CheckDecoded;
using standardtest::DecoderCase;
using standardtest::ErrorTexts;

// A 2.2 probe up to the OEM field (length 14h); the nominal value follows at 14h.
Structure Probe(uint8_t type, uint8_t location_and_status, uint16_t maximum) {
    // The fields add up to 14h: 4 header bytes, 1 string number, 1 location and status byte, five
    // words and a dword. A case that appends a word therefore places the nominal value exactly at
    // 14h. The fixed resolution of 8000h is what decodes to "Unknown", and handle 2Dh gives the
    // element names their 002D ending.
    return Structure(type, 0x2D)
        .String("CPU 1 VCore")
        .Byte(location_and_status)
        .Word(maximum)
        .Word(0x0100)
        .Word(0x8000)
        .Word(5)
        .Word(0x0064)
        .Dword(0x11223344);
}

// The location is the low five bits of its byte and the status the high three. For example 67h is
// location 7 (Motherboard) with status 3 (OK), AFh is location 0Fh with status 5 (Critical), and
// E3h is location 3 (Processor) with status 7, which has no text. The same AFh is valid for type
// 28 but not for type 26, since the temperature probe has locations of its own.
TEST(SmbiosProbes, TheSharedFormAndEachProbesCaptions) {
    // A row names just the properties it is about; the first one covers the full record. The
    // optional last list holds properties that must be absent: the nominal value is a word at 14h,
    // so it needs length 22, and lengths 20 and 21 must both leave it out.
    const DecoderCase cases[] = {
        {"voltage probe with a nominal value",
         Probe(26, 0x67, 0x2EE0).Word(0x04B0),
         {{"probeDescription", "CPU 1 VCore"},
          {"probeLocationAndStatus", "Location: Motherboard, Status: OK", "103"},
          {"probeMaximumValue", "2EE0h"},
          {"probeMinimumValue", "0100h"},
          {"probeResolution", "Unknown"},
          {"probeTolerance", "0005h"},
          {"probeAccuracy", "0064h"},
          {"oemSpecific", "11223344h"},
          {"probeNominalValue", "04B0h"}}},
        {"unknown maximum",
         Probe(26, 0x67, 0x8000).Word(0x8000),
         {{"probeMaximumValue", "Unknown"}, {"probeNominalValue", "Unknown"}}},
        {"length 20 does not hold the nominal value",
         Probe(26, 0x67, 0),
         {{"oemSpecific", "11223344h"}},
         {"probeNominalValue"}},
        {"length 21 does not hold it either", Probe(26, 0x67, 0).Byte(0x12), {}, {"probeNominalValue"}},
        {"temperature probe location of its own",
         Probe(28, 0xAF, 0x0320).Word(0x0190),
         {{"probeLocationAndStatus", "Location: Drive Back Plane, Status: Critical", "175"},
          {"probeNominalValue", "0190h"}}},
        {"voltage probe without that location",
         Probe(26, 0xAF, 0),
         {{"probeLocationAndStatus", "Location: invalid (0fh), Status: Critical"}}},
        {"temperature probe location past its table",
         Probe(28, 0x70, 0),
         {{"probeLocationAndStatus", "Location: invalid (10h), Status: OK"}}},
        {"status 7",
         Probe(29, 0xE3, 0),
         {{"probeLocationAndStatus", "Location: Processor, Status: invalid (07h)"}}},
        {"empty location and status rows",
         Probe(29, 0x00, 0),
         {{"probeLocationAndStatus", "Location: , Status: "}}},
    };
    // This also covers the rows whose location or status is invalid: the text shows the bad code,
    // but no error element may appear. The cooling device below does report such codes.
    for (const DecoderCase& c : cases) {
        const XmlObject root = CheckDecoded(c);
        EXPECT_TRUE(ErrorTexts(root).empty()) << c.name;  // probes report no error
    }

    // The three probes share one layout and differ in element name and in the units of their
    // captions, so one structure is decoded under each type.
    struct Captions {
        uint8_t type;
        const char* name;
        const char* caption;
        const char* maximum;
        const char* nominal;
    };
    const Captions captions[] = {
        {26, "voltageProbe002D", "Voltage Probe - Type 26", "Maximum Level (millivolts)",
         "Nominal Value (millivolts)"},
        {28, "temperatureProbe002D", "Temperature Probe - Type 28", "Maximum Temperature (1/10th degrees C)",
         "Nominal Value (1/10th degrees C)"},
        {29, "currentProbe002D", "Electrical Current Probe - Type 29", "Maximum Level (milliamps)",
         "Nominal Value (milliamps)"},
    };
    for (const Captions& c : captions) {
        // The appended word is needed here: without it there would be no probeNominalValue, and
        // the [0] below would read an empty list. The maximum of 8000h shows that the caption
        // keeps its unit even when the value is unknown.
        const XmlObject element = smbiostest::DecodeOne(Probe(c.type, 0x67, 0x8000).Word(1), 2, 8);
        EXPECT_EQ(smbiostest::Attribute(element, "name"), c.name);
        EXPECT_EQ(smbiostest::Attribute(element, "caption"), c.caption);
        EXPECT_EQ(standardtest::Properties(element, "probeMaximumValue")[0]->GetAttributeValue("caption", ""),
                  c.maximum);
        EXPECT_EQ(standardtest::Properties(element, "probeNominalValue")[0]->GetAttributeValue("caption", ""),
                  c.nominal);
    }
}

// A cooling device up to the OEM field (length 0Ch); the nominal speed follows at 0Ch.
Structure Cooling(uint8_t type_and_status) {
    // Four header bytes, the probe handle, two single bytes and the OEM dword make length 0Ch. The
    // nominal speed is a word, so a case must append two bytes before it is decoded.
    return Structure(27, 0x33).Word(0x002D).Byte(type_and_status).Byte(1).Dword(0);
}

// The byte splits as it does for the probes: 63h is type 3 (Fan) with status 3 (OK), and EAh is
// type 0Ah with status 7, both past their tables. Type 10h with status 0 gives an empty status
// text and no report, so an empty row is not treated as an invalid code.
TEST(SmbiosCoolingDevice, TypeStatusSpeedAndReports) {
    struct Case {
        DecoderCase decoder;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {{"fan with a speed",
          Cooling(0x63).Word(0x1770),
          {{"tempProbeHandle", "002Dh"},
           {"devTypeAndStatus", "Device Type: Fan, Status: OK", "99"},
           {"coolingUnitGroup", "0001h"},
           {"oemSpecific", "00000000h"},
           {"coolingNominalSpeed", "1770h"}}},
         {}},
        {{"unknown speed",
          Cooling(0x67).Word(0x8000),
          {{"devTypeAndStatus", "Device Type: Power Supply Fan, Status: OK"},
           {"coolingNominalSpeed", "Unknown"}}},
         {}},
        {{"length 12 does not hold the speed", Cooling(0x63), {}, {"coolingNominalSpeed"}}, {}},
        {{"length 13 does not hold it either", Cooling(0x63).Byte(0x70), {}, {"coolingNominalSpeed"}}, {}},
        {{"active cooling with the empty status row",
          Cooling(0x10),
          {{"devTypeAndStatus", "Device Type: Active Cooling, Status: ", "16"}}},
         {}},
        {{"passive cooling is a standard type",
          Cooling(0x71),
          {{"devTypeAndStatus", "Device Type: Passive Cooling, Status: OK"}}},
         {}},
        {{"type and status past their tables",
          Cooling(0xEA),
          {{"devTypeAndStatus", "Device Type: invalid (0ah), Status: invalid (07h)", "234"}}},
         {"record type: 27, device type: 0ah", "record type: 27, status: 07h"}},
        {{"type 12h", Cooling(0x72), {{"devTypeAndStatus", "Device Type: invalid (12h), Status: OK"}}},
         {"record type: 27, device type: 12h"}},
    };
    for (const Case& c : cases) {
        const XmlObject root = CheckDecoded(c.decoder);
        // The list must match exactly and in order: the device type's report comes before the
        // status's, and an empty list means that nothing may be reported.
        EXPECT_EQ(ErrorTexts(root), c.errors) << c.decoder.name;
        // Every report precedes the structure element.
        EXPECT_EQ((root.ChildrenBegin() + (root.ChildCount() - 1))->GetName(), "structure") << c.decoder.name;
    }
}

}  // namespace
