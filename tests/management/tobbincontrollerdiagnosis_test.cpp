// TobbinController's second channel: the diagnosis write-then-read with its recovery cycles and the
// send-and-receive with its sequence check over the scripted channel library, and the XML
// pass-through on the simulated processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "common/errors.h"
#include "controllertesting.h"
#include "management/pktlpackets.h"
#include "management/tobbincontroller.h"
#include "os/sim/managementprocessor.h"
#include "processorchannel.h"
#include "support/freshprocess.h"

namespace {

// The channel library is loaded once per process, the scripted one or the stand-in, whichever a test
// loads first: a test on the stand-in's simulated processor runs in a process of its own.

using tervox::test::FakeChannel;
using tervox::test::I2cReply;
using tervox::test::Packet;
using tervox::test::PacketU16;
using tervox::test::PacketU32;
using tervox::test::ProcessorChannel;
using tervox::test::PutU16;
using tervox::test::PutU32;
using tervox::test::ReplyTo;
using Bytes = std::vector<uint8_t>;

// Turns a call into text that a table can compare: the message of the thrown error, joined to its
// own text by a slash where it has one, or done when Thrown reports that nothing was thrown.
std::string Outcome(const std::function<void()>& call) {
    const std::string thrown = tervox::test::Thrown<JuxError>(call);
    return thrown == "<none>" ? "done" : thrown;
}

// Both counts are tested, because a write that reads nothing back also has a zero count. Only a
// request with neither is a poll for the device's acknowledge.
bool IsPoll(const Packet& request) {
    return request[pktl_i2c::kWriteCount] == 0 && request[pktl_i2c::kReadCount] == 0;
}

TEST(TobbinControllerDiagnosis, WriteReadRefusesCountsAPacketCannotHold) {
    FakeChannel fake;
    fake.responder = [](const Packet& request) { return std::vector<Packet>{I2cReply(request, 0, {})}; };
    TobbinController controller;
    // The diagnosis calls work on a second channel that the caller opens before them and closes
    // afterwards, while the main channel's operations open one for themselves.
    controller.PowerSupplyDiagnosisChannelOpen();
    const Bytes bytes(40, 0x11);
    Bytes out(40, 0);
    // The read count stands before the write count: 1, 33 is a write of 33 bytes and 33, 1 a read
    // of 33. Each call breaks one count alone, so the text shows which check refused it.
    EXPECT_EQ(
        Outcome([&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, out.data(), bytes.data(), 1, 33); }),
        "Invalid Write Count in I2C PKTL Transaction");
    EXPECT_EQ(
        Outcome([&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, out.data(), bytes.data(), 33, 1); }),
        "Invalid Read Count in I2C PKTL Transaction");
    EXPECT_TRUE(fake.sent.empty());
    // 32 bytes is the most that goes through, and a read count of 0 is allowed.
    EXPECT_EQ(
        Outcome([&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, out.data(), bytes.data(), 0, 32); }),
        "done");
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0][pktl_i2c::kWriteCount], 32);
    EXPECT_EQ(fake.sent[0][pktl_i2c::kEngine], 3) << "the bus unchanged";
    controller.PowerSupplyDiagnosisChannelClose();
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinControllerDiagnosis, ADeviceInErrorIsPolledAndAskedAgain) {
    // After an error the device is polled, up to five times until it acknowledges, and the request
    // is then sent again even if no poll succeeded. One recovery is request, poll, request = 3
    // packets; five failed polls make 1 + 5 + 1 = 7. A device that stays in error gets six
    // requests with one poll between each two: 6 + 5 = 11.
    struct Case {
        const char* name;
        std::deque<uint32_t> requests, polls;  // the errors each kind answers, in turn (then 0)
        std::string outcome;
        size_t sent;
    } const cases[] = {
        {"at once", {0}, {}, "done", 1},
        {"error 101, then the poll acknowledges", {101, 0}, {0}, "done", 3},
        {"error 100 counts as done after a recovery cycle", {100, 0}, {0}, "done", 3},
        {"error 100 after the recovery counts as success", {101, 100}, {0}, "done", 3},
        {"polls that fail five times", {101, 0}, {1, 1, 1, 1, 1}, "done", 7},
        {"a device that stays in error", {103, 103, 103, 103, 103, 103}, {}, "Bus Protocol", 11},
        {"no acknowledge", {105, 105, 105, 105, 105, 105}, {}, "No ACK From I2C Device", 11},
        {"a code without a text",
         {7, 7, 7, 7, 7, 7},
         {},
         "Unknown Error Returned from I2C PKTL Transaction",
         11},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        // Copies, because the responder takes entries off the front and the table is const.
        std::deque<uint32_t> requests = c.requests, polls = c.polls;
        fake.responder = [&](const Packet& request) {
            // Polls and requests draw on separate queues, so a row sets the errors of each kind
            // without regard to how the two alternate. An empty queue answers 0.
            std::deque<uint32_t>& errors = IsPoll(request) ? polls : requests;
            const uint32_t error = errors.empty() ? 0 : errors.front();
            if (!errors.empty()) errors.pop_front();
            // Six bytes are given where four are asked for. This channel takes the first four,
            // while the main channel's register read refuses a count other than the one it asked
            // for.
            return std::vector<Packet>{I2cReply(request, error, {0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F}, 6)};
        };
        TobbinController controller;
        controller.PowerSupplyDiagnosisChannelOpen();
        // The EEh filling shows that the copy stops after the fourth byte and leaves the rest of
        // the caller's buffer alone.
        Bytes out(8, 0xEE);
        const uint8_t reg = 0x10;
        // A first error 100 still costs a recovery cycle. After the cycle it counts as success,
        // and the bytes of that same reply are what the caller receives.
        EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, out.data(), &reg, 4, 1); }),
                  c.outcome)
            << c.name;
        EXPECT_EQ(fake.sent.size(), c.sent) << c.name;
        if (c.outcome == "done") {
            EXPECT_EQ(out, (Bytes{0x5A, 0x5B, 0x5C, 0x5D, 0xEE, 0xEE, 0xEE, 0xEE}))
                << c.name << ": six bytes given, four asked for";
        }
        controller.PowerSupplyDiagnosisChannelClose();
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinControllerDiagnosis, ByteAccessors) {
    FakeChannel fake;
    fake.responder = [](const Packet& request) { return std::vector<Packet>{I2cReply(request, 0, {0x77})}; };
    TobbinController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    EXPECT_EQ(controller.PowerSupplyDiagnosisReadByte(2, 0x90, 0x21), 0x77);
    controller.PowerSupplyDiagnosisWriteByte(2, 0x90, 0x22, 0x33);
    ASSERT_EQ(fake.sent.size(), 2u);
    // Offset 23 holds the write count, 24 the read count, and the data starts at 25. The read
    // sends one register byte and asks for one back; the write sends register and value and asks
    // for nothing. Two packets for two calls: with no error from the device, neither poll nor
    // read-back follows this write, unlike WriteRegisterByte.
    EXPECT_EQ(Bytes(fake.sent[0].begin() + 23, fake.sent[0].begin() + 26), (Bytes{1, 1, 0x21}));
    EXPECT_EQ(Bytes(fake.sent[1].begin() + 23, fake.sent[1].begin() + 27), (Bytes{2, 0, 0x22, 0x33}));
    controller.PowerSupplyDiagnosisChannelClose();
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinControllerDiagnosis, ALostReplyReopensTheChannelAndWaits) {
    FakeChannel fake;
    int exchanges = 0;
    fake.responder = [&](const Packet& request) {
        // The first request gets no reply at all, so each receive gives status 21 until the forty
        // tries are spent.
        if (++exchanges == 1) return std::vector<Packet>{};
        return std::vector<Packet>{I2cReply(request, 0, {0x42})};
    };
    TobbinController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    const uint8_t reg = 0;
    EXPECT_EQ(controller.PowerSupplyDiagnosisReadByte(3, 0xB0, reg), 0x42);
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_NE(PacketU16(fake.sent[0], 2), PacketU16(fake.sent[1], 2)) << "a new sequence number";
    const std::string events = fake.EventsWithoutSleeps();
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "recv=21"), 40)
        << "the whole receive budget";
    // The recovery goes back to initialising the library before the request is sent again. This
    // string leaves out the sleeps, so the wait of 15 s is counted separately below.
    EXPECT_NE(events.find("recv=21 close initialize create send 0072 recv"), std::string::npos) << events;
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "sleep15000"), 1);
    controller.PowerSupplyDiagnosisChannelClose();
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinControllerDiagnosis, FortyMismatchedExchangesEndIt) {
    FakeChannel fake;
    fake.responder = [](const Packet& request) {
        Packet reply = I2cReply(request, 0, {0x42});
        // One more than the number sent, cut to 16 bits: FFFFh wraps to 0 and still differs.
        PutU16(reply, 2, static_cast<uint16_t>(PacketU16(request, 2) + 1));
        return std::vector<Packet>{reply};
    };
    TobbinController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    const uint8_t reg = 0;
    uint8_t value = 0;
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, &value, &reg, 1, 1); }),
              "PKTL Command Failed / Sequence Mismatch");
    // A mismatch costs a whole exchange here. The wait of 15 s stands between exchanges and not
    // after the last, so forty of them have 39 waits: 585 s before the caller gets the error.
    EXPECT_EQ(fake.sent.size(), 40u);
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "sleep15000"), 39);
    controller.PowerSupplyDiagnosisChannelClose();
    EXPECT_TRUE(fake.Balanced());
}

TEST(TobbinControllerDiagnosis, SingleSendsAndReceives) {
    FakeChannel fake;
    // Five failures are enough to use up the tries of a single send, and the status then reaches
    // the caller in hexadecimal.
    fake.send_statuses = {7, 7, 7, 7, 7};
    TobbinController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    const PktlPacket<12> packet(kPktlXmlCommand, 1);
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisSendOnly(packet.Data(), packet.Size()); }),
              "MRVCISEND function status returned an error / send status: 0x07");
    // The packet's own size field says 12 bytes but 10 are handed over, so it is refused by its
    // size before any send.
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisSendOnly(packet.Data(), 10); }),
              "MRVCISEND function status returned an error / packet size 12 outside its 10 bytes");
    std::array<uint8_t, 64> buffer{};
    // No reply is waiting, so each receive gives 21, shown as 0x15. The five recorded waits of
    // 30000 are its five tries.
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisReceiveOnly(buffer.data(), 64); }),
              "MRVCIRECV function status returned an error / receive status: 0x15");
    EXPECT_EQ(fake.receive_waits, std::vector<uint32_t>(5, 30000));
    // A failed close keeps the handle so that the caller can close again; clearing it at once
    // would lose the channel. The second close finds no scripted status, succeeds and sets the
    // handle to 0.
    fake.close_statuses = {7};
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisChannelClose(); }),
              "MRVCICLOSE function status returned an error");
    EXPECT_NE(controller.SecondChannel(), 0u) << "a channel that did not close is still there";
    controller.PowerSupplyDiagnosisChannelClose();
    EXPECT_EQ(controller.SecondChannel(), 0u);

    // Six failures to initialise, and after them five to create, outlast the tries of an open.
    // Neither leaves a channel behind, so nothing needs closing before the balance is checked.
    fake.initialize_statuses = {2, 2, 2, 2, 2, 2};
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisChannelOpen(); }),
              "MRVCIINIT function status returned an error : 2");
    fake.create_statuses = {6, 6, 6, 6, 6};
    EXPECT_EQ(Outcome([&] { controller.PowerSupplyDiagnosisChannelOpen(); }),
              "MRVCICREATE function status returned an error : 6");
    EXPECT_TRUE(fake.Balanced());
}

// The XML pass-through on the simulated processor.

struct XmlProcessor {
    // The settings that the scripts ask for or change. NIC_DHCP starts as Y, so that a change to N
    // can be seen.
    XmlProcessor() {
        channel.processor->SetXmlSetting("SERVER_NAME", "rack-b4-21");
        channel.processor->SetXmlSetting("NIC_DHCP", "Y");
    }
    // Keeps the order of arrival and drops other commands, so that indexes and counts refer to XML
    // packets alone. In an undisturbed run 0 is the declaration, 1 the version element, 2 the
    // script and 3 the end.
    std::vector<os::sim::MpRequest> XmlRequests() const {
        std::vector<os::sim::MpRequest> requests;
        for (const os::sim::MpRequest& request : channel.processor->Requests())
            if (request.command == kPktlXmlCommand) requests.push_back(request);
        return requests;
    }
    ProcessorChannel channel;
};

// The text starts after the eight-byte header and runs to the end of the packet, with no
// terminator.
std::string TextOf(const os::sim::MpRequest& request) {
    return std::string(request.packet.begin() + 8, request.packet.end());
}

TEST(TobbinControllerXml, AScriptGoesThroughInFourPackets) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    XmlProcessor xml;
    // The whole answer is longer than 64 characters, so it comes in several pieces and their
    // joining is tested too.
    xml.channel.processor->SetXmlPiece(64);
    TobbinController controller;
    // The answer is appended to what the string already holds, so a caller that reuses a string
    // has to empty it first.
    std::string response = "kept:";
    controller.SendXmlPassThrough(
        "<SERVER><GET_SETTING NAME=\"SERVER_NAME\"/><SET_SETTING NAME=\"NIC_DHCP\" VALUE=\"N\"/></SERVER>",
        response);
    EXPECT_EQ(response,
              "kept:<RESPONSE STATUS=\"0x0000\" MESSAGE=\"No error\"/>\r\n"
              "<SETTING NAME=\"SERVER_NAME\" VALUE=\"rack-b4-21\"/>\r\n"
              "<RESPONSE STATUS=\"0x0000\" MESSAGE=\"No error\"/>\r\n")
        << "the pieces of the answer, in order";
    EXPECT_EQ(xml.channel.processor->XmlSetting("NIC_DHCP"), "N");
    const auto requests = xml.XmlRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(TextOf(requests[0]), "<?xml version=\"1.0\"?>\r\n");
    EXPECT_EQ(TextOf(requests[1]), "<QUMAX VERSION=\"2.24\"/>");
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].sequence, i);
    EXPECT_EQ(requests[3].packet.size(), 8u) << "the end packet is a header alone";
    EXPECT_TRUE(xml.channel.Balanced());
}

TEST(TobbinControllerXml, AFailedStatusThrowsTheReplysText) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::string script;
        std::string text;
    } const cases[] = {
        {"an unknown setting", "<GET_SETTING NAME=\"NOPE\"/>",
         "<RESPONSE STATUS=\"0x0004\" MESSAGE=\"No such setting\"/>\r\n"},
        {"an unknown command", "<RESET_SERVER/>",
         "<RESPONSE STATUS=\"0x0003\" MESSAGE=\"Unknown command\"/>\r\n"},
        {"not well-formed", "<GET_SETTING NAME=\"SERVER_NAME\">",
         "<RESPONSE STATUS=\"0x0001\" MESSAGE=\"Syntax error\"/>\r\n"},
    };
    for (const Case& c : cases) {
        // A new processor for each row, so that its requests are counted from zero.
        XmlProcessor xml;
        TobbinController controller;
        std::string response;
        // Message and text are compared apart here, which the joined string from Outcome would not
        // allow. The text is the processor's own reply, line end included.
        try {
            controller.SendXmlPassThrough(c.script, response);
            ADD_FAILURE() << c.name;
        } catch (const JuxError& error) {
            EXPECT_EQ(error.Message(), "PKTL Packet XML passthrough status returned an error") << c.name;
            EXPECT_EQ(error.Text(), c.text) << c.name;
        }
        EXPECT_EQ(controller.SecondChannel(), 0u) << c.name;
        EXPECT_TRUE(xml.channel.Balanced()) << c.name;
        EXPECT_EQ(xml.XmlRequests().size(), 3u) << c.name << ": no end packet after the failure";
    }
}

TEST(TobbinControllerXml, ABusyProcessorGetsThePieceAgain) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    XmlProcessor xml;
    // The one busy answer falls on the first packet, the declaration. It is sent again after 1 s,
    // which makes 4 + 1 = 5 packets.
    xml.channel.processor->Script(os::sim::MpFault::XmlBusy, 1);
    TobbinController controller;
    std::string response;
    controller.SendXmlPassThrough("<GET_SETTING NAME=\"NIC_DHCP\"/>", response);
    EXPECT_NE(response.find("VALUE=\"Y\""), std::string::npos);
    EXPECT_EQ(xml.XmlRequests().size(), 5u) << "the declaration sent twice";
    EXPECT_EQ(std::count(xml.channel.sleeps.begin(), xml.channel.sleeps.end(), 1000u), 1);

    // A processor that stays busy never ran the script: that is no answer.
    xml.channel.processor->Script(os::sim::MpFault::XmlBusy, os::sim::ManagementProcessor::kEveryTime);
    std::string none;
    // The repeats are bounded, so a lasting busy state ends in an error and the caller's string
    // stays empty.
    EXPECT_EQ(Outcome([&] { controller.SendXmlPassThrough("<GET_SETTING NAME=\"NIC_DHCP\"/>", none); }),
              "PKTL Packet XML passthrough busy / In TobbinController::SendXmlPacket");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(xml.channel.Balanced());
}

TEST(TobbinControllerXml, ATextLongerThanAPacketIsRefusedUnsent) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    XmlProcessor xml;
    TobbinController controller;
    std::string response;
    // The element takes 30 characters and the padding 2021, together 2051, so the cut at 2048
    // loses trailing spaces alone and the script stays well-formed. One more space makes 2049, the
    // first length refused, and no channel has been opened by then.
    const std::string padding(2048 - 27, ' ');
    const std::string fits = "<GET_SETTING NAME=\"NIC_DHCP\"/>" + padding;
    ASSERT_GE(fits.size(), 2048u);
    const std::string longest = fits.substr(0, 2048);
    EXPECT_EQ(Outcome([&] { controller.SendXmlPassThrough(longest + " ", response); }),
              "PKTL Packet XML passthrough text too long / 2049 bytes, at most 2048");
    EXPECT_EQ(xml.channel.processor->ChannelsOpened(), 0);
    controller.SendXmlPassThrough(longest, response);
    // Eight bytes of header and 2048 of text.
    EXPECT_EQ(xml.XmlRequests()[2].packet.size(), 2056u);
    EXPECT_TRUE(xml.channel.Balanced());
}

TEST(TobbinControllerXml, AReplysTextEndsWhereItsBytesDo) {
    // The text begins at offset 12 and ends at the smaller of the size field and the bytes
    // received: 20 - 12 = 8 letters, A to H. A size of 3000 cannot stretch it past the 20 bytes
    // there, and a size of 10, below the offset, gives an empty text and not a negative length.
    struct Case {
        const char* name;
        uint16_t size_field;
        size_t bytes;
        std::string text;
    } const cases[] = {
        {"as the size says", 20, 20, "ABCDEFGH"},
        {"a size past the bytes received", 3000, 20, "ABCDEFGH"},
        {"a size shorter than the text's offset", 10, 20, ""},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        int pieces = 0;
        fake.responder = [&](const Packet& request) {
            Packet reply = ReplyTo(request, c.bytes);
            PutU16(reply, 0, c.size_field);
            for (size_t i = 12; i < c.bytes; ++i) reply[i] = static_cast<uint8_t>('A' + i - 12);
            Packet end = ReplyTo(request, 12);
            // This value marks the reply that completes the answer; until it comes, the sender
            // goes on receiving.
            PutU32(end, 8, 0x80000001u);
            return ++pieces == 1 ? std::vector<Packet>{reply, end} : std::vector<Packet>{end};
        };
        TobbinController controller;
        // SendXmlPacket needs a channel that is already open, whereas SendXmlPassThrough opens and
        // closes its own.
        controller.PowerSupplyDiagnosisChannelOpen();
        std::string response;
        controller.SendXmlPacket("<X/>", response, 2);
        EXPECT_EQ(response, c.text) << c.name;
        // Room for the 12 bytes before the text and 2048 of text.
        EXPECT_EQ(fake.receive_capacities.front(), 2060u) << c.name;
        controller.PowerSupplyDiagnosisChannelClose();
    }
}

// A processor that goes on answering with error 0 and never completes its answer. The channel
// library is loaded once per process: the stand-in may be there already.
TEST(TobbinControllerXml, AnAnswerIsHeldToOneMebibyte) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // 512 x 2048 = 1048576 characters are exactly a mebibyte and still accepted; the 513th receive
    // is then the completing reply. In the second row the 513th piece goes over the limit, and 87
    // of the 600 replies stay unread.
    struct Case {
        const char* name;
        size_t pieces;  // of 2048 characters, with error 0
        bool complete;  // whether the reply that completes the answer follows them
        std::string outcome;
        size_t receives;  // for the script's own packet
    } const cases[] = {
        {"a mebibyte, then the end", 512, true, "done", 513},
        {"a piece more, never ended", 600, false,
         "PKTL Packet XML passthrough answer too long / more than 1048576 bytes", 513},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        size_t received_before_script = 0;
        fake.responder = [&](const Packet& request) {
            Packet end = ReplyTo(request, 12);
            PutU32(end, 8, 0x80000001u);
            // Sequence number 2 is the script's packet; the declaration and the version element
            // before it are completed at once.
            if (PacketU16(request, 2) != 2) return std::vector<Packet>{end};
            // Taken when the script arrives, to leave out the receives of the two earlier packets.
            // In the first row the difference is 513 although an end packet follows, so no receive
            // belongs to that one.
            received_before_script = fake.receive_capacities.size();
            Packet piece = ReplyTo(request, 12 + 2048);
            std::fill(piece.begin() + 12, piece.end(), 'A');
            std::vector<Packet> replies(c.pieces, piece);
            if (c.complete) replies.push_back(end);
            return replies;
        };
        TobbinController controller;
        std::string response;
        EXPECT_EQ(Outcome([&] { controller.SendXmlPassThrough("<GET_SETTING NAME=\"X\"/>", response); }),
                  c.outcome)
            << c.name;
        EXPECT_EQ(fake.receive_capacities.size() - received_before_script, c.receives) << c.name;
        // The text is compared for the accepted answer alone; what a refused one leaves in the
        // string is not settled here.
        if (c.complete) {
            EXPECT_EQ(response, std::string(512 * 2048, 'A')) << c.name;
        }
        // The channel is closed both after a full answer and after one refused partway.
        EXPECT_EQ(controller.SecondChannel(), 0u) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

}  // namespace
