// The sensor data record walk: where the records are kept, the reservation, the headers by their
// record identifiers, the bodies in chunks with renewed reservations and smaller chunks, and the
// ends of a walk over a controller that misbehaves.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

using os::sim::ScriptedAnswer;
using os::sim::SdrRecord;
using tervox::test::Bytes;
using tervox::test::IpmiMachine;

// A request is told by its network function and command together. The tests look for 0x20 and 0x22
// under both functions, but for the record read as 0x23 under kStorage and 0x21 under kSensor.
constexpr uint8_t kStorage = 0x0A;
constexpr uint8_t kSensor = 0x04;
constexpr uint8_t kGetSdr = 0x23;

// A record of the maker's own type whose body counts up from 0.
SdrRecord Record(uint16_t id, uint8_t length, uint8_t type = 0xC0) {
    // The five header bytes: the identifier low byte first, the version, the type and the number
    // of bytes that follow. Record(7, 200) starts 07 00 51 C0 C8.
    SdrRecord record{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, type, length};
    // Each body byte equals its own offset in the body, and at most 255 of them means no value
    // repeats. A chunk that is joined at the wrong place therefore shows in the comparison.
    for (int i = 0; i < length; ++i) record.push_back(static_cast<uint8_t>(i));
    return record;
}

// The length byte does not count the header, so this is what the body reads together must return.
Bytes BodyOf(const SdrRecord& record) { return Bytes(record.begin() + kSdrHeaderSize, record.end()); }

// A Get SDR answer of a header: the next identifier, then the record's five bytes.
ScriptedAnswer HeaderAnswer(uint16_t next, const SdrRecord& record) {
    // The answer's own two bytes come before the record's bytes, so a whole header answer is seven
    // bytes long.
    Bytes data{static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
    // The length byte copied here still announces the full body, so the walk goes on to ask for
    // it.
    data.insert(data.end(), record.begin(), record.begin() + kSdrHeaderSize);
    // The fields are whether the controller answers at all, the completion code and the data.
    // {false, 0, {}} is silence and {true, 0xC1, {}} a refusal.
    return {true, 0, data};
}

// A Get SDR answer of a whole body: the next identifier, then the bytes after the header.
ScriptedAnswer BodyAnswer(uint16_t next, const SdrRecord& record) {
    // This fits a body read in one piece, at offset 5 and for the whole length.
    Bytes data{static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
    data.insert(data.end(), record.begin() + kSdrHeaderSize, record.end());
    return {true, 0, data};
}

// One record read as the controller received it, with the fields in the order of the request's
// bytes. Tests compare whole lists of these, so an extra, missing or reordered request fails them.
struct Read {
    uint16_t reservation;
    uint16_t record;
    uint8_t offset;
    uint8_t count;
    bool operator==(const Read& other) const {
        return reservation == other.reservation && record == other.record && offset == other.offset &&
               count == other.count;
    }
};

// GoogleTest finds this by its name and the argument's type when a comparison fails. Offset and
// count are cast to int because a uint8_t would be written as a character.
void PrintTo(const Read& read, std::ostream* out) {
    *out << "{reservation " << read.reservation << ", record " << read.record << ", offset "
         << int(read.offset) << ", count " << int(read.count) << "}";
}

// The defaults select reads from the repository; for device SDRs the caller passes kSensor and
// 0x21.
std::vector<Read> SdrReads(const os::sim::Bmc& bmc, uint8_t network_function = kStorage,
                           uint8_t command = kGetSdr) {
    std::vector<Read> reads;
    for (const os::sim::BmcRequest& r : tervox::test::RequestsOf(bmc, network_function, command)) {
        // The indexing below needs all six bytes. A request of another length is left out and
        // shows as a missing read in the caller's comparison.
        if (r.data.size() != 6) continue;
        // Both identifiers are sent low byte first: 01 00 07 00 05 28 is reservation 1, record 7,
        // offset 5, count 40.
        reads.push_back({static_cast<uint16_t>(r.data[0] | r.data[1] << 8),
                         static_cast<uint16_t>(r.data[2] | r.data[3] << 8), r.data[4], r.data[5]});
    }
    return reads;
}

// Every header and body of the walk, the bodies of the records not read left empty.
struct Walked {
    // Both lists have one entry for each header returned, so an index means the same record in
    // both.
    std::vector<uint16_t> records;
    std::vector<std::optional<Bytes>> bodies;
};

// Walks as a caller must: open, then take a header and read its body before the next header is
// asked for. The tests' request numbers rest on this order: read 1 is the first header, read 2 the
// first body, read 3 the second header, as long as bodies come in one piece. An exception from the
// opening passes through.
Walked WalkAll(IpmiSensorInfo& info) {
    Walked walked;
    info.OpenSdrIterator();
    while (std::unique_ptr<SdrRecordHeader> header = info.NextSdrHeader()) {
        // The identifier is noted before the body is read, so a record whose body fails still
        // counts as reached.
        walked.records.push_back(header->record_id);
        const std::optional<SdrRecordBody> body = info.ReadSdrRecord(*header);
        // A body that was not read gets an empty entry instead of being left out, which keeps
        // bodies in step with records.
        walked.bodies.push_back(body ? std::optional<Bytes>(SdrRecordBody(*body).Bytes()) : std::nullopt);
    }
    return walked;
}

// The answer to Get Device ID decides where the walk goes. Bit 7 of its second byte tells of
// device SDRs; in the sixth byte bit 0 marks a sensor device and bit 1 a repository. So 81h with
// 03h has both and the repository wins, 81h with 01h leads to the device SDRs, and 8Ch has neither
// bit set, so there is no walk.
TEST(SdrWalk, FindsTheRepositoryOrTheDeviceSdrs) {
    enum Mode { kNoWalk, kRepository, kDeviceSdrs };
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> identity;  // the Get Device ID answer
        Mode mode;
    } const cases[] = {
        // IPMI gives the repository a bit of its own: it needs no device SDRs.
        {"a repository without device SDRs",
         {{true, 0, tervox::test::Hex("20 01 01 00 02 02")}},
         kRepository},
        {"a repository and device SDRs", {{true, 0, tervox::test::Hex("20 81 01 00 02 03")}}, kRepository},
        {"the device SDRs of a sensor device",
         {{true, 0, tervox::test::Hex("20 81 01 00 02 01")}},
         kDeviceSdrs},
        {"a sensor device without device SDRs", {{true, 0, tervox::test::Hex("20 01 01 00 02 01")}}, kNoWalk},
        {"device SDRs without repository or sensor device",
         {{true, 0, tervox::test::Hex("20 81 01 00 02 8c")}},
         kNoWalk},
        {"a refused identification", {{true, 0xC1, {}}}, kNoWalk},
        {"no identification", {{false, 0, {}}}, kNoWalk},
    };
    IpmiMachine machine;
    // The controller serves the same two records in both modes, so the modes differ in the
    // requests and not in the result.
    machine.bmc->SetRecords({Record(1, 10), Record(2, 10)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine is shared by the cases, so the requests of the previous one must go before
        // this one's are counted.
        machine.bmc->ClearRequests();
        for (const ScriptedAnswer& answer : c.identity) machine.bmc->Script(0x06, 0x01, answer);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        const bool device = c.mode == kDeviceSdrs;
        if (c.mode == kNoWalk) {
            EXPECT_TRUE(walked.records.empty());
            // The single request is Get Device ID itself: no count, reservation or read may follow
            // when the walk is ruled out.
            EXPECT_EQ(machine.bmc->Requests().size(), 1u) << "nothing after the identification";
            continue;
        }
        EXPECT_EQ(info.DeviceSdrMode(), device);
        EXPECT_EQ(walked.records, (std::vector<uint16_t>{1, 2}));
        const auto counted = tervox::test::RequestsOf(*machine.bmc, device ? kSensor : kStorage, 0x20);
        ASSERT_EQ(counted.size(), 1u);
        EXPECT_EQ(counted[0].data, device ? Bytes{0x01} : Bytes{}) << "device SDRs are counted all";
        // One reservation serves the whole walk while nobody cancels it.
        EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, device ? kSensor : kStorage, 0x22).size(), 1u);
        // Two records make four reads, a header and a body for each.
        EXPECT_EQ(SdrReads(*machine.bmc, device ? kSensor : kStorage, device ? 0x21 : kGetSdr).size(), 4u);
    }
}

// Separates two kinds of opening without records: a count of 0 throws, while a count that was
// refused or never came leaves a null iterator and no exception.
TEST(SdrWalk, AnnouncedRecordsThatAreNotThereEndTheSummary) {
    IpmiMachine machine;
    IpmiSensorInfo info;
    // A try block is used so that the text of the exception can be compared as well as its type.
    try {
        info.OpenSdrIterator();
        ADD_FAILURE() << "a count of 0 throws";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Possible ROM problem: IPMI SDR support detected but no SDR records found");
    }
    // A count the controller refuses to give is no count of 0.
    machine.bmc->SetRecords({Record(1, 10)});
    // The second refusal carries a data byte. The completion code has to decide, so that byte must
    // not be taken for part of a count.
    for (const ScriptedAnswer& refusal :
         {ScriptedAnswer{true, 0xC1, {}}, ScriptedAnswer{true, 0xD5, {0x51}}, ScriptedAnswer{false, 0, {}}}) {
        machine.bmc->Script(kStorage, 0x20, refusal);
        info.OpenSdrIterator();
        EXPECT_EQ(info.Iterator(), nullptr);
    }
    // Each refusal was scripted for one request, so now the controller answers by itself and the
    // same object opens normally.
    info.OpenSdrIterator();
    ASSERT_NE(info.Iterator(), nullptr);
    EXPECT_EQ(info.Iterator()->total_records, 1);
    // That it is still 1 also shows that the failed openings above took no reservation.
    EXPECT_EQ(info.Iterator()->reservation_id, 1) << "the controller's first reservation";
}

// Each refused length lowers the limit on a chunk to 126, 62, 30, 14, 6 and then 2 bytes, and a
// read asks for the smaller of the limit and what is left. With 64 bytes and a controller that
// returns 30, the limit of 126 still asks for 64, so that request appears twice. Then 62 is
// refused and 30 works: 30 + 30 + 4 bytes at offsets 5, 35 and 65.
TEST(SdrWalk, ReadsTheBodyInChunksThatTheControllerCanReturn) {
    struct Case {
        const char* name;
        uint8_t length;
        uint8_t most;                                    // the most bytes the controller returns at once
        std::vector<std::pair<uint8_t, uint8_t>> reads;  // offset and count of each body read
        bool read;
    } const cases[] = {
        {"a record of 40 bytes", 40, 255, {{5, 40}}, true},
        {"200 bytes, halved once", 200, 199, {{5, 200}, {5, 126}, {131, 74}}, true},
        {"64 bytes in chunks of 30", 64, 30, {{5, 64}, {5, 64}, {5, 62}, {5, 30}, {35, 30}, {65, 4}}, true},
        // The offset is one byte: the rest of the record cannot be asked for.
        {"255 bytes in chunks of 126", 255, 200, {{5, 255}, {5, 126}, {131, 126}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case starts the reservations at 1 again, which the expected reads
        // rely on.
        IpmiMachine machine;
        const SdrRecord record = Record(7, c.length);
        machine.bmc->SetRecords({record});
        // A read for more than this is refused, which is what makes the walk try smaller chunks.
        machine.bmc->SetMaximumRead(c.most);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        ASSERT_EQ(walked.bodies.size(), 1u);
        EXPECT_EQ(walked.bodies[0].has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*walked.bodies[0], BodyOf(record));
        }
        // The walk starts by asking for record 0, which stands for the first record. Its real
        // identifier, 7, is known once the header is there, and the body reads use it.
        std::vector<Read> expected = {{1, 0, 0, 5}};
        for (const auto& [offset, count] : c.reads) expected.push_back({1, 7, offset, count});
        // The whole list is compared. After two chunks of 126 the 255-byte record would go on at 5
        // + 252 = 257, which no offset byte can hold, so no third chunk may appear.
        EXPECT_EQ(SdrReads(*machine.bmc), expected);
    }
}

// Only the read that was refused is repeated, with the same offset and count and the new
// reservation. The header is not read again.
TEST(SdrWalk, RenewsACancelledReservationAndReadsTheSameChunkAgain) {
    IpmiMachine machine;
    const SdrRecord first = Record(1, 40), second = Record(2, 20);
    machine.bmc->SetRecords({first, second});
    // Another party changes the repository just before the first body read.
    machine.bmc->ScheduleReservationCancels({2});
    IpmiSensorInfo info;
    const Walked walked = WalkAll(info);
    ASSERT_EQ(walked.bodies.size(), 2u);
    EXPECT_EQ(*walked.bodies[0], BodyOf(first));
    EXPECT_EQ(*walked.bodies[1], BodyOf(second));
    EXPECT_EQ(SdrReads(*machine.bmc),
              (std::vector<Read>{{1, 0, 0, 5}, {1, 1, 5, 40}, {2, 1, 5, 40}, {2, 2, 0, 5}, {2, 2, 5, 20}}))
        << "the new reservation serves the later records";
    // One renewal costs one wait of 200 ms.
    EXPECT_EQ(machine.sleeper.sleeps, (std::vector<uint32_t>{200}));
}

// A reservation cancelled while a header is read is renewed as for a body, so the walk goes on.
TEST(SdrWalk, RenewsAReservationCancelledDuringAHeaderRead) {
    IpmiMachine machine;
    machine.bmc->SetRecords({Record(1, 10), Record(2, 10)});
    // C5h is IPMI's code for a cancelled reservation. The script answers the very first header
    // read with it, before any record is known.
    machine.bmc->Script(kStorage, kGetSdr, {true, 0xC5, {}});
    IpmiSensorInfo info;
    const Walked walked = WalkAll(info);
    EXPECT_EQ(walked.records, (std::vector<uint16_t>{1, 2}));
    // The renewal gave reservation 2, and the iterator must hold it for the reads that follow.
    EXPECT_EQ(info.Iterator()->reservation_id, 2);
    EXPECT_EQ(machine.sleeper.sleeps, (std::vector<uint32_t>{200}));
}

// Bounds the renewals for one read: the first try and ten more make eleven reads and eleven
// reservations, with ten waits between them. Running out costs a body its record, but ends the
// walk when it was a header.
TEST(SdrWalk, RenewsAReservationTenTimesForOneRead) {
    struct Case {
        const char* name;
        bool header;
        std::vector<uint16_t> records;
        // The body case has one header read before its eleven tries.
        size_t reads;
    } const cases[] = {
        {"a body", false, {1}, 1 + 11},
        {"a header", true, {}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpmiMachine machine;
        // The body case has a single record, so no later header read adds to the count of twelve.
        machine.bmc->SetRecords(c.header ? std::vector<SdrRecord>{Record(1, 10), Record(2, 10)}
                                         : std::vector<SdrRecord>{Record(1, 10)});
        // A header read, at offset 0, is answered even when its reservation was cancelled, so its
        // refusals have to be scripted. For the body, read 1 is the header and reads 2 to 12 are
        // the eleven tries.
        if (c.header)
            machine.bmc->Script(kStorage, kGetSdr, {true, 0xC5, {}}, os::sim::Bmc::kEveryRequest);
        else
            machine.bmc->ScheduleReservationCancels({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        EXPECT_EQ(walked.records, c.records);
        if (!c.header) {
            EXPECT_FALSE(walked.bodies[0].has_value()) << "the body is given up";
        }
        EXPECT_EQ(SdrReads(*machine.bmc).size(), c.reads);
        EXPECT_EQ(machine.sleeper.sleeps, std::vector<uint32_t>(10, 200));
        EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, kStorage, 0x22).size(), 11u)
            << "the first and ten more";
    }
}

// A controller that refuses even the smallest chunk ends the whole walk, unlike other refused
// bodies, which lose one record.
TEST(SdrWalk, EndsWhenNoChunkIsSmallEnough) {
    IpmiMachine machine;
    const SdrRecord first = Record(1, 40);
    machine.bmc->SetRecords({first, Record(2, 10)});
    // The header is scripted first so that the refusals after it meet the body reads.
    machine.bmc->Script(kStorage, kGetSdr, HeaderAnswer(2, first));
    // Seven refusals match the seven limits tried. If the walk asked once more, the controller
    // itself would answer, the body would be read and record 2 would follow.
    machine.bmc->Script(kStorage, kGetSdr, {true, 0xCA, {}}, 7);
    IpmiSensorInfo info;
    const Walked walked = WalkAll(info);
    EXPECT_EQ(walked.records, (std::vector<uint16_t>{1})) << "the walk ends, it does not ask for ever";
    std::vector<uint8_t> counts;
    for (const Read& read : SdrReads(*machine.bmc)) counts.push_back(read.count);
    // The leading 5 is the header. The 40-byte body is asked for three times in full, under the
    // first limit, 126 and 62, and then in 30, 14, 6 and 2.
    EXPECT_EQ(counts, (std::vector<uint8_t>{5, 40, 40, 40, 30, 14, 6, 2}));
}

// The next record's identifier comes with the header, so a lost body does not break the chain,
// while a lost header leaves nothing to go on with. The short header has five data bytes where
// seven are needed. The short body has completion code 0 but three bytes where 20 were asked for,
// and is dropped whole.
TEST(SdrWalk, EndsOnAHeaderNotReadAndDropsABodyNotRead) {
    const SdrRecord first = Record(1, 20), second = Record(2, 20), third = Record(3, 20);
    struct Case {
        const char* name;
        // In the refused header case the body has to be scripted too, so that the refusal lands on
        // the third read, the second header.
        std::vector<ScriptedAnswer> reads;  // the first Get SDR answers, then the controller's own
        std::vector<uint16_t> records;
        std::vector<bool> bodies;
    } const cases[] = {
        {"a refused header", {HeaderAnswer(2, first), BodyAnswer(2, first), {true, 0xC9, {}}}, {1}, {true}},
        {"a short header", {{true, 0, {0x02, 0x00, 0x01, 0x00, 0x51}}}, {}, {}},
        {"a body without a response",
         {HeaderAnswer(2, first), {false, 0, {}}},
         {1, 2, 3},
         {false, true, true}},
        {"a refused body", {HeaderAnswer(2, first), {true, 0xCB, {}}}, {1, 2, 3}, {false, true, true}},
        {"a body shorter than asked for",
         {HeaderAnswer(2, first), {true, 0, Bytes{0x02, 0x00, 1, 2, 3}}},
         {1, 2, 3},
         {false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpmiMachine machine;
        machine.bmc->SetRecords({first, second, third});
        for (const ScriptedAnswer& answer : c.reads) machine.bmc->Script(kStorage, kGetSdr, answer);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        EXPECT_EQ(walked.records, c.records);
        std::vector<bool> bodies;
        for (const auto& body : walked.bodies) bodies.push_back(body.has_value());
        EXPECT_EQ(bodies, c.bodies);
    }
}

// Two rules stop a list that never says it has ended: an identifier already seen, and a limit that
// depends on the announced count. The records have no body, and the scripts hold headers alone, so
// they stay in step only if an empty body sends no read.
TEST(SdrWalk, EndsOnAListThatDoesNotEnd) {
    IpmiMachine machine;
    machine.bmc->SetRecords({Record(1, 0)});
    struct Case {
        const char* name;
        // An empty list stands for the endless one built below.
        std::vector<ScriptedAnswer> headers;
        size_t read;
    } const cases[] = {
        {"the last record's next is the first",
         {HeaderAnswer(2, Record(1, 0)), HeaderAnswer(1, Record(2, 0)), HeaderAnswer(2, Record(1, 0))},
         2},
        // One record announced: at most 17 are read.
        {"new identifiers without end", {}, 17},
    };
    std::vector<ScriptedAnswer> endless;
    // Each header announces the following identifier, so none repeats and none is marked as the
    // last. Forty are more than the limit of 17, so the scripts cannot run out first.
    for (uint16_t id = 1; id <= 40; ++id) endless.push_back(HeaderAnswer(id + 1, Record(id, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The endless case leaves answers unused; a case that follows it must not receive them.
        machine.bmc->ClearScripts();
        for (const ScriptedAnswer& answer : c.headers.empty() ? endless : c.headers)
            machine.bmc->Script(kStorage, kGetSdr, answer);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        EXPECT_EQ(walked.records.size(), c.read);
        // Asking again after the end must give null again and not resume the list.
        EXPECT_EQ(info.NextSdrHeader(), nullptr);
        EXPECT_FALSE(info.WalkCutShort()) << "the records end the walk, not the controller";
    }
}

// The ends of a walk that the controller makes, told apart from those of its records: a summary of
// the first kind is not the controller's whole.
TEST(SdrWalk, TellsAWalkThatTheControllerCutShort) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // One scripted fault: the controller handles the first "after" requests of the command itself,
    // and then gives this answer "times" times. For Get SDR, an "after" of 1 hits the first body
    // and 2 the second header.
    struct Fault {
        uint8_t network_function;
        uint8_t command;
        ScriptedAnswer answer;
        int times;
        int after;  // requests of the command that the controller answers itself first
    };
    const ScriptedAnswer silent{false, 0, {}};
    // C0h is IPMI's code for a busy node. A request is sent six times before it is given up, so
    // six busy answers exhaust it; a seventh request would get a good answer and the walk would go
    // on.
    const ScriptedAnswer busy{true, 0xC0, {}};
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::vector<uint16_t> records;
        std::vector<bool> bodies;
        // What WalkCutShort must say once the walk is over.
        bool cut_short;
    } const cases[] = {
        {"no answer to Get Device ID", {{0x06, 0x01, silent, 1, 0}}, {}, {}, true},
        {"Get Device ID busy six times", {{0x06, 0x01, busy, 6, 0}}, {}, {}, true},
        {"a refused Get Device ID", {{0x06, 0x01, {true, 0xC1, {}}, 1, 0}}, {}, {}, true},
        {"a Get Device ID without its support byte",
         {{0x06, 0x01, {true, 0, tervox::test::Hex("20 81 01 00 02")}, 1, 0}},
         {},
         {},
         true},
        {"the SDR info busy six times", {{kStorage, 0x20, busy, 6, 0}}, {}, {}, true},
        {"a refused SDR info", {{kStorage, 0x20, {true, 0xC1, {}}, 1, 0}}, {}, {}, true},
        {"no answer to the second header", {{kStorage, kGetSdr, silent, 1, 2}}, {1}, {true}, true},
        {"the second header busy six times", {{kStorage, kGetSdr, busy, 6, 2}}, {1}, {true}, true},
        {"a short second header",
         {{kStorage, kGetSdr, {true, 0, {0x03, 0x00, 0x02, 0x00, 0x51}}, 1, 2}},
         {1},
         {true},
         true},
        {"a refused second header", {{kStorage, kGetSdr, {true, 0xCB, {}}, 1, 2}}, {1}, {true}, true},
        {"the renewals of a header run out",
         {{kStorage, kGetSdr, {true, 0xC5, {}}, os::sim::Bmc::kEveryRequest, 2}},
         {1},
         {true},
         true},
        {"CAh at the smallest chunk", {{kStorage, kGetSdr, {true, 0xCA, {}}, 7, 1}}, {1}, {false}, true},
        // A record dropped alone is no end of the walk.
        {"a refused body",
         {{kStorage, kGetSdr, {true, 0xCB, {}}, 1, 1}},
         {1, 2, 3},
         {false, true, true},
         false},
        {"no answer to a body", {{kStorage, kGetSdr, silent, 1, 1}}, {1, 2, 3}, {false, true, true}, false},
        {"the renewals of a body run out",
         {{kStorage, kGetSdr, {true, 0xC5, {}}, 11, 1}},
         {1, 2, 3},
         {false, true, true},
         false},
        {"a reservation refused",
         {{kStorage, 0x22, {true, 0xC1, {}}, 1, 0}},
         {1, 2, 3},
         {true, true, true},
         false},
        {"a controller without SDRs",
         {{0x06, 0x01, {true, 0, tervox::test::Hex("20 81 01 00 02 00")}, 1, 0}},
         {},
         {},
         false},
        {"a whole walk", {}, {1, 2, 3}, {true, true, true}, false},
    };
    IpmiMachine machine;
    // A body of 20 bytes also takes seven refusals with CAh: four reads for 20 under the limits
    // down to 30, and then 14, 6 and 2.
    machine.bmc->SetRecords({Record(1, 20), Record(2, 20), Record(3, 20)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts that answer every request would otherwise stay in force for the next case.
        machine.bmc->ClearScripts();
        for (const Fault& f : c.faults)
            machine.bmc->Script(f.network_function, f.command, f.answer, f.times, f.after);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        EXPECT_EQ(walked.records, c.records);
        std::vector<bool> bodies;
        for (const auto& body : walked.bodies) bodies.push_back(body.has_value());
        EXPECT_EQ(bodies, c.bodies);
        EXPECT_EQ(info.WalkCutShort(), c.cut_short);
        EXPECT_EQ(info.NextSdrHeader(), nullptr) << "the walk stays ended";
    }
    // The walk's own ends, and the next walk of the same object, which starts anew.
    machine.bmc->ClearScripts();
    // One silent Get Device ID spoils the first walk alone; the second gets the controller's own
    // answer.
    machine.bmc->Script(0x06, 0x01, silent);
    IpmiSensorInfo info;
    WalkAll(info);
    ASSERT_TRUE(info.WalkCutShort());
    EXPECT_EQ(WalkAll(info).records, (std::vector<uint16_t>{1, 2, 3}));
    // Opening a new walk must clear the mark that the first one left.
    EXPECT_FALSE(info.WalkCutShort());
}

// Without any IPMI road, no controller was there to end the walk: its empty summary is the machine's.
TEST(SdrWalk, AMachineWithoutIpmiIsNoWalkCutShort) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    IpmiMachine machine(tervox::test::IpmiRoad::kNone);
    IpmiSensorInfo info;
    EXPECT_TRUE(WalkAll(info).records.empty());
    EXPECT_FALSE(info.WalkCutShort());
}

// The whole walk, its reading and threshold requests included, waits at most 30 s for retries and
// renewals; past that it ends as cut short.
TEST(SdrWalk, EndsWhenItsTimeForWaitsIsSpent) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        SCOPED_TRACE("a controller that cancels the reservation before every read");
        IpmiMachine machine;
        std::vector<SdrRecord> records;
        // Forty records are well over the fifteen that the time allows, so the end of the list
        // cannot be what stops the walk.
        for (uint16_t id = 1; id <= 40; ++id) records.push_back(Record(id, 10));
        machine.bmc->SetRecords(records);
        std::set<uint32_t> every_read;
        // A record costs at most twelve reads here, one header and eleven tries of its body, so
        // fifteen take about 180 and the cancellations do not run out.
        for (uint32_t read = 1; read <= 2000; ++read) every_read.insert(read);
        machine.bmc->ScheduleReservationCancels(every_read);
        IpmiSensorInfo info;
        const Walked walked = WalkAll(info);
        // Ten renewals of 200 ms give up each body: fifteen records spend the 30 s, and no header
        // is read after them.
        EXPECT_EQ(machine.sleeper.sleeps, std::vector<uint32_t>(150, 200));
        EXPECT_EQ(walked.records.size(), 15u);
        for (const auto& body : walked.bodies) EXPECT_FALSE(body.has_value());
        // Dropped bodies do not set this by themselves; the spent time does.
        EXPECT_TRUE(info.WalkCutShort());
    }
    {
        SCOPED_TRACE("a controller busy on every Get Sensor Reading");
        IpmiMachine machine;
        std::vector<SdrRecord> records;
        for (uint8_t number = 1; number <= 60; ++number) {
            records.push_back(tervox::test::SensorRecordBuilder().Id(number).Number(number).Build());
            // The controller does hold a reading and thresholds for each sensor, so an "Unknown"
            // below comes from the busy answers or from the spent time.
            machine.bmc->SetSensorReading(number, tervox::test::ReadingResponse(20));
            machine.bmc->SetSensorThresholds(number, tervox::test::Hex("10 00 00 00 00 55 00"));
        }
        machine.bmc->SetRecords(records);
        machine.bmc->Script(kSensor, 0x2D, {true, 0xC0, {}}, os::sim::Bmc::kEveryRequest);
        IpmiSensorInfo info;
        const XmlObject summary = info.GetSensorInfo();
        // Six waits of 100 ms for each reading: fifty readings spend the 30 s.
        EXPECT_EQ(machine.sleeper.sleeps, std::vector<uint32_t>(300, 100));
        EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, kSensor, 0x2D).size(), 300u);
        // The fiftieth reading uses up the last of the time, so no threshold request follows it.
        EXPECT_EQ(tervox::test::RequestsOf(*machine.bmc, kSensor, 0x27).size(), 49u)
            << "the last sensor's thresholds are not asked for";
        const std::vector<XmlObject> sensors(summary.ChildrenBegin(), summary.ChildrenEnd());
        ASSERT_EQ(sensors.size(), 50u);
        EXPECT_EQ(sensors[0].GetAttributeValue("reading", ""), "Unknown");
        // The reading was given up, yet the thresholds were still asked for while time was left:
        // 55h is 85.
        EXPECT_EQ(sensors[0].GetAttributeValue("upperlimit", ""), "85.00");
        // The sensor being handled when the time ran out is still written, with what is missing as
        // "Unknown"; the ten after it are absent.
        EXPECT_EQ(sensors[49].GetAttributeValue("reading", ""), "Unknown");
        EXPECT_EQ(sensors[49].GetAttributeValue("upperlimit", ""), "Unknown");
        EXPECT_TRUE(info.WalkCutShort());
    }
}

TEST(SdrWalk, EndsAfterTheRecordThatAnnouncesTheLast) {
    IpmiMachine machine;
    // The identifiers have gaps, so a walk that merely counted upwards would ask for records that
    // do not exist.
    machine.bmc->SetRecords({Record(0x10, 4), Record(0x20, 4), Record(0x30, 4)});
    IpmiSensorInfo info;
    const Walked walked = WalkAll(info);
    EXPECT_EQ(walked.records, (std::vector<uint16_t>{0x10, 0x20, 0x30}));
    std::vector<uint16_t> asked;
    // Offset 0 picks out the header reads, since bodies start at offset 5.
    for (const Read& read : SdrReads(*machine.bmc))
        if (read.offset == 0) asked.push_back(read.record);
    EXPECT_EQ(asked, (std::vector<uint16_t>{0x0000, 0x20, 0x30})) << "by the identifiers the headers give";
}

// Seventeen bytes are one more than a line holds, which shows the break and the short last line.
// Each byte is followed by a space, also at the end of a line.
TEST(SdrWalk, DumpsAResponseSixteenBytesALine) {
    tervox::test::LogCapture log;
    uint8_t bytes[17];
    for (uint8_t i = 0; i < 17; ++i) bytes[i] = i;
    DumpIpmiBuffer(bytes, 17);
    EXPECT_EQ(log.lines, "Buffer contents:\n00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10 \n");
}

}  // namespace
