// The simulated BMC: its repository and device SDRs, sensors, OEM commands and scripts, answered to
// raw requests, and the formula set read whole through both roads to it.
#include "os/sim/bmc.h"

#include <gtest/gtest.h>

#include "os/imbdevice.h"
#include "support/ipmisupport.h"

namespace {

using os::sim::Bmc;
using os::sim::HealthDriver;
using os::sim::ScriptedAnswer;
using os::sim::SdrRecord;
using tervox::test::Bytes;
using tervox::test::Exchanged;

const std::string kFormula = tervox::test::SourcePath("tests/fixtures/ipmi/formula");

// A record of the given type whose body counts up from 0.
SdrRecord Record(uint16_t id, uint8_t type, uint8_t length) {
    // The header is five bytes: identifier low byte first, version 51h, type, and the length of
    // the body only. A length of 11 therefore makes a record of 16 bytes, and the byte at offset 5
    // + i has the value i.
    SdrRecord record{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, type, length};
    for (uint8_t i = 0; i < length; ++i) record.push_back(i);
    return record;
}

// Sends one raw request and keeps the results apart: ok is false if the BMC gave no response at
// all, while a refusal has ok true and a nonzero completion code.
Exchanged Ask(Bmc& bmc, uint8_t network_function, uint8_t command, const Bytes& data = {}) {
    Exchanged answer;
    answer.ok = bmc.Request(network_function, command, data, &answer.completion_code, &answer.data);
    return answer;
}

Exchanged Code(uint8_t code) { return Exchanged{true, code, {}}; }
Exchanged Data(Bytes data) { return Exchanged{true, 0, std::move(data)}; }

Bytes Slice(const SdrRecord& record, size_t offset, size_t count) {
    return Bytes(record.begin() + offset, record.begin() + offset + count);
}

// A Get SDR answer starts with the identifier of the following record, low byte first: 0100h
// becomes 00h 01h in front of the record bytes, and FFFFh says that there is none.
Bytes WithNext(uint16_t next, Bytes bytes) {
    bytes.insert(bytes.begin(), {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
    return bytes;
}

// The formula set behind \\.\Imb and behind the health driver's pass-through, as a profile mounts it.
struct FormulaMachine {
    // The order matters: the BMC has to exist before either road can be tied to it. Both roads
    // share this one object, and the last step gives it the health driver's variables, so a value
    // written through the driver can be read from the BMC.
    FormulaMachine() {
        bmc = tervox::test::BmcOfProfile(kFormula + "/machine.xml", kFormula);
        os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(bmc));
        health = tervox::test::MountHealthDriver();
        health->SetBmcLink(bmc);
        bmc->SetVariables(health->Variables());
    }
    std::shared_ptr<Bmc> bmc;
    std::shared_ptr<HealthDriver> health;
};

TEST(SimulatedBmc, FormulaSetReadsWholeThroughBothRoads) {
    FormulaMachine machine;
    tervox::test::ImbapiModule imbapi;
    ASSERT_NE(imbapi.Send(), nullptr);
    const Bytes dump = tervox::test::ReadFileBytes(kFormula + "/formula.sdrdump");
    std::vector<std::string> problems;
    ASSERT_EQ(os::sim::ParseSdrDump(dump, &problems).size(), 18u);
    EXPECT_TRUE(problems.empty());

    // Another party changes the repository twice while the records are read.
    tervox::test::ExpectWholeWalks(
        {{"repository through the IPMI library", imbapi.Exchange(), 16, false},
         {"repository through the health driver", tervox::test::ThroughHealthDriver(), 7, false},
         {"device SDRs through the IPMI library", imbapi.Exchange(), 30, true}},
        dump, 2, [&] {
            // The cancels are set from the running read count, so they fall among the reads to
            // come: with 100 reads done, reservations end before reads 103 and 120, and the walk
            // has to reserve again.
            const uint32_t reads = machine.bmc->SdrReads();
            machine.bmc->ScheduleReservationCancels({reads + 3, reads + 20});
        });
    // Both roads give the same answers to the same requests.
    const auto through_library = imbapi.Exchange();
    const auto through_health = tervox::test::ThroughHealthDriver();
    const Bytes requests[][3] = {{{0x06}, {0x01}, {}},     {{0x0A}, {0x20}, {}},     {{0x04}, {0x2D}, {0x4E}},
                                 {{0x04}, {0x27}, {0x4E}}, {{0x04}, {0x20}, {0x01}}, {{0x2C}, {0x00}, {}}};
    for (const auto& request : requests) {
        const Exchanged a = through_library(request[0][0], request[1][0], request[2]);
        // Without this check two roads that both stay silent would pass as giving the same answer.
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a, through_health(request[0][0], request[1][0], request[2]))
            << "netfn " << int(request[0][0]) << " command " << int(request[1][0]);
    }
    EXPECT_EQ(through_library(0x04, 0x2D, {0x4E}), Data({0x64, 0x40, 0x00, 0x00})) << "the fan's raw reading";
}

TEST(SimulatedBmc, GetSdrAnswersAsTheRepositoryDoes) {
    Bmc bmc;
    // With their five header bytes the records are 16, 53 and 25 bytes long; the offsets and
    // counts in the table are worked out from these sizes.
    const SdrRecord first = Record(0x0001, 0x12, 11), second = Record(0x0007, 0x01, 48),
                    last = Record(0x0100, 0x03, 20);
    bmc.SetRecords({first, second, last});
    // At 32 the first record fits in one read and the second, with 53 bytes, doesn't, so a count
    // of FFh is answered for the first and refused with CAh for the second.
    bmc.SetMaximumRead(32);
    const Exchanged reserved = Ask(bmc, 0x0A, 0x22);
    ASSERT_EQ(reserved, Data({0x01, 0x00})) << "reservations count up from 1";
    // Reads at offset 0 pass with reservation 0; the partial reads need the current one, 1, or get
    // C5h. A count past the end is cut: offset 10 in 16 bytes leaves 6. Offset 16 is still allowed
    // and gives no bytes, offset 17 gets C9h. Reading 30 bytes from 5 and 18 from 35 covers the
    // second record up to its end at 53.
    struct Case {
        const char* name;
        Bytes request;  // reservation, record, offset, count
        Exchanged answer;
    } const cases[] = {
        {"the first record by 0000h", {0, 0, 0x00, 0x00, 0, 5}, Data(WithNext(0x0007, Slice(first, 0, 5)))},
        {"a record by its identifier", {0, 0, 0x07, 0x00, 0, 5}, Data(WithNext(0x0100, Slice(second, 0, 5)))},
        {"the last record by FFFFh", {0, 0, 0xFF, 0xFF, 0, 5}, Data(WithNext(0xFFFF, Slice(last, 0, 5)))},
        {"a partial read", {1, 0, 0x07, 0x00, 5, 30}, Data(WithNext(0x0100, Slice(second, 5, 30)))},
        {"the rest of a record", {1, 0, 0x07, 0x00, 35, 18}, Data(WithNext(0x0100, Slice(second, 35, 18)))},
        {"a read past the end stops there",
         {1, 0, 0x01, 0x00, 10, 30},
         Data(WithNext(0x0007, Slice(first, 10, 6)))},
        {"FFh reads to the end", {1, 0, 0x01, 0x00, 2, 0xFF}, Data(WithNext(0x0007, Slice(first, 2, 14)))},
        {"FFh on a record past the limit", {0, 0, 0x07, 0x00, 0, 0xFF}, Code(0xCA)},
        {"more than the controller returns", {1, 0, 0x07, 0x00, 5, 33}, Code(0xCA)},
        {"an offset at the end", {1, 0, 0x01, 0x00, 16, 4}, Data(WithNext(0x0007, {}))},
        {"an offset past the end", {1, 0, 0x01, 0x00, 17, 1}, Code(0xC9)},
        {"an unknown record", {0, 0, 0x02, 0x00, 0, 5}, Code(0xCB)},
        {"a partial read without the reservation", {0, 0, 0x07, 0x00, 5, 8}, Code(0xC5)},
        {"a partial read with another reservation", {2, 0, 0x07, 0x00, 5, 8}, Code(0xC5)},
        {"a short request", {1, 0, 0x07, 0x00, 5}, Code(0xC7)},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(bmc, 0x0A, 0x23, c.request), c.answer) << c.name;
    EXPECT_EQ(Ask(bmc, 0x04, 0x21, {0, 0, 0, 0, 0, 5}), Data(WithNext(0x0007, Slice(first, 0, 5))))
        << "the device SDRs are the same records";

    Bmc empty;
    EXPECT_EQ(Ask(empty, 0x0A, 0x23, {0, 0, 0, 0, 0, 5}), Code(0xCB)) << "a repository without records";
}

TEST(SimulatedBmc, ReservationsEndWithTheNextOneOrOnSchedule) {
    Bmc bmc;
    bmc.SetRecords({Record(0x0001, 0x01, 40)});
    // The same four bytes from offset 5 each time; the offset isn't 0, so the reservation number
    // in front decides between success and C5h.
    const Bytes read_with_1 = {1, 0, 1, 0, 5, 4}, read_with_2 = {2, 0, 1, 0, 5, 4},
                read_with_3 = {3, 0, 1, 0, 5, 4};
    EXPECT_EQ(Ask(bmc, 0x0A, 0x22), Data({1, 0}));
    EXPECT_EQ(Ask(bmc, 0x0A, 0x22), Data({2, 0}));
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_1).completion_code, 0xC5)
        << "the second reservation ended the first";
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_2).completion_code, 0x00);

    // The schedule counts reads, not reservations: with n reads so far, read n + 1 still succeeds,
    // and reservation 2 is gone when read n + 2 arrives.
    bmc.ScheduleReservationCancels({bmc.SdrReads() + 2});
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_2).completion_code, 0x00);
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_2).completion_code, 0xC5)
        << "cancelled before the scheduled read";
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, {2, 0, 1, 0, 0, 5}).completion_code, 0x00)
        << "offset 0 needs no reservation";
    EXPECT_EQ(Ask(bmc, 0x0A, 0x22), Data({3, 0}));
    // The numbers come from one counter, so 4 follows 3, but repository and device SDRs each hold
    // a reservation: 3 and 4 are valid side by side until CancelReservations ends both.
    EXPECT_EQ(Ask(bmc, 0x04, 0x22), Data({4, 0})) << "the device SDRs reserve apart";
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_3).completion_code, 0x00)
        << "and leave the repository's reservation";
    EXPECT_EQ(Ask(bmc, 0x04, 0x21, {4, 0, 1, 0, 5, 4}).completion_code, 0x00);
    bmc.CancelReservations();
    EXPECT_EQ(Ask(bmc, 0x0A, 0x23, read_with_3).completion_code, 0xC5);
    EXPECT_EQ(Ask(bmc, 0x04, 0x21, {4, 0, 1, 0, 5, 4}).completion_code, 0xC5);
}

TEST(SimulatedBmc, IdentifiesItselfAndCountsItsRecords) {
    auto bmc = tervox::test::BmcOfProfile(kFormula + "/machine.xml", kFormula);
    EXPECT_EQ(Ask(*bmc, 0x06, 0x01), Data(tervox::test::Hex("00 01 01 00 02 9f 91 12 00 02 0f")));
    Bmc plain;
    EXPECT_EQ(Ask(plain, 0x06, 0x01), Data(tervox::test::Hex("20 81 01 00 02 03 00 00 00 00 00")))
        << "a controller without a device identity in its profile";
    // In the repository information 12 00 is the record count, low byte first: 18, as in the dump.
    // The device count command gives 18 records for data 01h but 17 sensors for 00h or no data.
    // Unexpected data gets C7h; an unknown command and an unknown network function both get C1h.
    struct Case {
        const char* name;
        uint8_t network_function, command;
        Bytes request;
        Exchanged answer;
    } const cases[] = {
        {"repository info",
         0x0A,
         0x20,
         {},
         Data(tervox::test::Hex("51 12 00 ff ff 00 00 00 00 00 00 00 00 22"))},
        {"device SDR count", 0x04, 0x20, {0x01}, Data({18, 0x01})},
        {"device sensor count", 0x04, 0x20, {0x00}, Data({17, 0x01})},
        {"device sensor count by default", 0x04, 0x20, {}, Data({17, 0x01})},
        {"repository info with data", 0x0A, 0x20, {0x01}, Code(0xC7)},
        {"an unknown command", 0x0A, 0x40, {}, Code(0xC1)},
        {"an unknown network function", 0x3A, 0x01, {}, Code(0xC1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(*bmc, c.network_function, c.command, c.request), c.answer) << c.name;
}

TEST(SimulatedBmc, SensorsAnswerTheirRows) {
    auto bmc = tervox::test::BmcOfSection(R"(<bmc>
        <sensor number="0x30" reading="2d c0 00 00" thresholds="12 00 05 00 00 55 00"/>
        <sensor number="5" reading="00 c0 01 00"/>
      </bmc>)",
                                          tervox::test::TestDirectory());
    // Refusals are told apart: CDh is for a sensor that exists but has no thresholds, CBh for a
    // number that isn't in the profile, C7h for a request of no bytes or of two.
    struct Case {
        const char* name;
        uint8_t command;
        Bytes request;
        Exchanged answer;
    } const cases[] = {
        {"a reading", 0x2D, {0x30}, Data({0x2D, 0xC0, 0x00, 0x00})},
        {"thresholds", 0x27, {0x30}, Data({0x12, 0x00, 0x05, 0x00, 0x00, 0x55, 0x00})},
        {"a discrete state", 0x2D, {0x05}, Data({0x00, 0xC0, 0x01, 0x00})},
        {"thresholds of a sensor without them", 0x27, {0x05}, Code(0xCD)},
        {"an unknown sensor's reading", 0x2D, {0x31}, Code(0xCB)},
        {"an unknown sensor's thresholds", 0x27, {0x31}, Code(0xCB)},
        {"a request without the sensor", 0x2D, {}, Code(0xC7)},
        {"a request of two bytes", 0x27, {0x30, 0x00}, Code(0xC7)},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(*bmc, 0x04, c.command, c.request), c.answer) << c.name;
}

// The OEM variable read as the library sends it: 4, the length asked for, nine bytes of name.
Bytes VariableRequest(const std::string& name, uint16_t asked) {
    Bytes request{0x04, static_cast<uint8_t>(asked), static_cast<uint8_t>(asked >> 8)};
    // A short name is filled with zeros and a longer one loses its tail: LONGERNAME is sent as
    // LONGERNAM, which no longer matches the stored variable.
    for (size_t i = 0; i < 9; ++i) request.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    return request;
}

TEST(SimulatedBmc, ReadsBackTheVariablesTheHealthDriverWrites) {
    FormulaMachine machine;
    machine.health->SetVariable("MVHSTS", {'E', 'n', 'a', 'b', 'l', 'e', 'd'});
    machine.health->SetVariable("LONGERNAME", {1});
    // The health driver's own write request: length, a 256-byte name field, the data from 260.
    Bytes write(264, 0);
    write[0] = 3;
    std::memcpy(write.data() + 4, "MVHRCN", 6);
    write[260] = '4', write[261] = '0', write[262] = '2';
    {
        WindowsOsDevice device;
        uint32_t returned = 0;
        ASSERT_TRUE(device.HealthDeviceIoControl(HealthDriver::kCodeEvWrite, write.data(),
                                                 static_cast<uint32_t>(write.size()), write.data(), 4,
                                                 &returned));
    }
    Bytes big(300, 0xA5);
    machine.health->SetVariable("BIG", big);
    // The length field gives what the variable holds, 012Ch = 300, although the data after it
    // stops at 256 bytes. A reader must not take it for the number of bytes that follow.
    Bytes big_reply{0x04, 0x00, 0x2C, 0x01};
    big_reply.insert(big_reply.end(), 256, 0xA5);
    // A missing variable is no refusal: the completion code stays 0, and the second data byte
    // becomes 1 with a length of 0. A wrong subcommand (CCh) and a request cut short (C7h) are
    // turned down by code.
    struct Case {
        const char* name;
        Bytes request;
        Exchanged answer;
    } const cases[] = {
        {"a variable of the profile", VariableRequest("MVHSTS", 64),
         Data(tervox::test::Hex("04 00 07 00 45 6e 61 62 6c 65 64"))},
        {"what the health driver wrote", VariableRequest("MVHRCN", 64),
         Data(tervox::test::Hex("04 00 03 00 34 30 32"))},
        {"less than the variable holds", VariableRequest("MVHSTS", 3),
         Data(tervox::test::Hex("04 00 07 00 45 6e 61"))},
        {"at most 256 bytes", VariableRequest("BIG", 1024), Data(big_reply)},
        {"a name cut at nine characters", VariableRequest("LONGERNAME", 8), Data({0x04, 0x01, 0x00, 0x00})},
        {"no such variable", VariableRequest("MVNONE", 8), Data({0x04, 0x01, 0x00, 0x00})},
        {"another subcommand", Bytes{0x05, 8, 0, 'M', 'V', 0, 0, 0, 0, 0, 0, 0}, Code(0xCC)},
        {"a short request", Bytes{0x04, 8, 0, 'M', 'V'}, Code(0xC7)},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(*machine.bmc, 0x36, 0x02, c.request), c.answer) << c.name;
}

TEST(SimulatedBmc, SetsAndReadsItsLeds) {
    Bmc bmc;
    // The rows share one BMC and build on each other, so their order counts. A reply holds the
    // type, an error flag, the present state and, for operation 2, the setting sent. After LED 1
    // is switched on it reads back 1, and the unknown operation 7 raises the flag but leaves the
    // state at 1.
    struct Case {
        const char* name;
        Bytes request;  // type, operation, setting, 0, 0
        Exchanged answer;
        uint8_t status;  // of LED type 1 afterwards
    } const cases[] = {
        {"an LED starts off", {1, 1, 0, 0, 0}, Data({1, 0, 0, 0}), 0},
        {"switched on", {1, 2, 1, 0, 0}, Data({1, 0, 1, 1}), 1},
        {"read back", {1, 1, 0, 0, 0}, Data({1, 0, 1, 0}), 1},
        {"another LED is its own", {2, 2, 3, 0, 0}, Data({2, 0, 3, 3}), 1},
        {"an unknown operation", {1, 7, 0, 0, 0}, Data({1, 1, 1, 0}), 1},
        {"switched off", {1, 2, 0, 0, 0}, Data({1, 0, 0, 0}), 0},
        {"a short request", {1, 2, 1}, Code(0xC7), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(bmc, 0x36, 0x01, c.request), c.answer) << c.name;
        EXPECT_EQ(bmc.LedStatus(1), c.status) << c.name;
    }
}

TEST(SimulatedBmc, ScriptedAnswersAndSilenceOnEitherRoad) {
    FormulaMachine machine;
    tervox::test::ImbapiModule imbapi;
    const auto through_library = imbapi.Exchange();
    const auto through_health = tervox::test::ThroughHealthDriver();
    // Scripts for the same command queue up, and both roads draw from one queue: C3h for the first
    // two requests, silence for the third, then the BMC's own answer again.
    machine.bmc->Script(0x06, 0x01, ScriptedAnswer{true, 0xC3, {}}, 2);
    machine.bmc->Script(0x06, 0x01, ScriptedAnswer{false, 0, {}}, 1);
    EXPECT_EQ(through_library(0x06, 0x01, {}), Code(0xC3));
    EXPECT_EQ(through_health(0x06, 0x01, {}), Code(0xC3));
    machine.bmc->ClearRequests();
    EXPECT_FALSE(through_library(0x06, 0x01, {}).ok) << "no response";
    EXPECT_EQ(through_health(0x06, 0x01, {}).data.size(), 11u) << "the scripts are used up";
    // The request that met silence is recorded too, so with the list cleared just before it the
    // count is 2.
    ASSERT_EQ(machine.bmc->Requests().size(), 2u);
    EXPECT_EQ(machine.bmc->Requests()[0].network_function, 0x06);

    machine.bmc->Script(0x04, 0x2D, ScriptedAnswer{false, 0, {}}, Bmc::kEveryRequest);
    WindowsOsDevice device;
    uint8_t request[512] = {1, 0, 0x04, 0x2D, 0x40};
    uint8_t reply[512] = {};
    uint32_t returned = 0;
    for (int i = 0; i < 3; ++i) {
        // Silence reaches a caller of the driver as a failed call with the I/O device error, not
        // as a completion code. Repeating the call shows that a kEveryRequest script isn't used
        // up.
        EXPECT_FALSE(device.HealthDeviceIoControl(0x72270, request, 5, reply, sizeof reply, &returned));
        EXPECT_EQ(os::GetLastError(), os::kErrorIoDevice);
    }
    machine.bmc->ClearScripts();
    EXPECT_EQ(through_library(0x04, 0x2D, {0x40}), Data({0xF6, 0x40, 0x00, 0x00}));
}

TEST(SimulatedBmc, ProfileFaultsAndProblems) {
    {
        // The inner block closes the stream, and so writes the 48 + 32 bytes out, before the
        // profile is loaded and reads the file.
        std::ofstream dump(tervox::test::TestDirectory() + "/two.dump", std::ios::binary);
        const SdrRecord a = Record(1, 0x01, 43), b = Record(2, 0x02, 27);
        dump.write(reinterpret_cast<const char*>(a.data()), a.size());
        dump.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // Capturing has to start before the BMC is built, since problems are reported while the
    // section is read.
    testing::internal::CaptureStderr();
    auto bmc = tervox::test::BmcOfSection(R"(<bmc>
        <deviceid>zz</deviceid>
        <sdr file="two.dump" maxread="16" cancel="2"/>
        <sdr file="../two.dump"/>
        <sdr file="two.dump" maxread="0"/>
        <sensor reading="00 c0 00 00"/>
        <sensor number="1" reading="00 c0 00 00" thresholds="01 02 03 04 05 06"/>
        <sensor number="2" reading="10 c0 00 00"/>
        <fault netfn="0x04" command="0x2d" code="0xc3" count="2"/>
        <fault netfn="0x06" command="0x01"/>
        <fault netfn="0x0a" command="0x20" count="0"/>
        <led type="1"/>
      </bmc>)",
                                          tervox::test::TestDirectory());
    const std::string problems = testing::internal::GetCapturedStderr();
    // With the opening bmc line as 1, these are the identity zz, the path that leaves the
    // directory, the read limit 0, the sensor without a number, the six thresholds, the fault
    // count 0 and the led element.
    for (int line : {2, 4, 5, 6, 7, 11, 12}) {
        EXPECT_NE(problems.find("line " + std::to_string(line) + " is not valid"), std::string::npos) << line;
    }
    for (int line : {3, 8, 9, 10}) {
        EXPECT_EQ(problems.find("line " + std::to_string(line) + " "), std::string::npos) << line;
    }
    EXPECT_EQ(bmc->Records().size(), 2u);
    EXPECT_EQ(Ask(*bmc, 0x0A, 0x23, {0, 0, 1, 0, 0, 0xFF}).completion_code, 0xCA)
        << "reads of at most 16 bytes";
    EXPECT_EQ(Ask(*bmc, 0x04, 0x2D, {2}), Code(0xC3));
    EXPECT_EQ(Ask(*bmc, 0x04, 0x2D, {2}), Code(0xC3));
    EXPECT_EQ(Ask(*bmc, 0x04, 0x2D, {2}), Data({0x10, 0xC0, 0x00, 0x00})) << "after two faults";
    EXPECT_FALSE(Ask(*bmc, 0x06, 0x01).ok) << "a fault without a code gives no response";
    EXPECT_FALSE(Ask(*bmc, 0x06, 0x01).ok) << "and without a count lasts";
    EXPECT_EQ(Ask(*bmc, 0x04, 0x2D, {1}), Code(0xCB)) << "a sensor row with a fault is left out whole";
    EXPECT_EQ(Ask(*bmc, 0x0A, 0x22), Data({1, 0}));
    // The profile's cancel is set for read 2. The refused FFh read above already counted as read
    // 1, so reservation 1 ends just before this one. Another SDR read added in between would move
    // the cancel.
    EXPECT_EQ(Ask(*bmc, 0x0A, 0x23, {1, 0, 1, 0, 5, 4}).completion_code, 0xC5)
        << "the profile's cancel schedule";
}

TEST(SdrDump, ReadsRecordsBackToBack) {
    const SdrRecord a = Record(1, 0x01, 43), b = Record(1, 0x02, 27), c = Record(0xFFFF, 0x03, 12),
                    d = Record(0, 0x03, 12), e = Record(9, 0x08, 11);
    // The first record with an identifier wins, and parsing goes on after a bad one, so e is kept
    // behind the repeated b. 0000h and FFFFh are refused, as requests use them for the first and
    // the last record. A record cut short is dropped whole, with one problem.
    struct Case {
        const char* name;
        std::vector<SdrRecord> records;
        // Taking 1 byte leaves the 16-byte e without the end of its body; taking e.size() - 3 = 13
        // leaves three bytes, too few for the five-byte header.
        size_t cut;  // bytes taken off the end
        std::vector<SdrRecord> kept;
        size_t problems;
    } const cases[] = {
        {"records whole", {a, e}, 0, {a, e}, 0},
        {"a repeated identifier", {a, b, e}, 0, {a, e}, 1},
        {"the reserved identifiers", {c, a, d}, 0, {a}, 2},
        {"a cut body", {a, e}, 1, {a}, 1},
        {"a cut header", {a, e}, e.size() - 3, {a}, 1},
        {"nothing", {}, 0, {}, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        Bytes bytes = tervox::test::Joined(x.records);
        bytes.resize(bytes.size() - x.cut);
        std::vector<std::string> problems;
        EXPECT_EQ(os::sim::ParseSdrDump(bytes, &problems), x.kept);
        EXPECT_EQ(problems.size(), x.problems);
    }
}

}  // namespace
