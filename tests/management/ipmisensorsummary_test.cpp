// The IPMI sensor summary: the property of each full and compact sensor record with its attributes in
// order, the conversion of readings and thresholds, the ID string by its type/length byte, the code
// texts, the composite system fan, and the formula set read as ipmitool and FreeIPMI read it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/windows/files.h"
#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "support/freshprocess.h"
#include "support/ipmisupport.h"
#include "support/logcapture.h"

namespace {

using os::sim::SdrRecord;
using tervox::test::Bytes;
using tervox::test::IpmiMachine;
using tervox::test::SensorRecordBuilder;

// The recorded dump, the controller's profile and the printouts of the two tools are all read from
// this directory.
const std::string kFormula = tervox::test::SourcePath("tests/fixtures/ipmi/formula");

// Offsets into the result count from the first byte after the header: the type/length byte of a
// full record's ID string, byte 48 of the record, is body byte 42.
SdrRecordBody BodyOf(const SdrRecord& record) {
    return SdrRecordBody(Bytes(record.begin() + kSdrHeaderSize, record.end()));
}

// The names are returned in the element's own order, so that a test can check the order as well as
// the set.
std::vector<std::string> AttributeNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (auto a = element.AttributesBegin(); a != element.AttributesEnd(); ++a) names.push_back(a->GetName());
    return names;
}

// The values come in the same order as AttributeNames gives the names.
std::vector<std::string> AttributeValues(const XmlObject& element) {
    std::vector<std::string> values;
    for (auto a = element.AttributesBegin(); a != element.AttributesEnd(); ++a)
        values.push_back(a->GetValue());
    return values;
}

// Callers pass the temporary that GetSensorInfo returns and index the result afterwards, so the
// elements must stay usable once the summary is gone.
std::vector<XmlObject> Sensors(const XmlObject& summary) {
    return std::vector<XmlObject>(summary.ChildrenBegin(), summary.ChildrenEnd());
}

// The default makes an attribute that is absent differ from one that is present but "Unknown" or
// empty.
std::string Attribute(const XmlObject& sensor, const char* name) {
    return sensor.GetAttributeValue(name, "(none)");
}

// One full and one compact record cover both shapes of a property. Analog sensors carry limits,
// units and rate; discrete ones go from the reading straight to the sensor type.
TEST(IpmiSensorSummary, WritesEachSensorsAttributesInOrder) {
    IpmiMachine machine;
    SensorRecordBuilder full;
    full.Id(1).Number(0x30).Named("CPU 1 Temp");
    // With its reserved bits ignored the LUN is 0, which the expected "sensorlun" shows.
    full.lun = 0x0C;  // bits 1-0 are the LUN; bits 3-2 are reserved
    full.entity = 0x03;
    // Without bit 7 the instance is 1, the expected "entityinstance".
    full.instance = 0x81;  // bit 7 is the instance's kind
    full.rate = 3;
    full.modifier = 2;
    SensorRecordBuilder compact;
    // Type 0x02 is the compact record, whose sensor is written with "analogsensor" set to "no".
    compact.Id(2).Type(0x02).Number(0x31).Named("PS 1 Status");
    compact.sensor_type = 0x08;
    compact.entity = 0x0A;
    machine.bmc->SetRecords({full.Build(), compact.Build()});
    machine.bmc->SetSensorReading(0x30, tervox::test::ReadingResponse(45));
    // The first byte is a mask of the limits that are valid. 10h has bit 4 set, the upper critical
    // limit in the sixth byte: 55h is 85. The 50h before it is not covered by the mask and must
    // not appear.
    machine.bmc->SetSensorThresholds(0x30, tervox::test::Hex("10 00 00 00 50 55 00"));
    // The second argument is the state, which a discrete sensor reports as its reading: "5",
    // without decimals.
    machine.bmc->SetSensorReading(0x31, tervox::test::ReadingResponse(0, 0x05));

    IpmiSensorInfo info;
    const XmlObject summary = info.GetSensorInfo();
    EXPECT_EQ(summary.GetName(), "structure");
    EXPECT_EQ(AttributeNames(summary), (std::vector<std::string>{"name"}));
    EXPECT_EQ(summary.GetAttributeValue("name", ""), "IpmiSensorSummary");
    const auto sensors = Sensors(summary);
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0].GetName(), "property");
    EXPECT_EQ(AttributeNames(sensors[0]),
              (std::vector<std::string>{"name",           "analogsensor",   "recordId",     "ReservationId",
                                        "value",          "reading",        "lowerlimit",   "upperlimit",
                                        "baseunitcode",   "baseunit",       "unitmodifier", "rate",
                                        "sensortypecode", "sensortype",     "sensorlun",    "sensorownerid",
                                        "sensornumber",   "entityinstance", "entityid",     "entityname"}));
    // Numbers are written in decimal: owner 20h is "32" and sensor number 30h is "48".
    // "IpmiSensor1" counts the sensors written, while "recordId" is the record's own identifier.
    EXPECT_EQ(AttributeValues(sensors[0]),
              (std::vector<std::string>{"IpmiSensor1", "yes",     "1",     "1",           "CPU 1 Temp",
                                        "45.00",       "Unknown", "85.00", "1",           "degrees C",
                                        "2",           "3",       "1",     "Temperature", "0",
                                        "32",          "48",      "1",     "3",           "Processor"}));
    EXPECT_EQ(
        AttributeNames(sensors[1]),
        (std::vector<std::string>{"name", "analogsensor", "recordId", "ReservationId", "value", "reading",
                                  "sensortypecode", "sensortype", "sensorlun", "sensorownerid",
                                  "sensornumber", "entityinstance", "entityid", "entityname"}));
    EXPECT_EQ(AttributeValues(sensors[1]),
              (std::vector<std::string>{"IpmiSensor2", "no", "2", "1", "PS 1 Status", "5", "8",
                                        "Power Supply", "0", "32", "49", "1", "10", "Power Supply"}));
    EXPECT_TRUE(tervox::test::RequestsOf(*machine.bmc, 0x04, 0x27).size() == 1)
        << "thresholds of analog sensors only";
}

// The reading is L((M * x + B * 10^K1) * 10^K2), where x is the raw byte decoded by the record's
// number format and L the linearisation. M 2, B -5 and K1 1 turn 30 into 60 - 50 = 10; M -3, B 500
// and K1 1 turn 100 into -300 + 5000 = 4700.
TEST(IpmiSensorSummary, ConvertsRawBytesWithTheRecordsFactors) {
    struct Case {
        const char* name;
        // 0 is unsigned, 1 one's complement, 2 two's complement and 3 no analog reading, which
        // converts to 0. F5h is -10 in one's complement, since its inverse is 0Ah.
        uint8_t format;
        // K1 is the exponent of B and K2 that of the whole result: K2 -1 turns 25 into 2.50. M and
        // B are ten-bit signed numbers, so 511 and -512 are their ends: 511 * 2 - 512 = 510.
        int m, b, k1, k2;
        // Codes 01h to 0Bh each apply a function to the linear result. Other codes leave it as it
        // is, and bit 7 is not part of the code, so 80h is linear as well.
        uint8_t linearisation;
        uint8_t raw;
        const char* value;
    } const cases[] = {
        {"M 1, unsigned, linear", 0, 1, 0, 0, 0, 0x00, 0x19, "25.00"},
        {"R exponent -1", 0, 1, 0, 0, -1, 0x00, 0x19, "2.50"},
        {"M 2, B -5, B exponent 1", 0, 2, -5, 1, 0, 0x00, 30, "10.00"},
        {"negative M", 0, -3, 500, 1, 0, 0x00, 100, "4700.00"},
        {"one's complement FFh is -0", 1, 1, 0, 0, 0, 0x00, 0xFF, "0.00"},
        {"one's complement 80h", 1, 1, 0, 0, 0, 0x00, 0x80, "-127.00"},
        {"one's complement F5h", 1, 1, 0, 0, 0, 0x00, 0xF5, "-10.00"},
        {"two's complement 80h", 2, 1, 0, 0, 0, 0x00, 0x80, "-128.00"},
        {"no analog reading", 3, 1, 0, 0, 0, 0x00, 0x19, "0.00"},
        {"the largest M and B", 0, 511, -512, 0, 0, 0x00, 2, "510.00"},
        {"ln", 0, 1, 0, 0, 0, 0x01, 100, "4.61"},
        {"log10", 0, 1, 0, 0, 0, 0x02, 100, "2.00"},
        {"log2", 0, 1, 0, 0, 0, 0x03, 64, "6.00"},
        {"e", 0, 1, 0, 0, 0, 0x04, 1, "2.72"},
        {"exp10", 0, 1, 0, 0, 0, 0x05, 2, "100.00"},
        {"exp2", 0, 1, 0, 0, 0, 0x06, 10, "1024.00"},
        {"1/x", 0, 1, 0, 0, 0, 0x07, 4, "0.25"},
        {"1/x of 0", 0, 1, 0, 0, 0, 0x07, 0, "inf"},
        {"sqr", 0, 1, 0, 0, 0, 0x08, 12, "144.00"},
        {"cube", 0, 1, 0, 0, 0, 0x09, 12, "1728.00"},
        {"sqrt", 0, 1, 0, 0, 0, 0x0A, 5, "2.24"},
        {"cube root", 0, 1, 0, 0, 0, 0x0B, 144, "5.24"},
        {"a code IPMI does not define", 0, 1, 0, 0, 0, 0x0C, 125, "125.00"},
        {"non-linear", 0, 1, 0, 0, 0, 0x70, 125, "125.00"},
        {"bit 7 of the linearisation", 0, 1, 0, 0, 0, 0x80, 125, "125.00"},
    };
    for (const Case& c : cases) {
        SensorRecordBuilder record;
        record.format = c.format;
        record.m = c.m;
        record.b = c.b;
        record.k1 = c.k1;
        record.k2 = c.k2;
        record.linearisation = c.linearisation;
        // Comparing the text with two decimals avoids exact comparison of doubles and also covers
        // 1/0, which prints as "inf".
        EXPECT_EQ(FormatString("%.2f", IpmiSensorInfo::ConvertSensorReading(BodyOf(record.Build()), c.raw)),
                  c.value)
            << c.name;
    }
}

// Each case is one sensor, and all of them are read in a single walk. The cases show when a value
// is "Unknown": the controller refuses, the answer is too short, a flag says that no reading is
// available, or the mask does not cover a limit.
TEST(IpmiSensorSummary, WritesReadingsAndCriticalLimitsAsTheControllerGivesThem) {
    IpmiMachine machine;
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t format;
        // The first byte is the raw value and the second the flags. Bit 5 of the flags means that
        // no reading is available: C0h has it clear and E0h has it set. A discrete sensor's state
        // is in the third byte.
        Bytes reading;     // empty: no row
        // The mask comes first, the lower critical limit is the third byte and the upper critical
        // limit the sixth. In 3F 05 0A 01 50 55 5A all six limits are valid, but just 0Ah and 55h
        // are written, as 10 and 85. 12 00 0A announces both and ends before the upper one, which
        // stays "Unknown".
        Bytes thresholds;  // empty: none
        const char* value;
        // Null means that the attribute must be absent, as for a compact record; "Unknown" means
        // that it is there without a value.
        const char* lower;
        const char* upper;
    } const cases[] = {
        {"a mask of 10h",
         1,
         0,
         {0x2D, 0xC0},
         tervox::test::Hex("10 00 0a 00 00 55 00"),
         "45.00",
         "Unknown",
         "85.00"},
        {"a mask of 02h",
         1,
         0,
         {0x2D, 0xC0},
         tervox::test::Hex("02 00 0a 00 00 55 00"),
         "45.00",
         "10.00",
         "Unknown"},
        {"both critical limits",
         1,
         0,
         {0x2D, 0xC0},
         tervox::test::Hex("3f 05 0a 01 50 55 5a"),
         "45.00",
         "10.00",
         "85.00"},
        {"thresholds refused", 1, 0, {0x2D, 0xC0}, {}, "45.00", "Unknown", "Unknown"},
        {"an answer that stops before the upper limit",
         1,
         0,
         {0x2D, 0xC0},
         {0x12, 0x00, 0x0A},
         "45.00",
         "10.00",
         "Unknown"},
        {"no analog reading",
         1,
         3,
         {0x2D, 0xC0},
         tervox::test::Hex("12 00 0a 00 00 55 00"),
         "0.00",
         "0.00",
         "0.00"},
        {"a reading not available", 1, 0, {0x2D, 0xE0}, {}, "Unknown", "Unknown", "Unknown"},
        {"a sensor the controller does not know", 1, 0, {}, {}, "Unknown", "Unknown", "Unknown"},
        {"an answer without the flags", 1, 0, {0x2D}, {}, "Unknown", "Unknown", "Unknown"},
        {"a discrete state", 2, 0, {0x00, 0xC0, 0x05, 0x00}, {}, "5", nullptr, nullptr},
        {"a discrete answer without its state", 2, 0, {0x00, 0xC0}, {}, "Unknown", nullptr, nullptr},
    };
    std::vector<SdrRecord> records;
    // One number serves as both record identifier and sensor number, so the answers set below
    // belong to this case's record alone.
    uint8_t number = 0x40;
    for (const Case& c : cases) {
        SensorRecordBuilder record;
        record.Id(number).Type(c.type).Number(number).Named(c.name);
        record.format = c.format;
        records.push_back(record.Build());
        // A sensor without an entry is one that the controller refuses to read.
        if (!c.reading.empty()) machine.bmc->SetSensorReading(number, c.reading);
        if (!c.thresholds.empty()) machine.bmc->SetSensorThresholds(number, c.thresholds);
        ++number;
    }
    machine.bmc->SetRecords(records);
    IpmiSensorInfo info;
    const auto sensors = Sensors(info.GetSensorInfo());
    // The loop below pairs sensors and cases by position, so one skipped record would compare
    // wrong pairs; the test stops here instead.
    ASSERT_EQ(sensors.size(), std::size(cases));
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Attribute(sensors[i], "reading"), c.value);
        // A null limit is compared with the text that Attribute returns for an attribute that is
        // not there.
        EXPECT_EQ(Attribute(sensors[i], "lowerlimit"), c.lower != nullptr ? c.lower : "(none)");
        EXPECT_EQ(Attribute(sensors[i], "upperlimit"), c.upper != nullptr ? c.upper : "(none)");
    }
}

// Get Sensor Reading and Get Sensor Thresholds carry only the sensor number and reach the BMC's own
// sensors: a record of another owner, LUN or channel keeps its properties but is not asked for.
TEST(IpmiSensorSummary, AsksOnlyForTheSensorsThatRequestsToTheBmcReach) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    struct Case {
        const char* name;  // also the record's ID string
        uint8_t type;
        uint8_t owner;
        uint8_t lun_byte;  // body byte 1: the channel in bits 7-4, the LUN in bits 1-0
        const char* reading;
        // For a full record this is the value of "lowerlimit"; "upperlimit" is "Unknown", as the
        // mask covers the lower limit alone.
        const char* limit;  // both limits; null for a compact record
        const char* lun;
    } const cases[] = {
        {"BMC", 0x01, 0x20, 0x00, "45.00", "10.00", "0"},
        {"node at IPMB 02h", 0x01, 0x02, 0x00, "Unknown", "Unknown", "0"},
        {"software ID 01h", 0x01, 0x01, 0x00, "Unknown", "Unknown", "0"},
        {"BMC on channel 1", 0x01, 0x20, 0x10, "Unknown", "Unknown", "0"},
        {"BMC LUN 1", 0x01, 0x20, 0x01, "Unknown", "Unknown", "1"},
        {"compact node 04h", 0x02, 0x04, 0x00, "Unknown", nullptr, "0"},
    };
    std::vector<SdrRecord> records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SensorRecordBuilder record;
        // All six records have sensor number 30h. A request for the wrong one would be answered by
        // the BMC's own sensor, and its 45.00 would show up in another sensor's property.
        record.Id(static_cast<uint16_t>(i + 1)).Type(cases[i].type).Number(0x30).Named(cases[i].name);
        record.owner = cases[i].owner;
        // The byte is split: 10h is channel 1 with LUN 0, and 01h is LUN 1 on channel 0. Either is
        // enough to keep the sensor from being asked for.
        record.lun = cases[i].lun_byte;
        records.push_back(record.Build());
    }
    machine.bmc->SetRecords(records);
    machine.bmc->SetSensorReading(0x30, tervox::test::ReadingResponse(45, 0x05));
    // Mask 02h has bit 1 set, the lower critical limit: 0Ah is 10.
    machine.bmc->SetSensorThresholds(0x30, tervox::test::Hex("02 00 0a 00 00 00 00"));
    IpmiSensorInfo info;
    const auto sensors = Sensors(info.GetSensorInfo());
    ASSERT_EQ(sensors.size(), std::size(cases));
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Attribute(sensors[i], "value"), c.name);
        EXPECT_EQ(Attribute(sensors[i], "reading"), c.reading);
        EXPECT_EQ(Attribute(sensors[i], "lowerlimit"), c.limit != nullptr ? c.limit : "(none)");
        EXPECT_EQ(Attribute(sensors[i], "upperlimit"), c.limit != nullptr ? "Unknown" : "(none)");
        EXPECT_EQ(Attribute(sensors[i], "sensorownerid"), std::to_string(c.owner));
        EXPECT_EQ(Attribute(sensors[i], "sensorlun"), c.lun);
        EXPECT_EQ(Attribute(sensors[i], "sensornumber"), "48");
    }
    // Six records and one request: the five others get "Unknown" without any traffic.
    EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, 0x04, 0x2D).size(), 1u) << "one reading asked for";
    EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, 0x04, 0x27).size(), 1u) << "one set of thresholds";
    // Leaving out these requests is the walk's own choice and must not look like a controller that
    // failed.
    EXPECT_FALSE(info.WalkCutShort());
}

// Sensor type 29h and entity 35h still have names, and the next codes, 2Ah and 36h, do not. For
// the type and the unit the code attribute itself turns into "Unknown" too, while an unknown
// entity has the text "Unknown entity". Code 0 is a named entry in all three and not a missing
// one.
TEST(IpmiSensorSummary, NamesCodesBeyondTheTablesUnknown) {
    IpmiMachine machine;
    struct Case {
        uint8_t sensor_type, entity, unit;
        const char *type_code, *type_text, *entity_text, *unit_code, *unit_text;
    } const cases[] = {
        {0x29, 0x35, 18, "41", "Battery", "Real Time Clock (RTC)", "18", "RPM"},
        {0x2A, 0x36, 91, "Unknown", "Unknown", "Unknown entity", "Unknown", "Unknown"},
        {0x00, 0x00, 0, "0", "reserved", "Unspecified", "0", "unspecified unit"},
        {0xC0, 0xFF, 0xFF, "Unknown", "Unknown", "Unknown entity", "Unknown", "Unknown"},
    };
    std::vector<SdrRecord> records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SensorRecordBuilder record;
        // No reading is set for these sensors; the attributes checked here come from the record
        // alone.
        record.Id(static_cast<uint16_t>(i + 1)).Number(static_cast<uint8_t>(i + 1));
        record.sensor_type = cases[i].sensor_type;
        record.entity = cases[i].entity;
        record.base_unit = cases[i].unit;
        records.push_back(record.Build());
    }
    machine.bmc->SetRecords(records);
    IpmiSensorInfo info;
    const auto sensors = Sensors(info.GetSensorInfo());
    ASSERT_EQ(sensors.size(), std::size(cases));
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type_text);
        EXPECT_EQ(Attribute(sensors[i], "sensortypecode"), c.type_code);
        EXPECT_EQ(Attribute(sensors[i], "sensortype"), c.type_text);
        EXPECT_EQ(Attribute(sensors[i], "entityname"), c.entity_text);
        EXPECT_EQ(Attribute(sensors[i], "baseunitcode"), c.unit_code);
        EXPECT_EQ(Attribute(sensors[i], "baseunit"), c.unit_text);
    }
}

// The composite fan counts all sensors in RPM that have a reading, but keeps the speeds of the
// first twenty. With 25 readable fans the count goes past the kept speeds, so the two limits are
// seen apart.
TEST(IpmiSensorSummary, CountsTheRpmSensorsAsTheSystemFan) {
    IpmiMachine machine;
    std::vector<SdrRecord> records;
    for (uint8_t i = 1; i <= 26; ++i) {
        SensorRecordBuilder fan;
        fan.Id(i).Number(i).Named("Fan " + std::to_string(i));
        // The unit, code 18 for RPM, makes a sensor a fan here.
        fan.base_unit = 18;
        // Factor 100 gives fan i a speed of i * 100 RPM, so a speed tells which fan it came from.
        fan.m = 100;
        records.push_back(fan.Build());
        // The last fan has no reading, so it is not counted.
        if (i <= 25) machine.bmc->SetSensorReading(i, tervox::test::ReadingResponse(i));
    }
    machine.bmc->SetRecords(records);
    IpmiSensorInfo info;
    // The capture must be in place before the walk, whose messages are checked below.
    tervox::test::LogCapture log;
    EXPECT_EQ(Sensors(info.GetSensorInfo()).size(), 26u);
    EXPECT_EQ(info.GetSystemFanCount(), 25);
    EXPECT_EQ(info.SystemFanSpeed(0), 100.0);
    // Index 19 is the twentieth fan, the last whose speed is kept.
    EXPECT_EQ(info.SystemFanSpeed(19), 2000.0) << "the first twenty are kept";
    EXPECT_EQ(log.Count("Adding Fan 21 to Composite System Fans Sensor\n"), 1);
    // The index in the message counts from 0, so (24) is fan 25 with raw value 25.
    EXPECT_EQ(log.Count("System Fan Speed is 2500.00 RPM (24) \n"), 1);
    EXPECT_EQ(log.Count("Detected 25 IPMI System Fan sensors \n"), 1);
}

// Only full and compact sensor records that hold their fixed fields are written, and only they use
// up a sensor number.
TEST(IpmiSensorSummary, SkipsRecordsItDoesNotDecode) {
    IpmiMachine machine;
    SensorRecordBuilder short_full, short_compact;
    // With an empty name the record ends at its type/length byte.
    short_full.Id(3).Named("");
    // Cutting one byte takes away the type/length byte, the last fixed field: a full record needs
    // 5 header bytes and body bytes 0 to 42, 48 in all.
    short_full.cut = 1;  // 47 bytes
    short_compact.Id(4).Type(0x02).Named("");
    // A compact record needs 32 bytes, so 31 are one too few.
    short_compact.cut = 1;  // 31 bytes
    SensorRecordBuilder whole_full, whole_compact;
    whole_full.Id(5).Named("");  // 48 bytes
    whole_compact.Id(6).Type(0x02).Named("");
    // Records 2 and 7 have other types and 3 and 4 are too short. They stand between records that
    // are written, so the numbering across the gaps can be checked.
    machine.bmc->SetRecords({SensorRecordBuilder().Id(1).Named("Inlet").Build(),
                             SensorRecordBuilder().Id(2).Type(0x03).Named("Watchdog").Build(),
                             short_full.Build(), short_compact.Build(), whole_full.Build(),
                             whole_compact.Build(), SdrRecord{7, 0, 0x51, 0x12, 2, 0x20, 0x00}});
    tervox::test::LogCapture log;
    IpmiSensorInfo info;
    const auto sensors = Sensors(info.GetSensorInfo());
    std::vector<std::string> names, records;
    for (const XmlObject& sensor : sensors) {
        names.push_back(Attribute(sensor, "name"));
        records.push_back(Attribute(sensor, "recordId"));
    }
    // The numbers run on without gaps although the record identifiers go from 1 to 5.
    EXPECT_EQ(names, (std::vector<std::string>{"IpmiSensor1", "IpmiSensor2", "IpmiSensor3"}));
    EXPECT_EQ(records, (std::vector<std::string>{"1", "5", "6"}));
    EXPECT_EQ(log.Count("Skipping sensor of type = 3 and record id = 2\n"), 1);
    EXPECT_EQ(log.Count("Skipping sensor of type = 18 and record id = 7\n"), 1);
    EXPECT_EQ(log.Count("Skipping sensor of type = 1 and record id = 3: 47 bytes do not hold its fields\n"),
              1);
    EXPECT_EQ(log.Count("Skipping sensor of type = 2 and record id = 4: 31 bytes do not hold its fields\n"),
              1);
    // Type and length are in the header, so a skipped record must cost no body read. Byte 2 of the
    // request is the low byte of the record identifier and byte 4 the offset, which is 0 for a
    // header.
    for (uint8_t skipped : {2, 3, 4, 7})
        for (const os::sim::BmcRequest& read : tervox::test::RequestsOf(*machine.bmc, 0x0A, 0x23))
            EXPECT_FALSE(read.data[2] == skipped && read.data[4] != 0)
                << "no body read of record " << int(skipped);
}

// Bits 7-6 of the first byte give the encoding: 11 is 8-bit text, 10 is 6-bit packed, 01 is BCD
// plus and 00 is Unicode. Bits 4-0 give the length, which counts characters and not bytes for the
// packed forms. Text longer than 16 characters is cut, and text that runs past the record's end
// stops with the last whole character.
TEST(IpmiSensorSummary, DecodesTheIdStringByItsTypeAndLength) {
    const Bytes dump = tervox::test::ReadFileBytes(kFormula + "/formula.sdrdump");
    std::vector<std::string> problems;
    const std::vector<SdrRecord> formula = os::sim::ParseSdrDump(dump, &problems);
    // Records 3 and 17 are indexed next, so the test must stop if the dump holds fewer.
    ASSERT_EQ(formula.size(), 18u);
    // The formula's sensor 42h and 50h: 6-bit packed, 14 characters in 11 bytes and 16 in 12.
    const SdrRecordBody sensor_42h = BodyOf(formula[3]), sensor_50h = BodyOf(formula[17]);
    // 8Eh is 6-bit packed with 14 characters: 14 * 6 = 84 bits, which take 11 bytes. The check
    // makes sure that the offset used below really is the type/length byte.
    ASSERT_EQ(sensor_42h.Byte(42), 0x8E);
    struct Case {
        const char* name;
        // Six-bit characters are packed from the low bits up and start at 20h. In 29 DC A6 the low
        // six bits of 29h are 29h, 'I'; its top two bits and the low four of DCh make 30h, 'P';
        // the rest gives 'M' and 'I'. Without A6h the third character is incomplete, so "IP" is
        // left. BCD plus takes the high half first, with A to F standing for space, '-', '.', ':',
        // ',' and '_'.
        Bytes field;  // the type/length byte and what follows it to the record's end
        const char* text;
    } const cases[] = {
        {"8-bit text", {0xC5, 'F', 'a', 'n', ' ', '1'}, "Fan 1"},
        {"8-bit text of the length given", {0xC3, 'F', 'a', 'n', ' ', '1'}, "Fan"},
        {"8-bit text up to a zero byte", {0xC6, 'F', 'a', 'n', 0, ' ', '1'}, "Fan"},
        {"at most 16 characters",
         {0xDF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R'},
         "ABCDEFGHIJKLMNOP"},
        {"a record that ends inside the text", {0xC8, 'F', 'a', 'n'}, "Fan"},
        {"no text", {0xC0, 'F', 'a', 'n'}, ""},
        {"6-bit packed, four characters in three bytes", {0x84, 0x29, 0xDC, 0xA6}, "IPMI"},
        {"6-bit packed, cut by the record's end", {0x84, 0x29, 0xDC}, "IP"},
        {"BCD plus", {0x46, 0x12, 0x3A, 0xBC}, "123 -."},
        {"BCD plus of an odd length", {0x45, 0x12, 0xDE, 0xF0}, "12:,_"},
        {"Unicode as its bytes", {0x04, 'a', 'b', 'c', 'd', 'e'}, "abcd"},
    };
    // The field stands alone as a body, so its type/length byte is at offset 0.
    for (const Case& c : cases) EXPECT_EQ(DecodeSensorIdString(SdrRecordBody(c.field), 0), c.text) << c.name;
    EXPECT_EQ(DecodeSensorIdString(sensor_42h, 42), "V M5 B-20 K1 1");
    EXPECT_EQ(DecodeSensorIdString(sensor_50h, 42), "ABCDEFGHIJKLMNOP");
}

// One row of what a tool printed for a sensor.
struct ToolRow {
    std::string name;
    std::string value;
    std::string unit;
};

// Splits a line at '|' and trims the spaces. A blank column stays as an empty field, so the
// columns after it keep their index: "a |  | b" gives "a", "" and "b".
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '|');) {
        const size_t first = field.find_first_not_of(' ');
        const size_t last = field.find_last_not_of(' ');
        // A field of spaces alone has no first character, and substr would throw for npos, so it
        // is handled apart. Otherwise " ab " has first 1 and last 2, which gives 2 characters.
        fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    }
    return fields;
}

// ipmitool's sensor list, in record order: name, value, unit.
std::vector<ToolRow> IpmitoolSensorList() {
    std::ifstream file(kFormula + "/ipmitool-1.8.19.sensor-list.txt");
    std::vector<ToolRow> rows;
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> fields = Fields(line);
        // Lines without three columns are not rows. If the file cannot be opened the list is
        // empty, and the caller's check for 17 rows fails.
        if (fields.size() >= 3) rows.push_back({fields[0], fields[1], fields[2]});
    }
    return rows;
}

// FreeIPMI's ipmi-sensors, by record identifier: reading and unit.
std::map<int, ToolRow> FreeIpmiSensors() {
    std::ifstream file(kFormula + "/freeipmi-1.6.10.ipmi-sensors.txt");
    std::map<int, ToolRow> rows;
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> fields = Fields(line);
        // atoi gives 0 for text, so a heading line is passed over; record identifiers in this set
        // start at 1. The third column is not used.
        if (fields.size() >= 5 && std::atoi(fields[0].c_str()) > 0)
            rows[std::atoi(fields[0].c_str())] = {fields[1], fields[3], fields[4]};
    }
    return rows;
}

// The formula set's readings as ipmitool and FreeIPMI print them for the same raw bytes. Where the
// two disagree, or print no name, this library answers as the IPMI 2.0 formula does.
TEST(IpmiSensorSummary, ReadsTheFormulaSetAsTheToolsDo) {
    IpmiMachine machine(tervox::test::IpmiRoad::kImb,
                        tervox::test::BmcOfProfile(kFormula + "/machine.xml", kFormula));
    IpmiSensorInfo info;
    const auto sensors = Sensors(info.GetSensorInfo());
    const std::vector<ToolRow> ipmitool = IpmitoolSensorList();
    const std::map<int, ToolRow> freeipmi = FreeIpmiSensors();
    // The dump has 18 records, one of which is not a sensor. All three lists must have 17 entries
    // before they are compared.
    ASSERT_EQ(sensors.size(), 17u) << "the management controller's locator is not a sensor";
    ASSERT_EQ(ipmitool.size(), 17u);
    ASSERT_EQ(freeipmi.size(), 17u);
    struct Disagreement {
        // The record identifier, which starts at 1: record 4 is the fourth in the dump, index 3.
        int record;
        const char* freeipmi;  // what FreeIPMI prints where it parts from ipmitool and the formula
        const char* name;      // the ID string neither tool decodes, null where both print it
    } const disagreements[] = {
        {4, nullptr, "V M5 B-20 K1 1"},     // 6-bit packed
        {14, "0.00", nullptr},              // cube root (0Bh) of 144: 5.24
        {15, "N/A", nullptr},               // 0Ch, which IPMI does not define: left linear, 125
        {17, "0.00", nullptr},              // 1/x of 0: inf
        {18, nullptr, "ABCDEFGHIJKLMNOP"},  // 6-bit packed
    };
    for (size_t i = 0; i < sensors.size(); ++i) {
        const int record = std::atoi(Attribute(sensors[i], "recordId").c_str());
        SCOPED_TRACE(testing::Message() << "record " << record);
        const Disagreement* differs = nullptr;
        for (const Disagreement& d : disagreements)
            if (d.record == record) differs = &d;
        const std::string reading = Attribute(sensors[i], "reading");
        // ipmitool's list has no record identifier, so the rows are matched by position. That
        // holds because both lists are in record order and have the same size.
        const ToolRow& tool = ipmitool[i];
        // The difference of two infinities is not a number, so this value is compared as text.
        if (tool.value == "inf") {
            EXPECT_EQ(reading, "inf");
        } else {
            // Two decimals can be off by 0.005 through rounding; the small extra covers the
            // inexact doubles.
            EXPECT_NEAR(std::atof(reading.c_str()), std::atof(tool.value.c_str()), 0.0051) << "ipmitool";
        }
        // For a listed difference this compares the reading with itself, and the check after it
        // holds FreeIPMI to the listed value instead.
        EXPECT_EQ(reading,
                  differs != nullptr && differs->freeipmi != nullptr ? reading : freeipmi.at(record).value)
            << "FreeIPMI";
        if (differs != nullptr && differs->freeipmi != nullptr) {
            EXPECT_EQ(freeipmi.at(record).value, differs->freeipmi);
        }
        // ipmitool pads its name column; the seventeen characters of record 16 are cut to sixteen.
        std::string name = Attribute(sensors[i], "value");
        // The tool's names were trimmed by Fields, so trailing spaces must go here as well. For a
        // name of spaces alone, npos + 1 is 0 and the whole name is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(name, differs != nullptr && differs->name != nullptr ? differs->name : tool.name);
        // rfind from position 0 tests for a prefix, so the tool's unit may be a shortened form of
        // this library's.
        EXPECT_EQ(Attribute(sensors[i], "baseunit").rfind(tool.unit, 0), 0u) << tool.unit;
        EXPECT_EQ(Attribute(sensors[i], "lowerlimit"), "Unknown") << "the set carries no thresholds";
    }
    // The named sensor is the one in the set that is counted as a fan.
    EXPECT_EQ(info.GetSystemFanCount(), 1) << "Fan M-3 B500 K1 1";
}

TEST(IpmiSensorSummary, IsEmptyWithoutRecords) {
    IpmiMachine machine;
    // The last byte, 00h, claims neither a repository nor a sensor device, so there is no walk.
    machine.bmc->SetDeviceId(tervox::test::Hex("20 81 01 00 02 00"));
    IpmiSensorInfo info;
    const XmlObject summary = info.GetSensorInfo();
    // Without a walk not even the "structure" element is made, so the text is empty as well.
    EXPECT_TRUE(summary.IsEmpty());
    EXPECT_EQ(summary.ToString(), "");
}

TEST(IpmiSensorSummary, DumpsTheSummaryWhileVerbose) {
    IpmiMachine machine;
    machine.bmc->SetRecords({SensorRecordBuilder().Named("Inlet").Build()});
    // The dump goes to the working directory, where a leftover file would make the first check
    // below fail.
    std::remove("ipmisensordump.xml");  // another test's dump
    IpmiSensorInfo info;
    // This first call runs without a log capture and must not write the file.
    info.GetSensorInfo();
    EXPECT_FALSE(FileExists("ipmisensordump.xml"));
    // While the capture lives the log is verbose, which is what makes the next call write its
    // dump.
    tervox::test::LogCapture log;
    const XmlObject summary = info.GetSensorInfo();
    XmlObject dumped;
    ASSERT_TRUE(dumped.LoadXmlFile("ipmisensordump.xml"));
    // Reading the file back and comparing the text shows that the dump holds the same summary that
    // the caller received.
    EXPECT_EQ(dumped.ToString(), summary.ToString());
    EXPECT_EQ(log.Count("Creating IPMI sensors XML file: ipmisensordump.xml\n"), 1);
}

TEST(IpmiSensorSummary, ReadsOneSensorAlone) {
    IpmiMachine machine;
    machine.bmc->SetRecords({SensorRecordBuilder().Id(1).Number(1).Named("Inlet").Build(),
                             SensorRecordBuilder().Id(2).Number(2).Named("Outlet").Build()});
    // Sensor 1 gets no reading, so "30.00" can come from the second sensor alone.
    machine.bmc->SetSensorReading(2, tervox::test::ReadingResponse(30));
    IpmiSensorInfo info;
    EXPECT_EQ(info.ReadSingleSensor(2), "30.00");
    XmlObject saved;
    ASSERT_TRUE(saved.LoadXmlFile("test1.xml"));
    // The name counts the sensors written and not the records, so record 2 read alone is the
    // first.
    EXPECT_EQ(saved.GetAttributeValue("name", ""), "IpmiSensor1");
    EXPECT_EQ(saved.GetAttributeValue("value", ""), "Outlet");
    EXPECT_EQ(info.ReadSingleSensor(9), "") << "a record the controller does not have";
}

}  // namespace
