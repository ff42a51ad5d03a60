// The IPMI controller: the completion-code retry on the sleep hook, the two transports and the choice
// between them made once per process from the PCI summary, the NVRAM-variable read and the LED.
#include "management/ipmicontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "common/persistent.h"
#include "common/settings.h"
#include "common/xmlobject.h"
#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

using os::sim::ScriptedAnswer;
using tervox::test::Bytes;
using tervox::test::IpmiMachine;
using tervox::test::IpmiRoad;
using tervox::test::PciFunctionIds;

// Answers scripted for this network function and command are used up by the requests GetDeviceId
// sends. A reply carries the network function plus one, so the pass-through cases below expect 07h
// for 06h.
constexpr uint8_t kApp = 0x06;
constexpr uint8_t kGetDeviceId = 0x01;

// Builds a new controller for each call, so whatever two calls in one process share is kept
// outside the controller object. If the request throws, the assignment does not happen and the
// caller's flag keeps its earlier value.
IpmiResponse GetDeviceId(bool* result) {
    IpmiController controller;
    IpmiResponse response;
    *result = controller.SendRequestIpmi({kApp, kGetDeviceId, nullptr, 0}, response);
    return response;
}

// Each case scripts a run of answers and then counts three things that must agree: the requests
// that reached the simulated controller, the waits taken on the sleep hook, and the retry lines in
// the log.
TEST(IpmiController, RetriesTheTransientCompletionCodesOnTheSleepHook) {
    // The choice of transport lasts for the whole process, so a test that shared a process with
    // another would inherit the road that one had settled on.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    struct Case {
        const char* name;
        // One answer is used up per request. With a single busy answer scripted, the second
        // request gets the simulated controller's normal reply, hence 2 requests and 1 sleep.
        std::vector<ScriptedAnswer> answers;  // then the controller's own
        size_t requests;
        // The wait follows a retried code even on the last attempt, so six busy answers give six
        // sleeps, not five.
        size_t sleeps;
        // True means that a code outside the retried set came back, not that the command
        // succeeded: C1h gives true with one request. Callers still have to look at the completion
        // code.
        bool result;
        uint8_t code;
    } const cases[] = {
        {"busy six times", std::vector<ScriptedAnswer>(6, {true, 0xC3, {}}), 6, 6, false, 0xC3},
        {"busy, then answered", {{true, 0xC3, {}}}, 2, 1, true, 0x00},
        {"a code that is not retried", {{true, 0xC1, {}}}, 1, 0, true, 0xC1},
        {"every retried code, then answered",
         {{true, 0xC0, {}}, {true, 0xC4, {}}, {true, 0xD0, {}}, {true, 0xD1, {}}, {true, 0xD2, {}}},
         6,
         5,
         true,
         0x00},
        {"the sixth a retried code",
         {{true, 0xFF, {}},
          {true, 0xC0, {}},
          {true, 0xC3, {}},
          {true, 0xC4, {}},
          {true, 0xD0, {}},
          {true, 0xD1, {}}},
         6,
         6,
         false,
         0xD1},
        // The code read after the failed transport is still the retried one of the attempt before.
        {"busy, then no response", {{true, 0xC3, {}}, {false, 0, {}}}, 2, 2, false, 0xC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers left over from a case that sent fewer requests than expected would otherwise be
        // served to the next case.
        machine.bmc->ClearScripts();
        for (const ScriptedAnswer& answer : c.answers) machine.bmc->Script(kApp, kGetDeviceId, answer);
        machine.bmc->ClearRequests();
        machine.sleeper.sleeps.clear();
        tervox::test::LogCapture log;
        bool result = false;
        const IpmiResponse response = GetDeviceId(&result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(response.completion_code, c.code);
        EXPECT_EQ(machine.bmc->Requests().size(), c.requests);
        // Compares the whole list, so the length of the waits is checked along with their number:
        // each one is 100.
        EXPECT_EQ(machine.sleeper.sleeps, std::vector<uint32_t>(c.sleeps, 100));
        EXPECT_EQ(log.Count(" -- Retry\n"), static_cast<int>(c.sleeps));
    }
    // The code is logged in decimal: C3h is 195. One busy answer gives exactly one such line,
    // because the second request is answered normally.
    tervox::test::LogCapture log;
    machine.bmc->Script(kApp, kGetDeviceId, {true, 0xC3, {}});
    bool result = false;
    GetDeviceId(&result);
    EXPECT_EQ(log.Count("Completion code : 195 -- Retry\n"), 1);
}

// A budget shared by many requests: a retry wait that no longer fits is not taken, the request
// fails as after its sixth retried code, and the budget is spent from then on.
TEST(IpmiController, DrawsItsRetryWaitsFromABudget) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    // The busy answer stays in force for all requests until ClearScripts, so the budget and not a
    // run of scripted answers ends the retries.
    machine.bmc->Script(kApp, kGetDeviceId, {true, 0xC3, {}}, os::sim::Bmc::kEveryRequest);
    IpmiController controller;
    // Two waits of 100 leave 50. The third busy answer asks for another 100, which does not fit,
    // so the request fails after three attempts and two sleeps.
    IpmiWaitBudget budget(250);
    IpmiResponse response;
    EXPECT_FALSE(controller.SendRequestIpmiWithin({kApp, kGetDeviceId, nullptr, 0}, response, budget));
    EXPECT_EQ(machine.sleeper.sleeps, (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(machine.bmc->Requests().size(), 3u);
    // Spent although 50 were never slept: the refused wait closes the budget, so even a wait of 1
    // is turned down afterwards.
    EXPECT_TRUE(budget.Spent());
    EXPECT_FALSE(budget.Wait(1));
    machine.bmc->ClearScripts();
    EXPECT_TRUE(controller.SendRequestIpmiWithin({kApp, kGetDeviceId, nullptr, 0}, response, budget))
        << "a request that needs no retry still goes out";
    // Still the two sleeps from the first request, since the second was answered at once and asked
    // nothing of the budget.
    EXPECT_EQ(machine.sleeper.sleeps.size(), 2u);
}

// An IPMI library of another party that reports more response data than the 1024-byte area holds:
// the length is held to the area, and the NVRAM-variable read and the failure dump index by it.
TEST(IpmiController, HoldsTheIpmiLibrarysLengthToTheResponseArea) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;  // \\.\Imb opens, and no management controller is listed
    // Has to come before the first request, which loads the IPMI library from this directory.
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath("tests/imbapi-overlong"));
    IpmiResponse response;
    // Calls the library's transport directly, so the limit on the length is checked before any
    // controller code reads the response.
    EXPECT_TRUE(SendIpmiThroughImb({0x36, 0x02, nullptr, 0}, response));
    EXPECT_EQ(response.data_length, kIpmiResponseDataSize);
    {
        tervox::test::LogCapture log;
        // Twice the size of the response area, so the caller's buffer does not limit the copy. The
        // EEh filler shows where the copying stopped.
        Bytes buffer(2048, 0xEE);
        int32_t length = static_cast<int32_t>(buffer.size());
        IpmiController controller;
        EXPECT_TRUE(controller.ReadEv("MVHSTS", buffer.data(), &length));
        // The length handed back is the one the response claims, 4096 here. It exceeds both the
        // 2048-byte buffer and the 1020 bytes copied, so a caller must not take it as the number
        // of valid bytes.
        EXPECT_EQ(length, 0x1000) << "the variable's length as the response gives it";
        // The variable's contents start after 4 header bytes, which leaves 1024 - 4 = 1020 bytes
        // of 5Ah; the rest of the buffer must keep its filler.
        Bytes expected(kIpmiResponseDataSize - 4, 0x5A);
        expected.resize(buffer.size(), 0xEE);
        EXPECT_EQ(buffer, expected) << "the bytes of the area after the header, and no more";
        // The read logs the bytes it copies, so the count in the log is held to the same 1020.
        EXPECT_EQ(log.Count("0x5A  "), 1020);
    }
    {
        tervox::test::LogCapture log;
        IpmiSensorInfo info;
        info.OpenSdrIterator();  // Get Device ID, answered busy six times
        // After the failed Get Device ID the iterator yields null at once rather than a first
        // record.
        EXPECT_EQ(info.Iterator(), nullptr);
        // Unlike the variable read, the dump starts at the first byte of the area and so prints
        // all 1024.
        EXPECT_EQ(log.Count("5a "), 1024) << "the failure dump";
    }
}

// What the request brought back through each road: the controller's identity, its data length as
// the bytes stored.
TEST(IpmiController, BothRoadsBringBackTheResponse) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    for (IpmiRoad road : {IpmiRoad::kImb, IpmiRoad::kHealthDriver}) {
        // A child process for each road, because one process cannot change its transport once it
        // has been chosen.
        const int status = tervox::test::RunInChildProcess(road == IpmiRoad::kImb ? "imb" : "health", [road] {
            IpmiMachine machine(road);
            // Eleven bytes, which is the data length expected below; the byte at index 3 is 61h
            // and stands for the contents having arrived in place.
            machine.bmc->SetDeviceId(tervox::test::Hex("20 81 02 61 02 8f 3a 1f 00 21 0b"));
            bool result = false;
            const IpmiResponse response = GetDeviceId(&result);
            // The response looks the same through either road, so the calls recorded by the health
            // driver tell which one carried it. The pointer is tested first, as a machine may have
            // no health driver.
            const bool through_health = machine.health && !machine.health->Calls().empty();
            return result && response.completion_code == 0 && response.data_length == 11 &&
                           response.data[3] == 0x61 && through_health == (road == IpmiRoad::kHealthDriver)
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << (road == IpmiRoad::kImb ? "IPMI library" : "health driver");
    }
}

// The first request decides, from the PCI summary and the health device, in a process of its own.
TEST(IpmiController, ChoosesTheHealthDriverForTheManagementControllersFunctions) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The child process works out the road actually taken and compares it with the one the case
    // names; kNone means that the request failed.
    enum Road { kHealth, kImb, kNone };
    // Differs from the listed management controller in the revision alone, so the case fails if
    // the comparison leaves the revision out.
    PciFunctionIds other_revision = tervox::test::kManagementController;
    other_revision.revision = "07h";
    struct Case {
        const char* name;
        std::vector<PciFunctionIds> functions;
        // This flag and the next say which devices are mounted. They are independent of the PCI
        // listing, so a road can be present without being chosen.
        bool health;
        bool imb;
        const char* module;
        Road road;
    } const cases[] = {
        {"the management controller, with the health driver",
         {tervox::test::kOtherFunction, tervox::test::kManagementController},
         true,
         true,
         tervox::test::kIpmiOwnModule,
         kHealth},
        {"the management controller, without the health driver",
         {tervox::test::kManagementController},
         false,
         true,
         tervox::test::kIpmiOwnModule,
         kImb},
        {"no management controller",
         {tervox::test::kOtherFunction},
         true,
         true,
         tervox::test::kIpmiOwnModule,
         kImb},
        {"another revision of its function",
         {other_revision},
         true,
         true,
         tervox::test::kIpmiOwnModule,
         kImb},
        {"a PCI summary that cannot be had",
         {tervox::test::kManagementController},
         true,
         true,
         tervox::test::kIpmiOwnModuleWithoutPciSummary,
         kImb},
        {"the health driver's road only, not chosen",
         {tervox::test::kOtherFunction},
         true,
         false,
         tervox::test::kIpmiOwnModule,
         kNone},
        {"neither road", {}, false, false, tervox::test::kIpmiOwnModule, kNone},
    };
    int child = 0;
    for (const Case& c : cases) {
        const int status = tervox::test::RunInChildProcess("choice" + std::to_string(child++), [&c] {
            // One simulated controller stands behind both devices, so its request count covers
            // either road.
            auto bmc = std::make_shared<os::sim::Bmc>();
            if (c.imb) os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(bmc));
            if (c.health) tervox::test::MountHealthDriver()->SetBmcLink(bmc);
            // The devices and the summary must be in place before GetDeviceId, because that first
            // request makes the choice for good.
            tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing(c.functions), c.module);
            bool result = false;
            GetDeviceId(&result);
            // A failed request counts as no road, whatever HasHealthDriverIpmi would say.
            const Road road = !result ? kNone : HasHealthDriverIpmi() ? kHealth : kImb;
            const bool available = IsIpmiAvailable();
            // The three queries must agree with the road, and a failed request must not have
            // reached the controller at all. With the health driver mounted but not chosen, the
            // expected count is therefore 0.
            return road == c.road && available == (c.road != kNone) &&
                           IsIpmiThroughHealthDriver() == (c.road == kHealth) &&
                           bmc->Requests().size() == (result ? 1u : 0u)
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

// Runs the choice once for each row of the setting, so a row whose numbers do not match the text
// form used in the PCI summary is found by its own child process.
TEST(IpmiController, EveryRowOfTheSettingNamesTheManagementController) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    int child = 0;
    for (const std::vector<uint16_t>& row : settings::ManagementControllerPciIds()) {
        // The summary holds text, so the numbers are formatted the way it writes them: four hex
        // digits for the first four, no padding for the fifth, and two digits with an h for the
        // revision, so 7 becomes 07h.
        const std::string ids[] = {FormatString("%04X", row[0]), FormatString("%04X", row[1]),
                                   FormatString("%04X", row[2]), FormatString("%04X", row[3]),
                                   FormatString("%X", row[4]),   FormatString("%02Xh", row[5])};
        const int status = tervox::test::RunInChildProcess("row" + std::to_string(child++), [&] {
            auto bmc = std::make_shared<os::sim::Bmc>();
            // The IPMI library's device is left out, so a row that is not recognised has no other
            // road to fall back on.
            tervox::test::MountHealthDriver()->SetBmcLink(bmc);
            // The listing takes pointers into the strings of ids, which must outlive this call;
            // they do, since ids belongs to the loop body.
            tervox::test::PrepareOwnModule(
                tervox::test::PciSummaryListing({{ids[0].c_str(), ids[1].c_str(), ids[2].c_str(),
                                                  ids[3].c_str(), ids[4].c_str(), ids[5].c_str()}}));
            // No request is sent first: the query itself has to bring about the choice.
            return HasHealthDriverIpmi() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << ids[1] << " " << ids[3] << " revision " << ids[5];
    }
}

// The first request settles on the IPMI library while the health driver is missing. Mounting the
// driver afterwards must not move later requests to it.
TEST(IpmiController, KeepsTheChoiceForTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The management controller is listed while the health device is absent.
    auto bmc = std::make_shared<os::sim::Bmc>();
    os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(bmc));
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({tervox::test::kManagementController}));
    bool result = false;
    GetDeviceId(&result);
    ASSERT_TRUE(result);
    auto health = tervox::test::MountHealthDriver();
    health->SetBmcLink(bmc);
    // This call uses a new controller object, so the choice it follows cannot have been stored in
    // the first one.
    GetDeviceId(&result);
    EXPECT_TRUE(result);
    EXPECT_FALSE(HasHealthDriverIpmi());
    EXPECT_TRUE(health->Calls().empty()) << "the IPMI library stays the road";
    // One call for two requests: the second did not ask for the summary again.
    EXPECT_EQ(tervox::test::PciSummaryCalls(), 1);
}

// An exception while the summary is parsed must leave the choice unmade, so that the next request
// decides afresh instead of keeping a half-made result.
TEST(IpmiController, DecidesAgainAfterASummaryThatDoesNotParse) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto bmc = std::make_shared<os::sim::Bmc>();
    tervox::test::MountHealthDriver()->SetBmcLink(bmc);
    // The element is opened and never closed, which makes the parser throw.
    tervox::test::PrepareOwnModule("<structure name=\"pciSummary\">");
    bool result = false;
    try {
        GetDeviceId(&result);
        ADD_FAILURE() << "the parse error passes";
    } catch (const std::runtime_error& error) {
        // Compares the start of the message only, so the line number and the rest of the text are
        // free to vary.
        EXPECT_EQ(std::string(error.what()).rfind("XML Parsing Error (line ", 0), 0u) << error.what();
    }
    // Replaces the summary inside the module already loaded, so the second request reads a valid
    // listing without the module being prepared again.
    auto set = tervox::test::OwnFixtureExport<void(const char*)>("IpmiFixtureSetPciSummary");
    set(tervox::test::PciSummaryListing({tervox::test::kManagementController}).c_str());
    GetDeviceId(&result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(HasHealthDriverIpmi());
    // One call for the failed parse and one for the good listing.
    EXPECT_EQ(tervox::test::PciSummaryCalls(), 2);
}

// A library that cannot be loaded ends the request with an exception carrying the file's name and
// the system's error code, 126 for a module not found, rather than with a plain false.
TEST(IpmiController, LoadFailuresPass) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        // Selects which load fails: without the prepared module the library's own file is missing,
        // and with it the request gets further and fails on the IPMI library.
        bool prepare_own_module;
        const char* text;
    } const cases[] = {
        {"the library's own file", false, "LoadLibrary tervox_dl.dll failed: rc=126"},
        {"the IPMI library", true, "LoadLibrary imbapi.dll failed: rc=126"},
    };
    int child = 0;
    for (const Case& c : cases) {
        const int status = tervox::test::RunInChildProcess("load" + std::to_string(child++), [&c] {
            // The device has to be present: without it the request fails with a log line and no
            // exception, as in the test of a machine without IPMI.
            os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(std::make_shared<os::sim::Bmc>()));
            if (c.prepare_own_module) tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({}));
            // Neither file lies in the test's directory.
            os::SetLibrarySearchDirectory(tervox::test::TestDirectory());
            try {
                bool result = false;
                GetDeviceId(&result);
            } catch (const std::runtime_error& error) {
                return std::string(error.what()) == c.text ? 0 : 1;
            }
            // Reached when nothing was thrown; 1 above means that the exception came with another
            // text.
            return 2;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

// With neither device mounted the request must return false without throwing, and the log must
// give the reason.
TEST(IpmiController, LogsAMachineWithoutIpmi) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({}));
    tervox::test::LogCapture log;
    // Starts as true so that the check below proves the request set it to false.
    bool result = true;
    GetDeviceId(&result);
    EXPECT_FALSE(result);
    // Searching for both lines as one string also checks that they follow each other directly.
    EXPECT_NE(log.lines.find("Intel IPMI driver : error opening \\\\.\\Imb\n"
                             "IPMI: This is an Wrem system without IPMI interface\n"),
              std::string::npos)
        << log.lines;
    EXPECT_FALSE(IsIpmiAvailable());
}

// The pass-through's reply as a driver gives it: the data count it claims, the bytes it returns.
TEST(IpmiController, TakesThePassThroughsBytesReturnedOnly) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine(IpmiRoad::kHealthDriver);
    struct Case {
        const char* name;
        uint16_t claimed;
        uint8_t network_function;
        // The bytes the driver reports as written, the 4-byte reply header included. A reply of 3
        // bytes has no complete header and is refused.
        uint32_t returned;
        bool result;
        // The smaller of the claimed count and the bytes returned less the header: 40 claimed with
        // 7 returned gives 3, and FFFFh with 512 returned gives 508.
        uint32_t length;
    } const cases[] = {
        {"the count of the bytes returned", 3, kApp + 1, 7, true, 3},
        {"a count beyond the bytes returned", 40, kApp + 1, 7, true, 3},
        {"a count beyond the buffer", 0xFFFF, kApp + 1, 512, true, 508},
        {"another network function", 3, kApp, 7, false, 0},
        {"no reply header", 0, kApp + 1, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.health->ScriptCode(kHealthIpmiPassThroughCode,
                                   [&c](const os::sim::HealthDriverCall&, uint8_t* output, uint32_t size,
                                        uint32_t* returned, uint32_t*) {
                                       // Fills the whole buffer, so the bytes past the returned
                                       // count look like data too and the reported count alone
                                       // marks where the reply ends.
                                       std::memset(output, 0x5A, size);
                                       // The count is written low byte first: 40 becomes 28h 00h.
                                       output[0] = static_cast<uint8_t>(c.claimed);
                                       output[1] = static_cast<uint8_t>(c.claimed >> 8);
                                       output[2] = c.network_function;
                                       output[3] = 0x00;
                                       *returned = c.returned;
                                       return true;
                                   });
        IpmiResponse response;
        EXPECT_EQ(SendIpmiRequest({kApp, kGetDeviceId, nullptr, 0}, response), c.result);
        EXPECT_EQ(response.data_length, c.length);
    }
    const std::vector<os::sim::HealthDriverCall> calls = machine.health->Calls();
    ASSERT_FALSE(calls.empty());
    // A request without data is just its 4-byte header with a count of zero.
    EXPECT_EQ(calls.back().input, (Bytes{0, 0, kApp, kGetDeviceId})) << "count, network function, command";
    EXPECT_EQ(calls.back().output_size, 512u);
    // The cases above include refused replies, so an early return that left the device open would
    // make the two counts differ.
    EXPECT_EQ(machine.health->Opens(), machine.health->Closes()) << "the device closes on every path";
}

// Checks both directions of the variable read: the request bytes built from the name and the
// buffer size, and how the answer reaches the caller's buffer and length.
TEST(IpmiController, ReadsAnNvramVariable) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    auto variables = std::make_shared<os::sim::NvramVariables>();
    variables->Set("MVHSTS", {'E', 'n', 'a', 'b', 'l', 'e', 'd'});
    // Nine characters, the most that the request carries. The longer name asked for below is cut
    // to this one and so finds it.
    variables->Set("ABCDEFGHI", {1, 2});
    variables->Set("EMPTY", {});
    machine.bmc->SetVariables(variables);
    struct Case {
        const char* name;
        const char* variable;
        // Given to the call as the buffer's size and sent along in the request; the real buffer is
        // 64 bytes in all cases.
        int32_t size;
        std::vector<ScriptedAnswer> answers;
        Bytes request;  // after the subcommand and the length
        bool result;
        // On success this is the variable's full length, even when the buffer was too short: 7 for
        // a size of 3 with 3 bytes copied. On failure the caller's value stays as it was.
        int32_t length;
        Bytes contents;
    } const cases[] = {
        {"a six-character name",
         "MVHSTS",
         64,
         {},
         {'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0},
         true,
         7,
         {'E', 'n', 'a', 'b', 'l', 'e', 'd'}},
        {"a name of more than nine characters",
         "ABCDEFGHIJKL",
         64,
         {},
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'},
         true,
         2,
         {1, 2}},
        {"an empty variable", "EMPTY", 64, {}, {'E', 'M', 'P', 'T', 'Y', 0, 0, 0, 0}, true, 0, {}},
        {"a buffer shorter than the variable",
         "MVHSTS",
         3,
         {},
         {'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0},
         true,
         7,
         {'E', 'n', 'a'}},
        {"no such variable", "MISSING", 64, {}, {'M', 'I', 'S', 'S', 'I', 'N', 'G', 0, 0}, false, 64, {}},
        {"a refused request",
         "MVHSTS",
         64,
         {{true, 0xC1, {}}},
         {'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0},
         false,
         64,
         {}},
        {"a refusal that carries data",
         "MVHSTS",
         64,
         {{true, 0xCC, {4, 0, 1, 0, 'x'}}},
         {'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0},
         false,
         64,
         {}},
        {"an answer without its fields",
         "MVHSTS",
         64,
         {{true, 0x00, {4, 0}}},
         {'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0},
         false,
         64,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.bmc->ClearRequests();
        // A case scripts at most one answer and sends one request, so nothing is left over for the
        // next case.
        for (const ScriptedAnswer& answer : c.answers) machine.bmc->Script(0x36, 0x02, answer);
        // The filler reveals a write past the given size: with a size of 3 the other 61 bytes must
        // still be EEh.
        Bytes buffer(64, 0xEE);
        int32_t length = c.size;
        IpmiController controller;
        EXPECT_EQ(controller.ReadEv(c.variable, buffer.data(), &length), c.result);
        EXPECT_EQ(length, c.length);
        Bytes expected = c.contents;
        expected.resize(64, 0xEE);
        EXPECT_EQ(buffer, expected) << "the contents, and nothing past them";
        const auto requests = tervox::test::RequestsOf(*machine.bmc, 0x36, 0x02);
        ASSERT_EQ(requests.size(), 1u);
        // The sizes used fit in one byte, so the byte after the size is zero. The name follows,
        // padded with zeros to nine bytes.
        Bytes request{4, static_cast<uint8_t>(c.size), 0};
        request.insert(request.end(), c.request.begin(), c.request.end());
        EXPECT_EQ(requests[0].data, request);
    }
}

// Sets the light once against the simulated controller's own answer, then scripts answers that
// must each make the call return false.
TEST(IpmiController, SetsTheUnitIdentificationLight) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine;
    IpmiController controller;
    EXPECT_TRUE(controller.SetLed(1, 1));
    EXPECT_EQ(machine.bmc->LedStatus(1), 1);
    EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, 0x36, 0x01).back().data, (Bytes{1, 2, 1, 0, 0}));
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        // The last two cases switch the light off on purpose: a status missing from the answer and
        // read as zero would equal this setting, yet the call must still fail.
        uint8_t setting;
    } const refusals[] = {
        {"a status other than the setting", {true, 0, {1, 0, 0, 1}}, 1},
        {"a return code", {true, 0, {1, 1, 1, 1}}, 1},
        {"a refused request, for the setting off", {true, 0xC1, {}}, 0},
        {"an answer without its fields", {true, 0, {1, 0}}, 0},
    };
    for (const Case& c : refusals) {
        machine.bmc->Script(0x36, 0x01, c.answer);
        EXPECT_FALSE(controller.SetLed(1, c.setting)) << c.name;
    }
}

// Goes through the class registry by name, as code that knows only the name would, and checks that
// creating, cloning and assigning keep the concrete type.
TEST(IpmiController, IsAPersistentClassOfItsOwn) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const PersistentClassEntry* entry = FindPersistentClass("IpmiController");
    // Stops the test here on a missing entry, because the next line dereferences it.
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<Persistent> created(entry->factory());
    EXPECT_NE(dynamic_cast<IpmiController*>(created.get()), nullptr);
    std::unique_ptr<Persistent> clone(created->Clone());
    EXPECT_STREQ(clone->ClassName(), "IpmiController");
    EXPECT_NE(dynamic_cast<Controller*>(clone.get()), nullptr);
    // Assigning from an empty XML object and then from another controller must both go through,
    // and the class name is read once more afterwards.
    clone->Assign(XmlObject());
    clone->Assign(*created);
    EXPECT_STREQ(clone->ClassName(), "IpmiController");
}

}  // namespace
