// The facade's QEV on a simulated driver: the walk that reads the whole log into records, with the
// bounds that end it on a damaged log, appending, changing a severity, counting an occurrence,
// making an empty record, and the catalogue the facade builds for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facadesupport.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "os/system.h"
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
using tervox::test::TheFacade;

// The driver's functions of the QEV control code.
constexpr uint32_t kAppend = 0xE800, kRead = 0xE801, kRewrite = 0xE802;
constexpr int64_t kNow = 1741965960;  // a Friday afternoon in March 2025

Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

// The stamp the library writes for kNow: the machine's local time.
Bytes StampOfNow() {
    const time_t now = kNow;
    tm local{};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    return {static_cast<uint8_t>(year / 100),       static_cast<uint8_t>(year % 100),
            static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
            static_cast<uint8_t>(local.tm_hour),    static_cast<uint8_t>(local.tm_min)};
}

// The indices of the QEV calls of one function, in the order the driver received them.
std::vector<uint32_t> Indices(const HealthDriver& driver, uint32_t function) {
    std::vector<uint32_t> indices;
    for (const auto& call : driver.Calls())
        if (call.code == HealthDriver::kCodeQev && U32At(call.input, 0) == function)
            indices.push_back(U32At(call.input, 12));
    return indices;
}

std::vector<uint32_t> Numbers(HealthDriverFacade& facade) {
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < facade.getQEVRecordCount(); ++i)
        numbers.push_back(facade.getQEVRecord(static_cast<int32_t>(i))->getEntryNumber());
    return numbers;
}

std::string Text(const QEVRecord& record, const char* property) {
    return record.getData()->getProperty(property)->getData()->toString();
}

class QevLog : public testing::Test {
  protected:
    QevLog() : driver_(HealthyMachine()) {
        previousClock_ = os::SetWallClockHook([] { return kNow; });
    }
    ~QevLog() override { os::SetWallClockHook(previousClock_); }

    // An entry of a header-only record type ("Server Powered On") of that length.
    void AddEntries(int count, uint16_t length, uint32_t first = 0) {
        for (int i = 0; i < count; ++i)
            driver_->AppendQevEntry(
                QevEntryBuilder().Length(length).Severity(2).Class(11).Code(22).Entry(length),
                i == 0 ? first : 0);
    }
    Bytes Stored(uint32_t number) const {
        for (const auto& entry : driver_->QevEntries())
            if (entry.number == number) return entry.bytes;
        return {};
    }

    std::shared_ptr<HealthDriver> driver_;
    os::WallClockHook previousClock_;
};

TEST_F(QevLog, WalkDecodesEveryEntryIntoItsRecordTypeOrUnknown) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint16_t classCode, code;
        const char* className;
        const char* typeName;
        const char* classProperty;  // the "Class" of the default type, else null
    };
    const Case cases[] = {
        {"a known class and code", 3, 1, "Main Memory", "Corrected", nullptr},
        {"an unknown class", 200, 1, "Unknown", "Unknown", "200"},
        {"an unknown code of a known class", 3, 99, "Unknown", "Unknown", "3"},
        {"the class without record types", 12, 1, "Unknown", "Unknown", "12"},
        {"a class past 255 shows its low byte", 259, 1, "Unknown", "Unknown", "3"},
    };
    uint32_t number = 5;
    for (const Case& c : cases) {
        driver_->AppendQevEntry(QevEntryBuilder()
                                    .Length(44)
                                    .Severity(9)
                                    .Class(c.classCode)
                                    .Code(c.code)
                                    .Put(40, {1, 4})
                                    .Entry(44),
                                number);
        number += 2;
    }
    HealthDriverFacade& facade = TheFacade();
    driver_->ClearCalls();
    facade.loadQEVRecords();
    ASSERT_EQ(facade.getQEVRecordCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QEVRecord* record = facade.getQEVRecord(static_cast<int32_t>(i));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->getEntryNumber(), 5 + 2 * i);
        EXPECT_EQ(record->getRecordType()->getQEVClass()->getName(), c.className);
        EXPECT_EQ(record->getRecordType()->getStructMetaData()->getName(), c.typeName);
        EXPECT_EQ(Text(*record, "Severity"), "Caution");
        if (c.classProperty != nullptr)
            EXPECT_EQ(Text(*record, "Class"), c.classProperty);
        else
            EXPECT_EQ(Text(*record, "Module"), "4");
    }
    // The first read asks for 0 whatever the first number; each later one for the number after the
    // last read. The read after the last entry is refused and ends the walk.
    EXPECT_EQ(Indices(*driver_, kRead), (std::vector<uint32_t>{0, 6, 8, 10, 12, 14}));
    EXPECT_EQ(driver_->Opens(), driver_->Closes());
    EXPECT_EQ(facade.getQEVRecord(-1), nullptr);
    EXPECT_EQ(facade.getQEVRecord(static_cast<int32_t>(std::size(cases))), nullptr);
}

TEST_F(QevLog, WalkEndsWhenTheBytesAreConsumedOrAReadFails) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Without a size answer the walk reads 31500 bytes: 150 entries of 210.
    AddEntries(152, 210);
    HealthDriverFacade& facade = TheFacade();
    driver_->ClearCalls();
    facade.loadQEVRecords();
    EXPECT_EQ(facade.getQEVRecordCount(), 150u);
    EXPECT_EQ(Indices(*driver_, kRead).size(), 150u) << "no read after the 150th";

    // A log of three entries: the fourth read fails, and the list is replaced by the three.
    driver_ = tervox::test::MountHealthDriver();
    AddEntries(3, 30, 1);
    facade.loadQEVRecords();
    EXPECT_EQ(Numbers(facade), (std::vector<uint32_t>{1, 2, 3}));

    // A device that no longer opens keeps the list of the last walk.
    driver_->RefuseOpen(5);
    facade.loadQEVRecords();
    EXPECT_EQ(facade.getQEVRecordCount(), 3u);
}

// A health device that answers each QEV read with the next entry of a script, whatever the index
// asked, as a damaged log or a faulty driver would; it answers nothing else.
struct ScriptedAnswer {
    Bytes entry;        // the 256 bytes copied back over the entry area
    uint32_t reported;  // the length the driver reports for the call; 0 for no entry
};
using QevScript = std::function<std::optional<ScriptedAnswer>(uint32_t index, size_t read)>;

class ScriptedQevDevice : public os::DeviceEndpoint, public os::DeviceSession {
  public:
    // Mounted under the health device's name, in place of any driver there.
    static std::shared_ptr<ScriptedQevDevice> Mount() {
        auto device = std::make_shared<ScriptedQevDevice>();
        os::MountDevice(HealthDriver::kDeviceName, device);
        return device;
    }
    void Serve(QevScript script) {
        script_ = std::move(script);
        reads_ = 0;
    }

    std::unique_ptr<os::DeviceSession> Open(uint32_t, uint32_t, uint32_t*) override {
        struct Session : os::DeviceSession {
            explicit Session(ScriptedQevDevice& device) : device(device) {}
            bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                         uint32_t output_size, uint32_t* returned, uint32_t* error) override {
                return device.Control(code, input, input_size, output, output_size, returned, error);
            }
            ScriptedQevDevice& device;
        };
        return std::make_unique<Session>(*this);
    }
    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* returned, uint32_t* error) override {
        if (code != HealthDriver::kCodeQev || input_size < health::kQevPacketSize ||
            output_size < health::kQevPacketSize) {
            *error = os::kErrorInvalidFunction;
            return false;
        }
        auto* reply = static_cast<unsigned char*>(output);
        std::memcpy(reply, input, health::kQevPacketSize);
        std::memset(reply + 32, 0, health::kQevPacketSize - 32);
        const bool read = health::LoadU32(reply, 0) == kRead;
        const std::optional<ScriptedAnswer> answer =
            read && script_ ? script_(health::LoadU32(reply, 12), reads_++) : std::nullopt;
        if (answer)
            std::memcpy(reply + 32, answer->entry.data(), std::min<size_t>(answer->entry.size(), 256));
        health::StoreU32(reply, 8, answer ? answer->reported : 0);
        if (!answer) reply[1] = health::kQevRefused;
        *returned = health::kQevPacketSize;
        return true;
    }

  private:
    QevScript script_;
    size_t reads_ = 0;
};

ScriptedAnswer EntryNumbered(uint32_t number, uint16_t length = 30) {
    return {QevEntryBuilder().Length(length).Number(number).Severity(2).Class(11).Code(22).Entry(), length};
}

TEST_F(QevLog, WalkStopsOnADamagedLog) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        QevScript script;
        std::vector<uint32_t> numbers;
        size_t records;  // when the numbers are too many to list
    };
    auto sequence = [](std::vector<std::optional<ScriptedAnswer>> answers) -> QevScript {
        return
            [answers](uint32_t, size_t read) { return read < answers.size() ? answers[read] : std::nullopt; };
    };
    Bytes cutShort = QevEntryBuilder().Length(30).Number(1).Severity(9).Class(2).Code(1).Entry();
    std::fill(cutShort.begin() + field::kPayload + 2, cutShort.end(), 0xAA);
    const Case cases[] = {
        {"a number that repeats",
         sequence({EntryNumbered(5), EntryNumbered(6), EntryNumbered(6), EntryNumbered(7)}),
         {5, 6},
         0},
        {"numbers that wrap past the last",
         sequence({EntryNumbered(0xFFFFFFFE), EntryNumbered(0xFFFFFFFF), EntryNumbered(0xFFFFFFFE)}),
         {0xFFFFFFFE, 0xFFFFFFFF},
         0},
        {"a number that goes back",
         sequence({EntryNumbered(10), EntryNumbered(3), EntryNumbered(11)}),
         {10},
         0},
        {"an entry the driver answers with no length",
         sequence({EntryNumbered(1), ScriptedAnswer{EntryNumbered(2).entry, 0}, EntryNumbered(3)}),
         {1},
         0},
        {"entries that claim 257 bytes use up the log sooner",
         [](uint32_t index, size_t) { return std::optional<ScriptedAnswer>(EntryNumbered(index + 1, 257)); },
         {},
         123},
        {"a header of an overheat whose payload is cut short and followed by noise",
         sequence({ScriptedAnswer{cutShort, 30}}),
         {1},
         0},
    };
    auto device = ScriptedQevDevice::Mount();
    HealthDriverFacade& facade = TheFacade();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->Serve(c.script);
        facade.loadQEVRecords();
        if (c.records != 0)
            EXPECT_EQ(facade.getQEVRecordCount(), c.records);
        else
            EXPECT_EQ(Numbers(facade), c.numbers);
    }
    // The cut entry's text runs over the noise to the zeros after the 256 bytes the driver sent,
    // never past the request block.
    const QEVRecord* overheat = facade.getQEVRecord(0);
    ASSERT_NE(overheat, nullptr);
    EXPECT_EQ(overheat->getRecordType()->getStructMetaData()->getName(), "Overheat");
    EXPECT_EQ(Text(*overheat, "Chassis Name"), std::string(12 + 256 - 46, '\xAA'));
    EXPECT_EQ(Text(*overheat, "Temp"), "170");
}

// Entries that claim no length never use the log up; their rising numbers would be read forever.
TEST_F(QevLog, WalkReadsNoMoreThan65536Entries) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ScriptedQevDevice::Mount()->Serve([](uint32_t index, size_t) {
        ScriptedAnswer answer = EntryNumbered(index == 0 ? 1 : index, 0);
        answer.reported = 28;
        return std::optional<ScriptedAnswer>(answer);
    });
    HealthDriverFacade& facade = TheFacade();
    facade.loadQEVRecords();
    EXPECT_EQ(facade.getQEVRecordCount(), 65536u);
    EXPECT_EQ(facade.getQEVRecord(65535)->getEntryNumber(), 65536u);
}

TEST_F(QevLog, AppendWritesAnEntryWithItsTextAndTheStampsOfNow) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
        uint16_t length;
    };
    const Case cases[] = {
        {"an empty text", "", "", 30},
        {"192 characters, whole", std::string(192, 'n'), std::string(192, 'n'), 222},
        {"193 characters, cut to 192", std::string(193, 'c'), std::string(192, 'c'), 222},
    };
    HealthDriverFacade& facade = TheFacade();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = driver_->QevEntries().size();
        facade.appendQEVRecord(0x10021, 0x20005, c.text, 0x10F);
        const auto entries = driver_->QevEntries();
        ASSERT_EQ(entries.size(), before + 1);
        const Bytes& entry = entries.back().bytes;
        ASSERT_GE(entry.size(), field::kPayload + c.stored.size() + 1);
        EXPECT_EQ(U16At(entry, field::kLength), c.length);
        EXPECT_EQ(U16At(entry, field::kClass), 0x21) << "16 bits of the class";
        EXPECT_EQ(U16At(entry, field::kCode), 5) << "16 bits of the code";
        EXPECT_EQ(entry[field::kSeverity], 15) << "8 bits of the severity";
        EXPECT_EQ(U32At(entry, field::kCount), 1u);
        EXPECT_EQ(Slice(entry, field::kInitialUpdate, 6), StampOfNow());
        EXPECT_EQ(Slice(entry, field::kLastUpdate, 6), StampOfNow());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data() + field::kPayload)), c.stored);
    }
    EXPECT_EQ(Indices(*driver_, kAppend), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(QevLog, AppendLogsWhyItFailed) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    HealthDriverFacade& facade = TheFacade();
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* line;
    };
    const Case cases[] = {
        {"the driver refuses the request", [this] { driver_->FailCode(HealthDriver::kCodeQev, 31); },
         "ioctl failed\n"},
        {"the device does not open", [this] { driver_->RefuseOpen(2); }, "couldn't open /dev/cevt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        LogCapture log;
        facade.appendQEVRecord(33, 2, "note", 2);
        EXPECT_EQ(log.Count(c.line), 1) << log.lines;
        EXPECT_TRUE(driver_->QevEntries().empty());
    }
}

TEST_F(QevLog, ChangeSeverityCountsFromTheFirstEntryAndKeepsInfo) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    for (uint8_t severity : {9, 2, 9})
        driver_->AppendQevEntry(QevEntryBuilder().Length(30).Severity(severity).Class(2).Code(4).Entry(30),
                                driver_->QevEntries().empty() ? 40 : 0);
    HealthDriverFacade& facade = TheFacade();
    driver_->ClearCalls();
    facade.changeSeverity(0, 15);
    facade.changeSeverity(1, 15);
    facade.changeSeverity(2, 6);
    EXPECT_EQ(Stored(40)[field::kSeverity], 15);
    EXPECT_EQ(Stored(41)[field::kSeverity], 2) << "an Info entry keeps its severity";
    EXPECT_EQ(Stored(42)[field::kSeverity], 6);
    EXPECT_EQ(Slice(Stored(40), field::kLastUpdate, 6), StampOfNow());
    EXPECT_EQ(Indices(*driver_, kRewrite), (std::vector<uint32_t>{40, 42}))
        << "nothing written for the Info entry";
    // Each change reads the first entry's number on a second device, then the entry itself.
    EXPECT_EQ(Indices(*driver_, kRead), (std::vector<uint32_t>{0, 40, 0, 41, 0, 42}));

    driver_->RefuseOpen(2);
    LogCapture log;
    facade.changeSeverity(0, 9);
    EXPECT_EQ(log.Count("HealthDriverFacadeImpl::changeSeverity unable to open device, exiting \n"), 1);
}

TEST_F(QevLog, IncrementCountsOneMoreOccurrenceOfTheNumberedEntry) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    driver_->AppendQevEntry(QevEntryBuilder()
                                .Length(30)
                                .Severity(9)
                                .Class(3)
                                .Code(1)
                                .Count(1)
                                .InitialUpdate(2024, 9, 17, 2, 5)
                                .LastUpdate(2024, 9, 17, 2, 5)
                                .Entry(30),
                            40);
    HealthDriverFacade& facade = TheFacade();
    const Bytes before = Stored(40);
    facade.incrementQEVRecordCount(40);
    const Bytes after = Stored(40);
    EXPECT_EQ(U32At(after, field::kCount), 2u);
    EXPECT_EQ(Slice(after, field::kInitialUpdate, 6), Slice(before, field::kInitialUpdate, 6));
    EXPECT_EQ(Slice(after, field::kLastUpdate, 6), StampOfNow());

    // A number that no entry has reads nothing and writes nothing.
    driver_->ClearCalls();
    facade.incrementQEVRecordCount(41);
    EXPECT_TRUE(Indices(*driver_, kRewrite).empty());
    EXPECT_EQ(Stored(40), after);
}

TEST_F(QevLog, CatalogueIsBuiltOnceOnFirstUse) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    HealthDriverFacadeImpl& facade = TheFacade();
    EXPECT_EQ(facade.getQEVClass(3), nullptr) << "not built by a lookup";
    EXPECT_EQ(facade.getQEVClassCount(), 24u);
    const QEVClass* memory = facade.getQEVClass(3);
    ASSERT_NE(memory, nullptr);
    std::vector<int32_t> codes;
    for (Enumeration<const QEVClass*> classes = facade.getQEVClasses(); classes.hasMore();)
        codes.push_back(classes.next()->getCode());
    EXPECT_EQ(codes, (std::vector<int32_t>{2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 17, 18, 19, 20, 32, 33, 34, 37, 38, 39}));
    EXPECT_EQ(facade.getQEVClass(12)->getRecordTypeCount(), 0u);
    EXPECT_EQ(facade.getQEVClass(16), nullptr);
    EXPECT_EQ(facade.getQEVRecordCount(), 0u);
    EXPECT_EQ(facade.getQEVClassCount(), 24u);
    EXPECT_EQ(facade.getQEVClass(3), memory) << "the same objects";

    // An empty record of a type, not in the list and not written.
    std::unique_ptr<QEVRecordImpl> record(facade.newQEVRecord(3, 1));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getRecordType(), memory->getRecordType(1));
    EXPECT_EQ(record->getEntryNumber(), 0u);
    EXPECT_EQ(Text(*record, "Module"), "0");
    EXPECT_EQ(Text(*record, "Serial Number"), "");
    EXPECT_EQ(facade.getQEVRecordCount(), 0u);
    EXPECT_EQ(facade.newQEVRecord(200, 1), nullptr);
    EXPECT_EQ(facade.newQEVRecord(3, 99), nullptr);
    EXPECT_EQ(driver_->Opens(), driver_->Closes());
}

// Without a known machine identifier health is not available: nothing touches the driver.
TEST(QevLogWithoutHealth, EveryOperationReturnsAtOnce) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    driver->AppendQevEntry(QevEntryBuilder().Length(30).Severity(9).Entry(30), 40);
    LogCapture log;
    ASSERT_EQ(qorIsHealthAvailable(), 0);
    const int opens = driver->Opens();  // the machine identifier's SMBIOS read tries the device
    HealthDriverFacade* facade = GetHealthDriverFacade();
    facade->loadQEVRecords();
    facade->changeSeverity(0, 15);
    facade->incrementQEVRecordCount(40);
    facade->appendQEVRecord(33, 2, "note", 2);
    EXPECT_EQ(facade->getQEVRecordCount(), 0u);
    EXPECT_EQ(driver->Opens(), opens);
    EXPECT_EQ(log.Count("HealthDriverFacadeImpl::appendQEVRecord - Health driver is not available, unable to "
                        "append QEV record\n"),
              1);
    EXPECT_EQ(log.Count("changeSeverity"), 0);
}

}  // namespace
