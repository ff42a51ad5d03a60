// The QEV C functions on a simulated driver: clearing the log, notes and diagnostics results,
// counting and re-rating entries through the facade, and finding a corrected memory fault.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facadesupport.h"
#include "health/healthfunctions.h"
#include "qevsupport.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::Bytes;
using tervox::test::HealthyMachine;
using tervox::test::LogCapture;
using tervox::test::QevEntryBuilder;
using tervox::test::U16At;
using tervox::test::U32At;
namespace field = tervox::test::qev_entry;

// The clear request carries this function number in the first four bytes of its input, which is
// how the test below picks it out.
constexpr uint32_t kClear = 0xE803;

// The text is read up to its first zero byte, so the entry must reach past the payload offset and
// hold a zero there; otherwise the read runs off the vector.
std::string TextOf(const Bytes& entry) {
    return reinterpret_cast<const char*>(entry.data() + field::kPayload);
}

// The length counts the 28 header bytes plus the payload: the five payload bytes of a corrected
// memory error below give 33. Count and both stamps are left unset.
Bytes Entry(uint8_t severity, uint16_t classCode, uint16_t code, Bytes payload = {}) {
    const uint16_t length = static_cast<uint16_t>(28 + payload.size());
    return QevEntryBuilder()
        .Length(length)
        .Severity(severity)
        .Class(classCode)
        .Code(code)
        .Put(40, payload)
        .Entry(length);
}

TEST(QevFunctions, ClearEmptiesTheLogWithTheRequestTheDriverExpects) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    // Three entries, so that the single request asserted below must empty the whole log and not
    // remove one entry per call.
    for (int i = 0; i < 3; ++i) driver->AppendQevEntry(Entry(9, 2, 4));
    qorQevClear();
    EXPECT_TRUE(driver->QevEntries().empty());
    std::vector<Bytes> clears;
    // The driver records every request it receives, so both the control code and the function
    // number have to match.
    for (const auto& call : driver->Calls())
        if (call.code == HealthDriver::kCodeQev && U32At(call.input, 0) == kClear)
            clears.push_back(call.input);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(U32At(clears[0], 8), 63u) << "the entry-length field the clear carries";
    EXPECT_EQ(U32At(clears[0], 12), 0u) << "index 0";
    EXPECT_EQ(driver->Opens(), driver->Closes());

    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* line;
    };
    // Both rows act on one driver, and nothing here resets it between them. The refused request
    // comes first because a device that does not open never gets as far as a request.
    const Case faults[] = {
        {"the driver refuses the clear", [&] { driver->FailCode(HealthDriver::kCodeQev, 31); },
         "ioctl failed\n"},
        {"the device does not open", [&] { driver->RefuseOpen(2); }, "couldn't open /dev/cevt\n"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.name);
        c.fault();
        // Created anew for each row after its fault is set, so the count covers this one clear.
        LogCapture log;
        qorQevClear();
        EXPECT_EQ(log.Count(c.line), 1) << log.lines;
    }
}

TEST(QevFunctions, NotesAndDiagnosticsResultsAreAppended) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    struct Case {
        const char* name;
        std::function<void()> append;
        uint16_t classCode, code;
        uint8_t severity;
        const char* text;
    };
    // A note is stored as class 33, code 2, severity 2. A diagnostics result goes to class 15 with
    // its first argument as the code, and only status 1 raises the severity: 17 with status 1
    // gives code 17, severity 15, while 255 with status 2 gives code 255, severity 2.
    const Case cases[] = {
        {"a note", [] { qorQevAppendNote("Fan 3 replaced"); }, 33, 2, 2, "Fan 3 replaced"},
        {"a failed hard drive", [] { qorQevAppendDiagsResult(17, "Bay 3 failed", 1); }, 15, 17, 15,
         "Bay 3 failed"},
        {"a passed memory test", [] { qorQevAppendDiagsResult(2, "Memory passed", 0); }, 15, 2, 2,
         "Memory passed"},
        {"a status other than 1 counts as passed", [] { qorQevAppendDiagsResult(255, "Done", 2); }, 15, 255,
         2, "Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.append();
        ASSERT_FALSE(driver->QevEntries().empty());
        const Bytes entry = driver->QevEntries().back().bytes;
        EXPECT_EQ(U16At(entry, field::kClass), c.classCode);
        EXPECT_EQ(U16At(entry, field::kCode), c.code);
        EXPECT_EQ(entry[field::kSeverity], c.severity);
        EXPECT_EQ(TextOf(entry), c.text);
    }
    // One entry for each call, so no append replaced an earlier one.
    EXPECT_EQ(driver->QevEntries().size(), std::size(cases));
}

TEST(QevFunctions, CountAndSeverityReachTheLogsEntries) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    driver->AppendQevEntry(Entry(9, 3, 1), 40);
    // Given no number, this entry takes the one after the first, 41.
    driver->AppendQevEntry(Entry(9, 3, 1));
    // The two calls address an entry differently: the count goes by entry number, the severity by
    // position from 0. Here 41 and 1 mean the same entry, and the first must stay untouched by
    // both.
    qorQevIncrementCount(41);
    qorQevChangeSeverity(1, 6);
    const auto entries = driver->QevEntries();
    EXPECT_EQ(U32At(entries[0].bytes, field::kCount), 0u);
    EXPECT_EQ(U32At(entries[1].bytes, field::kCount), 1u) << "the entry numbered 41";
    EXPECT_EQ(entries[0].bytes[field::kSeverity], 9);
    EXPECT_EQ(entries[1].bytes[field::kSeverity], 6) << "the second entry of the log";
}

TEST(QevFunctions, FindCorrectedMemoryFault) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::vector<Bytes> log;
        bool found;
        int32_t module, slot;  // the location afterwards
    };
    // The payload holds the slot before the module, the reverse of the order in the case rows.
    auto corrected = [](uint8_t severity, uint8_t slot, uint8_t module) {
        return Entry(severity, 3, 1, {slot, module, 'S', 'N', 0});
    };
    // The location can be written even when the answer is false: module 0 leaves 0 and 0, and FFh
    // comes back as -1. Where 77 remains, no entry qualified and nothing was written.
    const Case cases[] = {
        {"a caution with its module and slot", {corrected(9, 0, 2)}, true, 2, 0},
        {"module 0 names no module", {corrected(9, 0, 0)}, false, 0, 0},
        {"a failed entry after an info one", {corrected(2, 4, 4), corrected(15, 1, 3)}, true, 3, 1},
        {"an info entry is not a fault", {corrected(2, 4, 4)}, false, 77, 77},
        {"another class's corrected error", {Entry(9, 5, 1, {1, 0, 1})}, false, 77, 77},
        {"an empty log", {}, false, 77, 77},
        // The firmware writes FFh where it could not tell the place.
        {"module and slot both unknown", {corrected(9, 0xFF, 0xFF)}, true, -1, -1},
        {"an unknown module does not locate a fault", {corrected(9, 0, 0xFF)}, false, -1, 0},
        {"an unknown slot does not either", {corrected(9, 0xFF, 2)}, false, 2, -1},
    };
    HealthyMachine();
    // Asked while the healthy machine is in place, since the answer then holds for the drivers
    // mounted in the loop.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each row starts with an empty log, so no entry carries over.
        auto driver = tervox::test::MountHealthDriver();
        for (const Bytes& entry : c.log) driver->AppendQevEntry(entry);
        // No row's log holds 77, so a field left alone can be told from one written.
        MemoryFaultLocation location{77, 77, 77};
        EXPECT_EQ(qorQevFindCorrectedMemoryFault(&location), c.found);
        EXPECT_EQ(location.module, c.module);
        EXPECT_EQ(location.slot, c.slot);
        EXPECT_EQ(location.healthAvailable, 1);
    }
}

TEST(QevFunctionsWithoutHealth, LogOrAnswerWithoutTouchingTheDriver) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    // With health available this entry would be found as module 2, slot 0, so the false answer
    // below comes from availability alone.
    driver->AppendQevEntry(Entry(9, 3, 1, {0, 2}), 40);
    ASSERT_EQ(qorIsHealthAvailable(), 0);
    // Taken after the availability question, which may itself open the device.
    const int opens = driver->Opens();
    LogCapture log;
    qorQevClear();
    qorQevAppendNote("note");
    qorQevAppendDiagsResult(1, "text", 1);
    qorQevIncrementCount(40);
    qorQevChangeSeverity(0, 15);
    MemoryFaultLocation location{5, 5, 5};
    EXPECT_FALSE(qorQevFindCorrectedMemoryFault(&location));
    // Availability is reported even here, while the module keeps its 5.
    EXPECT_EQ(location.healthAvailable, 0);
    EXPECT_EQ(location.module, 5);
    EXPECT_FALSE(qorQevFindCorrectedMemoryFault(nullptr));
    EXPECT_EQ(log.Count("qorQevClear - Health driver is not available, unable to clear QEV\n"), 1);
    // One line from the note and one from the diagnostics result.
    EXPECT_EQ(log.Count("unable to append QEV record\n"), 2);
    EXPECT_EQ(driver->Opens(), opens);
    EXPECT_EQ(driver->QevEntries().size(), 1u);
}

}  // namespace
