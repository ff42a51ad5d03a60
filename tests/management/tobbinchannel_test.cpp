// TobbinInterface's channel over a scripted channel library: opening and closing, the library probe,
// the exchange with its send, re-creation and receive retries, the platform-definition exchange, and
// the semaphore around every command.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/windows/windowsnamedsemaphore.h"
#include "fakechannel.h"
#include "management/tobbininterface.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

using tervox::test::FakeChannel;
using tervox::test::LogCapture;
using tervox::test::OwnChannel;
using tervox::test::Packet;
using tervox::test::PacketU16;
using tervox::test::Repeat;
using tervox::test::ReplyTo;

// A status request; its reply, unless a test says otherwise, is the fake's 12-byte default.
uint32_t SendStatusCommand(TobbinInterface& tobbin, uint16_t sequence = 0x1234) {
    const PktlStatusRequest request(kPktlStatusCommand, sequence);
    PktlStatusReply reply;
    return tobbin.SendPKTLPacket(reply, request);
}

// The table pins the retry schedule. MrvCiInitialize gets six tries, with 1 ms after the first and
// 5 ms after each later one. MrvCiCreate also gets six, but only the repeats that fail add a 2000
// ms pause, so the first failure is tried again quickly. A create that works is followed by 10, 1
// and 3 ms. A changed pause or try count shows up here as a different event string.
TEST(TobbinChannel, OpenChannelRetriesInitialiseAndCreate) {
    struct Case {
        const char* name;
        std::deque<uint32_t> initialize, create;
        uint32_t status;
        std::string events;
        std::vector<uint32_t> create_waits;
    } const cases[] = {
        {"first time", {}, {}, 0, "initialize sleep1 create sleep10 sleep1 sleep3", {10}},
        {"initialise fails twice",
         {2, 2},
         {},
         0,
         "initialize=2 sleep1 initialize=2 sleep5 initialize sleep5 create sleep10 sleep1 sleep3",
         {10}},
        {"initialise never succeeds",
         {2, 2, 2, 2, 2, 2},
         {},
         2,
         "initialize=2 sleep1" + Repeat(" initialize=2 sleep5", 5),
         {}},
        {"create fails once",
         {},
         {6},
         0,
         "initialize sleep1 create=6 sleep10 sleep1 create sleep10 sleep1 sleep3",
         {10, 10}},
        {"create never succeeds",
         {},
         {6, 6, 6, 6, 6, 6},
         6,
         "initialize sleep1 create=6 sleep10 sleep1" + Repeat(" create=6 sleep10 sleep1 sleep2000", 5),
         {10, 10, 10, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.initialize_statuses = c.initialize;
        fake.create_statuses = c.create;
        LogCapture log;
        TobbinInterface tobbin(0);
        EXPECT_EQ(tobbin.OpenChannel(), c.status) << c.name;
        EXPECT_EQ(fake.Events(), c.events) << c.name;
        EXPECT_EQ(fake.create_waits, c.create_waits) << c.name;
        // The handle must be non-zero exactly when the open succeeded, because later steps take a
        // zero handle to mean that there is no channel to close.
        EXPECT_EQ(tobbin.GetHandle() != 0, c.status == 0) << c.name;
        // The rows that fail and then recover end with status 0, so they also check that the error
        // line is written only once the tries are used up, not for each failed try.
        EXPECT_EQ(log.Has("In TobbinInterface::OpenChannel, MrvCiInitialize failed!"), c.status == 2)
            << c.name;
        EXPECT_EQ(log.Has("In TobbinInterface::OpenChannel, MrvCiCreate failed! status = 6, wait time = 10"),
                  c.status == 6)
            << c.name;
        // Clearing the events leaves only what the close does. After a failed open there is no
        // handle, so CloseChannel answers 0 without calling the library or sleeping.
        fake.ClearEvents();
        EXPECT_EQ(tobbin.CloseChannel(), 0u) << c.name;
        EXPECT_EQ(fake.Events(), c.status == 0 ? "close sleep3" : "") << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinChannel, WithoutTheLibraryEveryCommandFailsWithOneAndTriesToLoadAgain) {
    // The channel library, once loaded, stays loaded for the process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(tervox::test::TestDirectory());
    std::vector<uint32_t> sleeps;
    uint64_t now = 0;
    // The hook records each wait and moves a private clock forward by the same amount, so code
    // that measures time sees it pass while the test itself does not wait.
    const os::SleepHook previous_sleep = os::SetSleepHook([&](uint32_t ms) {
        sleeps.push_back(ms);
        now += ms;
    });
    const os::ClockHook previous_clock = os::SetClockHook([&] { return now; });
    {
        TobbinInterface tobbin(0);
        EXPECT_EQ(SendStatusCommand(tobbin), os::kMrvciNotAvailable);
        EXPECT_EQ(TobbinInterfaceMrvci().Handle(), nullptr);
        // These are the same six initialise waits as in the row where initialise never succeeds: a
        // library that cannot be loaded goes through the full retry schedule, and no create
        // follows.
        EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 5, 5, 5, 5, 5}));
        EXPECT_TRUE(tobbin.StatusText(os::kMrvciNoDevice).empty());
        EXPECT_FALSE(tobbin.checkwremdriver());
        // The wrappers call nothing: create, open and close answer 1, send and receive no bytes
        // with the caller's status left alone, the print function 0.
        MrvciBinding& mrvci = TobbinInterfaceMrvci();
        os::MrvciChannel channel = 0;
        // 77 is an arbitrary marker: if a wrapper wrote to the status although it had no library
        // to call, the comparison after the calls would show it.
        uint32_t status = 77;
        EXPECT_EQ(mrvci.CallMrvCiOpen(nullptr, &channel, 1), os::kMrvciNotAvailable);
        EXPECT_EQ(mrvci.CallMrvCiClose(5), os::kMrvciNotAvailable);
        EXPECT_EQ(mrvci.CallMrvCiSend(5, "12345678", 8, &status, nullptr), 0u);
        EXPECT_EQ(mrvci.CallMrvCiRecv(5, &channel, 8, &status, nullptr), 0u);
        EXPECT_EQ(status, 77u);
        EXPECT_EQ(mrvci.CallMrvCiPrintBuffer("12", 2), 0);
    }
    // The semaphore was released each time.
    EXPECT_NO_THROW(WindowsNamedSemaphore(kWremTunlSemaphore, 1, true));
    // The hooks refer to the locals above and must not outlive them, and the second half of the
    // test needs the previous ones back before the fake channel takes over.
    os::SetSleepHook(previous_sleep);
    os::SetClockHook(previous_clock);

    // The library turns up: the next call loads it.
    FakeChannel fake;
    TobbinInterface tobbin(0);
    EXPECT_EQ(SendStatusCommand(tobbin), 0u);
    EXPECT_NE(TobbinInterfaceMrvci().Handle(), nullptr);
    // Loading through the interface's binding must leave the controller's binding empty. Only
    // LoadMrvciLibrary below fills it, and then both hold the same module handle.
    EXPECT_EQ(TobbinControllerMrvci().Handle(), nullptr) << "the controller's binding is a handle of its own";
    os::MrvciChannel channel = 0;
    // With the library loaded the wrappers pass calls on: opening without a name now gets the
    // library's own answer, and the print function returns the length 4 where it gave 0 before.
    EXPECT_EQ(TobbinInterfaceMrvci().CallMrvCiOpen(nullptr, &channel, 1), os::kMrvciNoChannel);
    EXPECT_EQ(TobbinInterfaceMrvci().CallMrvCiPrintBuffer("1234", 4), 4);
    EXPECT_TRUE(LoadMrvciLibrary());
    EXPECT_EQ(TobbinControllerMrvci().Handle(), TobbinInterfaceMrvci().Handle()) << "the same module";
}

TEST(TobbinChannel, ACommandOpensExchangesAndClosesUnderTheSemaphore) {
    FakeChannel fake;
    bool held = false;
    // The hook runs in the middle of the exchange, when the command should own the semaphore. A
    // second attempt to take it then ends in a runtime_error, which is the proof that it is held.
    // Were it free, the local object would take it, give it back at the end of the block, and
    // leave the flag false.
    fake.on_send = [&] {
        try {
            WindowsNamedSemaphore other(kWremTunlSemaphore, 1, true);
        } catch (const std::runtime_error&) {
            held = true;
        }
    };
    TobbinInterface tobbin(0);
    const PktlStatusRequest request(kPktlStatusCommand, 0x4321);
    PktlStatusReply reply;
    fake.responder = [](const Packet& request) {
        Packet answer = ReplyTo(request, 100);
        // The marker sits in the last of the 100 bytes, so finding it in both the reply and the
        // receive area shows that the answer arrived at full length.
        answer[99] = 0x5A;
        return std::vector<Packet>{answer};
    };
    EXPECT_EQ(tobbin.SendPKTLPacket(reply, request), 0u);
    EXPECT_TRUE(held);
    // (The probe's own waits come between the send and the receive.)
    EXPECT_EQ(fake.EventsWithoutSleeps(), "initialize create send 0002 recv close");
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].size(), 8u);
    // The room offered to the library is the size of the reply type, 100 bytes here, and not the
    // size of what was sent, which is 8.
    EXPECT_EQ(fake.receive_capacities, (std::vector<uint32_t>{100}));
    EXPECT_EQ(fake.receive_waits, (std::vector<uint32_t>{1000}));
    EXPECT_EQ(reply.U8(99), 0x5A);
    EXPECT_EQ(tobbin.ReceiveArea()[99], 0x5A);
    EXPECT_EQ(tobbin.ReceiveArea()[100], 0) << "zero beyond the reply";
    // A command that opened its own channel leaves no handle behind, so the next command starts
    // with an open again.
    EXPECT_EQ(tobbin.GetHandle(), 0u);
    EXPECT_TRUE(fake.Balanced());
    EXPECT_NO_THROW(WindowsNamedSemaphore(kWremTunlSemaphore, 1, true)) << "released again";
}

TEST(TobbinChannel, ACommandWaitsForTheSemaphoreUpToFiveMinutes) {
    FakeChannel fake;
    // This object plays the other process: it keeps the semaphore for the whole test, so the
    // command can only wait and then give up with an exception.
    WindowsNamedSemaphore other_process(kWremTunlSemaphore, 1, true);
    TobbinInterface tobbin(0);
    EXPECT_THROW(SendStatusCommand(tobbin), std::runtime_error);
    EXPECT_TRUE(fake.events.size() > 0 && fake.EventsWithoutSleeps().empty())
        << "nothing reached the channel";
    int waited = 0;
    // Only sleep events are left at this point, such as "sleep100". Cutting off the five letters
    // leaves the milliseconds, and their sum must be 300000, which is five minutes.
    for (const std::string& event : fake.events) waited += std::stoi(event.substr(5));
    EXPECT_EQ(waited, 300000);
}

// One exchange's receive side, the send having gone through.
struct ReplyCase {
    const char* name;
    std::deque<uint32_t> receive_statuses;
    std::vector<Packet> replies;  // queued for the one request, by ReplyShape below
    uint32_t status;
    std::string exchange;  // the events between the channel's opening and closing
};

// The shape's number is also written into byte 11 of the reply, so a test can tell from the
// receive area which of several queued replies was accepted.
enum ReplyShape { kAnswer, kWithoutReplyBit, kOtherSequence, kOtherCommand };

// Starts from a matching 12-byte reply and spoils one property. The sequence is at offset 2 and
// the command at offset 4. For sequence 0x1234, kOtherSequence answers with 0x1235, while
// kWithoutReplyBit repeats the request's command word unchanged and answers with 0x123B.
Packet Shaped(const Packet& request, ReplyShape shape) {
    Packet reply = ReplyTo(request, 12);
    if (shape == kWithoutReplyBit) {
        tervox::test::PutU16(reply, 4, PacketU16(request, 4));
        tervox::test::PutU16(reply, 2, static_cast<uint16_t>(PacketU16(request, 2) + 7));
    }
    if (shape == kOtherSequence)
        tervox::test::PutU16(reply, 2, static_cast<uint16_t>(PacketU16(request, 2) + 1));
    if (shape == kOtherCommand) tervox::test::PutU16(reply, 4, 0x8070);
    reply[11] = static_cast<uint8_t>(shape);
    return reply;
}

// A reply whose sequence or command does not match is dropped and the receive is repeated after
// 100 ms, up to ten times. The first receive is treated differently from the repeats: status 7
// there ends the command at once, while the same status during the repeats only uses up one of
// them. A reply that lacks the reply bit is accepted even with a different sequence.
TEST(TobbinChannel, TheExchangeWaitsForTheReplyToItsOwnRequest) {
    struct Case {
        const char* name;
        std::vector<ReplyShape> replies;
        std::deque<uint32_t> receive_statuses;
        uint32_t status;
        std::string exchange;
        int accepted_shape;  // -1: none
    } const cases[] = {
        {"the answer", {kAnswer}, {}, 0, "send 0002 recv", kAnswer},
        {"without the reply bit, another sequence",
         {kWithoutReplyBit},
         {},
         0,
         "send 0002 recv",
         kWithoutReplyBit},
        {"a stale reply first", {kOtherSequence, kAnswer}, {}, 0, "send 0002 recv sleep100 recv", kAnswer},
        {"another command first", {kOtherCommand, kAnswer}, {}, 0, "send 0002 recv sleep100 recv", kAnswer},
        {"late answer", {kAnswer}, {21, 21}, 0, "send 0002 recv=21 sleep100 recv=21 sleep100 recv", kAnswer},
        {"a broken receive during the retries",
         {kAnswer},
         {21, 7},
         0,
         "send 0002 recv=21 sleep100 recv=7 sleep100 recv",
         kAnswer},
        // The eleventh receive still gives another request's reply: never taken for the answer.
        {"stale replies only",
         std::vector<ReplyShape>(11, kOtherSequence),
         {},
         os::kMrvciReplyMismatch,
         "send 0002 recv" + Repeat(" sleep100 recv", 10),
         -1},
        {"no reply", {}, {}, 21, "send 0002 recv=21" + Repeat(" sleep100 recv=21", 10), -1},
        {"the receive breaks", {kAnswer}, {7}, 7, "send 0002 recv=7", -1},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.receive_statuses = c.receive_statuses;
        // The replies are built when the request arrives, because each shape is derived from the
        // sequence and command of that request. All of them are queued at once, and each
        // successful receive takes the next.
        fake.responder = [&c](const Packet& request) {
            std::vector<Packet> replies;
            for (ReplyShape shape : c.replies) replies.push_back(Shaped(request, shape));
            return replies;
        };
        LogCapture log;
        TobbinInterface tobbin(0);
        const PktlStatusRequest request(kPktlStatusCommand, 0x1234);
        PktlStatusReply reply;
        EXPECT_EQ(tobbin.SendPKTLPacket(reply, request), c.status) << c.name;
        EXPECT_EQ(fake.Events(), OwnChannel(c.exchange)) << c.name;
        // Rows without an accepted reply carry -1 and skip this check, since the receive area then
        // holds nothing the command vouches for.
        if (c.accepted_shape >= 0) {
            EXPECT_EQ(tobbin.ReceiveArea()[11], c.accepted_shape) << c.name;
        }
        // The line about exhausted receives goes with status 21 alone. Ten repeats that brought
        // only stale replies end in the mismatch status and must not log it.
        EXPECT_EQ(log.Has("All recv retries failed - sending error!"), c.status == 21) << c.name;
        if (c.status != 0) {
            EXPECT_TRUE(log.Has("TobbinInterface::SendPKTLPacket, SendCommand failed")) << c.name;
        }
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

// Status 20 ends the command at once, even after a re-creation. Status 7 closes the channel, waits
// 100 ms, creates a new one and sends again, up to fifteen sends. Each re-creation has ten tries
// of its own. If all ten fail, the create's status becomes the command's, after 100 + 10 × (10 + 1
// + 2000) = 20210 ms of waiting.
TEST(TobbinChannel, AFailedSendRecreatesTheChannelAndSendsAgain) {
    // Both fragments begin with a space so that they can be appended or repeated directly. The row
    // that starts with a repeated fragment cuts the first space off again.
    const std::string recreate = " close sleep100 create sleep10 sleep1";
    const std::string failed_create = " create=6 sleep10 sleep1 sleep2000";
    struct Case {
        const char* name;
        std::deque<uint32_t> send;
        std::deque<uint32_t> recreate;  // the statuses of the re-creations' creates
        uint32_t status;
        std::string exchange;
        bool channel_at_end;
    } const cases[] = {
        {"send FIFO full", {20}, {}, 20, "send=20", true},
        {"one broken send", {7}, {}, 0, "send=7" + recreate + " send 0002 recv", true},
        {"re-creation fails twice",
         {7},
         {6, 6},
         0,
         "send=7 close sleep100" + Repeat(failed_create, 2) + " create sleep10 sleep1 send 0002 recv",
         true},
        {"re-creation never succeeds",
         {7},
         std::deque<uint32_t>(10, 6),
         6,
         "send=7 close sleep100" + Repeat(failed_create, 10),
         false},
        // After the fifteenth failed send only the channel came back: nothing was sent to wait for.
        {"every send breaks",
         std::deque<uint32_t>(15, 7),
         {},
         7,
         Repeat(" send=7" + recreate, 15).substr(1),
         true},
        {"full after a re-creation", {7, 20}, {}, 20, "send=7" + recreate + " send=20", true},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.send_statuses = c.send;
        fake.create_statuses = c.recreate;
        // The first create belongs to opening the channel and has to succeed. Without this entry
        // the scripted failures would hit the opening, and the re-creation would not be reached.
        fake.create_statuses.push_front(0);  // the command's own channel
        LogCapture log;
        TobbinInterface tobbin(0);
        EXPECT_EQ(SendStatusCommand(tobbin), c.status) << c.name;
        const std::string opened = "initialize sleep1 create sleep10 sleep1 sleep3 ";
        // If re-creation fails for good there is no handle left, so the expected events end with a
        // 5 ms wait and no close. In the other rows the channel exists at the end and is closed as
        // usual.
        EXPECT_EQ(fake.Events(), c.channel_at_end ? OwnChannel(c.exchange) : opened + c.exchange + " sleep5")
            << c.name;
        // Counting starts at 1 because the first create is the opening with its wait of 10. The
        // re-creations pass 1000 instead.
        for (size_t i = 1; i < fake.create_waits.size(); ++i)
            EXPECT_EQ(fake.create_waits[i], 1000u) << c.name;
        EXPECT_EQ(log.Has("All send retries failed - sending error!"),
                  std::string(c.name) == "every send breaks")
            << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
        EXPECT_EQ(tobbin.GetHandle(), 0u) << c.name;
    }
}

// The log line names the step that failed, and the text in brackets is the one the library
// supplies for the status.
TEST(TobbinChannel, SendCommandFailuresNameTheStepAndTheLibrarysText) {
    FakeChannel fake;
    fake.send_statuses = {20};
    LogCapture log;
    TobbinInterface tobbin(0);
    EXPECT_EQ(SendStatusCommand(tobbin), 20u);
    EXPECT_TRUE(log.Has("TobbinInterface::SendPKTLPacket, SendCommand failed, status = 20 (send FIFO full)"))
        << log.lines;

    // The close status is the command's: the library's close failed.
    fake.close_statuses = {7};
    EXPECT_EQ(SendStatusCommand(tobbin), 7u);
    EXPECT_TRUE(
        log.Has("TobbinInterface::SendPKTLPacket, CloseChannel failed, status = 7 (the channel broke)"));
}

// A library that loads but lacks part of what is needed must give the same status as a missing
// one, with nothing sent and no status text.
TEST(TobbinChannel, APartialLibraryNeverSendsSuccessfully) {
    // The channel library, once loaded, stays loaded for the process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    FakeChannel fake("tests/mrvcipartial");
    TobbinInterface tobbin(0);
    EXPECT_EQ(SendStatusCommand(tobbin), os::kMrvciNotAvailable);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(tobbin.StatusText(os::kMrvciSendFifoFull).empty());
    EXPECT_TRUE(fake.Balanced());
}

// Unlike OpenChannel, this check initialises once without a repeat and tries the create five
// times, with 100 and 2000 ms after each failure. It then closes the channel it made, so it
// answers whether one can be had without keeping it.
TEST(TobbinChannel, CheckwremdriverCreatesAndClosesOneChannel) {
    struct Case {
        const char* name;
        std::deque<uint32_t> initialize, create;
        bool result;
        std::string events;
    } const cases[] = {
        {"a channel", {}, {}, true, "initialize sleep5 create sleep10 sleep5 close sleep100"},
        {"initialise fails", {2}, {}, false, "initialize=2 sleep5"},
        {"create fails once",
         {},
         {6},
         true,
         "initialize sleep5 create=6 sleep10 sleep100 sleep2000 create sleep10 sleep5 close sleep100"},
        {"no channel",
         {},
         std::deque<uint32_t>(5, 6),
         false,
         "initialize sleep5" + Repeat(" create=6 sleep10 sleep100 sleep2000", 5)},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.initialize_statuses = c.initialize;
        fake.create_statuses = c.create;
        LogCapture log;
        TobbinInterface tobbin(0);
        EXPECT_EQ(tobbin.checkwremdriver(), c.result) << c.name;
        EXPECT_EQ(fake.Events(), c.events) << c.name;
        for (uint32_t wait : fake.create_waits) EXPECT_EQ(wait, 5000u) << c.name;
        // One line with "retry" is expected for each failed create: none, none, one and five for
        // the four rows. A failed initialise writes no such line.
        EXPECT_EQ(log.Count("retry"), static_cast<int>(c.create.size())) << c.name;
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

// This exchange keeps different rules from SendPKTLPacket. A full FIFO is tried five times without
// a pause, a broken send ends it without re-creating the channel, and 100 ms pass before each of
// up to five receives. Status 21 is the one that leads to another receive; status 7 ends the
// exchange.
TEST(TobbinChannel, VentraExchangeTakesItsSizesFromThePackets) {
    struct Case {
        const char* name;
        std::deque<uint32_t> send, receive;
        bool reply;
        uint32_t status;
        std::string exchange;
    } const cases[] = {
        {"at once", {}, {}, true, 0, "send 0200 sleep100 recv"},
        {"full four times",
         {20, 20, 20, 20},
         {},
         true,
         0,
         "send=20 send=20 send=20 send=20 send 0200 sleep100 recv"},
        {"full five times", {20, 20, 20, 20, 20}, {}, true, 20, "send=20 send=20 send=20 send=20 send=20"},
        {"a broken send", {7}, {}, true, 7, "send=7"},
        {"late reply", {}, {21, 21}, true, 0, "send 0200 sleep100 recv=21 sleep100 recv=21 sleep100 recv"},
        {"no reply", {}, {}, false, 21, "send 0200" + Repeat(" sleep100 recv=21", 5)},
        {"a broken receive", {}, {7}, true, 7, "send 0200 sleep100 recv=7"},
    };
    for (const Case& c : cases) {
        FakeChannel fake;
        fake.send_statuses = c.send;
        fake.receive_statuses = c.receive;
        // Another request's reply: the platform-definition exchange does not compare headers.
        fake.responder = [&c](const Packet&) {
            Packet reply(40, 0);
            tervox::test::PutU16(reply, 0, 40);
            tervox::test::PutU16(reply, 4, 0x8072);
            return c.reply ? std::vector<Packet>{reply} : std::vector<Packet>{};
        };
        LogCapture log;
        TobbinInterface tobbin(0);
        PktlPlatDefRequest request(kPktlPlatDefCommand, 0);
        PktlPlatDefReply reply;
        // The receive capacity comes from the size field of the reply, so the caller has to set it
        // before the call. The 40-byte answer is still accepted, as 4122 is only the upper limit.
        reply.SetSizeField(4122);
        EXPECT_EQ(tobbin.SendVentraPacket(request, reply), c.status) << c.name;
        EXPECT_EQ(fake.Events(), OwnChannel(c.exchange)) << c.name;
        for (const Packet& sent : fake.sent) EXPECT_EQ(sent.size(), 4032u) << c.name;
        for (uint32_t capacity : fake.receive_capacities) EXPECT_EQ(capacity, 4122u) << c.name;
        for (uint32_t wait : fake.receive_waits) EXPECT_EQ(wait, 2000u) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(reply.Command(), 0x8072) << c.name;
        }
        if (c.status != 0) {
            EXPECT_TRUE(log.Has("Ventra TobbinInterface::SendVentraPacket, SendCommand failed")) << c.name;
        }
        EXPECT_TRUE(fake.Balanced()) << c.name;
    }
}

TEST(TobbinChannel, CopiesTakeTheChannelAndAssignmentClosesItsOwn) {
    FakeChannel fake;
    TobbinInterface first(7);
    ASSERT_EQ(first.OpenChannel(), 0u);
    // A copy takes over the handle number and the init value rather than opening a channel of its
    // own, so both objects refer to one channel. It is therefore closed through one of them only.
    TobbinInterface copy(first);
    EXPECT_EQ(copy.GetHandle(), first.GetHandle());
    EXPECT_EQ(copy.GetInitValue(), 7);
    EXPECT_EQ(copy.CloseChannel(), 0u);
    TobbinInterface other(9);
    ASSERT_EQ(other.OpenChannel(), 0u);
    // Assignment closes the target's channel first. Without a check for self-assignment the object
    // would close the very channel it is about to take over.
    other = other;
    EXPECT_NE(other.GetHandle(), 0u) << "assigning an object to itself does nothing";
    fake.ClearEvents();
    // The single close expected is that of the old channel. The temporary has no handle, so its
    // destruction adds none, and the target ends with its zero handle and the init value 3.
    other = TobbinInterface(3);
    EXPECT_EQ(fake.EventsWithoutSleeps(), "close");
    EXPECT_EQ(other.GetHandle(), 0u);
    EXPECT_EQ(other.GetInitValue(), 3);
}

}  // namespace
