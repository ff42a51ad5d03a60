// The environmental device objects through the facade on a simulated driver: fan slots, temperature
// sensors, power-supply slots and resilient memory, their decoding, their refresh rules and the waits
// of the management controller's IPMI initialisation on the sleep hook.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "facadesupport.h"
#include "health/environmentaldevice.h"
#include "health/fanslot.h"
#include "health/healthdriverfacade.h"
#include "health/powerslot.h"
#include "health/property.h"
#include "health/resilientmemory.h"
#include "health/temp.h"
#include "platform/healthsupport.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::Bytes;
using tervox::test::DataTypeScript;
using tervox::test::Hex;
using tervox::test::LogCapture;
using tervox::test::SleepRecorder;
using tervox::test::TheFacade;

// Makes a scripted row answer for any argument. A later row for one exact argument takes over for
// that argument, as the second row for command 353 does for fan 4 in the first test.
constexpr int kAny = HealthDriver::kAnyArgument;

// A machine whose driver (later than 3.3) has finished its initialisation, with the given counts of
// fans, temperature sensors and power supplies.
struct Machine : tervox::test::ScriptedMachine {
    // The counts must fit in one byte. The fan count is the last byte of its reply, while the
    // other two counts come first in theirs. In the reply to command 7000 the first byte says that
    // data is available and the second that the initialisation is finished; tests of a busy driver
    // replace it with 01 00 or 00 00.
    explicit Machine(int fans = 4, int sensors = 2, int supplies = 2) {
        driver->SetVersion(4, 10, 3);
        Rows().SetCommandReply(7000, kAny, kAny, Hex("01 01"));
        Rows().SetCommandReply(351, kAny, kAny, {6, 0, 0, static_cast<uint8_t>(fans)});
        Rows().SetCommandReply(251, kAny, kAny, {static_cast<uint8_t>(sensors), 0, 0});
        Rows().SetCommandReply(151, kAny, kAny, {static_cast<uint8_t>(supplies), 0, 0, 0, 0});
    }
};

// A COMMONFEATUREINFO reply: data available, the device state, the identifier and the location.
Bytes CommonFeatureInfo(uint16_t state, uint8_t id = 0, uint16_t location = 0) {
    // Bytes that are not set below stay zero. The state sits at offset 1, the identifier at 5 and
    // the location at 7.
    Bytes reply(kCommonFeatureInfoLength, 0);
    reply[0] = 1;
    health::StoreU16(reply.data(), 1, state);
    reply[5] = id;
    health::StoreU16(reply.data(), 7, location);
    return reply;
}

// A missing property throws instead of giving a default, so a misspelt name fails the test and
// cannot pass as a zero. The cast to a reference throws as well if the property does not hold an
// integer.
int32_t Value(const StructData& data, const char* name) {
    const PropertyData* property = data.getProperty(name);
    if (property == nullptr) throw std::string("no property ") + name;
    return dynamic_cast<const IntegerData&>(*property->getData()).getValue();
}

// Gives the display form, which for a coded value is a word: a fan's speed code 1 reads as Normal.
std::string Text(const StructData& data, const char* name) {
    const PropertyData* property = data.getProperty(name);
    if (property == nullptr) throw std::string("no property ") + name;
    return property->getData()->toString();
}

// Keeps the order of the walk, which the test of the Common part coming first depends on.
std::vector<std::string> PropertyNames(const StructData& data) {
    std::vector<std::string> names;
    Enumeration<PropertyData*> properties = data.getProperties();
    while (properties.hasMore()) names.push_back(properties.next()->getPropertyMetaData()->getName());
    return names;
}

TEST(FanSlots, TheFacadeMakesSlotsUpToTheCountAndRefreshesOnlyTheOneAskedFor) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(4);
    // Byte 6 carries the speed class and byte 8 the fan speed: 1 and 0x2d, which is 45. The row
    // for fan 4 has class 2 and 0x4b, which is 75, so a mixed-up slot would show.
    machine.Rows().SetCommandReply(353, kAny, kAny, Hex("01 00 00 00 00 00 01 00 2d 00 00"));
    machine.Rows().SetCommandReply(353, 4, kAny, Hex("01 00 00 00 00 00 02 00 4b 00 00"));
    machine.Rows().SetCommandReply(356, kAny, kAny, CommonFeatureInfo(0x0005, 7, 0x1234));
    HealthDriverFacade& facade = TheFacade();

    FanSlot* first = facade.getFanSlot(0);
    ASSERT_NE(first, nullptr);
    // Slots count from zero and the driver's fans from one, so slot 0 asks for fan 1. A single
    // request shows that the other three slots were made without being read.
    EXPECT_EQ(machine.Arguments1(353), std::vector<int>{1});
    EXPECT_EQ(machine.Arguments1(356), std::vector<int>{1});
    EXPECT_EQ(first->getSpeed(), 1);
    EXPECT_EQ(Text(*first, "Speed"), "Normal");
    EXPECT_EQ(Value(*first, "Fan Speed"), 45);
    EXPECT_EQ(Value(*first, "Device State"), 5);
    EXPECT_EQ(Value(*first, "ID"), 7);
    // State 0x0005 is binary 101: bits 0 and 2 are set and bit 1 is clear.
    EXPECT_TRUE(first->getStateBit0());
    EXPECT_FALSE(first->getStateBit1());
    EXPECT_EQ(first->getStateBit2(), 1);
    EXPECT_EQ(first->readLocationDesignator(), 0x1234);
    {
        LogCapture log;
        // 0x1234 masked with 0x1F leaves 0x14. The log line keeps the whole designator, in
        // hexadecimal.
        EXPECT_EQ(first->getLocation(), 0x14) << "the low five bits";
        EXPECT_EQ(log.Count("LOCATIONDESIGNATOR=1234\n"), 1);
    }

    // Forgets the calls of the first request, so that the argument list below holds those of the
    // second alone.
    machine.driver->ClearCalls();
    FanSlot* fourth = facade.getFanSlot(3);
    ASSERT_NE(fourth, nullptr);
    EXPECT_NE(fourth, first);
    EXPECT_EQ(machine.Arguments1(353), std::vector<int>{4}) << "made with the first request, refreshed now";
    EXPECT_EQ(fourth->getSpeed(), 2);
    EXPECT_EQ(Value(*first, "Fan Speed"), 45) << "the others keep their values";
    // Valid indexes run from 0 to the count less one; the count itself and a negative index both
    // give null.
    EXPECT_EQ(facade.getFanSlot(4), nullptr);
    EXPECT_EQ(facade.getFanSlot(-1), nullptr);
    EXPECT_EQ(facade.getFanSlot(0), first) << "kept";
}

TEST(FanSlots, SlotsAreNeverRemovedWhenTheCountDrops) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine;
    // The count is read again on every request. The three calls below get 2, 3 and 2 in turn, so
    // index 2 is first out of range, then made, then kept although the count has dropped.
    machine.script.Answer(351, {Hex("00 00 00 02"), Hex("00 00 00 03"), Hex("00 00 00 02")});
    machine.Rows().SetCommandReply(353, kAny, kAny, Bytes(11, 0));
    machine.Rows().SetCommandReply(356, kAny, kAny, CommonFeatureInfo(0));
    HealthDriverFacade& facade = TheFacade();
    EXPECT_EQ(facade.getFanSlot(2), nullptr) << "two slots";
    FanSlot* third = facade.getFanSlot(2);
    ASSERT_NE(third, nullptr) << "three slots";
    EXPECT_EQ(facade.getFanSlot(2), third) << "the count is two again, the third slot stays";
}

TEST(FanSlots, CommonFeatureInfoIsReadAgainWhileTheControllerInitialisesItsIpmi) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The state bit that marks the initialisation as still running: 0x40 is bit 6.
    const uint16_t kInit = 0x40;
    struct Case {
        const char* name;
        std::vector<Bytes> replies;  // an empty reply fails
        // How many times command 356 is expected, which can be fewer than the replies on offer.
        int reads;
        // The expected sleeps in milliseconds: 60 seconds after the first read that shows the bit,
        // 30 seconds after each later one.
        std::vector<uint32_t> waits;
        int32_t state, id;  // what the Common part holds afterwards
    } const cases[] = {
        {"bit 6 clear: one read, no wait", {CommonFeatureInfo(0x0001, 3)}, 1, {}, 0x0001, 3},
        {"bit 6 on the first read only",
         {CommonFeatureInfo(kInit | 1, 3), CommonFeatureInfo(0x0002, 4)},
         2,
         {60000},
         0x0002,
         4},
        {"bit 6 on every read: four reads, each followed by its wait, the fourth's values stay",
         {CommonFeatureInfo(kInit, 1), CommonFeatureInfo(kInit, 2), CommonFeatureInfo(kInit, 3),
          CommonFeatureInfo(kInit | 4, 4), CommonFeatureInfo(0, 5)},
         4,
         {60000, 30000, 30000, 30000},
         kInit | 4,
         4},
        {"a failure after bit 6 zeroes the part and ends the reading",
         {CommonFeatureInfo(kInit, 3), Bytes()},
         2,
         {60000},
         0,
         0},
    };
    // One slot object serves all the cases, so every refresh has to overwrite what the case before
    // it left.
    Machine machine(1);
    machine.Rows().SetCommandReply(353, kAny, kAny, Bytes(11, 0));
    HealthDriverFacade& facade = TheFacade();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts a new script for command 356. The fifth reply of the third case is left unread
        // and must not reach the case after it.
        machine.script.Answer(356, c.replies);
        machine.driver->ClearCalls();
        // Records the waits in place of real sleeping, with a new record for every case.
        SleepRecorder sleeps;
        LogCapture log;
        FanSlot* fan = facade.getFanSlot(0);
        ASSERT_NE(fan, nullptr);
        EXPECT_EQ(machine.Arguments1(356).size(), static_cast<size_t>(c.reads));
        EXPECT_EQ(sleeps.sleeps, c.waits);
        EXPECT_EQ(Value(*fan, "Device State"), c.state);
        EXPECT_EQ(Value(*fan, "ID"), c.id);
        // The first wait has its own message and the rest share the next one. The third case has
        // four waits, so it logs one message of 60 seconds and three of 30.
        EXPECT_EQ(log.Count("FAN isIPMIInitInProgress, Retrying after a delay of 60 seconds \n"),
                  c.waits.empty() ? 0 : 1);
        EXPECT_EQ(log.Count("FAN isIPMIInitInProgress, Retrying after a delay of 30 seconds \n"),
                  static_cast<int>(c.waits.size()) - (c.waits.empty() ? 0 : 1));
        // The log gives the tested bit as 0x1, not as the mask 0x40, and counts its retries from
        // zero.
        EXPECT_EQ(log.Count("FAN IPMIInitInProgressState: 0x1, retry : 0\n"), c.waits.empty() ? 0 : 1);
    }
}

TEST(FanSlots, ARefusedFanBasicReadsZeroAndTheCommonPartStillFills) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(1);
    // The first reply fills the slot with class 3 and speed 0x50, so the zeros after the second,
    // refused one are seen to be written. An empty reply stands for a failed call.
    machine.script.Answer(353, {Hex("01 00 00 00 00 00 03 00 50 00 00"), Bytes()});
    machine.Rows().SetCommandReply(356, kAny, kAny, CommonFeatureInfo(0x0001, 9, 0x0003));
    HealthDriverFacade& facade = TheFacade();
    FanSlot* fan = facade.getFanSlot(0);
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->getSpeed(), 3);
    LogCapture log;
    ASSERT_EQ(facade.getFanSlot(0), fan);
    EXPECT_EQ(log.Count("FANBASIC Iotcl failed\n"), 1);
    // Class 0 reads as Unknown. A fan is cleared by a refused read, whereas a temperature sensor
    // keeps its last values.
    EXPECT_EQ(Text(*fan, "Speed"), "Unknown");
    EXPECT_EQ(Value(*fan, "Fan Speed"), 0);
    EXPECT_EQ(Value(*fan, "ID"), 9);
    EXPECT_EQ(fan->getLocation(), 3);
}

TEST(FanSlots, ADriverStillInitialisingLeavesTheSlotAsItWas) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(1);
    // Data is available but the second byte says that the initialisation is not finished, which
    // leads to the waits of 10 seconds.
    machine.Rows().SetCommandReply(7000, kAny, kAny, Hex("01 00"));
    machine.Rows().SetCommandReply(353, kAny, kAny, Hex("01 00 00 00 00 00 01 00 2d 00 00"));
    machine.Rows().SetCommandReply(356, kAny, kAny, CommonFeatureInfo(1));
    SleepRecorder sleeps;
    LogCapture log;
    FanSlot* fan = TheFacade().getFanSlot(0);
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(sleeps.sleeps, std::vector<uint32_t>(8, 10000)) << "two passes of four tries, 10 s apart";
    EXPECT_EQ(log.Count("Health Driver is not yet initialized..Retrying.. \n"), 1);
    // No fan command is sent once the waiting has run out, so the values below are those of a new
    // slot. The caller still gets the slot, not null.
    EXPECT_TRUE(machine.Arguments1(353).empty());
    EXPECT_EQ(Value(*fan, "Fan Speed"), 0);
    EXPECT_EQ(Value(*fan, "Device State"), 0);
}

TEST(FanSlots, PropertiesComeCommonPartFirstAndTheSlotsShareTheirStructures) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(2);
    machine.Rows().SetCommandReply(353, kAny, kAny, Bytes(11, 0));
    machine.Rows().SetCommandReply(356, kAny, kAny, CommonFeatureInfo(0));
    HealthDriverFacade& facade = TheFacade();
    FanSlot* first = facade.getFanSlot(0);
    FanSlot* second = facade.getFanSlot(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::vector<std::string> names = PropertyNames(*first);
    // Must stop the test on a mismatch: the ranges below step three names into the list and would
    // run past the end of a shorter one.
    ASSERT_EQ(names.size(), 5u);
    // Comparing sets leaves the order inside a part open; what is fixed is that the three Common
    // names precede the fan's own two.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 3),
              (std::set<std::string>{"Device State", "ID", "Location Designator"}));
    EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()),
              (std::set<std::string>{"Fan Speed", "Speed"}));
    EXPECT_EQ(first->getProperty("Temperature"), nullptr);
    // A fan slot has no description of itself as a whole, unlike a temperature sensor or a power
    // slot, so callers must expect null here.
    EXPECT_EQ(first->getMetaData(), nullptr);
    EXPECT_EQ(first->toString(), "");
    // Compares addresses, one property from each part: the two slots point to the same
    // descriptions, not to equal copies.
    for (const char* name : {"ID", "Speed"})
        EXPECT_EQ(first->getProperty(name)->getPropertyMetaData(),
                  second->getProperty(name)->getPropertyMetaData())
            << name;
}

TEST(NestedEnum, WalksThePartsInTurnSkippingEmptyOnes) {
    // The walk is judged by address alone, so the properties need neither a description nor data.
    PropertyDataImpl a(nullptr, nullptr), b(nullptr, nullptr), c(nullptr, nullptr);
    const std::vector<PropertyData*> empty, one = {&a}, two = {&b, &c};
    // Empty parts stand at the start and between the filled ones, so hasMore has to look past an
    // empty part before it can answer no.
    const Enumeration<PropertyData*> parts[] = {
        EnumerateSequence<PropertyData*>(empty), EnumerateSequence<PropertyData*>(one),
        EnumerateSequence<PropertyData*>(empty), EnumerateSequence<PropertyData*>(two)};
    Enumeration<PropertyData*> nested = CreateNestedEnum(parts, 4);
    std::vector<PropertyData*> walked;
    while (nested.hasMore()) walked.push_back(nested.next());
    EXPECT_EQ(walked, (std::vector<PropertyData*>{&a, &b, &c}));
    EXPECT_EQ(nested.next(), nullptr) << "past the end";
    EXPECT_FALSE(CreateNestedEnum(parts, 0).hasMore());
}

TEST(TemperatureSensors, AReadingDecodesIntoTheFiveTempPropertiesAndTheCommonPartStaysBehind) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 2);
    // The bytes are data available, temperature valid, temperature, threshold valid, threshold.
    // This reply reads 0x2d of 0x3c, that is 45 of 60, with both values valid.
    machine.Rows().SetCommandReply(254, 1, kAny, Hex("01 01 2d 01 3c 00 00"));
    machine.Rows().SetCommandReply(256, 1, kAny, CommonFeatureInfo(0x0001, 1, 0x1234));
    SleepRecorder sleeps;
    Temp* sensor = TheFacade().getTemp(0);
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(sleeps.sleeps.empty()) << "sensors do not wait for the driver's initialisation";
    EXPECT_EQ(machine.Arguments1(7000).size(), 0u);
    EXPECT_TRUE(sensor->isPresent());
    EXPECT_TRUE(sensor->isTemperatureValid());
    EXPECT_TRUE(sensor->isThresholdValid());
    EXPECT_FALSE(sensor->isOverThreshold());
    EXPECT_TRUE(sensor->getStateBit0());
    EXPECT_EQ(Text(*sensor, "Present"), "Yes");
    EXPECT_EQ(PropertyNames(*sensor).size(), 5u);
    EXPECT_EQ(sensor->getProperty("Device State"), nullptr) << "the Common part is not among its properties";
    EXPECT_EQ(sensor->getMetaData()->getName(), "Temp");
    {
        LogCapture log;
        // A sensor returns the full designator, where a fan slot keeps the low five bits.
        EXPECT_EQ(sensor->getLocation(), 0x1234) << "unmasked";
        EXPECT_EQ(log.Count("LOCATIONDESIGNATOR Temp=1234\n"), 1);
    }
    Temp* other = TheFacade().getTemp(1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->getMetaData(), sensor->getMetaData()) << "each sensor builds its own";

    // A failed reading keeps the last values; a failed COMMONFEATUREINFO keeps the Common part.
    machine.script.Answer(254, {Bytes()});
    // Scripted answers win over the rows set above, so both reads of sensor 1 now fail.
    machine.script.Answer(256, {Bytes()});
    LogCapture log;
    ASSERT_EQ(TheFacade().getTemp(0), sensor);
    EXPECT_EQ(Value(*sensor, "Temperature"), 45);
    EXPECT_TRUE(sensor->getStateBit0());
    EXPECT_EQ(log.Count("Temp COMMONFEATUREINFO iocl failed\n"), 1);
}

TEST(TemperatureSensors, CheckTemperatureClassifiesTheLastReadingAgainstTheMargin) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // A reading is one byte, from 0 to 255, so an output that still holds -99 was not written.
    constexpr int32_t kUnwritten = -99;
    struct Case {
        const char* name;
        const char* reply;
        int32_t margin;
        // Code 2 means that the reading is above the threshold less the margin, 3 that it is too
        // cold, and 0 is the answer otherwise. For 45 of 60 a margin of 10 puts the bound at 50
        // and gives 0; a margin of 20 puts it at 40 and gives 2.
        int32_t code, temperature, threshold;
        bool valid, over;
    } const cases[] = {
        {"45 of 60, margin 10", "01 01 2d 01 3c", 10, 0, 45, 60, true, false},
        {"45 of 60, margin 20: within the margin", "01 01 2d 01 3c", 20, 2, 45, 60, true, false},
        {"70 of 60: over", "01 01 46 01 3c", 0, 2, 70, 60, true, true},
        {"5 of 60: implausibly cold", "01 01 05 01 3c", 10, 3, 5, 60, true, false},
        {"0 with both flags", "01 01 00 01 3c", 10, 0, 0, kUnwritten, true, false},
        {"255: no reading", "01 01 ff 01 3c", 10, 0, 255, kUnwritten, false, false},
        {"threshold not valid", "01 01 2d 00 3c", 10, 0, kUnwritten, kUnwritten, true, false},
        {"temperature not valid", "01 00 2d 01 3c", 10, 0, kUnwritten, kUnwritten, false, false},
    };
    Machine machine(0, 1);
    machine.Rows().SetCommandReply(256, kAny, kAny, CommonFeatureInfo(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.script.Answer(254, {Hex(c.reply)});
        Temp* sensor = TheFacade().getTemp(0);
        ASSERT_NE(sensor, nullptr);
        int32_t temperature = kUnwritten, threshold = kUnwritten;
        EXPECT_EQ(sensor->checkTemperature(c.margin, &temperature, &threshold), c.code);
        // With the threshold not valid neither output is written, although the temperature itself
        // is valid. Readings of 0 and 255 are written but leave the threshold output alone.
        EXPECT_EQ(temperature, c.temperature);
        EXPECT_EQ(threshold, c.threshold);
        // 255 counts as no reading even when the driver's flag calls it valid; 0 stays valid,
        // though it is not classified.
        EXPECT_EQ(sensor->isTemperatureValid(), c.valid);
        EXPECT_EQ(sensor->isOverThreshold(), c.over);
    }
}

// A reading equal to a bound is not beyond it: the threshold less the margin, the threshold itself,
// and the coldest plausible reading.
TEST(TemperatureSensors, AReadingOnABoundIsNotBeyondIt) {
    // The facade and its sensors are made once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        const char* reply;
        // The margin is taken from the threshold and the comparison is strict. With a margin of 15
        // the bound is 45, so 45 gives 0 and 46 gives 2. A margin of -5 moves the bound to 65.
        int32_t margin;
        int32_t code;
        bool over;
    } const cases[] = {
        {"45 of 60, margin 15: on the margin", "01 01 2d 01 3c", 15, 0, false},
        {"46 of 60, margin 15: within it", "01 01 2e 01 3c", 15, 2, false},
        {"60 of 60, margin 0: on the threshold", "01 01 3c 01 3c", 0, 0, false},
        {"61 of 60, margin 0", "01 01 3d 01 3c", 0, 2, true},
        {"60 of 60, margin 1", "01 01 3c 01 3c", 1, 2, false},
        {"65 of 60, margin -5: a negative margin lifts the bound", "01 01 41 01 3c", -5, 0, true},
        {"10 of 60: the coldest plausible reading", "01 01 0a 01 3c", 10, 0, false},
        {"9 of 60: too cold", "01 01 09 01 3c", 10, 3, false},
    };
    Machine machine(0, 1);
    machine.Rows().SetCommandReply(256, kAny, kAny, CommonFeatureInfo(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.script.Answer(254, {Hex(c.reply)});
        Temp* sensor = TheFacade().getTemp(0);
        ASSERT_NE(sensor, nullptr);
        int32_t temperature = 0, threshold = 0;
        EXPECT_EQ(sensor->checkTemperature(c.margin, &temperature, &threshold), c.code);
        EXPECT_EQ(threshold, 60);
        // This flag ignores the margin: 65 of 60 is over the threshold even where the margin of -5
        // makes the code 0.
        EXPECT_EQ(sensor->isOverThreshold(), c.over);
    }
}

TEST(TemperatureSensors, ReadTemperaturesAnswersInItsOutputsAndLeavesTheSensorAlone) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 2);
    // The reading that the sensor object itself holds, 45 of 60. The cases below use other
    // numbers, so any leak into the object would show.
    machine.Rows().SetCommandReply(254, 1, kAny, Hex("01 01 2d 01 3c 00 00"));
    machine.Rows().SetCommandReply(256, kAny, kAny, CommonFeatureInfo(0));
    Temp* sensor = TheFacade().getTemp(0);
    ASSERT_NE(sensor, nullptr);
    struct Case {
        const char* name;
        std::vector<Bytes> reply;
        bool answer;
        uint8_t temperature, threshold;
        const char* logged;
    } const cases[] = {
        {"another sensor's reading",
         {Hex("01 01 50 01 55 00 00")},
         true,
         80,
         85,
         "getemps temp 2- ucDataAvailable=1 -Temperature=80 -Threshold=85\n"},
        {"a sensor without data",
         {Hex("00 01 51 01 56 00 00")},
         false,
         0xEE,
         0xEE,
         "getemps  failed temp 2- ucDataAvailable=0 -Temperature=81 -Threshold=86\n"},
        {"a refused reading", {Bytes()}, false, 0xEE, 0xEE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument limits the answer to sensor 2. readTemperatures passes the driver's
        // own number, counted from one, while getTemp counts from zero.
        machine.script.Answer(254, c.reply, 2);
        // A marker that none of the replies contains. The outputs are written on success alone:
        // without data, 81 and 86 reach the log but not the caller.
        uint8_t temperature = 0xEE, threshold = 0xEE;
        LogCapture log;
        EXPECT_EQ(sensor->readTemperatures(2, &temperature, &threshold), c.answer);
        EXPECT_EQ(temperature, c.temperature);
        EXPECT_EQ(threshold, c.threshold);
        // The refused reading names no log line, so nothing is looked up for it.
        if (*c.logged != '\0') {
            EXPECT_EQ(log.Count(c.logged), 1) << log.lines;
        }
        EXPECT_EQ(Value(*sensor, "Temperature"), 45) << "the sensor keeps its own reading";
        EXPECT_EQ(Value(*sensor, "Present"), 1);
    }
}

TEST(TemperatureSensors, SetThresholdSendsTheZeroBasedSensorAndTheLimitMarkedValid) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 3);
    Temp* sensor = nullptr;
    {
        machine.Rows().SetCommandReply(254, kAny, kAny, Hex("01 01 2d 01 3c 00 00"));
        machine.Rows().SetCommandReply(256, kAny, kAny, CommonFeatureInfo(0));
        sensor = TheFacade().getTemp(0);
    }
    ASSERT_NE(sensor, nullptr);
    // Drops the calls that made and refreshed the sensors, so that what is collected below comes
    // from setThreshold.
    machine.driver->ClearCalls();
    LogCapture log;
    EXPECT_TRUE(sensor->setThreshold(3, 70));
    std::vector<os::sim::HealthDriverCall> sent;
    // Picks out the threshold requests by their code, whatever else the driver was asked.
    for (const auto& call : machine.driver->Calls())
        if (call.code == HealthDriver::kCodeThreshold) sent.push_back(call);
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected(17, 0);
    expected[0] = expected[1] = 1;
    // Sensor 3 goes out as 2, since this request counts from zero.
    expected[2] = 2;
    // The limit of 70 is 0x46, and the byte after it marks the limit as valid.
    expected[9] = 0x46;
    expected[10] = 1;
    EXPECT_EQ(sent[0].input, expected);
    EXPECT_EQ(log.Count("threshold to set sensor 3 = 70\n"), 1);
    EXPECT_EQ(log.Count("high limit for sensor 2+1 before call = 70\n"), 1);
    // This line prints the limit in hexadecimal, so 46 is the 70 that the two lines before it
    // print in decimal.
    EXPECT_EQ(log.Count("new high limit for sensor 3 = 46 valid = 1\n"), 1);
    // setThreshold does not update the object, which shows a new limit only after another reading.
    EXPECT_EQ(Value(*sensor, "Threshold"), 60) << "the sensor's own values stay";

    // A driver that answers another limit has not taken this one.
    machine.driver->ScriptCode(
        HealthDriver::kCodeThreshold,
        [](const os::sim::HealthDriverCall&, uint8_t* output, uint32_t, uint32_t* returned, uint32_t*) {
            // In the reply the limit is at byte 11 and its valid mark at 12, two places further on
            // than in the request. 0x50 is 80, not the 70 asked for, so the call reports failure
            // although the driver accepted it.
            output[11] = 0x50;
            output[12] = 1;
            *returned = 19;
            return true;
        });
    EXPECT_FALSE(sensor->setThreshold(3, 70));
    EXPECT_EQ(log.Count("new threshold for sensor 3 failed\n"), 1);
}

TEST(PowerSupplies, PowerDataAndTheDeviceStateDecodeIntoTheSlot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 0, 2);
    // All the other bytes are zero, so the Yes and Caution expected below can come only from bytes
    // 0 and 17.
    Bytes power(136, 0);
    power[0] = 1;
    power[17] = 9;
    machine.Rows().SetCommandReply(156, 1, kAny, power);
    machine.Rows().SetCommandReply(162, kAny, kAny, CommonFeatureInfo(0x0006));
    PowerSlot* slot = TheFacade().getPowerSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(machine.Arguments1(156), std::vector<int>{1});
    EXPECT_EQ(Text(*slot, "Present"), "Yes");
    EXPECT_EQ(Text(*slot, "Severity"), "Caution");
    // The device state stays out of the property list and is reached through the state getters.
    EXPECT_EQ(slot->getProperty("Device State"), nullptr);
    EXPECT_EQ(slot->getMetaData()->getName(), "Power");
    EXPECT_EQ(PropertyNames(*slot).size(), 2u);
    {
        LogCapture log;
        // State 6 is binary 110: bit 0 is clear and bits 1 and 2 are set. The middle getter asks
        // the opposite question, whether its bit is clear, and so answers false.
        EXPECT_EQ(slot->getStateBit0(), 0);
        EXPECT_FALSE(slot->isStateBit1Clear());
        EXPECT_TRUE(slot->getStateBit2());
        // Three getters ran, but only two of them log the state.
        EXPECT_EQ(log.Count("power slot device state 6\n"), 2);
    }
    machine.script.Answer(156, {Bytes()});
    LogCapture log;
    ASSERT_EQ(TheFacade().getPowerSlot(0), slot);
    EXPECT_EQ(log.Count("POWERSUPPLYPOWERDATA iotcl failed\n"), 1);
    // A refused read puts the slot back to No and OK and does not keep the last values, so a
    // failed request looks the same as an absent supply.
    EXPECT_EQ(Text(*slot, "Present"), "No");
    EXPECT_EQ(Text(*slot, "Severity"), "OK");
    EXPECT_EQ(TheFacade().getPowerSlot(2), nullptr);
}

TEST(PowerSupplies, EveryReadShowingTheIpmiInitialisationWaitsOnTheSchedule) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 0, 1);
    machine.Rows().SetCommandReply(156, kAny, kAny, Bytes(136, 0));
    // The single reply is repeated for all four reads. 0x0041 is bit 6, which keeps the reading
    // going, together with bit 0, which is checked at the end.
    machine.script.Answer(162, {CommonFeatureInfo(0x0041)});
    SleepRecorder sleeps;
    LogCapture log;
    PowerSlot* slot = TheFacade().getPowerSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(machine.Arguments1(162).size(), 4u);
    // The last read is followed by a wait too, so a controller that stays busy costs 150 seconds
    // in all.
    EXPECT_EQ(sleeps.sleeps, (std::vector<uint32_t>{60000, 30000, 30000, 30000}));
    EXPECT_EQ(log.Count("PS isIPMIInitInProgress, retry after a sleep of 60 seconds \n"), 1);
    EXPECT_EQ(log.Count("PS isIPMIInitInProgress, retry after a sleep for 30 seconds. \n"), 3);
    // Retries are numbered from zero, so 3 belongs to the fourth read.
    EXPECT_EQ(log.Count("PS IPMIInitInProgressState: 0x1, retry : 3\n"), 1);
    EXPECT_EQ(slot->getStateBit0(), 1);
}

TEST(PowerSupplies, ADriverStillInitialisingReturnsTheSlotUnrefreshed) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 0, 1);
    // The first byte says that there is no data at all, which selects the short waits of 10 ms.
    // The number of tries stays at eight, as for a fan.
    machine.Rows().SetCommandReply(7000, kAny, kAny, Hex("00 00"));
    SleepRecorder sleeps;
    LogCapture log;
    PowerSlot* slot = TheFacade().getPowerSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(sleeps.sleeps, std::vector<uint32_t>(8, 10)) << "no data yet: 10 ms apart";
    EXPECT_EQ(log.Count("Health Driver is not yet initialized..Retrying.. \n"), 1);
    // The supply is not asked for its data, so the slot below still has the values it was made
    // with.
    EXPECT_TRUE(machine.Arguments1(156).empty());
    EXPECT_EQ(Text(*slot, "Present"), "No");
}

TEST(ResilientMemory, TheWordsOfTheConfigurationDecodeUnderTheirExactNames) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine(0, 0, 0);
    Bytes reply(116, 0);
    // Writes one 32-bit value at a byte offset into the reply.
    auto word = [&reply](size_t at, uint32_t value) { health::StoreU32(reply.data(), at, value); };
    word(0, 4);
    word(4, 2);
    word(12, 1);
    word(72, 7);
    // All bits set come back as -1, because the property holds a signed 32-bit integer.
    word(84, 0xFFFFFFFF);
    word(88, 1);
    // The 25 properties take one word each, which covers bytes 0 to 99; what follows is filled to
    // show that it has no effect.
    for (size_t at = 100; at < 116; ++at) reply[at] = 0x5A;  // not decoded
    // The second request gets the empty reply and fails, which the last check relies on.
    machine.script.Answer(1700, {reply, Bytes()});
    HealthDriverFacade& facade = TheFacade();
    ResilientMemory* memory = facade.getResilientMemory();
    ASSERT_NE(memory, nullptr);
    struct Case {
        const char* name;
        int32_t value;
    } const cases[] = {
        {"Number of modules", 4},      {"Number of cartridges", 2},
        {"Supports raid", 1},          {"Configured RIV rate", 7},
        {"Supports advanced ECC", -1}, {"Configured for advanced ecc", 1},
        {"Supports hotplug", 0},       {"Configured for dual board mirrored", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(*memory, c.name), c.value) << c.name;
    EXPECT_EQ(PropertyNames(*memory).size(), 25u);
    EXPECT_EQ(memory->getProperty("Supports Advanced ECC"), nullptr) << "names match exactly";
    EXPECT_EQ(memory->getMetaData()->getName(), "ResilientMemory");

    EXPECT_EQ(facade.getResilientMemory(), memory) << "one object, refreshed on every call";
    // The first call reads the configuration as well, so two calls make two requests.
    EXPECT_EQ(machine.script.Requests(1700), 2);
    EXPECT_EQ(Value(*memory, "Number of modules"), 4) << "a refused read keeps the last good one";
}

}  // namespace
