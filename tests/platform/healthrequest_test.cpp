// Each request shape against the simulated driver: the packet the driver received, the bytes copied
// back into the block, and the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "healthsupport.h"
#include "os/system.h"
#include "platform/osdevice.h"
#include "support/freshprocess.h"
#include "support/plantedfiles.h"
#include "support/suitefiles.h"

namespace {

// The health device's presence is probed once per process: a test on a driver of its own runs in a
// process of its own.

using os::sim::HealthDriver;
using os::sim::HealthDriverCall;
using tervox::test::Block;
using tervox::test::Bytes;
using tervox::test::Hex;
using namespace health::request;

using Arrange = void (*)(HealthDriver&);
// Fills the setup column of rows that need no preparation, so the loops can call it without a null
// check.
void NoSetup(HealthDriver&) {}

// Works on a copy. A size below the current one cuts the bytes instead of padding them.
Bytes Padded(Bytes bytes, size_t size, uint8_t fill = 0) {
    bytes.resize(size, fill);
    return bytes;
}

// Gives the characters without a terminator. Rows that expect one in the packet build the string
// with an explicit count, such as 7 for the six letters of MVHSTS.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A script that answers with fixed bytes and a count of bytes returned.
HealthDriver::Script Reply(Bytes reply, uint32_t returned) {
    // The bytes are captured by value because the script outlives the row that built them. The
    // copy stops at the output size, while the reported count is passed on as given, so a row can
    // make the two disagree.
    return [reply, returned](const HealthDriverCall&, uint8_t* output, uint32_t size, uint32_t* count,
                             uint32_t*) {
        std::memcpy(output, reply.data(), std::min<size_t>(reply.size(), size));
        *count = returned;
        return true;
    };
}

// Keeps "no call was made" apart from a call with empty content; the call member means something
// only when called is true.
struct Sent {
    bool called = false;
    HealthDriverCall call;
};

// Accepts zero or one call, since many rows expect none; the caller compares called with its row.
// More than one call is a failure in every table.
Sent OnlyCall(const HealthDriver& driver) {
    Sent sent;
    const auto calls = driver.Calls();
    EXPECT_LE(calls.size(), 1u);
    if (!calls.empty()) {
        sent.called = true;
        sent.call = calls.front();
    }
    return sent;
}

// Builds the packet expected at the driver: function at 0, length at 8, entry number at 12 and the
// entry from 32, filled to 256 bytes. That makes 32 + 256 = 288, the size of the reply as well.
Bytes QevPacket(uint32_t function, uint32_t length, uint32_t number, const Bytes& entry) {
    Block packet(health::kQevPacketSize);
    packet.U32(0, function).U32(8, length).U32(12, number).Put(32, Padded(entry, 256));
    return packet.AllBytes();
}

// An entry as the driver stores it, with only the length, severity and class set. The number is
// left out because AppendQevEntry assigns it.
Bytes StoredEntry(uint16_t length, uint8_t severity, uint16_t klass) {
    Block entry(length);
    entry.U16(0, length).U8(7, severity).U16(8, klass);
    return entry.AllBytes();
}

TEST(HealthRequestShapes, QevEntry) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Arrange setup;
        uint32_t operation;
        uint32_t number;
        Bytes entry;  // the request's entry area, from offset 12
        bool called;
        uint32_t function;
        bool answer;
        Bytes entry_after;  // zero-padded to 256
    };
    // Operations do not map to function codes in order: 0 appends with 0xE800, 1 reads with
    // 0xE801, 2 clears with 0xE803 and 3 rewrites with 0xE802. The request's answer also depends
    // on the reply: a function word other than the one sent, or a zero length at offset 8, fails
    // it although the call succeeded.
    const Case cases[] = {
        {"append numbers the entry", NoSetup, 0, 0, Hex("1e 00 00 00 00 00 00 02 21 00 02 00"), true, 0xE800,
         true, Hex("1e 00 01 00 00 00 00 02 21 00 02 00")},
        {"read of 0 answers the first entry whatever its number",
         [](HealthDriver& d) { d.AppendQevEntry(StoredEntry(28, 9, 3), 5); }, 1, 0, Hex("00 01"), true,
         0xE801, true, Hex("1c 00 05 00 00 00 00 09 03 00")},
        {"read past the end is refused", [](HealthDriver& d) { d.AppendQevEntry(StoredEntry(28, 9, 3), 5); },
         1, 6, Hex("00 01"), true, 0xE801, false, Hex("00 01")},
        {"a refusal still copies the reply's entry",
         [](HealthDriver& d) {
             // A 32-byte header with the function word 0x8701 and length 0x1c, then 256 bytes of
             // 0xAB as the entry. Finding the 0xAB bytes in the block proves that the copy does
             // not depend on success.
             Bytes reply = Padded(Hex("01 87 00 00 00 00 00 00 1c"), 32);
             reply.resize(288, 0xAB);
             d.ScriptCode(HealthDriver::kCodeQev, Reply(reply, 288));
         },
         1, 3, Hex("00 01"), true, 0xE801, false, Bytes(256, 0xAB)},
        {"clear sends its length", [](HealthDriver& d) { d.AppendQevEntry(StoredEntry(28, 2, 33)); }, 2, 0,
         Hex("3f 00"), true, 0xE803, true, Hex("3f 00")},
        {"rewrite keeps the number", [](HealthDriver& d) { d.AppendQevEntry(StoredEntry(28, 9, 3), 7); }, 3,
         7, Hex("1c 00 07 00 00 00 00 0f 03 00"), true, 0xE802, true, Hex("1c 00 07 00 00 00 00 0f 03 00")},
        {"a reply without a length fails",
         [](HealthDriver& d) { d.ScriptCode(HealthDriver::kCodeQev, Reply(Padded(Hex("01 e8"), 288), 288)); },
         1, 0, Hex("00 01"), true, 0xE801, false, Bytes()},
        {"a failed call copies the cleared reply",
         [](HealthDriver& d) { d.FailCode(HealthDriver::kCodeQev, os::kErrorGenFailure); }, 1, 0,
         Hex("00 01 aa bb"), true, 0xE801, false, Bytes()},
        {"operation 7 makes no call", NoSetup, 7, 0, Hex("00 01 aa"), false, 0, false, Hex("00 01 aa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row mounts a new driver, so log entries and recorded calls of one row cannot reach
        // the next.
        auto driver = tervox::test::MountHealthDriver();
        c.setup(*driver);
        Block block(331);
        block.U32(kType, 0).U32(kCommand, c.operation).U32(kQevEntryNumber, c.number).Put(kQevEntry, c.entry);
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_EQ(sent.called, c.called);
        if (c.called) {
            // The packet's length field is taken from the first word of the entry area, so a read
            // sends 256 (00 01) there and a clear sends 63 (3f 00).
            EXPECT_EQ(sent.call.input,
                      QevPacket(c.function, health::LoadU16(c.entry.data(), 0), c.number, c.entry));
            EXPECT_EQ(sent.call.output_size, 288u);
        }
        // The full 256 bytes are compared. In the row with the failed call the request's own 00 01
        // aa bb must be gone, replaced by zeros from the cleared reply.
        EXPECT_EQ(block.Slice(kQevEntry, 256), Padded(c.entry_after, 256));
        // The entry area ends at 12 + 256 = 268; the remaining 63 bytes of the block must stay
        // zero.
        EXPECT_EQ(block.Slice(kQevEntry + 256, 331 - 268), Bytes(331 - 268, 0)) << "nothing past the entry";
    }
}

TEST(HealthRequestShapes, DataTypeCommand) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Arrange setup;
        uint32_t command, argument1, argument2, length;
        bool called;
        Bytes sent;        // the 16-byte input; for 1504 its first 8 bytes
        Bytes sub_packet;  // 1504 only
        bool answer;
        Bytes buffer_after;
        uint32_t argument1_after;
    };
    // The input holds the command at 0, the length at 2 and one byte per argument at 8 and 9: 351
    // is 5f 01, and 0x1203 and 0x0507 go out as 03 and 07. Two bytes precede the data in the
    // 1024-byte reply, so 1022 is the longest copy and 1023 is refused. Command 1504 uses a
    // 32-byte sub-packet with 0x0206 to get and 0x0207 to set, and the low and high halves of
    // argument 1 in bytes 4 and 6.
    const Case cases[] = {
        {"command, length and the low bytes of the arguments",
         [](HealthDriver& d) { d.SetCommandReply(351, 3, 7, Hex("06 00 00 06 aa")); },
         351,
         0x1203,
         0x0507,
         4,
         true,
         Hex("5f 01 04 00 00 00 00 00 03 07 00 00 00 00 00 00"),
         {},
         true,
         Hex("06 00 00 06 ee ee"),
         0x1203},
        {"only the low 16 bits of the command go out",
         [](HealthDriver& d) { d.SetCommandReply(254, -1, -1, Hex("01 01 2a 01 50 00 00")); },
         0x100FE,
         2,
         0,
         7,
         true,
         Hex("fe 00 07 00 00 00 00 00 02 00 00 00 00 00 00 00"),
         {},
         true,
         Hex("01 01 2a 01 50 00 00"),
         2},
        {"a refused command still copies the cleared reply",
         NoSetup,
         999,
         0,
         0,
         3,
         true,
         Hex("e7 03 03 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         {},
         false,
         Hex("00 00 00 ee"),
         0},
        {"the longest copy, 1022 bytes",
         [](HealthDriver& d) { d.SetCommandReply(1700, -1, -1, Hex("04 00")); },
         1700,
         0,
         0,
         1022,
         true,
         Hex("a4 06 fe 03 00 00 00 00 00 00 00 00 00 00 00 00"),
         {},
         true,
         Padded(Hex("04 00"), 1022),
         0},
        {"a length past the reply makes no call",
         NoSetup,
         1700,
         0,
         0,
         1023,
         false,
         {},
         {},
         false,
         Hex("ee ee"),
         0},
        {"1504 with length 0 gets", [](HealthDriver& d) { d.SetRegister(0x34, 0x12, 0x5A); }, 1504,
         0x00120034, 9, 0, true, Hex("e0 05 20 00 00 00 00 00"), Padded(Hex("06 02 00 00 34 00 12 00"), 32),
         true, Hex("ee ee"), 0x5A},
        {"1504 with length 3 sets, answering the value before",
         [](HealthDriver& d) { d.SetRegister(0x34, 0x12, 0x5A); }, 1504, 0x00120034, 9, 3, true,
         Hex("e0 05 20 00 00 00 00 00"), Padded(Hex("07 02 00 00 34 00 12 03"), 32), true, Hex("ee ee"),
         0x5A},
        {"1504 with a non-zero status fails",
         [](HealthDriver& d) {
             // After the command word comes a non-zero status and, at offset 6, the value 0x77.
             // The request fails, yet the value still lands in argument 1.
             d.ScriptCode(HealthDriver::kCodeDataType, Reply(Hex("e0 05 01 00 00 00 77"), 10));
         },
         1504, 6, 4, 40, true, Hex("e0 05 20 00 00 00 00 00"), Padded(Hex("07 02 00 00 06 00 00 28"), 32),
         false, Hex("ee ee"), 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        c.setup(*driver);
        // Sized for the larger of the two, because some rows look at bytes past the length to see
        // that 0xEE survived, and a 1504 request has a length that does not describe the buffer at
        // all.
        Bytes buffer(std::max<size_t>(c.length, c.buffer_after.size()), 0xEE);
        Block block;
        block.U32(kType, 1)
            .U32(kCommand, c.command)
            .U32(kArgument1, c.argument1)
            .U32(kArgument2, c.argument2);
        block.U32(kLength, c.length).Pointer(kBuffer, buffer.data());
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        // Asserted and not just expected: without a call the input below would be empty, and
        // cutting bytes from it would run past its end.
        ASSERT_EQ(sent.called, c.called);
        if (c.called) {
            ASSERT_EQ(sent.call.input.size(), 16u);
            EXPECT_EQ(Bytes(sent.call.input.begin(), sent.call.input.begin() + c.sent.size()), c.sent);
            EXPECT_EQ(sent.call.output_size, 1024u);
            EXPECT_EQ(sent.call.sub_packet, c.sub_packet);
        }
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.buffer_after.size()), c.buffer_after);
        // For 1504 argument 1 is also an output and carries the register's value; for the other
        // commands it keeps what was sent.
        EXPECT_EQ(block.U32At(kArgument1), c.argument1_after);
        EXPECT_EQ(block.U32At(kLength), c.length);
    }
    auto driver = tervox::test::MountHealthDriver();
    Block set;
    // No buffer is given, since 1504 answers through argument 1. Sub-register 0x12 of index 0x34
    // is then read straight from the driver, independent of the get path.
    set.U32(kType, 1).U32(kCommand, 1504).U32(kArgument1, 0x00120034).U32(kLength, 3);
    WindowsOsDevice device;
    ASSERT_TRUE(device.submitIoctl(set.Request(), nullptr));
    EXPECT_EQ(driver->Register(0x34, 0x12), 3u) << "the set stored the length's low byte";
}

TEST(HealthRequestShapes, EnvironmentVariable) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Arrange setup;
        uint32_t operation;
        Bytes name_field;  // the 16 bytes at offset 24
        uint32_t size;     // the caller's size
        Bytes data;        // a write's data
        // The size pointer lies inside the block while the actual size is the second argument of
        // submitIoctl, so either can be missing on its own.
        bool null_size, null_actual;
        bool called;
        Bytes sent;
        uint32_t sent_output;
        bool answer;
        uint32_t size_after, actual_after;
        Bytes data_after;  // the block's data area
        bool actual_size_line;
    };
    // Forty different bytes, so that a read cut at 10 shows both where it started and where it
    // stopped.
    Bytes forty(40);
    for (int i = 0; i < 40; ++i) forty[i] = static_cast<uint8_t>(i + 1);
    // The packet is a 260-byte head, the data and one more byte. With 763 bytes that is exactly
    // 1024, the largest packet; 764 would need 1025 and is refused. Seven bytes give the 268 of
    // the shorter row.
    Bytes write763(763, 0x5C);
    // A read offers 264 bytes: 8 for the reply's head and 256 for data. It sets the caller's size
    // to what was delivered and the actual size to what the driver claims. The log file appears
    // only in rows where the actual size exceeds the size asked for. A size of 0xFFFFFFFF counts
    // as negative and makes no call.
    const Case cases[] = {
        {"a read longer than the room delivers the room",
         [](HealthDriver& d) {
             // Builds the same bytes as forty again, because only a lambda without captures
             // converts to the plain function pointer in the table.
             Bytes data(40);
             for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i + 1);
             d.SetVariable("MVHSTS", data);
         },
         1,
         Text("MVHSTS"),
         10,
         {},
         false,
         false,
         true,
         Text(std::string("MVHSTS", 7)),
         264,
         true,
         10,
         40,
         Bytes(forty.begin(), forty.begin() + 10),
         true},
        {"a read shorter than the room",
         [](HealthDriver& d) { d.SetVariable("MVSBKT", Hex("01 02 03 04")); },
         1,
         Text("MVSBKT"),
         10,
         {},
         false,
         false,
         true,
         Text(std::string("MVSBKT", 7)),
         264,
         true,
         4,
         4,
         Padded(Hex("01 02 03 04"), 10),
         false},
        {"a name without terminator is read to 15 characters",
         [](HealthDriver& d) { d.SetVariable("ABCDEFGHIJKLMNO", Hex("0a")); },
         1,
         Text("ABCDEFGHIJKLMNOP"),
         4,
         {},
         false,
         false,
         true,
         Text(std::string("ABCDEFGHIJKLMNO", 16)),
         264,
         true,
         1,
         1,
         Hex("0a 00 00 00"),
         false},
        {"a driver claiming more than it returned delivers what it returned",
         [](HealthDriver& d) {
             // The head claims 200 bytes (c8) at offset 4, but only 28 bytes count as returned, so
             // 28 - 8 = 20 are real data. The 0x22 bytes after them lie outside that count and
             // must not show up in the caller's block.
             Bytes reply = Padded(Hex("00 00 00 00 c8 00 00 00"), 28, 0x11);
             reply.resize(264, 0x22);
             d.ScriptCode(HealthDriver::kCodeEvRead, Reply(reply, 28));
         },
         1,
         Text("MVHCPR"),
         100,
         {},
         false,
         false,
         true,
         Text(std::string("MVHCPR", 7)),
         264,
         true,
         20,
         200,
         Padded(Bytes(20, 0x11), 100),
         true},
        {"an unknown variable",
         NoSetup,
         1,
         Text("NOSUCH"),
         10,
         {},
         false,
         false,
         true,
         Text(std::string("NOSUCH", 7)),
         264,
         false,
         10,
         777,
         Bytes(10, 0),
         false},
        {"a null size pointer",
         NoSetup,
         1,
         Text("MVSBKT"),
         10,
         {},
         true,
         false,
         false,
         {},
         0,
         false,
         10,
         777,
         Bytes(10, 0),
         false},
        {"a null actual size",
         NoSetup,
         1,
         Text("MVSBKT"),
         10,
         {},
         false,
         true,
         false,
         {},
         0,
         false,
         10,
         777,
         Bytes(10, 0),
         false},
        {"a write sends length, name and data", NoSetup, 2, Text("MVHDON"), 7, Text("5551234"), false, false,
         true, Block(268).U32(0, 7).Put(4, Text("MVHDON")).Put(260, Text("5551234")).AllBytes(), 1024, true,
         7, 777, Text("5551234"), false},
        {"a write of 763 bytes fits", NoSetup, 2, Text("BIG"), 763, write763, false, false, true,
         Block(1024).U32(0, 763).Put(4, Text("BIG")).Put(260, write763).AllBytes(), 1024, true, 763, 777,
         write763, false},
        {"a write of 764 bytes makes no call",
         NoSetup,
         2,
         Text("BIG"),
         764,
         Bytes(764, 0x5C),
         false,
         false,
         false,
         {},
         0,
         false,
         764,
         777,
         Bytes(764, 0x5C),
         false},
        {"a negative write length makes no call",
         NoSetup,
         2,
         Text("BIG"),
         0xFFFFFFFFu,
         {},
         false,
         false,
         false,
         {},
         0,
         false,
         0xFFFFFFFFu,
         777,
         {},
         false},
        {"operation 3 makes no call",
         NoSetup,
         3,
         Text("MVSBKT"),
         4,
         {},
         false,
         false,
         false,
         {},
         0,
         false,
         4,
         777,
         Bytes(4, 0),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether the file exists is checked at the end of each round, so one left by an earlier
        // row would give a false result.
        unlink("EVactualsize.txt");
        auto driver = tervox::test::MountHealthDriver();
        c.setup(*driver);
        uint32_t size = c.size;
        // A marker: writes, failed reads and refused requests must leave it at 777.
        uint32_t actual = 777;
        // The row with 0xFFFFFFFF tests the length check only; a block of that size could not
        // sensibly be allocated, so it gets no data area.
        const size_t room = c.size > 2000 ? 0 : c.size;
        Block block(75 + room);
        block.U32(kType, 2).U32(kCommand, c.operation).Put(kEvName, c.name_field).Put(kEvData, c.data);
        // The block holds the address of size, not its value, so the request can write the
        // delivered length back through it. The block's own total size goes into offset 20.
        block.Pointer(kEvSizePointer, c.null_size ? nullptr : &size)
            .U32(20, static_cast<uint32_t>(75 + room));
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), c.null_actual ? nullptr : &actual), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_EQ(sent.called, c.called);
        if (c.called) {
            EXPECT_EQ(sent.call.input, c.sent);
            EXPECT_EQ(sent.call.output_size, c.sent_output);
        }
        EXPECT_EQ(size, c.size_after);
        EXPECT_EQ(actual, c.actual_after);
        EXPECT_EQ(block.Slice(kEvData, room), c.data_after);
        EXPECT_EQ(access("EVactualsize.txt", F_OK) == 0, c.actual_size_line);
    }
}

TEST(HealthRequestShapes, ActualSizeLineNamesBothLengths) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    driver->SetVariable("MVHSTS", Bytes(40, 1));
    // Freezes the clock so that the time in the log line is predictable. The call returns the
    // previous hook, which is put back after the reads.
    const auto clock = os::SetWallClockHook([] { return int64_t{1700000000}; });
    for (int round = 0; round < 2; ++round) {
        // The size is both input and output, so each round starts with a fresh 10.
        uint32_t size = 10, actual = 0;
        Block block(85);
        block.U32(kType, 2).U32(kCommand, 1).Put(kEvName, Text("MVHSTS")).Pointer(kEvSizePointer, &size);
        WindowsOsDevice device;
        ASSERT_TRUE(device.submitIoctl(block.Request(), &actual));
    }
    os::SetWallClockHook(clock);
    std::ifstream file("EVactualsize.txt");
    std::stringstream text;
    text << file.rdbuf();
    const time_t when = 1700000000;
    // The expected stamp goes through the same local time zone, so the test does not depend on
    // where it runs. The text from asctime_r ends in a newline of its own, which makes three with
    // the two added below.
    struct tm local {};
    char stamp[64];
    localtime_r(&when, &local);
    asctime_r(&local, stamp);
    const std::string line =
        std::string("EV name = MVHSTS  Actual Size = 40  Requested Size =10  at : ") + stamp + "\n\n";
    EXPECT_EQ(text.str(), line + line) << "one line appended per read";
}

// The current directory may be one that other users can write to: a link planted under the log's
// name is not followed, a FIFO does not hold the request, and a new log is the caller's alone.
TEST(HealthRequestShapes, ActualSizeLogIsTheCallersOwnFile) {
    auto driver = tervox::test::MountHealthDriver();
    driver->SetVariable("MVHSTS", Bytes(40, 1));
    // The file the planted link points to. Its content is checked after every row, so a write
    // through the link would be noticed.
    std::ofstream("target.txt") << "kept";
    struct Case {
        const char* name;
        void (*plant)();
        bool logged;
    } const cases[] = {
        {"nothing there", [] {}, true},
        {"a log of ours", [] { std::ofstream("EVactualsize.txt") << "earlier\n"; }, true},
        {"a link to a file of ours", [] { ASSERT_EQ(symlink("target.txt", "EVactualsize.txt"), 0); }, false},
        {"a FIFO", [] { tervox::test::MakeFifo("EVactualsize.txt"); }, false},
    };
    const mode_t umask_before = umask(0);  // so that the mode asked for is the mode given
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous row planted; for a link that is the link itself and not
        // its target.
        unlink("EVactualsize.txt");
        c.plant();
        struct stat before {};
        // lstat describes a link and not what it points to. The result also tells the row that
        // starts with nothing apart from the others, which decides the mode expected later.
        const bool planted = lstat("EVactualsize.txt", &before) == 0;
        // Opening a FIFO for writing normally waits for a reader, and here there is none, so a
        // time limit turns a hang into a failed row. The lambda answers 0 only if the read
        // succeeded with 40 bytes reported, even in rows where nothing can be logged.
        const int answered = tervox::test::RunWithTimeLimit([] {
            uint32_t size = 10, actual = 0;
            Block block(85);
            block.U32(kType, 2).U32(kCommand, 1).Put(kEvName, Text("MVHSTS")).Pointer(kEvSizePointer, &size);
            WindowsOsDevice device;
            return device.submitIoctl(block.Request(), &actual) && actual == 40 ? 0 : 1;
        });
        EXPECT_EQ(answered, 0) << "the read answers, and at once";
        struct stat status {};
        ASSERT_EQ(lstat("EVactualsize.txt", &status), 0);
        if (c.logged) {
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // A log that already existed keeps its permissions; a new one is readable and writable
            // by its owner alone. With the umask at 0, that restriction can only come from the
            // mode asked for when the file was created.
            EXPECT_EQ(status.st_mode & 0777, planted ? before.st_mode & 0777 : 0600u);
            EXPECT_NE(tervox::test::ReadText("EVactualsize.txt").find("EV name = MVHSTS  Actual Size = 40"),
                      std::string::npos);
        } else {
            EXPECT_EQ(status.st_mode & S_IFMT, before.st_mode & S_IFMT) << "left as planted";
        }
        EXPECT_EQ(tervox::test::ReadText("target.txt"), "kept");
    }
    // The umask belongs to the process, and this test does not run in one of its own, so the old
    // value has to come back for the tests after it.
    umask(umask_before);
    unlink("EVactualsize.txt");
}

TEST(HealthRequestShapes, OnOff) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint32_t operation;
        bool called;
        uint8_t sent;
        bool answer;
        bool on_after;
    };
    // The byte sent is not the operation number: off goes out as 2, on as 1. The last row expects
    // the driver still on because a newly mounted one starts that way.
    const Case cases[] = {
        {"operation 0 sends 2", 0, true, 2, true, false},
        {"operation 1 sends 1", 1, true, 1, true, true},
        {"operation 2 makes no call", 2, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        Block block;
        block.U32(kType, 4).U32(kCommand, 0);
        WindowsOsDevice device;
        // A new driver is already on, so switching it on would prove nothing unless it is switched
        // off first.
        if (c.operation == 1) {
            ASSERT_TRUE(device.submitIoctl(block.Request(), nullptr));  // switch off first
        }
        // Forgets the preparing call, which OnlyCall would otherwise count as a second one.
        driver->ClearCalls();
        block.U32(kCommand, c.operation);
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_EQ(sent.called, c.called);
        if (c.called) {
            EXPECT_EQ(sent.call.input, Bytes{c.sent});
            EXPECT_EQ(sent.call.output_size, 1u);
        }
        EXPECT_EQ(driver->IsOn(), c.on_after);
    }
}

TEST(HealthRequestShapes, UnsupportedAndUnknownTypesMakeNoCall) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    for (uint32_t type : {3u, 9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        auto driver = tervox::test::MountHealthDriver();
        Block block;
        block.U32(kType, type).U32(kCommand, 1);
        WindowsOsDevice device;
        EXPECT_FALSE(device.submitIoctl(block.Request(), nullptr));
        // The request is refused by its type alone, before the driver is involved, although
        // command 1 is valid for other types.
        EXPECT_TRUE(driver->Calls().empty());
    }
}

TEST(HealthRequestShapes, Command3001Packet) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint32_t operation, a, b, c;
        int identifiers[4];
        uint8_t value;
        bool answer;
        Bytes sent;
        uint32_t output_size;
        uint8_t value_after;
    };
    // Command 3001 is b9 0b, followed by 1 for a get or 0 for a set. Byte 8 has one bit per
    // identifier given: 0 and 2 make 1 + 4 = 5, all four make 0x0f. Byte 9 joins the low four bits
    // of B and A, so 0x13 and 0x21 give 0x31. Then come the low byte of C, identifier 0, the
    // value, and identifiers 1 to 3, with ff for -1.
    const Case cases[] = {
        {"a get with identifiers 0 and 2",
         0,
         0x21,
         0x13,
         0x1C5,
         {7, -1, 9, -1},
         0x44,
         true,
         Hex("b9 0b 01 00 00 00 00 00 05 31 c5 07 00 ff 09 ff"),
         3,
         0x5E},
        {"a set sends the value",
         1,
         1,
         2,
         3,
         {1, 2, 3, 4},
         0x66,
         true,
         Hex("b9 0b 00 00 00 00 00 00 0f 21 03 01 66 02 03 04"),
         2,
         0x66},
        {"a get of an unknown parameter fails",
         0,
         1,
         1,
         1,
         {-1, -1, -1, -1},
         0x44,
         false,
         Hex("b9 0b 01 00 00 00 00 00 00 11 01 ff 00 ff ff ff"),
         3,
         0x00},
        {"another operation gets without keeping the value",
         2,
         0x1,
         0x3,
         0xC5,
         {7, -1, 9, -1},
         0x44,
         true,
         Hex("b9 0b 01 00 00 00 00 00 05 31 c5 07 00 ff 09 ff"),
         3,
         0x44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        const int known[4] = {7, -1, 9, -1};
        // Stored under 1, 3 and 0xC5, which is what remains of the first row's 0x21, 0x13 and
        // 0x1C5 after the packing, so that row finds the value 0x5E.
        driver->SetParameter(HealthDriver::MakeParameterKey(1, 3, 0xC5, known), 0x5E);
        Block block;
        block.U32(kType, 5).U32(kCommand, c.operation).U32(kPacketFieldA, c.a).U32(kPacketFieldB, c.b);
        block.U32(kPacketFieldC, c.c).U32(kPacketIdentifier0, c.identifiers[0]).U8(kPacketValue, c.value);
        block.U32(kPacketIdentifier1, c.identifiers[1]).U32(kPacketIdentifier2, c.identifiers[2]);
        block.U32(kPacketIdentifier3, c.identifiers[3]);
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_TRUE(sent.called);
        EXPECT_EQ(sent.call.input, c.sent);
        EXPECT_EQ(sent.call.output_size, c.output_size);
        // A successful get stores the driver's value here and a failed one stores 0. Operation 2
        // sends the same packet as a get but leaves the caller's byte at 0x44.
        EXPECT_EQ(block.AllBytes()[kPacketValue], c.value_after);
    }
    auto driver = tervox::test::MountHealthDriver();
    Block set;
    set.U32(kType, 5)
        .U32(kCommand, 1)
        .U32(kPacketFieldA, 2)
        .U32(kPacketIdentifier0, 0xFFFFFFFF)
        .U8(kPacketValue, 9);
    set.U32(kPacketIdentifier1, 0xFFFFFFFF)
        .U32(kPacketIdentifier2, 0xFFFFFFFF)
        .U32(kPacketIdentifier3, 0xFFFFFFFF);
    WindowsOsDevice device;
    ASSERT_TRUE(device.submitIoctl(set.Request(), nullptr));
    // The block is reused with the value cleared, so the 9 found afterwards can only have come
    // from the driver.
    set.U32(kCommand, 0).U8(kPacketValue, 0);
    ASSERT_TRUE(device.submitIoctl(set.Request(), nullptr));
    EXPECT_EQ(set.AllBytes()[kPacketValue], 9) << "a get answers what a set stored";
}

TEST(HealthRequestShapes, TemperatureThreshold) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The new limit is the byte at offset 9: 0x46, or 70. The third byte is the sensor, counted
    // from zero.
    const Bytes packet = Hex("01 01 02 00 00 00 00 00 00 46 01 00 00 00 00 00 00");
    struct Case {
        const char* name;
        Arrange setup;
        uint32_t length;
        bool called;
        bool answer;
        Bytes packet_after;
    };
    const Case cases[] = {
        {"the driver repeats the limit", NoSetup, 17, true, true, packet},
        {"a different limit in the reply fails but is copied back",
         [](HealthDriver& d) {
             // Two bytes come before the 17-byte packet, hence 19. The limit in it is 0x3c, 60
             // instead of the 70 asked for: the request fails on the mismatch, but the caller's
             // buffer receives the driver's version.
             d.ScriptCode(HealthDriver::kCodeThreshold,
                          Reply(Hex("00 00 01 01 02 00 00 00 00 00 00 3c 01 00 00 00 00 00 00"), 19));
         },
         17, true, false, Hex("01 01 02 00 00 00 00 00 00 3c 01 00 00 00 00 00 00")},
        {"a refused call",
         [](HealthDriver& d) { d.FailCode(HealthDriver::kCodeThreshold, os::kErrorGenFailure); }, 17, true,
         false, packet},
        {"a length past the reply makes no call", NoSetup, 1023, false, false, packet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        driver->SetCommandReply(254, 3, -1, Hex("01 01 2a 01 50 00 00"));
        // Runs after the sensor's reading is in place, so a row can still replace the driver's
        // answer or make the call fail.
        c.setup(*driver);
        // Padded to 1024 bytes so that the row with length 1023 has real memory behind its length.
        Bytes buffer = Padded(packet, 1024);
        Block block;
        block.U32(kType, 6).U32(kCommand, 358).U32(kLength, c.length).Pointer(kBuffer, buffer.data());
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_EQ(sent.called, c.called);
        if (c.called) {
            EXPECT_EQ(sent.call.input, Padded(packet, c.length));
            EXPECT_EQ(sent.call.output_size, 1024u);
        }
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 17), c.packet_after);
    }
    // The driver keeps the new limit for sensor 3 (zero-based 2).
    auto driver = tervox::test::MountHealthDriver();
    driver->SetCommandReply(254, 3, -1, Hex("01 01 2a 01 50 00 00"));
    Bytes buffer = packet;
    Block threshold;
    // The command field is left unset here: type 6 alone selects the threshold request.
    threshold.U32(kType, 6).U32(kLength, 17).Pointer(kBuffer, buffer.data());
    Bytes reading(7);
    Block read;
    read.U32(kType, 1).U32(kCommand, 254).U32(kArgument1, 3).U32(kLength, 7).Pointer(kBuffer, reading.data());
    WindowsOsDevice device;
    ASSERT_TRUE(device.submitIoctl(threshold.Request(), nullptr));
    ASSERT_TRUE(device.submitIoctl(read.Request(), nullptr));
    // The reading for sensor 3 was set up with 0x50 in its fifth byte. It now shows 0x46, so the
    // limit was changed in the driver itself and not merely echoed.
    EXPECT_EQ(reading, Hex("01 01 2a 01 46 00 00"));
}

TEST(HealthRequestShapes, SdrInfoAndExtension) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        uint32_t type;
        Arrange setup;
        Bytes input;
        uint32_t code;
        Bytes sent;
        bool answer;
        Bytes reply;
    };
    // Type 7 ignores the caller's input and sends 1024 zero bytes, while type 8 sends exactly the
    // bytes given. In both cases the driver is offered 1024 bytes for its reply.
    const Case cases[] = {
        {"SDR information",
         7,
         [](HealthDriver& d) { d.SetSdrInfo(Hex("51 02 00 2a")); },
         {},
         HealthDriver::kCodeSdrInfo,
         Bytes(1024, 0),
         true,
         Hex("51 02 00 2a")},
        {"SDR extension", 8, [](HealthDriver& d) { d.SetSdrExtension(Hex("02 05 00"), Hex("00 11 22")); },
         Hex("02 05 00"), HealthDriver::kCodeSdrExtension, Hex("02 05 00"), true, Hex("00 11 22")},
        {"SDR information refused", 7, NoSetup, {}, HealthDriver::kCodeSdrInfo, Bytes(1024, 0), false, {}},
        {"SDR extension of an unknown record",
         8,
         NoSetup,
         Hex("02 06 00"),
         HealthDriver::kCodeSdrExtension,
         Hex("02 06 00"),
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = tervox::test::MountHealthDriver();
        c.setup(*driver);
        Bytes input = c.input;
        Block block;
        block.U32(kType, c.type)
            .U32(kLength, static_cast<uint32_t>(input.size()))
            .Pointer(kBuffer, input.data());
        // A copy of the block with the caller's own pointer and length still in it, needed to show
        // that a failure changes neither.
        const Bytes before = block.AllBytes();
        WindowsOsDevice device;
        EXPECT_EQ(device.submitIoctl(block.Request(), nullptr), c.answer);
        const Sent sent = OnlyCall(*driver);
        ASSERT_TRUE(sent.called);
        EXPECT_EQ(sent.call.code, c.code);
        EXPECT_EQ(sent.call.input, c.sent);
        EXPECT_EQ(sent.call.output_size, 1024u);
        if (!c.answer) {
            EXPECT_EQ(block.AllBytes(), before) << "a failure leaves the block as it was";
            // After a failure the block still points at the input vector, so there is no reply to
            // inspect and nothing to free.
            continue;
        }
        // On success the request replaces the pointer in the block with a newly allocated buffer
        // and the length with the number of bytes returned. The caller's input buffer is not
        // reused, so its owner must keep its own reference to it.
        unsigned char* reply = block.PointerAt<unsigned char>(kBuffer);
        ASSERT_NE(reply, input.data());
        EXPECT_EQ(block.U32At(kLength), c.reply.size()) << "the bytes the driver returned";
        // The whole 1024-byte buffer may be read; what lies past the returned bytes is zero.
        EXPECT_EQ(Bytes(reply, reply + 1024), Padded(c.reply, 1024));
        // The reply now belongs to the caller and must be released with free, not delete.
        std::free(reply);
    }
}

}  // namespace
