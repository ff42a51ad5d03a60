// NVRAM environment variables through the health driver: the request block, the room the caller
// gives and the full length the driver reports, the lengths no variable can hold, and the write with
// its read-back.
#include "health/environmentvariables.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/xmlobject.h"
#include "facadesupport.h"
#include "health/healthfunctions.h"
#include "management/ipmitesting.h"
#include "platform/healthsupport.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"
#include "support/smbiosidentity.h"
#include "support/suitefiles.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::Bytes;
using tervox::test::Hex;
using tervox::test::LogCapture;
using tervox::test::ReadText;

// The bytes run from 0x41 to 0x5A and start over after 26, so a shorter pattern is the beginning
// of a longer one: Pattern(10) is what a read of Pattern(40) cut off at ten bytes must give.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i % 26);
    return bytes;
}

std::vector<os::sim::HealthDriverCall> CallsOf(const HealthDriver& driver, uint32_t code) {
    std::vector<os::sim::HealthDriverCall> calls;
    for (const auto& call : driver.Calls())
        if (call.code == code) calls.push_back(call);
    return calls;
}

TEST(EnvironmentVariables, TheRequestBlockCarriesTheLengthsAddressTheSizeAndAtMostFifteenCharacters) {
    int32_t length = 4;
    EvRequest request(EvRequest::kRead, "MVSBKTLONGERNAME17", &length, 4);
    const auto* block = reinterpret_cast<const unsigned char*>(request.request());
    EXPECT_EQ(health::LoadU32(block, 0), 2u);
    EXPECT_EQ(health::LoadU32(block, 4), 1u);
    // The block holds the address of the caller's length variable, not its value. The field starts
    // at offset 12, which is no eight-byte boundary, so the pointer is loaded through a helper
    // instead of a cast.
    EXPECT_EQ(health::LoadPointer<int32_t>(block, 12), &length);
    EXPECT_EQ(health::LoadU32(block, 20), 79u);
    // The name given has 18 characters. The 16-byte field at offsets 24 to 39 takes the first 15,
    // up to "NAM", and a zero, which puts the data at offset 40.
    EXPECT_EQ(Bytes(block + 24, block + 40),
              Bytes({'M', 'V', 'S', 'B', 'K', 'T', 'L', 'O', 'N', 'G', 'E', 'R', 'N', 'A', 'M', 0}))
        << "the name field keeps its terminating zero";
    EXPECT_EQ(request.data(), block + 40);
}

TEST(EnvironmentVariables, AReadFillsTheRoomAndAnswersTheVariablesFullLength) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        const char* variable;
        size_t size;  // of the variable the driver holds
        // Both the size of the buffer and the length passed in; the call replaces that length.
        int32_t room;
        bool read;
        // What the length holds afterwards: the variable's full size after a read, even when fewer
        // bytes fit (40 for a room of 10), and the unchanged room when the variable is not found
        // (6).
        int32_t length;
        // The whole room is compared, so zeros here are bytes the call itself clears: the
        // four-byte variable is followed by six of them, and a failed read leaves nothing else.
        Bytes out;
        bool actualSizeLine;
    } const cases[] = {
        {"room for 10 of 40", "MVLONG", 40, 10, true, 40, Pattern(10), true},
        {"4 bytes in room for 10", "MVSHORT", 4, 10, true, 4, Hex("41 42 43 44 00 00 00 00 00 00"), false},
        {"no such variable", "MVNONE", 0, 6, false, 6, Bytes(6, 0), false},
        {"no room at all", "MVSHORT", 4, 0, true, 4, Bytes(), true},
    };
    auto driver = tervox::test::HealthyMachine();
    driver->SetVariable("MVLONG", Pattern(40));
    driver->SetVariable("MVSHORT", Pattern(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the row before would be read as this row's: the second row expects no
        // text although the first one produces a line.
        std::remove("EVactualsize.txt");
        // The filler differs from the expected bytes, so a place the call did not write shows up
        // in the comparison.
        Bytes out(c.room, 0xEE);
        int32_t length = c.room;
        EXPECT_EQ(readEvThroughHealthDriver(c.variable, out.data(), &length), c.read);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, c.out);
        const std::string line = ReadText("EVactualsize.txt");
        if (c.actualSizeLine) {
            EXPECT_EQ(line.rfind(std::string("EV name = ") + c.variable +
                                     "  Actual Size = " + std::to_string(c.size) +
                                     "  Requested Size =" + std::to_string(c.room) + "  at : ",
                                 0),
                      0u)
                << line;
        } else {
            EXPECT_EQ(line, "");
        }
    }
    EXPECT_EQ(driver->Opens(), driver->Closes());
}

TEST(EnvironmentVariables, LengthsNoVariableCanHoldAreRefusedBeforeAnythingIsAsked) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::HealthyMachine();
    driver->SetVariable("MVHDON", Pattern(8));
    // Asked before the opens are counted: the answer is settled here once, and a device opened for
    // it cannot be mistaken for one opened by the calls below.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    const int opens = driver->Opens();
    Bytes out(16, 0xEE);
    for (int32_t bad : {-1, INT32_MIN, kLongestEvData + 1, INT32_MAX}) {
        SCOPED_TRACE(bad);
        int32_t length = bad;
        EXPECT_FALSE(readEvThroughHealthDriver("MVHDON", out.data(), &length));
        EXPECT_EQ(length, bad);
        length = bad;
        EXPECT_FALSE(writeEvVerified("MVHDON", out.data(), &length));
        EXPECT_EQ(length, bad);
    }
    EXPECT_EQ(out, Bytes(16, 0xEE));
    EXPECT_EQ(driver->Opens(), opens) << "no device for a length that is refused";

    Bytes room(kLongestEvData);
    int32_t length = kLongestEvData;
    EXPECT_TRUE(readEvThroughHealthDriver("MVHDON", room.data(), &length)) << "the longest room is accepted";
    EXPECT_EQ(length, 8);
    length = 0;
    EXPECT_FALSE(writeEvVerified("MVHDON", out.data(), &length)) << "nothing to write";
    // The one extra open belongs to the read; the write of length 0 is turned away without opening
    // the device.
    EXPECT_EQ(driver->Opens(), opens + 1);
}

TEST(EnvironmentVariables, AWriteReachesTheDriverAndWithoutIpmiIsNotConfirmed) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::HealthyMachine();
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({tervox::test::kOtherFunction}));
    const Bytes data = {'5', '5', '5', '1', '2', '3', '4'};
    int32_t length = 7;
    LogCapture log;
    // False means only that the write was not confirmed. The read-back fails and the length drops
    // to 0, yet the driver holds the seven bytes, so a caller cannot take it as nothing written.
    EXPECT_FALSE(writeEvVerified("MVHDON", data.data(), &length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(log.Count("setting EV \n"), 1);
    EXPECT_EQ(log.Count("About to write MVHDON \n"), 1);
    EXPECT_EQ(log.Count(" Unable to read EV \n"), 1);
    Bytes stored;
    ASSERT_TRUE(driver->Variable("MVHDON", &stored));
    EXPECT_EQ(stored, data);
    const auto writes = CallsOf(*driver, HealthDriver::kCodeEvWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(health::LoadU32(writes[0].input.data(), 0), 7u);
    // Seven data bytes on top of 261 others make an input of 268 bytes, and its first four bytes
    // give the length of the data alone.
    EXPECT_EQ(writes[0].input.size(), 7u + 261u);
    EXPECT_EQ(driver->Opens(), driver->Closes());
}

// A machine whose BMC answers behind the health driver's IPMI pass-through, the two sharing the
// NVRAM variables, as on the sample server.
struct IpmiMachine {
    IpmiMachine() : identity(Identify()), machine(tervox::test::IpmiRoad::kHealthDriver) {}
    static int Identify() {
        tervox::test::UseSmbios({"SRV-2U-0A5C"});
        return 0;
    }
    // Declared before machine because members are initialised in declaration order: the SMBIOS
    // identity has to be in place when the BMC machine is built. The value itself, 0, carries
    // nothing.
    int identity;
    tervox::test::IpmiMachine machine;
};

// A variable read back as the BMC answers it: subcommand, status 0, the length, the bytes.
os::sim::ScriptedAnswer VariableAnswer(const std::string& data) {
    // "ABC" becomes 4, 0, 3, 0, 'A', 'B', 'C'. The length is stored in a single byte followed by a
    // zero, so this helper suits texts of up to 255 bytes.
    Bytes answer = {4, 0, static_cast<uint8_t>(data.size()), 0};
    answer.insert(answer.end(), data.begin(), data.end());
    return {true, 0, answer};
}

TEST(EnvironmentVariables, WrittenThroughTheHealthDriverAndReadBackThroughIpmi) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine ipmi;
    const std::string phone = "5551234";
    int32_t length = static_cast<int32_t>(phone.size());
    EXPECT_TRUE(writeEvVerified("MVHDON", reinterpret_cast<const unsigned char*>(phone.data()), &length));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(tervox::test::RequestsOf(*ipmi.machine.bmc, 0x36, 0x02).size(), 1u) << "read back through IPMI";

    Bytes out(16, 0xEE);
    length = 16;
    EXPECT_TRUE(readEvThroughIpmi("MVHDON", out.data(), &length));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 7), phone);
    // The IPMI read leaves the rest of the room as it was, unlike the read through the health
    // driver, which clears it.
    EXPECT_EQ(out[7], 0xEE) << "nothing past the variable";
    length = 16;
    EXPECT_FALSE(readEvThroughIpmi("MVNONE", out.data(), &length)) << "no such variable";

    struct Case {
        const char* name;
        // The texts with a zero inside pass the count 6, as a plain literal would end at the zero.
        // The comparison ends there too: ZZ against XY is not noticed. For "AB" only the first two
        // bytes of the "ABC" read back count.
        std::string written, readBack;
        bool verified;
    } const cases[] = {
        {"the texts agree up to their zero", std::string("ABC\0ZZ", 6), std::string("ABC\0XY", 6), true},
        {"a text that differs", "ABC", "ABD", false},
        {"a longer read-back agrees within the written length", "AB", "ABC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted answer replaces what the BMC would give from the shared variables, so the
        // read-back can differ from the bytes just written.
        ipmi.machine.bmc->Script(0x36, 0x02, VariableAnswer(c.readBack));
        length = static_cast<int32_t>(c.written.size());
        LogCapture log;
        EXPECT_EQ(
            writeEvVerified("MVTEST", reinterpret_cast<const unsigned char*>(c.written.data()), &length),
            c.verified);
        EXPECT_EQ(log.Count(" EV read was not the same that was written \n"), c.verified ? 0 : 1);
    }
}

TEST(EnvironmentVariables, AFailingIpmiRoadIsAnUnreadableVariableForEveryReader) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::UseSmbios({"SRV-2U-0A5C"});
    auto driver = tervox::test::MountHealthDriver();
    driver->SetVariable("MVSBKT", Bytes(10, 0xFF));
    driver->SetVariable("MVHSTS", {'O', 'n'});
    tervox::test::PrepareOwnModule("<structure name=\"pciSummary\">");  // the transport choice throws
    // Health has to be available here, or the functions below would answer 0 and empty strings for
    // that reason alone and the failing IPMI road would go untested.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    LogCapture log;
    Bytes out(10);
    int32_t length = 10;
    EXPECT_FALSE(readEvThroughIpmi("MVSBKT", out.data(), &length));
    EXPECT_EQ(log.Count("Unable to read EV MVSBKT through IPMI: XML Parsing Error"), 1) << log.lines;
    EXPECT_EQ(qorIsSbktFlagClear(), 1);
    EXPECT_EQ(XmlObject(qorGetApicInfoXml()).ChildCount(), 0u);
    EXPECT_EQ(XmlObject(qorGetAsrInfoXml()).ChildCount(), 0u);
    const Bytes data = {'O', 'f', 'f'};
    length = 3;
    EXPECT_FALSE(writeEvVerified("MVHSTS", data.data(), &length));
    EXPECT_EQ(length, 0);
    Bytes stored;
    ASSERT_TRUE(driver->Variable("MVHSTS", &stored));
    EXPECT_EQ(stored, data) << "written all the same";
}

}  // namespace
