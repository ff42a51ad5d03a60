// The simulated health driver: its profile format and the answers the library relies on.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "healthsupport.h"
#include "platform/osdevice.h"
#include "support/freshprocess.h"

namespace {

// The health device's presence is probed once per process: a test on a driver of its own runs in a
// process of its own.

using os::sim::HealthDriver;
using tervox::test::Block;
using tervox::test::Bytes;
using tervox::test::Hex;

// Parses a <health> section and mounts the driver it describes.
std::shared_ptr<HealthDriver> MountProfile(const std::string& section) {
    // The file name only labels the document for the parser. The options forbid network access and
    // silence its messages, so a malformed section shows up only as the null result checked next.
    xmlDocPtr document = xmlReadMemory(section.data(), static_cast<int>(section.size()), "health.xml",
                                       nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) throw std::string("test profile is not well-formed");
    // The driver is built before the document is freed and used long after, so it must not keep
    // pointers into the XML tree.
    auto driver = HealthDriver::FromProfile(xmlDocGetRootElement(document));
    xmlFreeDoc(document);
    os::MountDevice(HealthDriver::kDeviceName, driver);
    return driver;
}

// Reads one QEV entry the way the library does; answers the entry number, or 0 when refused.
uint32_t ReadEntry(WindowsOsDevice& device, uint32_t number, Bytes* entry = nullptr) {
    // The entry area starts at offset 12. Its first word goes out as the room, 256 bytes, and the
    // number asked for stands at offset 8.
    Block block(331);
    block.U32(0, 0).U32(4, 1).U32(8, number).U16(12, 256);
    if (!device.submitIoctl(block.Request(), nullptr)) return 0;
    // The reply has overwritten the word at offset 12 with the entry's real length, so this cuts
    // out just the entry. Its number lies two bytes further on, at offset 14.
    if (entry != nullptr) *entry = block.Slice(12, health::LoadU16(block.AllBytes().data(), 12));
    return block.U32At(14);
}

// Appends a minimal entry of 30 bytes with class 33 and code 2, at entry offsets 8 and 10. The
// number is left unset: the driver assigns it, and the request copies it back to offset 14, where
// it is read as the answer.
uint32_t AppendEntry(WindowsOsDevice& device) {
    Block block(331);
    block.U32(0, 0).U32(4, 0).U16(12, 30).U16(20, 33).U16(22, 2);
    if (!device.submitIoctl(block.Request(), nullptr)) return 0;
    return block.U32At(14);
}

// Sends a type 1 request and answers the reply bytes, or an empty vector when refused. The buffer
// starts as 0xEE, so bytes that were never written stand out against a reply padded with zeros.
Bytes Command(WindowsOsDevice& device, uint32_t command, uint32_t argument1, uint32_t argument2,
              uint32_t length) {
    Bytes reply(length, 0xEE);
    Block block;
    block.U32(0, 1)
        .U32(4, command)
        .U32(8, argument1)
        .U32(12, argument2)
        .U32(16, length)
        .Pointer(20, reply.data());
    if (!device.submitIoctl(block.Request(), nullptr)) return {};
    return reply;
}

TEST(SimulatedHealthDriver, ProfileBuildsTheLogInOrder) {
    auto driver = MountProfile(R"(<health>
        <qev>
          <entry number="5" severity="2" class="33" code="2" count="1" initial="20 24 05 14 08 30"
                 last="20 24 05 15 09 31" text="Fan 3 replaced"/>
          <entry severity="9" class="3" code="1" flags="1" payload="01 00 00 00 02 00 00 00"/>
          <entry class="3"/>
          <entry class="3" code="1" initial="20 24"/>
        </qev>
      </health>)");
    const auto entries = driver->QevEntries();
    ASSERT_EQ(entries.size(), 2u) << "entries without a code or with a short stamp are left out";
    EXPECT_EQ(entries[0].number, 5u);
    // The length 0x2b is 43: a 28-byte header, the 14 characters of the text and its terminating
    // zero. In the header the two six-byte stamps follow the code, and the count takes the last
    // four bytes.
    Bytes first = Hex("2b 00 05 00 00 00 00 02 21 00 02 00 20 24 05 14 08 30 20 24 05 15 09 31 01 00 00 00");
    const std::string text = "Fan 3 replaced";
    first.insert(first.end(), text.begin(), text.end());
    first.push_back(0);
    EXPECT_EQ(entries[0].bytes, first);
    // An entry without a number takes the one after its predecessor, here 5 + 1.
    EXPECT_EQ(entries[1].number, 6u);
    // Missing attributes have defaults: both stamps are zero and the count is 1. The length 0x24
    // is 36, the 28-byte header plus 8 payload bytes, and the payload gets no terminator.
    EXPECT_EQ(entries[1].bytes,
              Hex("24 00 06 00 00 00 01 09 03 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 "
                  "00 00 01 00 00 00 02 00 00 00"));
}

TEST(SimulatedHealthDriver, QevReadsByNumberAndAppendsAfterTheLast) {
    auto driver = MountProfile(R"(<health><qev>
          <entry number="5" class="33" code="2" text="a"/>
          <entry class="33" code="2" text="b"/>
        </qev></health>)");
    WindowsOsDevice device;
    struct Case {
        const char* name;
        uint32_t asked;
        uint32_t answered;
    };
    // A read answers the first entry whose number is not below the one asked for. With entries 5
    // and 6, asking for 0 or 3 finds 5, 6 finds itself, and 7 finds nothing.
    const Case reads[] = {
        {"index 0 is the first entry", 0, 5},
        {"a number below the first", 3, 5},
        {"the next number", 6, 6},
        {"past the end is refused", 7, 0},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEntry(device, c.asked), c.answered);
    }
    EXPECT_EQ(AppendEntry(device), 7u);
    Bytes appended;
    ASSERT_EQ(ReadEntry(device, 7, &appended), 7u);
    EXPECT_EQ(appended.size(), 30u) << "an appended entry keeps the length it was sent with";

    Block clear(331);
    // Operation 2 clears the log; the word in the entry area is the length sent with it, 63.
    clear.U32(0, 0).U32(4, 2).U16(12, 63);
    ASSERT_TRUE(device.submitIoctl(clear.Request(), nullptr));
    EXPECT_EQ(ReadEntry(device, 0), 0u) << "an empty log refuses every read";
    EXPECT_EQ(AppendEntry(device), 8u) << "numbering goes on after a clear";
    // Entry 8 is now the only one, so it is also the first, which is what a read of 0 answers.
    EXPECT_EQ(ReadEntry(device, 0), 8u);
}

TEST(SimulatedHealthDriver, CommandRowsMatchTheMostSpecificArguments) {
    MountProfile(R"(<health>
        <command code="351" arg1="1" arg2="2">0a</command>
        <command code="351" arg1="1">0b</command>
        <command code="351">0c</command>
        <command code="0x9F" arg1="2">01 03</command>
        <command code="zz">01</command>
        <command code="352" arg2="1">01</command>
        <command code="353">1</command>
      </health>)");
    WindowsOsDevice device;
    struct Case {
        const char* name;
        uint32_t command, argument1, argument2, length;
        // An empty reply stands for a refused command, because Command returns an empty vector in
        // that case.
        Bytes reply;
    };
    // The rows are tried from the most specific to the least. Argument 0x101 is sent as 1 and so
    // finds the row for 1 and 2. Code 0x9F is 159, and its two-byte row is filled with a zero to
    // the three bytes asked for. A second argument without a first counts as a fault, as does a
    // single hex digit.
    const Case cases[] = {
        {"both arguments", 351, 1, 2, 1, Hex("0a")},
        {"argument 1 only", 351, 1, 3, 1, Hex("0b")},
        {"neither", 351, 4, 2, 1, Hex("0c")},
        {"only the low byte of argument 1 is sent", 351, 0x101, 2, 1, Hex("0a")},
        {"a hexadecimal code", 159, 2, 0, 3, Hex("01 03 00")},
        {"a command without a row is refused", 159, 3, 0, 3, {}},
        {"rows with faults are left out", 352, 0, 1, 1, {}},
        {"odd hex digits are a fault", 353, 0, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Command(device, c.command, c.argument1, c.argument2, c.length), c.reply);
    }
}

TEST(SimulatedHealthDriver, VariablesRegistersSlotsAndSdrFromTheProfile) {
    auto driver = MountProfile(R"(<health>
        <version major="4" minor="10" build="3"/>
        <register index="6" sub="4" value="0x21"/>
        <parameter a="1" b="3" c="0xc5" id0="7" id2="9" value="0x5e"/>
        <variable name="MVSBKT">00 0c 00 00 00 00 00 80 00 00</variable>
        <variable name="MVHDON" text="5551234"/>
        <variable name="MUCHTOOLONGNAME1">00</variable>
        <sdrinfo>51 02 00 2a</sdrinfo>
        <sdrextension request="02 05 00">00 11</sdrextension>
        <slot bus="4" device="2" function="1" number="3"/>
      </health>)");
    uint16_t major = 0, minor = 0, build = 0;
    WindowsOsDevice device;
    device.getWindowsHealthDriverVersion(&major, &minor, &build);
    // Folds the three words into one number, 4 * 10000 + 10 * 100 + 3, so that one comparison
    // covers them all.
    EXPECT_EQ(major * 10000 + minor * 100 + build, 41003);
    EXPECT_EQ(driver->Register(6, 4), 0x21u);
    uint8_t value = 0;
    // An identifier of -1 means not given. The profile names only id0 and id2, so the key has to
    // carry -1 in the other two places to match.
    const int identifiers[4] = {7, -1, 9, -1};
    EXPECT_TRUE(driver->Parameter(HealthDriver::MakeParameterKey(1, 3, 0xC5, identifiers), &value));
    EXPECT_EQ(value, 0x5E);
    Bytes data;
    EXPECT_TRUE(driver->Variable("MVSBKT", &data));
    EXPECT_EQ(data, Hex("00 0c 00 00 00 00 00 80 00 00"));
    EXPECT_TRUE(driver->Variable("MVHDON", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "5551234");
    // The name has 16 characters, one too many, so the profile's row was dropped when it was read.
    EXPECT_FALSE(driver->Variable("MUCHTOOLONGNAME1", &data)) << "names longer than 15 characters";

    struct Case {
        const char* name;
        uint8_t bus, device_function;
        uint8_t slot;
    };
    // The second number packs the device into the upper five bits and the function into the lower
    // three: device 2, function 1 is 2 << 3 | 1 = 17. A place the profile does not name answers
    // slot 255.
    const Case slots[] = {
        {"a function the profile names", 4, 2 << 3 | 1, 3},
        {"another function of that device", 4, 2 << 3, 255},
        {"an unknown bus", 9, 0, 255},
    };
    for (const Case& c : slots) {
        SCOPED_TRACE(c.name);
        SlotQueryPacket packet{c.bus, c.device_function, 0, 0};
        uint32_t returned = 0;
        ASSERT_TRUE(device.HealthDeviceIoControl(health::kIoctlSlotQuery, &packet, 4, &packet, 4, &returned));
        EXPECT_EQ(packet.slot, c.slot);
        // The packet is overwritten by the reply, so this shows that the driver sends the bus back
        // along with the slot.
        EXPECT_EQ(packet.bus, c.bus);
        EXPECT_EQ(returned, 4u);
    }
}

// The management controller behind the pass-through.
struct EchoBmc : os::sim::SimulatedBmcLink {
    // Answers the command byte followed by the request's data, which lets the test follow every
    // byte through the framing. Network function 0x2E gets the completion code 0xC1; the return
    // value stays true, so the exchange itself still succeeds.
    bool Request(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data,
                 uint8_t* completion_code, std::vector<uint8_t>* response) override {
        *completion_code = network_function == 0x2E ? 0xC1 : 0;
        response->assign({command});
        response->insert(response->end(), data.begin(), data.end());
        return true;
    }
};

TEST(SimulatedHealthDriver, IpmiPassThroughGoesToTheMachinesController) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    WindowsOsDevice device;
    // The frame is the count of data bytes (2), a zero, the network function 0x0A, the command
    // 0x23 and then the data: four header bytes plus two, the 6 passed as input size.
    unsigned char request[512] = {2, 0, 0x0A, 0x23, 0x05, 0x06};
    unsigned char reply[512] = {};
    uint32_t returned = 0;
    EXPECT_FALSE(
        device.HealthDeviceIoControl(HealthDriver::kCodeIpmiPassThrough, request, 6, reply, 512, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorNotSupported);

    driver->SetBmcLink(std::make_shared<EchoBmc>());
    ASSERT_TRUE(
        device.HealthDeviceIoControl(HealthDriver::kCodeIpmiPassThrough, request, 6, reply, 512, &returned));
    // The reply has the same frame. Its count is 3 for the echoed command and two data bytes, the
    // network function comes back raised by one, 0x0A to 0x0B, and the fourth byte is the
    // completion code.
    EXPECT_EQ(Bytes(reply, reply + returned), Hex("03 00 0b 00 23 05 06"));
    request[2] = 0x2E;
    ASSERT_TRUE(
        device.HealthDeviceIoControl(HealthDriver::kCodeIpmiPassThrough, request, 6, reply, 512, &returned));
    EXPECT_EQ(Bytes(reply, reply + 4), Hex("03 00 2f c1"));
    // A count of 9 would need 4 + 9 = 13 bytes, but only 6 are sent, so the driver refuses the
    // call instead of reading past the input.
    request[0] = 9;  // a count beyond the bytes sent
    EXPECT_FALSE(
        device.HealthDeviceIoControl(HealthDriver::kCodeIpmiPassThrough, request, 6, reply, 512, &returned));
}

TEST(SimulatedHealthDriver, OpensForThePassThroughsAccessToo) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    // Opens the device directly, without the library's object, to show that the simulated driver
    // accepts write access too. The library itself asks for read access only.
    os::Handle handle =
        os::CreateFile(HealthDriver::kDeviceName, os::kGenericRead | os::kGenericWrite,
                       os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting, os::kFileAttributeSystem);
    ASSERT_NE(handle, os::kInvalidHandle);
    EXPECT_EQ(driver->LastOpenAccess(), os::kGenericRead | os::kGenericWrite);
    EXPECT_TRUE(os::CloseHandle(handle));
    EXPECT_EQ(driver->Closes(), 1);
}

}  // namespace
