// TobbinController's FRU reading: how far a device's image is read (its last area, the multi-record
// list to its end, nothing past 1024 bytes), devices that are not there, and the mezzanine devices of
// the system configuration, on the simulated processor.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "fakechannel.h"
#include "frutesting.h"
#include "management/tobbincontroller.h"
#include "os/sim/managementprocessor.h"
#include "processorchannel.h"
#include "support/freshprocess.h"
#include "support/smbiosidentity.h"
#include "support/testenvironment.h"
#include "tervox_dl.h"

namespace {

// The channel library is loaded once per process, the scripted one or the stand-in, whichever a test
// loads first: a test on the stand-in's simulated processor runs in a process of its own.

using frubuild::Bytes;
using tervox::test::FakeChannel;
using tervox::test::Packet;
using tervox::test::ProcessorChannel;
using tervox::test::PutU32;
using tervox::test::ReplyTo;

constexpr uint8_t kBus = 2;
constexpr uint8_t kAddress = 0xA0;

// A 4 KB EEPROM with 16-bit offsets, erased beyond the image.
void AddFruEeprom(ProcessorChannel& channel, const Bytes& image, uint8_t address = kAddress) {
    // The copy does no bounds check, so an image must fit in these 4096 bytes. The 0xFF filler
    // keeps bytes after the image distinct from an image's own zero padding.
    Bytes memory(4096, 0xFF);
    std::copy(image.begin(), image.end(), memory.begin());
    channel.processor->AddI2cDevice(kBus, address, memory, 2);
}

// Each FRU read of the processor's requests: its offset and the bytes asked for.
std::vector<std::pair<size_t, size_t>> Reads(const ProcessorChannel& channel, bool low_first = false) {
    // A read request writes the two offset bytes first, so byte 23 (the write count) is 2, byte 24
    // is the read count and bytes 25 and 26 are the offset. The flag must match the order the
    // controller was told to use: 00 0A is offset 10 high byte first, but 2560 if taken low byte
    // first.
    std::vector<std::pair<size_t, size_t>> reads;
    for (const os::sim::MpRequest& request : channel.processor->Requests()) {
        if (request.command != 0x72 || request.packet[23] != 2) continue;
        const uint8_t a = request.packet[25], b = request.packet[26];
        reads.emplace_back(low_first ? (b << 8 | a) : (a << 8 | b), request.packet[24]);
    }
    return reads;
}

// Gives the highest offset plus count among the reads, which is one past the last byte touched, or
// 0 when nothing was read. Reads of {128, 2} and {130, 14} give 144. Offsets are decoded high byte
// first, so it does not suit a device with the other order.
size_t LastByteRead(const ProcessorChannel& channel) {
    size_t end = 0;
    for (const auto& [offset, count] : Reads(channel)) end = std::max(end, offset + count);
    return end;
}

XmlObject Document(const std::string& text) { return XmlObject(text); }

// An image whose header names the areas at these 8-byte offsets (0: none), each area's bytes put in
// place; the header's checksum right.
Bytes Placed(std::vector<std::pair<uint32_t, Bytes>> areas, uint8_t offsets[5]) {
    // Sections are numbered from 1 in header order, so 3 is the board area and 4 the product area.
    // An area named here needs a nonzero offset, or it would be copied over the header, and it
    // must end within the 1024 bytes.
    Bytes image(1024, 0);
    image[0] = 0x01;
    for (int i = 0; i < 5; ++i) image[1 + i] = offsets[i];
    // The checksum covers the first seven bytes, so it has to come after the offsets are stored.
    image[7] = frubuild::ZeroSumByte(image, 7);
    for (const auto& [section, bytes] : areas) {
        // Offsets count units of 8 bytes: 0x10 puts an area at byte 128, and 126 puts it at byte
        // 1008.
        const size_t at = offsets[section - 1] * 8u;
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    }
    return image;
}

TEST(TobbinControllerFru, TheLastAreasLengthSaysHowFarToRead) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The product area at 10h (byte 128), two units long, after a board area that fills the gap.
    ProcessorChannel channel;
    frubuild::Area board = frubuild::Board();
    board.Add(std::string(60, 'B')).Add(std::string(40, 'S'));
    const Bytes board_bytes = board.Build();
    // The board area starts at byte 8 and the product area at byte 128, so more than 120 bytes
    // would be overwritten by the product area.
    ASSERT_LE(board_bytes.size(), 120u);
    const Bytes product = frubuild::Product().Add("PSU 800W").Build();
    ASSERT_EQ(product.size(), 16u);
    uint8_t offsets[5] = {0, 0, 1, 0x10, 0};
    AddFruEeprom(channel, Placed({{3, board_bytes}, {4, product}}, offsets));
    TobbinController controller;
    const std::string text = controller.GetFruData(kBus, kAddress, 0, "Backplane", 0);
    // After the 8-byte header, the 120 bytes up to the last area go in four pieces of 30. Two
    // bytes at 128 then give the product area's length, 2 units or 16 bytes, which leaves 14 to
    // read from byte 130.
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 8},   {8, 30},  {38, 30}, {68, 30},
                                                             {98, 30}, {128, 2}, {130, 14}};
    EXPECT_EQ(Reads(channel), expected) << "pieces of at most 30 bytes, to the product area's end";
    const XmlObject document = Document(text);
    EXPECT_EQ(document.GetName(), "device");
    // The product area holds one field, which lands in the first name of that area, the
    // manufacturer. The board's second field is its product name, hence the 40 letters S below.
    EXPECT_EQ(frutest::Value(document, "productManufactureName"), "PSU 800W");
    EXPECT_EQ(frutest::Value(document, "boardProductName"), std::string(40, 'S'));
    EXPECT_TRUE(channel.Balanced());
}

TEST(TobbinControllerFru, ImagesAreReadWholeAndNeverPastOneKilobyte) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    frubuild::Area long_product = frubuild::Product();
    // Five fields of 60 characters take the area past 248 bytes. A different letter in each shows
    // whether a field was taken from the right place: the second, all b, is the product name
    // checked below.
    for (int i = 0; i < 5; ++i) long_product.Add(std::string(60, static_cast<char>('a' + i)));
    const Bytes long_area = long_product.Build();
    ASSERT_GT(long_area.size(), 248u);
    const Bytes short_product = frubuild::Product().Add("The End").Build();
    ASSERT_EQ(short_product.size(), 16u);
    // 126 units of 8 bytes is byte 1008, and the 16-byte product area then ends exactly at 1024,
    // the last position that can still be read whole.
    uint8_t at_the_end[5] = {0, 0, 1, 126, 0};
    const Bytes ends_at_1024 =
        Placed({{3, frubuild::Board().Add({"Varn", "Board"}).Build()}, {4, short_product}}, at_the_end);

    frubuild::MezzPorts ports;
    ports.present = {0};
    ports.tested = {0};
    ports.addresses = {Bytes(8, 0x0A)};
    // The port record comes second and carries the last-record mark. The reader has to step over
    // the first record to find the port address, and must stop at the end of the second.
    const Bytes records =
        frubuild::Image()
            .Board(frubuild::Board().Add({"Varn", "Mezz"}))
            .Records({frubuild::Record(0x01, Bytes(12, 0x33)), frubuild::Record(0xD0, ports.Build(), true)})
            .Build();
    // A list whose records never say they are the last.
    Bytes endless{0x01, 0, 0, 0, 0, 1, 0, 0};
    // Only the multi-record offset is set, to 1, so the list begins at byte 8 and there is no
    // board area to take a name from.
    endless[7] = frubuild::ZeroSumByte(endless, 7);
    // The list has to run past 1024 bytes, so that the reading limit is what stops the walk and
    // not the end of the records.
    while (endless.size() < 1100) {
        const Bytes record = frubuild::Record(0x01, Bytes(240, 0x44));
        endless.insert(endless.end(), record.begin(), record.end());
    }
    Bytes internal_use{0x01, 1, 0, 0, 0, 0, 0, 0};
    // Offset 1 in the first place puts an internal-use area at byte 8. With no length to go by,
    // the read goes on to the limit of 1024, well past the three bytes stored there.
    internal_use[7] = frubuild::ZeroSumByte(internal_use, 7);
    internal_use.insert(internal_use.end(), {0x01, 0x10, 0x20});

    struct Case {
        const char* name;
        Bytes image;
        size_t end;
        const char* property;
        std::string value;
    } const cases[] = {
        {"an area longer than 248 bytes", frubuild::Image().Product(long_product).Build(),
         8 + long_area.size(), "productProductName", std::string(60, 'b')},
        {"an area that ends at byte 1024", ends_at_1024, 1024, "productManufactureName", "The End"},
        {"the multi-records to the one that ends the list", records, records.size(), "MezzPortID0",
         "0a:0a:0a:0a:0a:0a:0a:0a"},
        {"a list without its last record", endless, 1024, "boardProductName", "<absent>"},
        {"an internal-use area, which has no length", internal_use, 1024, "chassisPartNumber", ""},
    };
    for (const Case& c : cases) {
        // A new processor for each case starts with no recorded requests, so the end measured
        // below belongs to this image alone.
        ProcessorChannel channel;
        AddFruEeprom(channel, c.image);
        TobbinController controller;
        const std::string text = controller.GetFruData(kBus, kAddress, 0, "Mezz1", 0);
        EXPECT_EQ(LastByteRead(channel), c.end) << c.name;
        EXPECT_EQ(frutest::Value(Document(text), c.property), c.value) << c.name;
        EXPECT_TRUE(channel.Balanced()) << c.name;
    }
}

TEST(TobbinControllerFru, TheOffsetOrderArgumentPutsTheLowByteFirst) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const Bytes image =
        frubuild::Image().Board(frubuild::Board().Add("Varn").Add(std::string(40, 'M'))).Build();
    ASSERT_GT(image.size(), 38u);
    for (uint8_t order : {0, 1}) {
        ProcessorChannel channel;
        Bytes memory(4096, 0xFF);
        std::copy(image.begin(), image.end(), memory.begin());
        // The last argument makes the device take its offsets low byte first. It follows the same
        // variable as the controller's order argument, because a mismatch would address other
        // bytes of the memory.
        channel.processor->AddI2cDevice(kBus, kAddress, memory, 2, 0, order != 0);
        TobbinController controller;
        const std::string text = controller.GetFruData(kBus, kAddress, order, "Mezz1", 0);
        EXPECT_EQ(frutest::Value(Document(text), "boardProductName"), std::string(40, 'M')) << int(order);
        // Decoding with the order under test gives the same offsets in both rounds, so the third
        // read is at byte 10 either way. The raw packet bytes are checked separately below, since
        // this decoding hides their order.
        const auto reads = Reads(channel, order != 0);
        ASSERT_GE(reads.size(), 3u);
        // The header, the board area's own two bytes, then the area from byte 10.
        EXPECT_EQ(reads[2].first, 10u) << int(order);
        const std::vector<os::sim::MpRequest> requests = channel.processor->Requests();
        // Offset 10 travels as 0A 00 when the low byte goes first, and as 00 0A otherwise.
        EXPECT_EQ(requests[2].packet[25], order != 0 ? 0x0A : 0x00) << int(order);
        EXPECT_EQ(requests[2].packet[26], order != 0 ? 0x00 : 0x0A) << int(order);
    }
}

TEST(TobbinControllerFru, AHeaderThatFailsItsCheckIsReportedNotRead) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorChannel channel;
    Bytes image = frubuild::Image().Board(frubuild::Board().Add({"Varn", "Mezz"})).Build();
    // Flipping one bit of the checksum byte changes the header's sum by one, so it can no longer
    // be zero. The rest of the image stays good, which leaves the header check as the sole reason
    // to stop.
    image[7] ^= 0x01;
    AddFruEeprom(channel, image);
    TobbinController controller;
    const std::string text = controller.GetFruData(kBus, kAddress, 0, "Mezz1", 0);
    EXPECT_EQ(Reads(channel).size(), 1u) << "the header alone";
    // The failure comes back inside the returned text and not as an exception.
    EXPECT_NE(text.find("fruHeaderError"), std::string::npos) << text;
    EXPECT_TRUE(channel.Balanced());
}

// A header read answered with the I2C error, over the scripted channel library.
std::string HeaderReadAnswered(uint32_t error, std::string& outcome) {
    // Declared before the controller, the fake is destroyed after it. Its responder gives every
    // request the same 57-byte reply with the error at byte 8.
    FakeChannel fake;
    fake.responder = [error](const Packet& request) {
        Packet reply = ReplyTo(request, 57);
        PutU32(reply, 8, error);
        return std::vector<Packet>{reply};
    };
    TobbinController controller;
    // An exception leaves the text empty, just as an absent device does. The outcome tells the two
    // apart: it stays "done" unless a JuxError replaces it with its message.
    outcome = "done";
    std::string text;
    try {
        text = controller.GetFruData(kBus, kAddress, 0, "Mezz1", 0);
    } catch (const JuxError& e) {
        outcome = e.Message();
    }
    EXPECT_TRUE(fake.Balanced()) << error;
    // Holds after a thrown error as well as after a normal return.
    EXPECT_EQ(controller.SecondChannel(), 0u);
    return text;
}

TEST(TobbinControllerFru, ADeviceThatDoesNotAnswerHasNoFru) {
    struct Case {
        uint32_t error;
        // Errors 105 and 104 mean that no device is there, so the call returns empty text without
        // throwing. Errors 103 and 6 are real failures and reach the caller as exceptions.
        const char* outcome;
    } const cases[] = {{105, "done"},
                       {104, "done"},
                       {103, "Bus Protocol"},
                       {6, "Bad Magic Signature in I2C PKTL Transaction"}};
    for (const Case& c : cases) {
        std::string outcome;
        EXPECT_EQ(HeaderReadAnswered(c.error, outcome), "") << c.error;
        EXPECT_EQ(outcome, c.outcome) << c.error;
    }
}

TEST(TobbinControllerFru, AbsentDevicesAreKnownUnderADisplayLanguage) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The message catalogue translates the text; the error catalogue fills another error only, so a
    // missing acknowledge keeps its English message, which no longer equals its translation.
    std::ofstream("tervox.fr.xml") << "<catalog><entry><key>No ACK From I2C Device</key>"
                                      "<value>Pas d'ACK du périphérique I2C</value></entry>"
                                      "<entry><key>Bus Protocol</key><value>Protocole du bus</value></entry>"
                                      "</catalog>";
    std::ofstream("tervox.err.xml")
        << "<errorCatalog><message name='protocol'>Bus Protocol</message>"
           "<device class='ENUMERATE'><test name='DummyTest'>"
           "<error message='protocol' code='I2C103'/></test></device></errorCatalog>";
    // Both catalogues are complete on disk by now, because each was written through a temporary
    // stream that closes at the end of its statement.
    InitializeQRNTranslator("fr");
    std::string outcome;
    // Absence must still be recognised although the English message and the French translation
    // differ. If it were not, the outcome would be an error message and not "done".
    EXPECT_EQ(HeaderReadAnswered(105, outcome), "");
    EXPECT_EQ(outcome, "done");
    EXPECT_EQ(HeaderReadAnswered(103, outcome), "");
    EXPECT_EQ(outcome, "Protocole du bus") << "the catalogue fills the error";
}

// The mezzanine devices of the system configuration.

struct MezzMachine {
    // The channel is a member, so it is already built when this body adds devices to it, although
    // it is declared last. A test creates the machine before its controller, so that the identity
    // and configuration are in place first.
    MezzMachine() {
        tervox::test::UseSmbios({std::string("XY-SRV-0A5C")});
        // Slot 1 has two devices, and config 1 on the second goes with its low-byte-first offsets.
        // Slot 2 has a damaged header, slot 3 names address AA where no device is added, and slot
        // 4 is left out.
        std::ofstream("sysconf.xml")
            << "<SYSCONF><SYSTEM key='A5C'><APPARATUS name='FRUPARSING' enable='1'/>"
               "<APPARATUS name='Dual-port 25GbE' type='MEZZ' slotNumber='1' bus='2' device='A4' config='0'/>"
               "<APPARATUS name='FC HBA' type='MEZZ' slotNumber='1' bus='2' device='A6' config='1'/>"
               "<APPARATUS name='Damaged' type='MEZZ' slotNumber='2' bus='2' device='A8' config='0'/>"
               "<APPARATUS name='Absent' type='MEZZ' slotNumber='3' bus='2' device='AA' config='0'/>"
               "</SYSTEM></SYSCONF>";
        AddFruEeprom(channel, Card({0, 1}, 0x0A), 0xA4);
        // Its offsets taken low byte first.
        Bytes hba(4096, 0xFF);
        const Bytes card = Card({0}, 0x0C);
        std::copy(card.begin(), card.end(), hba.begin());
        channel.processor->AddI2cDevice(kBus, 0xA6, hba, 2, 0, true);
        Bytes damaged = Card({0}, 0x0D);
        damaged[7] ^= 0x01;
        AddFruEeprom(channel, damaged, 0xA8);
    }
    // Port i gets an address of eight bytes equal to fill + i, so Card({0, 1}, 0x0A) has one port
    // of 0A bytes and one of 0B bytes. Different fills show which card a value came from.
    static Bytes Card(std::vector<int> present, uint8_t fill) {
        frubuild::MezzPorts ports;
        ports.present = present;
        ports.tested = present;
        for (size_t i = 0; i < present.size(); ++i)
            ports.addresses.push_back(Bytes(8, static_cast<uint8_t>(fill + i)));
        return frubuild::Image()
            .Board(frubuild::Board().Add({"Varn", "Mezz"}))
            .Records({frubuild::Record(0xD0, ports.Build(), true)})
            .Build();
    }
    ProcessorChannel channel;
};

TEST(TobbinControllerFru, TheMezzanineDevicesOfASlot) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MezzMachine machine;
    TobbinController controller;
    // The entry already in the list shows that values are appended, in the order of the
    // configuration's devices and then of their ports.
    std::vector<std::string> values = {"kept"};
    controller.GetMezzFruData(1, values);
    EXPECT_EQ(values, (std::vector<std::string>{"kept", "0a:0a:0a:0a:0a:0a:0a:0a", "0b:0b:0b:0b:0b:0b:0b:0b",
                                                "0c:0c:0c:0c:0c:0c:0c:0c"}));
    values.clear();
    // A header that fails its check still gives a document that parses, with its verdict.
    controller.GetMezzFruData(2, values);
    EXPECT_EQ(values, (std::vector<std::string>{"Verify FRU data"}));
    values.clear();
    controller.GetMezzFruData(3, values);
    EXPECT_TRUE(values.empty()) << "no device, no values";
    // A slot without an entry is an error, unlike slot 3, whose entry names a device that does not
    // answer. The slot number is in the error's text and not in its message.
    try {
        controller.GetMezzFruData(4, values);
        ADD_FAILURE() << "slot 4 has no entry";
    } catch (const JuxError& error) {
        EXPECT_EQ(error.Message(), "Invalid or missing sysconf entry for ");
        EXPECT_EQ(error.Text(), "MEZZ FRU entry for slot Number = 4\n");
    }
    EXPECT_TRUE(machine.channel.Balanced());
}

}  // namespace
