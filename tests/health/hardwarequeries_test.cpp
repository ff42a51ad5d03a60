// The health C functions of the hardware queries on a simulated driver: the request each one sends,
// what it answers, its log lines on every failure, and the device given back on every path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facadesupport.h"
#include "health/healthfunctions.h"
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

using Machine = tervox::test::ScriptedMachine;

// Values count up from the seed and wrap past 255, so Pattern(638, 1) holds 0 at index 255. The
// seed tells replies of different commands apart, and a shorter pattern is the start of a longer
// one with the same seed.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// The reply to command 1700 as far as the tests need it: the module count in bytes 0 to 3, the
// cartridge count in bytes 4 to 7, zeros up to 116. DataTypeScript puts the command word in front,
// so it does not belong here.
Bytes Counts(uint32_t modules, uint32_t cartridges) {
    Bytes reply(116, 0);
    health::StoreU32(reply.data(), 0, modules);
    health::StoreU32(reply.data(), 4, cartridges);
    return reply;
}

using Call = std::function<int(Bytes& out)>;

TEST(HealthFunctions, EachQuerySendsItsCommandAndAnswersTheReply) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        // Registers the scripted replies of the row. They stay in force for later rows, so a
        // command that needs different replies has to be scripted again. Replies tied to an
        // argument 1 are found before those for any argument.
        std::function<void(DataTypeScript&)> replies;
        Call call;
        // The flag rows show which byte decides. For the indicator it is the second: 02 there
        // counts as set, while 01 in the other four gives 0. For resilient memory it is the first,
        // as a 02 in the last byte gives 0.
        int result;
        // Command, length, argument 1 and argument 2, in the order sent. The length follows the
        // caller's room: indicator data asks for 6 although 8 bytes are scripted, and the first 6
        // arrive.
        std::vector<Machine::Sent> sent;
        Bytes out;  // the caller's buffer afterwards, as far as it is given
    } const cases[] = {
        {"SPD of module 2, 3",
         [](DataTypeScript& s) { s.Answer(1706, {Pattern(638, 1)}, 2); },
         [](Bytes& out) { return qorGetSPDInfo(2, 3, (out = Bytes(638)).data()); },
         1,
         {{1706, 638, 2, 3}},
         Pattern(638, 1)},
        {"indicator data",
         [](DataTypeScript& s) { s.Answer(1501, {Pattern(8, 0x40)}, 1); },
         [](Bytes& out) { return qorGetIndicatorInfo((out = Bytes(6)).data(), 6); },
         1,
         {{1501, 6, 1, 0}},
         Pattern(6, 0x40)},
        {"indicator flag set",
         [](DataTypeScript& s) { s.Answer(1501, {Hex("00 02 00 00 00")}, 0); },
         [](Bytes&) { return qorQueryIndicatorFlag(); },
         1,
         {{1501, 5, 0, 0}},
         {}},
        {"indicator flag clear",
         [](DataTypeScript& s) { s.Answer(1501, {Hex("01 00 01 01 01")}, 0); },
         [](Bytes&) { return qorQueryIndicatorFlag(); },
         0,
         {{1501, 5, 0, 0}},
         {}},
        {"status flag set",
         [](DataTypeScript& s) { s.Answer(1503, {Hex("01 00 00")}); },
         [](Bytes&) { return qorQueryStatusFlag(); },
         1,
         {{1503, 3, 0, 0}},
         {}},
        {"memory protection configuration",
         [](DataTypeScript& s) { s.Answer(1700, {Pattern(116, 3)}); },
         [](Bytes& out) { return qorGetQloConfiguration((out = Bytes(116)).data()); },
         1,
         {{1700, 116, 0, 0}},
         Pattern(116, 3)},
        {"resilient-memory status",
         [](DataTypeScript& s) { s.Answer(1701, {Pattern(24, 5)}); },
         [](Bytes& out) { return qorGetResMemStatus((out = Bytes(24)).data()); },
         1,
         {{1701, 24, 0, 0}},
         Pattern(24, 5)},
        {"module 3, 5",
         [](DataTypeScript& s) { s.Answer(1707, {Pattern(56, 7)}); },
         [](Bytes& out) { return qorGetResMemDimmStatus((out = Bytes(56)).data(), 3, 5); },
         1,
         {{1707, 56, 3, 5}},
         Pattern(56, 7)},
        {"cartridge 2 of 2",
         [](DataTypeScript& s) {
             // Replaces the pattern an earlier row left for 1700, whose bytes 4 to 7 would
             // otherwise be taken as the cartridge count. With a count of 2, cartridge 2 is the
             // highest whose status is asked.
             s.Answer(1700, {Counts(8, 2)});
             s.Answer(1705, {Pattern(60, 9)});
         },
         [](Bytes& out) { return qorGetResMemCartStatus((out = Bytes(60)).data(), 2); },
         1,
         {{1700, 116, 0, 0}, {1705, 60, 2, 0}},
         Pattern(60, 9)},
        {"cartridge 3 of 2: no status asked",
         [](DataTypeScript& s) {
             s.Answer(1700, {Counts(8, 2)});
             // A reply is ready all the same, so the zeros expected in the buffer show that
             // cartridge 3 was turned away by the count and not by a failing request.
             s.Answer(1705, {Pattern(60, 9)});
         },
         [](Bytes& out) { return qorGetResMemCartStatus((out = Bytes(60)).data(), 3); },
         0,
         {{1700, 116, 0, 0}},
         Bytes(60, 0)},
        {"resilient memory present",
         [](DataTypeScript& s) { s.Answer(1711, {Hex("01 00 00 00 00 00")}); },
         [](Bytes&) { return qorIsResidentMemoryAvailable(); },
         1,
         {{1711, 6, 0, 0}},
         {}},
        {"resilient memory absent",
         [](DataTypeScript& s) { s.Answer(1711, {Hex("00 00 00 00 00 02")}); },
         [](Bytes&) { return qorIsResidentMemoryAvailable(); },
         0,
         {{1711, 6, 0, 0}},
         {}},
    };
    Machine machine;
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.replies(machine.script);
        machine.driver->ClearCalls();
        Bytes out;
        EXPECT_EQ(c.call(out), c.result);
        EXPECT_EQ(machine.DataTypeRequests(), c.sent);
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(HealthFunctions, AFailedRequestAnswersZeroWithItsLine) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Call call;
        const char* logged;
    } const cases[] = {
        {"configuration", [](Bytes& out) { return qorGetQloConfiguration((out = Bytes(116)).data()); },
         "Bad ioctl call - Not supported!...qorGetQloConfiguration line 4002\n"},
        {"status", [](Bytes& out) { return qorGetResMemStatus((out = Bytes(24)).data()); },
         "Bad ioctl call - Not supported!...qorGetResMemStatus line 2865\n"},
        {"cartridge", [](Bytes& out) { return qorGetResMemCartStatus((out = Bytes(60)).data(), 1); },
         "Bad ioctl call - Not supported!...qorGetResMemCartStatus line 2935\n"},
        {"module", [](Bytes& out) { return qorGetResMemDimmStatus((out = Bytes(56)).data(), 1, 1); },
         "Bad ioctl call - Not supported!...qorGetResMemDimmStatus line 3028\n"},
        {"resilient memory", [](Bytes&) { return qorIsResidentMemoryAvailable(); },
         "qorIsResidentMemoryAvailable: submitIoctl failed\n"},
        {"SPD", [](Bytes& out) { return qorGetSPDInfo(1, 1, (out = Bytes(638)).data()); }, ""},
        {"indicator flag", [](Bytes&) { return qorQueryIndicatorFlag(); }, ""},
        {"SDR information", [](Bytes& out) { return qorGetSdrInfo((out = Bytes(8)).data(), 8); },
         "DT_IOCTL Error for temp_tool (50)!\n"},
    };
    Machine machine;
    // Availability is settled while the driver still works. Were it missing, the functions would
    // answer 0 for that reason and the rows would say nothing about failed requests.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    machine.driver->FailCode(HealthDriver::kCodeDataType, os::kErrorNotSupported);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Bytes out;
        EXPECT_EQ(c.call(out), 0);
        if (*c.logged != '\0') {
            EXPECT_EQ(log.Count(c.logged), 1) << log.lines;
        }
    }

    // The cartridge's own status fails at its own line.
    machine.driver->FailCode(HealthDriver::kCodeDataType, 0);
    // The function asks 1700 for the count and then 1705 for the cartridge. The first must
    // succeed, and cartridge 2 must lie within the count, for the second to be sent and fail; that
    // is why the line logged ends in 2963 and not in 2935 as in the table.
    machine.script.Answer(1700, {Counts(8, 2)});
    machine.script.Answer(1705, {Bytes()});
    LogCapture log;
    Bytes out(60);
    EXPECT_EQ(qorGetResMemCartStatus(out.data(), 2), 0);
    EXPECT_EQ(log.Count("Max number of cartridges: 2\n"), 1);
    EXPECT_EQ(log.Count("Bad ioctl call - Not supported!...qorGetResMemCartStatus line 2963\n"), 1);
}

TEST(HealthFunctions, ADeviceThatDoesNotOpenAnswersZeroWithItsLine) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Call call;
        const char* logged;
    } const cases[] = {
        {"SPD", [](Bytes& out) { return qorGetSPDInfo(1, 1, (out = Bytes(638)).data()); },
         "unable to open driver...HealthDriverFacade::qorGetSPDInfo\n"},
        {"set health byte", [](Bytes&) { return qorSetHealthByte(1, 2, 3, 4); },
         "unable to open driver...HealthDriverFacade::qorGetSPDInfo\n"},
        {"LED", [](Bytes& out) { return qorGetHealthLEDStatus(1, (out = Bytes(1)).data()); },
         "unable to open driver...HealthDriverFacade::qorGetHealthLEDStatus\n"},
        {"indicator data", [](Bytes& out) { return qorGetIndicatorInfo((out = Bytes(4)).data(), 4); },
         "unable to open driver...HealthDriverFacade::qorGetSdrInfo\n"},
        {"SDR information", [](Bytes& out) { return qorGetSdrInfo((out = Bytes(4)).data(), 4); },
         "unable to open driver...HealthDriverFacade::qorGetSdrInfo\n"},
        {"SDR extension",
         [](Bytes& out) {
             const Bytes in = Hex("02 10 00");
             return qorGetSdrExtension(in.data(), 3, (out = Bytes(64)).data(), 64);
         },
         "unable to open driver...HealthDriverFacade::qorGetSdrExtension\n"},
        {"status flag", [](Bytes&) { return qorQueryStatusFlag(); }, "unable to open driver\n"},
        {"on/off", [](Bytes&) { return qorOnOffRequest(1); }, "unable to open driver\n"},
        {"resilient memory", [](Bytes&) { return qorIsResidentMemoryAvailable(); },
         "qorIsResidentMemoryAvailable: OsDevice failed to open\n"},
        {"configuration, silently",
         [](Bytes& out) { return qorGetQloConfiguration((out = Bytes(116)).data()); }, ""},
    };
    Machine machine;
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    machine.driver->RefuseOpen(os::kErrorFileNotFound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Bytes out;
        EXPECT_EQ(c.call(out), 0);
        if (*c.logged != '\0') {
            EXPECT_EQ(log.Count(c.logged), 1) << log.lines;
        } else {
            // An empty text here demands silence about opening; in the test of failed requests it
            // only means that the log is not checked.
            EXPECT_EQ(log.Count("open"), 0) << log.lines;
        }
    }
    SleepRecorder sleeps;
    EXPECT_FALSE(WaitForHealthInit());
    EXPECT_TRUE(sleeps.sleeps.empty());
}

TEST(HealthFunctions, WithoutHealthNothingIsAskedAndResilientMemoryCountsAsAvailable) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();  // no machine identifier: health is not available
    ASSERT_EQ(qorIsHealthAvailable(), 0);
    const int opens = driver->Opens();  // the identity's SMBIOS table may come through the device
    Bytes out(1024);
    const Bytes in = Hex("02 10 00");
    int32_t counts[3] = {};
    uint8_t byte = 0;
    const int answers[] = {
        qorGetSPDInfo(1, 1, out.data()),
        qorSetHealthByte(1, 2, 3, 4),
        qorGetHealthByte(&byte, 2, 3, 4),
        qorGetHealthLEDStatus(1, &byte),
        qorGetIndicatorInfo(out.data(), 4),
        qorQueryIndicatorFlag(),
        qorQueryStatusFlag(),
        qorGetQloConfiguration(out.data()),
        qorGetResMemStatus(out.data()),
        qorGetResMemCartStatus(out.data(), 1),
        qorGetResMemDimmStatus(out.data(), 1, 1),
        qorGetResMemSummary(&counts[0], &counts[1], &counts[2]),
        qorGetSdrInfo(out.data(), 4),
        qorGetSdrExtension(in.data(), 3, out.data(), 64),
        qorStateRequestOff(),
        qorStateRequestOn(),
        qorOnOffRequest(1),
        qorIsSbktFlagClear(),
    };
    // The number in the message is the position in the list counted from 0: function 5 is
    // qorQueryIndicatorFlag.
    for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i)
        EXPECT_EQ(answers[i], 0) << "function " << i;
    LogCapture log;
    // The exception to the zeros above: without health this function answers 1, while a device
    // that does not open or a failed request makes it answer 0. A caller cannot read the 1 as
    // proof that the memory was found.
    EXPECT_EQ(qorIsResidentMemoryAvailable(), 1);
    EXPECT_EQ(log.Count("qorIsResidentMemoryAvailable: the health driver is not available\n"), 1);
    EXPECT_EQ(qorGetResilientMemoryInfoXml(), "");
    EXPECT_EQ(qorGetAsrInfoXml(), "");
    EXPECT_EQ(qorGetApicInfoXml(), "");
    EXPECT_EQ(driver->Opens(), opens);
}

TEST(HealthFunctions, TheHealthByteRegisterIsAddressedByTheHighBytesAndAnswersInTheFirst) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine;
    // Registers are set on Rows() because the script takes over the data-type commands of the
    // mounted driver and passes the unscripted ones to that second driver. The calls are still
    // recorded by machine.driver, which is where they are read.
    machine.Rows().SetRegister(6, 0, 1);
    machine.Rows().SetRegister(0x34, 0x12, 0x5A);
    uint8_t b0 = 0x77;
    // The last argument is the first half of the register address and the third argument the
    // second half: 0x34 lands in byte 4 of the packet and 0x12 in byte 6. Neither 0x99 nor the
    // 0x77 in b0 appears in it.
    EXPECT_EQ(qorGetHealthByte(&b0, 0x99, 0x12, 0x34), 1);
    EXPECT_EQ(b0, 0x5A);
    ASSERT_FALSE(machine.driver->Calls().empty());
    EXPECT_EQ(machine.driver->Calls().back().sub_packet,
              Hex("06 02 00 00 34 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00"))
        << "a get (518) of register 34h, 12h: the low bytes stay with the caller";

    // A set carries the length (1) as the value; the caller's low bytes do not reach the driver.
    EXPECT_EQ(qorSetHealthByte(0x11, 0x22, 0x12, 0x34), 1);
    // The command is 0x0207, or 519, stored low byte first, and byte 7 carries the value 1. The
    // register therefore goes from 0x5A to 1 and not to 0x11.
    EXPECT_EQ(machine.driver->Calls().back().sub_packet,
              Hex("07 02 00 00 34 00 12 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00"));
    EXPECT_EQ(machine.Rows().Register(0x34, 0x12), 1u);

    // The LED status is register 6, whatever the flag.
    uint8_t led = 0;
    EXPECT_EQ(qorGetHealthLEDStatus(1, &led), 1);
    EXPECT_EQ(led, 1);
    const Bytes input = machine.driver->Calls().back().input;
    EXPECT_EQ(health::LoadU16(input.data(), 0), 1504);
    EXPECT_EQ(health::LoadU16(input.data(), 2), 32) << "the sub-packet's length";
    EXPECT_EQ(machine.driver->Calls().back().sub_packet[0], 7) << "a length of 40 makes it a 519";
}

TEST(HealthFunctions, TheResilientMemorySummaryTestsOnlyWhatItReadItself) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The value 1 matters: it equals the one-cartridge count of the second row. A function that
    // tested the caller's variable instead of its own reading would take that row's path when the
    // counts are unread, and would change the cartridge count to 0.
    constexpr int32_t kUnset = 1;  // the caller's values going in
    struct Case {
        const char* name;
        std::vector<Bytes> available, configuration, spare;
        // It is 1 only in the row where the spare state comes outright. The others answer 0
        // although some of them write counts and a spare state, so the outputs cannot be judged by
        // the result.
        int result;
        // With one cartridge reported, a spare reply that starts with a zero word turns the count
        // into 0 and the spare state into -1; a 1 there leaves the count at 1 and gives state 0.
        // With 0 modules neither count is written, even though 3 cartridges are reported.
        int32_t cartridges, modules, spareState;
        // The 1702 request is left out only in the row where byte 5 of the 1711 reply is 02.
        bool spareAsked;
    } const cases[] = {
        {"the spare state reported outright",
         {Hex("01 00 00 00 00 02")},
         {Counts(16, 0)},
         {Bytes(152, 0)},
         1,
         0,
         16,
         0,
         false},
        {"one cartridge without a ready spare",
         {Hex("01 00 00 00 00 00")},
         {Counts(4, 1)},
         {Hex("00 00 00 00 05 00 00 00")},
         0,
         0,
         4,
         -1,
         true},
        {"a spare ready",
         {Hex("01 00 00 00 00 00")},
         {Counts(4, 1)},
         {Hex("01 00 00 00 05 00 00 00")},
         0,
         1,
         4,
         0,
         true},
        {"no modules: the counts stay",
         {Hex("01 00 00 00 00 00")},
         {Counts(0, 3)},
         {Hex("00 00 00 00 00 00")},
         0,
         kUnset,
         kUnset,
         0,
         true},
        {"the counts unread: the caller's cartridge count is not the driver's",
         {Bytes()},
         {Bytes()},
         {Hex("00 00 00 00 05 00 00 00")},
         0,
         kUnset,
         kUnset,
         -1,
         true},
        {"nothing answers", {Bytes()}, {Bytes()}, {Bytes()}, 0, kUnset, kUnset, kUnset, true},
    };
    Machine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.script.Answer(1711, c.available);
        machine.script.Answer(1700, c.configuration);
        // An empty reply fails its request but does not end the sequence: the last row fails 1711,
        // 1700 and 1702, and three requests are still expected.
        machine.script.Answer(1702, c.spare);
        machine.driver->ClearCalls();
        int32_t cartridges = kUnset, modules = kUnset, spareState = kUnset;
        EXPECT_EQ(qorGetResMemSummary(&cartridges, &modules, &spareState), c.result);
        EXPECT_EQ(cartridges, c.cartridges);
        EXPECT_EQ(modules, c.modules);
        EXPECT_EQ(spareState, c.spareState);
        const auto sent = machine.DataTypeRequests();
        ASSERT_EQ(sent.size(), c.spareAsked ? 3u : 2u);
        if (c.spareAsked) {
            EXPECT_EQ(sent[2], (Machine::Sent{1702, 152, 0xFF, 0}));
        }
    }
}

TEST(HealthFunctions, WaitForHealthInitAsksAgainOnTheSchedule) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        // The first byte says whether data is available, the second whether initialisation is
        // complete. The script repeats its last reply, so a single 01 00 serves the eight requests
        // of the row that never completes.
        std::vector<Bytes> replies;
        bool result;
        // In milliseconds: 10 after a failed request or a reply without data, 10000 after data
        // that says not complete. The last such request is followed by a wait too. A pass has four
        // requests, so two passes of 01 00 give eight waits, 80 seconds together, while failed
        // requests end in true after one pass.
        std::vector<uint32_t> sleeps;
        int requests;
        const char* logged;
    } const cases[] = {
        {"complete at once",
         {Hex("01 01")},
         true,
         {},
         1,
         "Health driver has finished initialization, continuing with discovery \n"},
        {"a driver without the query: four short waits",
         {Bytes()},
         true,
         {10, 10, 10, 10},
         4,
         "ioctl failed: either DT_HEALTHINITSTATUS is not supported or actual IOCTL submit failed, retrying "
         "and "
         "setting healthInitilized to TRUE... \n"},
        {"data, then complete",
         {Hex("01 00"), Hex("01 01")},
         true,
         {10000},
         2,
         "Health Driver has not finished init yet, retrying after 10 seconds... \n"},
        {"never complete: two passes", {Hex("01 00")}, false, std::vector<uint32_t>(8, 10000), 8, ""},
        {"no data yet, then complete in the second pass",
         {Hex("00 00"), Hex("00 00"), Hex("00 00"), Hex("00 00"), Hex("01 01")},
         true,
         {10, 10, 10, 10},
         5,
         "pubHealthInitStatus->ucDataAvailable not available, retrying after 10ms... \n"},
    };
    Machine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.script.Answer(7000, c.replies);
        // Answer() starts the replies afresh, but the request counter runs on through the rows, so
        // only the difference belongs to this row.
        const int requests = machine.script.Requests(7000);
        SleepRecorder sleeps;
        LogCapture log;
        EXPECT_EQ(WaitForHealthInit(), c.result);
        EXPECT_EQ(sleeps.sleeps, c.sleeps);
        EXPECT_EQ(machine.script.Requests(7000) - requests, c.requests);
        if (*c.logged != '\0') {
            EXPECT_GE(log.Count(c.logged), 1) << log.lines;
        }
        // This holds even for the row whose only reply is 01 01, so the 0 in the line cannot stem
        // from a reply.
        EXPECT_GE(log.Count("pubHealthInitStatus->ucOsHlthInitComplete: 0\n"), 1);
    }
}

TEST(HealthFunctions, SdrRepliesAreCopiedAndTheCallersRequestStaysItsOwn) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine;
    // Set on the mounted driver and not on Rows(), which is reached by data-type commands only.
    // Eight bytes are held and four asked for, so the answer is the first four.
    machine.driver->SetSdrInfo(Hex("51 2c 00 00 07 00 00 00"));
    Bytes reply = Pattern(64, 0x80);
    machine.driver->SetSdrExtension(Hex("02 10 00"), reply);
    Bytes out(4, 0xEE);
    EXPECT_EQ(qorGetSdrInfo(out.data(), 4), 1);
    EXPECT_EQ(out, Hex("51 2c 00 00"));

    const Bytes in = Hex("02 10 00");
    Bytes extension(64);
    EXPECT_EQ(qorGetSdrExtension(in.data(), 3, extension.data(), 64), 1);
    EXPECT_EQ(extension, reply);
    EXPECT_EQ(in, Hex("02 10 00"));
    // The driver must get the three request bytes unchanged and without padding.
    EXPECT_EQ(machine.driver->Calls().back().input, in);
    const Bytes unknown = Hex("02 7f 00");
    EXPECT_EQ(qorGetSdrExtension(unknown.data(), 3, extension.data(), 64), 0);
}

TEST(HealthFunctions, StateAndOnOffRequestsAnswerTheirSubmit) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine;
    EXPECT_EQ(qorStateRequestOff(), 0) << "the device layer has no shape for the state requests";
    EXPECT_EQ(qorStateRequestOn(), 0);
    // The answer tells that the request was submitted, not which state was reached: switching off
    // with 0 answers 1 as well. A value other than 0 and 1, here 7, switches on.
    EXPECT_EQ(qorOnOffRequest(0), 1);
    EXPECT_FALSE(machine.driver->IsOn());
    EXPECT_EQ(qorOnOffRequest(7), 1);
    EXPECT_TRUE(machine.driver->IsOn());
    EXPECT_GE(machine.driver->Opens(), 4);
}

TEST(HealthFunctions, TheFlagQueriesLogTheBufferAsSignedBytesBeforeAndAfter) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    Machine machine;
    // Bytes from 0x80 up are printed sign-extended: ff is -1 and becomes 0xffffffff, 80 is -128
    // and becomes 0xffffff80. The line logged before the request shows five zeros, so the buffer
    // starts out cleared. The second byte, 01, makes the answer 1.
    machine.script.Answer(1501, {Hex("ff 01 00 00 80")}, 0);
    LogCapture log;
    EXPECT_EQ(qorQueryIndicatorFlag(), 1);
    EXPECT_EQ(log.Count("0x0 0x0 0x0 0x0 0x0 \n"), 1);
    EXPECT_EQ(log.Count("0xffffffff 0x1 0x0 0x0 0xffffff80 \n"), 1);
}

TEST(HealthFunctions, TheHealthFlagIsTheProcesssOwn) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The start value 0 holds only in a process where nothing has set the flag yet.
    EXPECT_EQ(qorGetHealthFlag(), 0);
    EXPECT_EQ(qorSetHealthFlag(7), 7);
    EXPECT_EQ(qorGetHealthFlag(), 7);
}

}  // namespace
