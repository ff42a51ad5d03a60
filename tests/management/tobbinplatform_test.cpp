// The BIOS pass-through (the asset tag) and the platform-definition commands over a scripted channel.
// The asset-tag commands first ask the SMBIOS document, built once per process: each test of them
// mounts its own table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/smbios/smbiostablebuilder.h"
#include "common/settings.h"
#include "fakechannel.h"
#include "management/tobbininterface.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/sim/hardware.h"
#include "processorchannel.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

using tervox::test::FakeChannel;
using tervox::test::LogCapture;
using tervox::test::Packet;
using tervox::test::PacketU16;
using tervox::test::PacketU32;
using tervox::test::PutU16;
using tervox::test::PutU32;
using tervox::test::ReplyTo;

constexpr uint8_t kDovraBit = 0x01;      // byte 10h of record 219
constexpr uint8_t kUefiOnlyBit = 0x04;   // byte 11h
constexpr uint8_t kBothModesBit = 0x10;  // byte 11h

// A machine whose SMBIOS table holds a record 219 with those feature and boot-mode bytes.
void MountSmbiosWithRecord219(uint8_t features, uint8_t boot_modes) {
    // Add is taken to emit the four-byte structure header, so the twelve zeros bring the feature
    // byte to offset 10h and the boot-mode byte to 11h, where the bit constants expect them.
    smbiosbuild::Table table;
    table.Add(219, 0x1300).Zeros(12).Byte(features).Byte(boot_modes).Zeros(2);
    // The window stands for the 64 KiB of physical memory from F0000h. The entry point goes to
    // F0100h, on a 16-byte boundary as SMBIOS scanners require, and the table to F8000h. The
    // address given to EntryPoint and the copy offset 0x8000 name the same place and have to
    // change together.
    std::vector<uint8_t> window(0x10000, 0);
    const std::vector<uint8_t> entry = table.EntryPoint(2, 7, 0xF8000);
    std::copy(entry.begin(), entry.end(), window.begin() + 0x100);
    const std::vector<uint8_t> bytes = table.Bytes();
    std::copy(bytes.begin(), bytes.end(), window.begin() + 0x8000);
    auto machine = std::make_shared<os::sim::MachineHardware>();
    machine->AddMemory(0xF0000, window);
    os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(machine));
}

// The defaults describe a successful answer: no error word and all three flags at 1. The order of
// the fields matters, because the test cases fill them by position: {0, 1, 1, 0} clears only the
// successful flag.
struct BiosReply {
    uint32_t error = 0;
    uint32_t feature = 1, function = 1, successful = 1;
    std::string tag = "RACK-7";
};

// Scripts a BIOS that gives one fixed answer to whatever is sent. The answer is captured by
// reference, so it must outlive the last command sent over this channel.
void ServeBios(FakeChannel& fake, const BiosReply& answer) {
    fake.responder = [&answer](const Packet& request) {
        // The reply is four bytes longer than the request because of the error word at 8, so later
        // fields sit four bytes further on: the tag is at 48 in a request and at 52 in a reply.
        Packet reply = ReplyTo(request, request.size() + 4);
        PutU32(reply, 8, answer.error);
        PutU32(reply, 16, answer.feature);
        PutU32(reply, 24, 1);
        PutU32(reply, 36, answer.function);
        PutU32(reply, 44, 1);
        PutU32(reply, 48, answer.successful);
        // Only the 84-byte read and write requests give an 88-byte reply, which has 36 bytes from
        // offset 52 for the tag. A lock reply is 56 bytes long, and copying the tag into it would
        // overrun the packet.
        if (reply.size() == 88) std::copy(answer.tag.begin(), answer.tag.end(), reply.begin() + 52);
        return std::vector<Packet>{reply};
    };
}

// Follows the three commands down to the bytes they send, then checks the longest tag that fits.
// Both support queries must be answered without a packet, since exactly three packets are expected
// after them.
TEST(BiosPassThrough, AssetTagCommandsOnAUefiBios) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmbiosWithRecord219(kDovraBit, kBothModesBit);
    FakeChannel fake;
    BiosReply answer;
    ServeBios(fake, answer);
    LogCapture log;
    TobbinInterface tobbin(0);
    EXPECT_TRUE(tobbin.IsDovraSupported());
    EXPECT_TRUE(tobbin.IsUefiBootSupported()) << "both boot modes count";

    EXPECT_TRUE(tobbin.WriteAssetTagThrough_Dovra("RACK-7"));
    EXPECT_TRUE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_TRUE(log.Has("Dovra asset tag: RACK-7"));
    EXPECT_TRUE(tobbin.LockAssetTagThrough_Dovra(0x5A));
    ASSERT_EQ(fake.sent.size(), 3u);
    // Each size is a common 48-byte part plus the payload: 36 bytes for the tag makes 84, and one
    // 32-bit word for the lock makes 52.
    struct Sent {
        const char* name;
        size_t bytes;
        uint32_t function;
    } const expected[] = {{"write", 84, 9}, {"read", 84, 8}, {"lock", 52, 7}};
    for (size_t i = 0; i < 3; ++i) {
        const Packet& request = fake.sent[i];
        const Sent& e = expected[i];
        EXPECT_EQ(request.size(), e.bytes) << e.name;
        EXPECT_EQ(PacketU16(request, 0), e.bytes) << e.name;
        EXPECT_EQ(PacketU16(request, 4), 0x110) << e.name;
        EXPECT_EQ(std::string(request.begin() + 8, request.begin() + 12), settings::DovraSignature())
            << e.name;
        // Pairs of packet offset and expected 32-bit value. Only the word at 28 differs between
        // the commands; the others belong to the common part that precedes the payload at 48.
        const uint32_t words[][2] = {{12, 0}, {16, 1}, {20, 0}, {24, 4}, {28, e.function},
                                     {32, 0}, {36, 1}, {40, 0}, {44, 0}};
        for (const auto& word : words)
            EXPECT_EQ(PacketU32(request, word[0]), word[1]) << e.name << " at " << word[0];
    }
    // Reading the field as a C string also checks that the tag is terminated; without a zero byte
    // the comparison would run on past the six characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fake.sent[0].data() + 48)), "RACK-7");
    EXPECT_EQ(fake.sent[1][48], 0) << "a read sends no tag";
    EXPECT_EQ(PacketU32(fake.sent[2], 48), 0x5Au);
    // The signature travels in the packets but must not show up in the log.
    EXPECT_FALSE(log.Has(settings::DovraSignature()));

    // At most 35 characters fit the field with its terminator.
    EXPECT_TRUE(tobbin.WriteAssetTagThrough_Dovra(std::string(35, 'T')));
    // The last character lands at offset 82 and the terminator at 83, the final byte of the
    // 84-byte packet.
    EXPECT_EQ(fake.sent.back()[48 + 34], 'T');
    EXPECT_EQ(fake.sent.back()[48 + 35], 0);
    // A tag of 36 characters would leave no room for the terminator. It has to be refused before
    // anything is sent, not cut short, hence the unchanged packet count.
    const size_t sent = fake.sent.size();
    EXPECT_FALSE(tobbin.WriteAssetTagThrough_Dovra(std::string(36, 'T')));
    EXPECT_EQ(fake.sent.size(), sent);
    EXPECT_TRUE(fake.Balanced());
}

// Runs one write per case and checks that its result follows the error word and then the three
// flags in the reply. An error word of zero is not enough: any one of the flags at 0 also makes
// the command fail.
TEST(BiosPassThrough, TheBiosAnswerDecides) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmbiosWithRecord219(kDovraBit, kUefiOnlyBit);
    struct Case {
        const char* name;
        BiosReply answer;
        bool channel_fails;
        bool result;
        const char* logged;
    } const cases[] = {
        {"success", {}, false, true, "FunctionSuccessful 1"},
        {"not offered", {0xFFFFFFFC}, false, false, "BIOS does NOT support Dovra"},
        {"SMI", {0xFFFFFFFD}, false, false, "SMI Not Initialized"},
        {"invalid structure", {0xFFFFFFFE}, false, false, "Invalid Data Structure"},
        {"time-out", {0xFFFFFFFF}, false, false, "BIOS Interface Timeout"},
        {"other error", {0x12}, false, false, "Dovra unknown error 00000012"},
        {"function unsuccessful", {0, 1, 1, 0}, false, false, "FunctionSuccessful 0"},
        {"feature not supported", {0, 0, 1, 1}, false, false, "FeatureSupported 0"},
        {"function not supported", {0, 1, 0, 1}, false, false, "FunctionSupported 0"},
        {"no exchange",
         {},
         true,
         false,
         " TobbinInterface::ReadAssetTagThrough_Dovra, error in SendPKTLPacket!"},
    };
    // The channel, the log and the interface are new for each case, so a line logged by an earlier
    // case can't satisfy the check and leftover scripted statuses can't leak into the next one.
    for (const Case& c : cases) {
        FakeChannel fake;
        ServeBios(fake, c.answer);
        // The good default answer stays in place here, so the failure can only come from the
        // scripted channel statuses: the send fails, and the ten creations after the first fail as
        // well.
        if (c.channel_fails) {
            fake.send_statuses = {7};
            fake.create_statuses = {0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
        }
        LogCapture log;
        TobbinInterface tobbin(0);
        EXPECT_EQ(tobbin.WriteAssetTagThrough_Dovra("TAG"), c.result) << c.name;
        EXPECT_TRUE(log.Has(c.logged)) << c.name << "\n" << log.lines;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

// Record 219's announcements as they read, and no asset-tag command reaching the channel.
void ExpectNoAssetTagCommandSent(bool dovra, bool uefi) {
    // No responder is set, as no request should get that far; the empty event list at the end
    // confirms it.
    FakeChannel fake;
    TobbinInterface tobbin(0);
    EXPECT_EQ(tobbin.IsDovraSupported(), dovra);
    EXPECT_EQ(tobbin.IsUefiBootSupported(), uefi);
    EXPECT_FALSE(tobbin.WriteAssetTagThrough_Dovra("TAG"));
    EXPECT_FALSE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_FALSE(tobbin.LockAssetTagThrough_Dovra(1));
    EXPECT_TRUE(fake.events.empty());
}

TEST(BiosPassThrough, NothingIsSentWithoutUefiBoot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmbiosWithRecord219(kDovraBit, 0);
    ExpectNoAssetTagCommandSent(true, false);
}

TEST(BiosPassThrough, NothingIsSentWithoutTheFeature) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmbiosWithRecord219(0, kUefiOnlyBit);
    ExpectNoAssetTagCommandSent(false, true);
}

// The platform-definition table as a scripted processor keeps it: records back to back (byte 0
// type, byte 1 length in 16-byte units, u16 at 2 the ID), walked for sub-command 7 a few per reply.
struct PlatDefTable {
    std::vector<uint8_t> bytes;
    // The most records one reply to sub-command 7 carries. Tests lower or raise it to decide how
    // many replies a walk needs.
    size_t per_reply = 2;
    // A handle is the position of a record in the table, counted from 0, and not its ID.
    std::vector<uint16_t> handles_asked;
    // Holds only the reads that were answered with data. A read refused through the error queue is
    // missing here, so tests of retries take their offsets from the sent packets.
    std::vector<uint32_t> offsets_read;
    std::deque<uint32_t> errors;  // the error words of the next record reads (32 bytes by sub-command 8)

    // Appends a record whose remaining bytes are filled with the low byte of ID plus position, so
    // contents differ by record and offset: byte 15 of record 0x31 is 0x40. A length of 0 is
    // stored as given but still takes up 16 bytes, which lets a test build a malformed record
    // without shifting the ones after it unpredictably.
    void Add(uint8_t type, uint8_t length, uint16_t id) {
        std::vector<uint8_t> record(std::max<size_t>(length, 1) * 16, 0);
        record[0] = type;
        record[1] = length;
        record[2] = static_cast<uint8_t>(id);
        record[3] = static_cast<uint8_t>(id >> 8);
        for (size_t i = 4; i < record.size(); ++i) record[i] = static_cast<uint8_t>(id + i);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // The offsets at which the records start.
    std::vector<size_t> Starts() const {
        std::vector<size_t> starts;
        // Uses the same minimum of one unit as Add. Without it a record of length 0 would keep
        // this loop at one offset for ever.
        for (size_t at = 0; at < bytes.size(); at += std::max<size_t>(bytes[at + 1], 1) * 16)
            starts.push_back(at);
        return starts;
    }
    // Answers one request by its sub-command at offset 12. Data starts at offset 32 of the reply,
    // and a zero word at 8 means success. A sub-command without a branch, such as the patch
    // command 5, gets an empty success and leaves the table as it is.
    Packet Answer(const Packet& request) {
        Packet reply(4122, 0);
        PutU16(reply, 0, 4122);
        PutU16(reply, 4, 0x8200);
        const uint16_t sub = PacketU16(request, 12);
        // The length of 32 picks out record reads, so the 112-byte read of the header never uses
        // up a scripted error. A queued 0 is consumed too but falls through to a normal answer,
        // which lets a test place a good reply before the failures. Only the low byte is tested,
        // so a scripted error needs a nonzero low byte.
        if (!errors.empty() && sub == 8 && PacketU32(request, 16) == 32) {
            PutU32(reply, 8, errors.front());
            errors.pop_front();
            if (reply[8] != 0) return reply;
        }
        if (sub == 8) {
            const uint32_t length = PacketU32(request, 16), offset = PacketU32(request, 20);
            offsets_read.push_back(offset);
            // A read that reaches past the table is cut at its end and the rest of the reply stays
            // zero, with no error reported. Short test tables therefore yield a header whose later
            // fields read as 0.
            for (uint32_t i = 0; i < length && offset + i < bytes.size(); ++i)
                reply[32 + i] = bytes[offset + i];
        } else if (sub == 7) {
            const uint16_t handle = PacketU16(request, 28);
            handles_asked.push_back(handle);
            const std::vector<size_t> starts = Starts();
            size_t count = 0;
            for (size_t index = handle; index < starts.size() && count < per_reply; ++index, ++count)
                std::copy(bytes.begin() + starts[index], bytes.begin() + starts[index] + 32,
                          reply.begin() + 32 + 32 * count);
            // The next handle is where the following request should begin, or 0xFFFF when the
            // table is exhausted. With seven records and five per reply, handle 0 gives count 5
            // and next 5, then handle 5 gives count 2 and 0xFFFF.
            PutU16(reply, 28,
                   handle + count < starts.size() ? static_cast<uint16_t>(handle + count) : 0xFFFF);
            PutU16(reply, 30, static_cast<uint16_t>(count));
        } else if (sub == 6) {
            // Looks a record up by its ID and returns up to 128 bytes from its start, cut at the
            // end of the table. An unknown ID gives an all-zero record without an error, and of
            // two records with the same ID the later one wins.
            for (size_t start : Starts()) {
                if (PacketU16(Packet(bytes.begin() + start, bytes.begin() + start + 4), 2) ==
                    PacketU16(request, 28))
                    std::copy(bytes.begin() + start,
                              bytes.begin() + std::min(bytes.size(), start + size_t{128}),
                              reply.begin() + 32);
            }
        }
        return reply;
    }
};

// The table is captured by reference: it must outlive the channel's use, and changes made after
// this call, such as queued errors, still take effect.
void ServePlatDef(FakeChannel& fake, PlatDefTable& table) {
    fake.responder = [&table](const Packet& request) { return std::vector<Packet>{table.Answer(request)}; };
}

TEST(PlatformDefinition, TheTableWalkFollowsTheRecordLengths) {
    FakeChannel fake;
    PlatDefTable table;
    // There is no header record here, so the header's count and size fields at 72 and 76 fall into
    // the filler of the fourth record. They read as 0x1F1E1D1C and 0x23222120, far too large to
    // stop the walk before its end record. Changing the records moves what those fields read.
    table.Add(0x02, 2, 0x11);
    table.Add(0x03, 1, 0x12);
    table.Add(0xFF, 1, 0x13);
    table.Add(0x02, 1, 0x14);  // past the end
    ServePlatDef(fake, table);
    TobbinInterface tobbin(0);
    // The stale 9 must be gone afterwards: the call replaces the list instead of appending to it.
    std::vector<uint16_t> ids = {9};
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByType(0x02, ids));
    EXPECT_EQ(ids, std::vector<uint16_t>{0x11});
    EXPECT_EQ(table.offsets_read, (std::vector<uint32_t>{0, 0, 32, 48})) << "the header, then the records";
    for (const Packet& request : fake.sent) {
        EXPECT_EQ(request.size(), 4032u);
        EXPECT_EQ(PacketU16(request, 0), 4032);
        EXPECT_EQ(PacketU16(request, 4), 0x200);
    }
    // The first read fetches the 112-byte header. The walk then starts again at offset 0 with
    // 32-byte reads, since the header is itself a record to be stepped over.
    EXPECT_EQ(PacketU32(fake.sent[0], 16), 112u);
    EXPECT_EQ(PacketU32(fake.sent[1], 16), 32u);
    EXPECT_TRUE(fake.Balanced());
}

// In the first case the offsets are one header read, five failed reads and one good read at 0,
// then the end record at 16. A sixth failure on the same record ends the walk with false.
TEST(PlatformDefinition, TheTableWalkRetriesAndStops) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;  // records of type 2; the last is the end of the table
        std::deque<uint32_t> errors;   // after the header's read
        bool result;
        std::vector<uint32_t> offsets;
    } const cases[] = {
        {"five failures", {1, 1}, {5, 5, 5, 5, 5}, true, {0, 0, 0, 0, 0, 0, 0, 16}},
        {"six failures", {1, 1}, {5, 5, 5, 5, 5, 5}, false, {0, 0, 0, 0, 0, 0, 0}},
        {"failures restored by a good reply",
         {1, 1},
         {0, 5, 5, 5, 5, 5},
         true,
         {0, 0, 16, 16, 16, 16, 16, 16}},
        // A record of length 0 would hold the walk at one offset for ever.
        {"a record of length 0", {1, 0, 1}, {}, false, {0, 0, 16}},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        PlatDefTable table;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            table.Add(i + 1 == c.lengths.size() ? 0xFF : 0x02, c.lengths[i], static_cast<uint16_t>(0x20 + i));
        ServePlatDef(fake, table);
        table.errors = c.errors;
        TobbinInterface tobbin(0);
        std::vector<uint16_t> ids;
        EXPECT_EQ(tobbin.GetAPMLDeviceRecordIDByType(0x02, ids), c.result) << c.name;
        // Taken from the requests because the failed reads have to be counted as well.
        std::vector<uint32_t> offsets;
        for (const Packet& request : fake.sent) offsets.push_back(PacketU32(request, 20));
        EXPECT_EQ(offsets, c.offsets) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

// A firmware whose table has no end record: the header's record count and total size (every
// record, the header and the end record included, as the sample's table has them) bound the walk,
// and without them a fixed number of records.
TEST(PlatformDefinition, TheTableWalkEndsWhereTheHeaderSaysTheTableDoes) {
    // The channel library is loaded once per process: the stand-in may be there already.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint32_t records, bytes;  // the header's, 0 for none
        bool end_record;          // the table's fifth record is its end
        bool result;
        size_t reads;  // of records, after the header's own read
    } const cases[] = {
        {"an end record within both", 5, 176, true, true, 5},
        {"the count runs out", 4, 0, false, false, 4},
        {"the size runs out", 0, 160, false, false, 4},
        {"the smaller of the two", 9, 144, false, false, 3},
        {"neither given: a fixed bound", 0, 0, false, false, 1024},
        {"a count past the fixed bound", 5000, 0, false, false, 1024},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        PlatDefTable table;
        table.Add(0x00, 7, 0x0000);
        // With 1100 records after the header, the table is longer than the fixed bound of 1024
        // reads, so the walk stops at the bound and not because the data ran out. The end record,
        // where there is one, is the fifth counting the header: 112 + 4 * 16 = 176 bytes in all.
        for (size_t i = 0; i < 1100; ++i)
            table.Add(i == 3 && c.end_record ? 0xFF : 0x02, 1, static_cast<uint16_t>(0x100 + i));
        // Writes the count at 72 and the total size at 76, low byte first. The zeros have to be
        // written too, because the filler from Add would otherwise be read as a large count and
        // size.
        for (int i = 0; i < 4; ++i) {
            table.bytes[72 + i] = static_cast<uint8_t>(c.records >> (8 * i));
            table.bytes[76 + i] = static_cast<uint8_t>(c.bytes >> (8 * i));
        }
        ServePlatDef(fake, table);
        LogCapture log;
        TobbinInterface tobbin(0);
        std::vector<uint16_t> ids;
        EXPECT_EQ(tobbin.GetAPMLDeviceRecordIDByType(0x02, ids), c.result) << c.name;
        // One more than the case's number, for the header's own read. For a size of 144 the
        // records at 0, 112 and 128 are read, and the next offset, 144, is already the end.
        ASSERT_EQ(table.offsets_read.size(), c.reads + 1) << c.name;
        for (size_t i = 1; i < table.offsets_read.size(); ++i) {
            // The first record read is the 112-byte header at 0; each later one is 16 bytes long,
            // so the third entry is 112, the fourth 128.
            EXPECT_EQ(table.offsets_read[i], i == 1 ? 0u : 112 + 16 * (i - 2)) << c.name;
        }
        // Every record read is of the wanted type except the header, hence one less than the
        // reads. With the end record, three of the five reads match.
        EXPECT_EQ(ids.size(), c.end_record ? 3u : c.reads - 1) << c.name;
        EXPECT_EQ(log.Has("no end record within"), !c.result) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(PlatformDefinition, TheHandleWalkCollectsEveryReply) {
    FakeChannel fake;
    PlatDefTable table;
    // Seven records at five per reply force a second request, so the IDs must be gathered across
    // replies.
    table.per_reply = 5;
    for (uint16_t i = 0; i < 7; ++i) table.Add(i % 2 == 0 ? 0x02 : 0x04, 1, static_cast<uint16_t>(0x40 + i));
    ServePlatDef(fake, table);
    TobbinInterface tobbin(0);
    std::vector<uint16_t> ids = {1, 2};
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByTypeAlt(0x02, ids));
    EXPECT_EQ(table.handles_asked, (std::vector<uint16_t>{0, 5}));
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x40, 0x42, 0x44, 0x46}));
}

// Feeds the walk replies whose next handle or count can't be believed. A handle that was already
// asked for, including the initial 0, ends it with false, while the IDs found so far stay in the
// list. In the second case the handles asked are 0, 3 and 7, and the returning 3 stops it.
TEST(PlatformDefinition, TheHandleWalkTrustsNoLoopAndNoCount) {
    struct Case {
        const char* name;
        uint16_t count;              // records announced in each reply
        uint16_t reply_size;         // the reply's own size field
        std::vector<uint16_t> next;  // the next handles of the replies, in turn
        bool result;
        size_t ids;
    } const cases[] = {
        {"the next handle repeats", 1, 4122, {0}, false, 1},
        {"an earlier handle comes back", 1, 4122, {3, 7, 3}, false, 3},
        {"more records announced than sent", 500, 96, {0xFFFF}, true, 2},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        size_t replies = 0;
        fake.responder = [&](const Packet&) {
            Packet reply(4122, 0);
            PutU16(reply, 0, c.reply_size);
            // The modulo keeps the index in range if the walk asks more often than expected.
            PutU16(reply, 28, c.next[replies++ % c.next.size()]);
            PutU16(reply, 30, c.count);
            // Fills the whole packet with matching entries, beyond the size the reply claims. A
            // size of 96 leaves (96 - 32) / 32 = 2 entries, so a walk that believed the count of
            // 500 would return more than two IDs.
            for (size_t entry = 32; entry + 32 <= reply.size(); entry += 32) {
                reply[entry] = 0x02;
                PutU16(reply, entry + 2, static_cast<uint16_t>(entry));
            }
            return std::vector<Packet>{reply};
        };
        LogCapture log;
        TobbinInterface tobbin(0);
        std::vector<uint16_t> ids;
        EXPECT_EQ(tobbin.GetAPMLDeviceRecordIDByTypeAlt(0x02, ids), c.result) << c.name;
        EXPECT_EQ(ids.size(), c.ids) << c.name;
        EXPECT_EQ(fake.sent.size(), c.next.size()) << c.name;
    }
}

TEST(PlatformDefinition, RecordReadAndPatches) {
    FakeChannel fake;
    PlatDefTable table;
    table.Add(0x00, 7, 0);
    table.Add(0x02, 8, 0x31);
    ServePlatDef(fake, table);
    TobbinInterface tobbin(0);
    std::array<uint8_t, 112> header{};
    EXPECT_TRUE(tobbin.GetAPMLPlatDefTableData(header));
    EXPECT_EQ(header[1], 7);
    EXPECT_EQ(header[111], table.bytes[111]);
    std::array<uint8_t, 128> record{};
    EXPECT_TRUE(tobbin.GetFanPWMDevicePlatDef(0x31, record));
    EXPECT_EQ(PacketU16(fake.sent.back(), 28), 0x31);
    EXPECT_EQ(record[2], 0x31);
    // The record follows the 112-byte header, so its byte 15 is byte 127 of the table.
    EXPECT_EQ(record[15], table.bytes[112 + 15]);

    // The patch starts with the record ID, low byte first, and the offset in the record. For a
    // bit, the last two bytes are an AND mask and an OR mask: setting bit 3 gives 0xFF and 0x08,
    // clearing it gives 0xF7 and 0x00. The scripted table doesn't apply patches, so only the
    // request is checked.
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::vector<uint8_t> patch;
    } const cases[] = {
        {"value",
         [&] { return tobbin.PatchFanPWMPlatDefValue(0x31, 0x22, 0x99); },
         {0x31, 0, 0x22, 0x10, 0x99, 0}},
        {"set bit 3",
         [&] { return tobbin.PatchFanPWMPlatDefBit(0x31, 0x22, 3, 1); },
         {0x31, 0, 0x22, 0, 0xFF, 0x08}},
        {"clear bit 3",
         [&] { return tobbin.PatchFanPWMPlatDefBit(0x31, 0x22, 3, 0); },
         {0x31, 0, 0x22, 0, 0xF7, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.name;
        const Packet& request = fake.sent.back();
        EXPECT_EQ(PacketU16(request, 12), 5) << c.name;
        EXPECT_EQ(PacketU32(request, 16), 6u) << c.name;
        EXPECT_EQ(PacketU16(request, 30), 1) << c.name;
        EXPECT_EQ(Packet(request.begin() + 32, request.begin() + 38), c.patch) << c.name;
    }
    // Replaces the scripted table with one refusal for every request, so that a nonzero error word
    // must fail both a patch and a record read.
    fake.responder = [](const Packet&) {
        Packet refused(4122, 0);
        PutU32(refused, 8, 3);
        return std::vector<Packet>{refused};
    };
    EXPECT_FALSE(tobbin.PatchFanPWMPlatDefValue(0x31, 0x22, 0x99));
    EXPECT_FALSE(tobbin.GetFanPWMDevicePlatDef(0x31, record));
    EXPECT_TRUE(fake.Balanced());
}

}  // namespace

namespace {

// The channel library is loaded once per process, the scripted one or the stand-in, whichever a test
// loads first: a test on the stand-in's simulated processor runs in a process of its own.

using tervox::test::ProcessorChannel;

// Here the simulated processor keeps the tag and the lock, so the commands are judged by their
// effect on it and not by packet bytes.
TEST(BiosPassThroughOnTheProcessor, TheTagIsWrittenReadAndLocked) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountSmbiosWithRecord219(kDovraBit, kUefiOnlyBit);
    ProcessorChannel channel;
    channel.processor->SetBios(true, "OLD-TAG", 0);
    LogCapture log;
    TobbinInterface tobbin(0);
    EXPECT_TRUE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_TRUE(log.Has("Dovra asset tag: OLD-TAG"));
    EXPECT_TRUE(tobbin.WriteAssetTagThrough_Dovra("RACK-B4-21"));
    EXPECT_EQ(channel.processor->AssetTag(), "RACK-B4-21");
    EXPECT_TRUE(tobbin.LockAssetTagThrough_Dovra(1));
    EXPECT_EQ(channel.processor->AssetTagLock(), 1u);
    // The refusal comes from the state left by the lock just before; the order of these steps
    // matters. The tag is read back to show that the refused write changed nothing.
    EXPECT_FALSE(tobbin.WriteAssetTagThrough_Dovra("NEW-TAG")) << "a locked tag is not written";
    EXPECT_EQ(channel.processor->AssetTag(), "RACK-B4-21");

    channel.processor->SetBios(false, "", 0);
    EXPECT_FALSE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_TRUE(log.Has("BIOS does NOT support Dovra"));
    // Support is switched back on so that the guard alone decides: the read that worked at the
    // start is now answered as an invalid structure.
    channel.processor->SetGuards("", "", "", "$XYZ");
    channel.processor->SetBios(true, "", 0);
    EXPECT_FALSE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_TRUE(log.Has("Invalid Data Structure"));
    EXPECT_TRUE(channel.Balanced());
}

// Runs both walks over one table and expects the same IDs in the same order, then patches one
// record and compares the processor's table with the local one, which keeps the original bytes.
TEST(PlatformDefinitionOnTheProcessor, BothWalksFindTheRecordsAndPatchesChangeThem) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PlatDefTable table;
    table.Add(0x00, 7, 0x0000);  // the table's header
    for (uint16_t fan = 0; fan < 6; ++fan) table.Add(0x02, 8, static_cast<uint16_t>(0x0100 + fan));
    table.Add(0x01, 2, 0x0200);
    table.Add(0xFF, 1, 0xFFFF);
    table.bytes[66] = 1;
    table.bytes[67] = 4;
    ProcessorChannel channel;
    channel.processor->SetPlatformDefinition(table.bytes, 3);
    TobbinInterface tobbin(0);
    std::vector<uint16_t> by_offset, by_handle;
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByType(0x02, by_offset));
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByTypeAlt(0x02, by_handle));
    const std::vector<uint16_t> fans = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105};
    EXPECT_EQ(by_offset, fans);
    EXPECT_EQ(by_handle, fans);

    std::array<uint8_t, 128> record{};
    EXPECT_TRUE(tobbin.GetFanPWMDevicePlatDef(0x103, record));
    EXPECT_EQ(PacketU16(Packet(record.begin(), record.end()), 2), 0x103);
    // Unlike the scripted table, the simulated processor makes a read of an unknown ID fail.
    EXPECT_FALSE(tobbin.GetFanPWMDevicePlatDef(0x999, record));

    // The header takes 112 bytes and each fan record 128, so the record with ID 0x103 starts at
    // 496.
    const size_t fan3 = 112 + 3 * 128;
    EXPECT_TRUE(tobbin.PatchFanPWMPlatDefValue(0x103, 0x20, 0x7E));
    // The filler at 0x21 is 0x24, so setting bit 0 really changes it, to 0x25. At 0x22 it is 0x25,
    // and clearing bit 2 gives 0x21. Other IDs or offsets could make a patch that does nothing
    // pass.
    EXPECT_TRUE(tobbin.PatchFanPWMPlatDefBit(0x103, 0x21, 0, 1));
    EXPECT_TRUE(tobbin.PatchFanPWMPlatDefBit(0x103, 0x22, 2, 0));
    const std::vector<uint8_t> patched = channel.processor->PlatformDefinition();
    EXPECT_EQ(patched[fan3 + 0x20], 0x7E);
    EXPECT_EQ(patched[fan3 + 0x21], table.bytes[fan3 + 0x21] | 0x01);
    EXPECT_EQ(patched[fan3 + 0x22], table.bytes[fan3 + 0x22] & 0xFB);
    // A record of 8 units has offsets 0 to 0x7F, so 0x80 is the first one outside it.
    EXPECT_FALSE(tobbin.PatchFanPWMPlatDefValue(0x103, 0x80, 1)) << "past the record";
    EXPECT_TRUE(channel.Balanced());
}

}  // namespace
