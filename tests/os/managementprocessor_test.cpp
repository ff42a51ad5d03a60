// The channel library stand-in over the host channel's device, and the simulated management
// processor behind it: channels and their counts, the FIFOs, the scripted faults, the profile, and
// what the processor sees of the machine's ports.
#include "os/sim/managementprocessor.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "management/pktlpackets.h"
#include "os/library.h"
#include "os/mrvci.h"
#include "os/system.h"
#include "os/tunldevice.h"
#include "support/testenvironment.h"

namespace {

using Bytes = std::vector<uint8_t>;
using os::sim::ManagementProcessor;
using os::sim::MpFault;

// The stand-in module, loaded by its Windows name from the build directory, as the library loads it.
class MrvciModule {
  public:
    // The search directory has to be set before the load, which names the module without a path. A
    // failed load does not stop the constructor: each pointer then stays null and Loaded() tells
    // the test.
    MrvciModule() {
        os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
        module_ = os::LoadLibrary("mrvci.dll");
        auto find = [this](const char* name) {
            return module_ != nullptr ? os::GetProcAddress(module_, name) : nullptr;
        };
        initialize = reinterpret_cast<os::MrvCiInitializeFunction>(find(os::kMrvCiInitializeSymbol));
        create = reinterpret_cast<os::MrvCiCreateFunction>(find(os::kMrvCiCreateSymbol));
        open = reinterpret_cast<os::MrvCiOpenFunction>(find(os::kMrvCiOpenSymbol));
        close = reinterpret_cast<os::MrvCiCloseFunction>(find(os::kMrvCiCloseSymbol));
        send = reinterpret_cast<os::MrvCiSendFunction>(find(os::kMrvCiSendSymbol));
        recv = reinterpret_cast<os::MrvCiRecvFunction>(find(os::kMrvCiRecvSymbol));
        status_message =
            reinterpret_cast<os::MrvCiStatusMessageFunction>(find(os::kMrvCiStatusMessageSymbol));
        print_buffer = reinterpret_cast<os::MrvCiPrintBufferFunction>(find(os::kMrvCiPrintBufferSymbol));
    }
    // The function pointers lead into the module, so they are good only as long as this object
    // lives.
    ~MrvciModule() {
        if (module_ != nullptr) os::FreeLibrary(module_);
    }
    // A copy would hold the same module handle and free it a second time.
    MrvciModule(const MrvciModule&) = delete;
    MrvciModule& operator=(const MrvciModule&) = delete;

    // False when the module did not load and also when a single symbol is missing, so one
    // assertion covers both before the pointers are called.
    bool Loaded() const {
        return initialize && create && open && close && send && recv && status_message && print_buffer;
    }
    // A channel of the shape every caller asks for; 0 when none was granted.
    os::MrvciChannel Create(uint32_t* status = nullptr) {
        os::MrvciChannel channel = 0;
        uint32_t wait_ms = 10;
        // The tests count on these sizes: with 3 replies unread the next request is refused, and a
        // packet of 4097 bytes is one byte too large.
        const uint32_t result = create(nullptr, &channel, 3, 4096, 3, 4096, 0, &wait_ms);
        if (status != nullptr) *status = result;
        return result == os::kMrvciSuccess ? channel : 0;
    }
    // Returns the call's status and checks the byte count on the way: the whole packet on success
    // and 0 on a failure. The status starts at 0xEE, so a call that never writes it cannot pass
    // for a success, which is 0.
    uint32_t Send(os::MrvciChannel channel, const Bytes& packet) {
        uint32_t status = 0xEE;
        const uint32_t bytes =
            send(channel, packet.data(), static_cast<uint32_t>(packet.size()), &status, nullptr);
        EXPECT_EQ(bytes, status == os::kMrvciSuccess ? packet.size() : 0u);
        return status;
    }
    // The wait goes in as the time allowed and comes back as the time left, which wait_left hands
    // to the test. The reply is assigned on failure too, so after an empty receive the caller's
    // old packet is gone and reply.empty() holds.
    uint32_t Receive(os::MrvciChannel channel, Bytes* reply, uint32_t capacity = 4096, uint32_t wait = 1000,
                     uint32_t* wait_left = nullptr) {
        Bytes buffer(capacity, 0xEE);
        uint32_t status = 0xEE;
        const uint32_t bytes = recv(channel, buffer.data(), capacity, &status, &wait);
        // Cuts the buffer to the count the call returned; the size of a reply then shows what was
        // received and not the capacity offered.
        buffer.resize(bytes);
        if (reply != nullptr) *reply = buffer;
        if (wait_left != nullptr) *wait_left = wait;
        return status;
    }

    os::MrvCiInitializeFunction initialize = nullptr;
    os::MrvCiCreateFunction create = nullptr;
    os::MrvCiOpenFunction open = nullptr;
    os::MrvCiCloseFunction close = nullptr;
    os::MrvCiSendFunction send = nullptr;
    os::MrvCiRecvFunction recv = nullptr;
    os::MrvCiStatusMessageFunction status_message = nullptr;
    os::MrvCiPrintBufferFunction print_buffer = nullptr;

  private:
    os::ModuleHandle module_ = nullptr;
};

// Copies the packet's bytes out, because the request object ends with this function.
Bytes StatusRequest(uint16_t sequence) {
    PktlStatusRequest request(kPktlStatusCommand, sequence);
    return Bytes(request.Data(), request.Data() + request.Size());
}

// Reads a 16-bit field with its low byte first: 0x11 followed by 0x47 gives 0x4711. A field that
// runs past the end gives 0, so an empty reply yields sequence 0, the mark for "none" in the fault
// table.
uint16_t U16(const Bytes& bytes, size_t offset) {
    return offset + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8) : 0;
}

// Replaces whatever device was mounted under the name, so each test that calls it starts with
// fresh counters and no scripted faults. The processor stays mounted after the test; the returned
// pointer lets the test script it and read its counts while the module talks to it. Of the status
// values, 0x0132 comes back at byte 16 of a status reply and the 4 at byte 71.
std::shared_ptr<ManagementProcessor> MountProcessor() {
    auto processor = std::make_shared<ManagementProcessor>();
    processor->SetStatus(0x0132, 3, 4, 2, 1);
    os::MountDevice(os::kTunlDeviceName, processor);
    return processor;
}

// Records the sleeps instead of sleeping them.
struct SleepLog {
    // The hook holds this object's address, so the object must stay where it is while the hook is
    // set. The destructor puts the earlier hook back, which limits the recording to the enclosing
    // scope.
    SleepLog() {
        previous = os::SetSleepHook([this](uint32_t ms) { sleeps.push_back(ms); });
    }
    ~SleepLog() { os::SetSleepHook(previous); }
    std::vector<uint32_t> sleeps;
    os::SleepHook previous;
};

// With no device mounted, initialization fails and leaves the library uninitialized, so Create
// reports that state and not the missing device. Calls that take a handle answer that the handle
// is invalid, even though nothing was initialized.
TEST(MrvciStandIn, WithoutTheDeviceNothingOpens) {
    os::MountDevice(os::kTunlDeviceName, nullptr);  // whatever processor a test mounted before
    MrvciModule mrvci;
    ASSERT_TRUE(mrvci.Loaded()) << "the stand-in is built beside the library";
    EXPECT_EQ(mrvci.initialize(nullptr), os::kMrvciNoDevice);
    uint32_t status = 0;
    EXPECT_EQ(mrvci.Create(&status), 0u);
    EXPECT_EQ(status, os::kMrvciNotInitialized);
    EXPECT_EQ(mrvci.close(0x1234), os::kMrvciInvalidHandle);
    EXPECT_EQ(mrvci.Send(0x1234, StatusRequest(1)), os::kMrvciInvalidHandle);
    EXPECT_EQ(mrvci.Receive(0x1234, nullptr), os::kMrvciInvalidHandle);
    os::MrvciChannel channel = 0;
    EXPECT_EQ(mrvci.open(nullptr, &channel, 1), os::kMrvciNoChannel);
    EXPECT_STREQ(mrvci.status_message(os::kMrvciSendFifoFull), "send FIFO full");
    EXPECT_STREQ(mrvci.status_message(os::kMrvciReceiveFifoEmpty), "receive FIFO empty");
    // An unknown status has no text, so a caller has to be ready for a null pointer.
    EXPECT_EQ(mrvci.status_message(999), nullptr);
    // The bytes are printed to stderr, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mrvci.print_buffer("\x01\x02", 2), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "01 02\n");
}

// One channel is taken through its whole life, and the steps build on each other: what an earlier
// step leaves queued decides the later answers, and the counts at the end cover all of them.
TEST(MrvciStandIn, AChannelCarriesRequestsAndReplies) {
    auto processor = MountProcessor();
    MrvciModule mrvci;
    ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    const os::MrvciChannel channel = mrvci.Create();
    ASSERT_NE(channel, 0u);
    EXPECT_EQ(processor->ChannelsOpened(), 1);

    EXPECT_EQ(mrvci.Send(channel, StatusRequest(0x4711)), os::kMrvciSuccess);
    Bytes reply;
    uint32_t wait_left = 0;
    EXPECT_EQ(mrvci.Receive(channel, &reply, 4096, 1000, &wait_left), os::kMrvciSuccess);
    ASSERT_EQ(reply.size(), 100u);
    // The packet's first field is its own length, so it has to agree with the number of bytes
    // received.
    EXPECT_EQ(U16(reply, 0), 100);
    EXPECT_EQ(U16(reply, 2), 0x4711) << "the sequence echoed";
    EXPECT_EQ(U16(reply, 4), 0x8002) << "the command with the reply bit";
    EXPECT_EQ(U16(reply, 16), 0x0132);
    EXPECT_EQ(reply[71], 4);
    // The reply was queued by the time of the receive, so none of the 1000 ms was used.
    EXPECT_EQ(wait_left, 1000u);

    // Nothing waiting: the wait runs out on the sleep hook.
    {
        SleepLog log;
        EXPECT_EQ(mrvci.Receive(channel, &reply, 4096, 1000, &wait_left), os::kMrvciReceiveFifoEmpty);
        // The wait is spent in one sleep of its full length, not in short polls; a change to
        // polling would show here as several entries.
        EXPECT_EQ(log.sleeps, std::vector<uint32_t>{1000});
        EXPECT_EQ(wait_left, 0u);
        EXPECT_TRUE(reply.empty());
    }
    // A reply longer than the buffer stays queued.
    EXPECT_EQ(mrvci.Send(channel, StatusRequest(1)), os::kMrvciSuccess);
    // The status reply has 100 bytes: a buffer of 64 is refused without losing the reply, and one
    // of exactly 100 takes it.
    EXPECT_EQ(mrvci.Receive(channel, &reply, 64), os::kMrvciBufferTooSmall);
    EXPECT_EQ(mrvci.Receive(channel, &reply, 100), os::kMrvciSuccess);
    EXPECT_EQ(U16(reply, 2), 1);

    // The processor takes no request while the receive FIFO is full.
    for (uint16_t n = 0; n < 3; ++n) EXPECT_EQ(mrvci.Send(channel, StatusRequest(n)), os::kMrvciSuccess);
    EXPECT_EQ(mrvci.Send(channel, StatusRequest(3)), os::kMrvciSendFifoFull);
    EXPECT_EQ(mrvci.Receive(channel, &reply), os::kMrvciSuccess);
    EXPECT_EQ(U16(reply, 2), 0) << "oldest first";
    // The receive above has freed a place in the FIFO, so these two refusals come from the
    // packets' sizes and not from a full queue.
    EXPECT_EQ(mrvci.Send(channel, Bytes(4, 0)), os::kMrvciInvalidParameter);
    EXPECT_EQ(mrvci.Send(channel, Bytes(4097, 0)), os::kMrvciPacketTooLarge);

    EXPECT_EQ(mrvci.close(channel), os::kMrvciSuccess);
    // The first close ends the handle. The second is refused and does not count, so
    // ChannelsClosed() stays at 1.
    EXPECT_EQ(mrvci.close(channel), os::kMrvciInvalidHandle);
    EXPECT_EQ(mrvci.Send(channel, StatusRequest(9)), os::kMrvciInvalidHandle);
    EXPECT_EQ(processor->ChannelsOpened(), 1);
    EXPECT_EQ(processor->ChannelsClosed(), 1);
    // The five are the requests with sequences 0x4711, 1, 0, 1 and 2. The one refused for a full
    // FIFO, the two of a wrong size and the one sent after the close never reached the processor's
    // record.
    EXPECT_EQ(processor->Requests().size(), 5u);
}

// Each case runs two exchanges and compares what arrived, in order. A broken receive fails with 7
// but leaves reply 1 queued, so the second receive returns 1 and reply 2 is left over: statuses 7,
// 0, 0 and sequences 0, 1, 2. A stale reply is an extra one, numbered one above the request and
// queued ahead of the real one: request 1 queues 2 and 1, request 2 adds 2, and the channel gives
// 2, 1, 2. A wrong sequence changes the number of the one reply instead.
TEST(ManagementProcessorFaults, ScriptedFaultsFailTheirOperations) {
    struct Case {
        const char* name;
        MpFault fault;
        uint32_t status;
        // Limits the fault to requests of this command. A fault set for the I2C command leaves the
        // status exchanges of this test untouched, as the case for another command shows.
        uint16_t command;
        // How many operations the fault hits before the channel works again; kEveryTime does not
        // run out.
        int times;
        // What two exchanges of a status request (sequence 1, then 2) give: the receive statuses and
        // the sequences of the replies received, 0 for none.
        std::vector<uint32_t> statuses;
        std::vector<uint16_t> sequences;
    } const cases[] = {
        {"broken send",
         MpFault::Send,
         os::kMrvciChannelFailed,
         ManagementProcessor::kAnyCommand,
         1,
         {7, 0},
         {0, 2}},
        {"broken receive",
         MpFault::Receive,
         os::kMrvciChannelFailed,
         ManagementProcessor::kAnyCommand,
         1,
         {7, 0, 0},
         {0, 1, 2}},
        {"no reply", MpFault::NoReply, 0, ManagementProcessor::kAnyCommand, 1, {21, 0}, {0, 2}},
        {"wrong sequence", MpFault::WrongSequence, 0, ManagementProcessor::kAnyCommand, 1, {0, 0}, {2, 2}},
        {"stale reply", MpFault::StaleReply, 0, ManagementProcessor::kAnyCommand, 1, {0, 0, 0}, {2, 1, 2}},
        {"stale for another command", MpFault::StaleReply, 0, kPktlI2cCommand, 1, {0, 0}, {1, 2}},
        {"every reply dropped",
         MpFault::NoReply,
         0,
         ManagementProcessor::kAnyCommand,
         ManagementProcessor::kEveryTime,
         {21, 21},
         {0, 0}},
    };
    for (const Case& c : cases) {
        auto processor = MountProcessor();
        processor->Script(c.fault, c.times, c.status, c.command);
        MrvciModule mrvci;
        // A dropped reply makes the receive wait out its 1000 ms; with the sleeps only recorded,
        // the cases take no real time.
        SleepLog quiet;
        ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess) << c.name;
        const os::MrvciChannel channel = mrvci.Create();
        std::vector<uint32_t> statuses;
        std::vector<uint16_t> sequences;
        for (uint16_t sequence = 1; sequence <= 2; ++sequence) {
            if (mrvci.Send(channel, StatusRequest(sequence)) != os::kMrvciSuccess) {
                statuses.push_back(os::kMrvciChannelFailed);
                sequences.push_back(0);
                // No request went out, so there is no reply of its own to wait for.
                continue;
            }
            Bytes reply;
            statuses.push_back(mrvci.Receive(channel, &reply));
            sequences.push_back(U16(reply, 2));
        }
        // What is left in the channel.
        Bytes reply;
        // Runs only for cases that expect more than two results, the broken receive and the stale
        // reply. A receive that fails ends it, and a missing reply then leaves the lists short and
        // the comparison below fails.
        while (statuses.size() < c.statuses.size() && mrvci.Receive(channel, &reply) == os::kMrvciSuccess) {
            statuses.push_back(0);
            sequences.push_back(U16(reply, 2));
        }
        EXPECT_EQ(statuses, c.statuses) << c.name;
        EXPECT_EQ(sequences, c.sequences) << c.name;
        mrvci.close(channel);
    }
}

// Faults for different operations can be scripted together, and each is used up only by its own
// operation. Initialization fails twice and works the third time, while the faults for create and
// close wait for their turn.
TEST(ManagementProcessorFaults, ChannelOperationsFailAsScripted) {
    auto processor = MountProcessor();
    processor->Script(MpFault::Initialize, 2, os::kMrvciNoDevice);
    processor->Script(MpFault::Create, 1, os::kMrvciNoChannel);
    processor->Script(MpFault::Close, 1, os::kMrvciChannelFailed);
    MrvciModule mrvci;
    EXPECT_EQ(mrvci.initialize(nullptr), os::kMrvciNoDevice);
    EXPECT_EQ(mrvci.initialize(nullptr), os::kMrvciNoDevice);
    EXPECT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    uint32_t status = 0;
    EXPECT_EQ(mrvci.Create(&status), 0u);
    EXPECT_EQ(status, os::kMrvciNoChannel);
    const os::MrvciChannel channel = mrvci.Create();
    ASSERT_NE(channel, 0u);
    EXPECT_EQ(mrvci.close(channel), os::kMrvciChannelFailed);
    EXPECT_EQ(processor->ChannelsClosed(), 0) << "a refused close leaves the channel open";
    EXPECT_EQ(mrvci.close(channel), os::kMrvciSuccess);
    // Refused attempts are not counted: three calls to initialize and two to create give one
    // initialization and one opened channel.
    EXPECT_EQ(processor->Initializations(), 1);
    EXPECT_EQ(processor->ChannelsOpened(), 1);
    EXPECT_EQ(processor->ChannelsClosed(), 1);
}

// A machine whose management processor's function 04:00.0 has its I/O BAR at 1000h.
std::shared_ptr<os::sim::MachineHardware> MachineWithProcessorFunction() {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    std::vector<uint8_t> space(256, 0);
    const uint8_t head[] = {0x3a, 0x1f, 0x06, 0x33};
    std::memcpy(space.data(), head, sizeof head);
    // The BAR at offset 0x10 is stored low byte first, so 0x01 and 0x10 make 0x1001: bit 0 marks
    // I/O space and the rest is the base, 0x1000.
    space[0x10] = 0x01;
    space[0x11] = 0x10;
    machine->AddFunction({4, 0, 0}, space);
    return machine;
}

// The name only labels the document in messages; the text comes from memory, and the parser may
// not go to the network. The result is null for text that is not well formed. Otherwise the caller
// owns the document and has to free it.
xmlDocPtr ParseProfile(const std::string& text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "machine.xml", nullptr, XML_PARSE_NONET);
}

// Valid and invalid elements stand side by side in one section. The invalid ones have to be
// reported and left out without costing the valid ones, which are then checked through the
// accessors and through a status exchange.
TEST(ManagementProcessorProfile, ReadsTheSectionAndReportsWhatIsLeftOut) {
    const std::string directory = tervox::test::TestDirectory();
    FILE* file = std::fopen((directory + "/fru.bin").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("FRU-IMAGE", file);
    // Closing writes the buffered text out, so the file is complete when the profile refers to it
    // by name.
    std::fclose(file);
    xmlDocPtr document = ParseProfile(
        "<machine><mp function='04:00.0' firmware='0x021E' hardware='4' application='3' class='9' flag70='1'>"
        "<mux register='0x10' bus4='0x01' bus5='0x02'/>"
        "<iobit index='2' value='0x5a'/>"
        "<i2c bus='2' address='0xa0' file='fru.bin' offset='2'/>"
        "<i2c bus='3' address='0x50' bytes='01 02 03'/>"
        "<i2c bus='9' address='0x50' size='4'/>"
        "<i2c bus='1' address='0x52' file='../outside.bin'/>"
        "<eeprom>aa bb</eeprom>"
        "<user name='admin' password='pw' privileges='0x1ff'/>"
        "<bios dovra='1' assettag='RACK-7' locked='0'/>"
        "<fault on='sequence' count='two'/>"
        "<fault on='stale' command='0x02' count='1'/>"
        "</mp></machine>");
    ASSERT_NE(document, nullptr);
    testing::internal::CaptureStderr();
    auto processor = ManagementProcessor::FromProfile(xmlDocGetRootElement(document)->children, directory);
    const std::string problems = testing::internal::GetCapturedStderr();
    // The document is freed before the processor is used, so FromProfile must have copied what it
    // needs and may keep no pointer into the tree.
    xmlFreeDoc(document);
    EXPECT_NE(problems.find("element <i2c> on line 1 is not valid"), std::string::npos) << problems;
    EXPECT_NE(problems.find("element <fault> on line 1 is not valid"), std::string::npos) << problems;
    EXPECT_EQ(processor->I2cMemory(2, 0xA0), (Bytes{'F', 'R', 'U', '-', 'I', 'M', 'A', 'G', 'E'}));
    EXPECT_EQ(processor->I2cMemory(3, 0x50), (Bytes{1, 2, 3}));
    EXPECT_TRUE(processor->I2cMemory(1, 0x52).empty()) << "a file outside the profile is not read";
    EXPECT_EQ(processor->Eeprom()[1], 0xBB);
    // The profile gives two bytes, yet the EEPROM keeps its full 128.
    EXPECT_EQ(processor->Eeprom().size(), 128u);
    EXPECT_EQ(processor->AssetTag(), "RACK-7");

    os::MountDevice(os::kTunlDeviceName, processor);
    MrvciModule mrvci;
    ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    const os::MrvciChannel channel = mrvci.Create();
    ASSERT_EQ(mrvci.Send(channel, StatusRequest(5)), os::kMrvciSuccess);
    Bytes stale, reply;
    ASSERT_EQ(mrvci.Receive(channel, &stale), os::kMrvciSuccess);
    ASSERT_EQ(mrvci.Receive(channel, &reply), os::kMrvciSuccess);
    // The fault with the count "two" was left out, so only the stale one acts: request 5 brings an
    // extra reply numbered 6 and then its own. Had the sequence fault been kept, the second reply
    // would not be a plain 5.
    EXPECT_EQ(U16(stale, 2), 6) << "a stale reply first";
    EXPECT_EQ(U16(reply, 2), 5);
    EXPECT_EQ(U16(reply, 16), 0x021E);
    EXPECT_EQ(reply[30], 4);
    EXPECT_EQ(reply[68], 9);
    EXPECT_EQ(reply[70], 1);
    EXPECT_EQ(reply[71], 3);
    mrvci.close(channel);
}

// An I/O-bit request and its reply's status and value.
std::pair<uint32_t, uint8_t> IoBits(MrvciModule& mrvci, os::MrvciChannel channel, uint32_t operation,
                                    uint32_t index, uint8_t value = 0) {
    PktlIoBitsPacket request(kPktlIoBitsCommand, 0);
    request.SetU32(pktl_io_bits::kOperation, operation);
    request.SetU32(pktl_io_bits::kIndex, index);
    request.SetU8(pktl_io_bits::kValue, value);
    EXPECT_EQ(mrvci.Send(channel, Bytes(request.Data(), request.Data() + request.Size())), os::kMrvciSuccess);
    Bytes reply;
    EXPECT_EQ(mrvci.Receive(channel, &reply), os::kMrvciSuccess);
    // Brings the reply to 28 bytes, so a short one cannot make the reads below run past its end.
    reply.resize(28, 0);
    return {reply[20] | reply[21] << 8, reply[27]};
}

// The index is added to the function's I/O base: index 3 is port 0x1003 and index 0x20 is port
// 0x1020. Operations 2, 3 and 10 read ports, 4 and 5 write them, and 1 reads the processor's own
// bits, which need no port. Status 2 answers an index outside the operation's range: 0x10 is too
// far for operation 2, while operation 3 takes 0x20 and refuses 0x100.
TEST(ManagementProcessorPorts, IoBitsWorkOnTheFunctionsIoSpace) {
    auto machine = MachineWithProcessorFunction();
    machine->SetPort(0x1003, 1, 0x3C);
    machine->SetPort(0x1020, 1, 0x4D);
    auto processor = MountProcessor();
    processor->SetIoBit(7, 0x99);
    MrvciModule mrvci;
    ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    const os::MrvciChannel channel = mrvci.Create();

    EXPECT_EQ(IoBits(mrvci, channel, 2, 3), std::make_pair(3u, uint8_t{0})) << "no I/O space yet";
    // The hardware is attached while the channel is open, and the next request already sees it.
    processor->SetHardware(machine, os::sim::PciAddress{4, 0, 0});
    struct Case {
        const char* name;
        uint32_t operation, index;
        uint8_t value;
        uint32_t status;
        uint8_t read;
    } const cases[] = {
        {"read 2", 2, 3, 0, 0, 0x3C},      {"read 10", 10, 3, 0, 0, 0x3C},
        {"read 3", 3, 0x20, 0, 0, 0x4D},   {"own bit", 1, 7, 0, 0, 0x99},
        {"own bit unset", 1, 8, 0, 0, 0},  {"narrow index", 2, 0x10, 0, 2, 0},
        {"wide index", 3, 0x100, 0, 2, 0}, {"bad operation", 6, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IoBits(mrvci, channel, c.operation, c.index), std::make_pair(c.status, c.read)) << c.name;
    EXPECT_EQ(IoBits(mrvci, channel, 4, 3, 0x81).first, 0u);
    EXPECT_EQ(IoBits(mrvci, channel, 5, 0x21, 0x82).first, 0u);
    const std::vector<os::sim::PortWrite> writes = machine->PortWrites();
    // Two entries show that the reads and the refused requests above wrote to no port.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].port, 0x1003u);
    EXPECT_EQ(writes[0].value, 0x81u);
    EXPECT_EQ(writes[1].port, 0x1021u);
    mrvci.close(channel);
}

// One byte read from a device: the I2C request's error and the byte.
std::pair<uint32_t, uint8_t> ReadByte(MrvciModule& mrvci, os::MrvciChannel channel, uint8_t engine,
                                      uint8_t address, uint8_t offset) {
    PktlI2cPacket request(kPktlI2cCommand, 3);
    request.SetText(pktl_i2c::kGuardToken, kPktlGuardTokenWidth, settings::I2cGuardToken());
    request.SetU16(pktl_i2c::kDeviceAddress, address);
    request.SetU8(pktl_i2c::kEngine, engine);
    request.SetU8(pktl_i2c::kWriteCount, 1);
    request.SetU8(pktl_i2c::kReadCount, 1);
    request.SetU8(pktl_i2c::kData, offset);
    EXPECT_EQ(mrvci.Send(channel, Bytes(request.Data(), request.Data() + request.Size())), os::kMrvciSuccess);
    Bytes reply;
    EXPECT_EQ(mrvci.Receive(channel, &reply), os::kMrvciSuccess);
    reply.resize(57, 0);
    return {reply[8] | reply[9] << 8, reply[25]};
}

// Engine 0 goes where the multiplexer's port points, while other engines name their bus directly.
// Port value 0xF2 without its upper bits is 0x02, which selects bus 5, so offset 1 reads 0x51.
// With 0x00 nothing is selected and bus 0 answers with 0x11. Engine 2 reads 0x21 from bus 2 under
// the same 0xF2.
TEST(ManagementProcessorPorts, EngineZeroReachesTheBusTheMultiplexerSelects) {
    auto machine = MachineWithProcessorFunction();
    // Register 0x10 of the multiplexer, counted from the I/O base 0x1000.
    machine->SetPort(0x1010, 1, 0xF0);
    auto processor = MountProcessor();
    processor->SetHardware(machine, os::sim::PciAddress{4, 0, 0});
    processor->SetMux(0x10, {{4, 0x01}, {5, 0x02}, {6, 0x03}});
    // The same address holds different bytes on each bus, so the value read tells which bus
    // answered.
    processor->AddI2cDevice(0, 0xA0, {0x10, 0x11}, 1);
    processor->AddI2cDevice(5, 0xA0, {0x50, 0x51}, 1);
    processor->AddI2cDevice(2, 0xA0, {0x20, 0x21}, 1);
    MrvciModule mrvci;
    ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    const os::MrvciChannel channel = mrvci.Create();
    struct Case {
        const char* name;
        uint8_t port;  // the multiplexer's port; its upper bits are not the multiplexer's
        uint8_t engine;
        std::pair<uint32_t, uint8_t> read;
    } const cases[] = {
        {"no bus selected", 0xF0, 0, {0, 0x11}},
        {"bus 5", 0xF2, 0, {0, 0x51}},
        {"bus 4, no device there", 0xF1, 0, {105, 0}},
        {"engine 2 is bus 2", 0xF2, 2, {0, 0x21}},
        {"no engine 8", 0xF0, 8, {2, 0}},
    };
    for (const Case& c : cases) {
        // The port changes between requests on one open channel, so the processor has to read it
        // for each request and may not remember a selection.
        machine->SetPort(0x1010, 1, c.port);
        EXPECT_EQ(ReadByte(mrvci, channel, c.engine, 0xA0, 1), c.read) << c.name;
    }
    mrvci.close(channel);
}

// One I2C transaction on engine 2: the bytes written, then the error and the bytes read.
std::pair<uint32_t, Bytes> Transfer(MrvciModule& mrvci, os::MrvciChannel channel, uint8_t address,
                                    const Bytes& written, uint8_t read_count) {
    PktlI2cPacket request(kPktlI2cCommand, 4);
    request.SetText(pktl_i2c::kGuardToken, kPktlGuardTokenWidth, settings::I2cGuardToken());
    request.SetU16(pktl_i2c::kDeviceAddress, address);
    request.SetU8(pktl_i2c::kEngine, 2);
    request.SetU8(pktl_i2c::kWriteCount, static_cast<uint8_t>(written.size()));
    request.SetU8(pktl_i2c::kReadCount, read_count);
    request.SetBytes(pktl_i2c::kData, written.data(), written.size());
    EXPECT_EQ(mrvci.Send(channel, Bytes(request.Data(), request.Data() + request.Size())), os::kMrvciSuccess);
    Bytes reply;
    EXPECT_EQ(mrvci.Receive(channel, &reply), os::kMrvciSuccess);
    reply.resize(57, 0);
    return {reply[8] | reply[9] << 8, Bytes(reply.begin() + 25, reply.begin() + 25 + read_count)};
}

// Each kind of element appears once in a valid form and once in a broken one: a segment 9, an
// unknown byte order, a reading without a value and a setting without a name. The valid ones then
// have to work together on bus 2.
TEST(ManagementProcessorProfile, TheBoardsI2cTreeTheMicrocontrollersAndTheScriptSettings) {
    xmlDocPtr document = ParseProfile(
        "<machine><mp>"
        "<i2cmux bus='2' address='0xe0' segments='1 2'/>"
        "<i2cmux bus='3' address='0xe0' segments='9'/>"
        "<i2c bus='2' segment='1' address='0xa0' bytes='11 12' offset='2' order='low'/>"
        "<i2c bus='2' segment='2' address='0xa0' bytes='21 22'/>"
        "<i2c bus='2' address='0xa2' bytes='00' order='sideways'/>"
        "<pic bus='2' address='0x90' readings='96:0140 88:00e6'/>"
        "<pic bus='2' address='0x92' readings='96:'/>"
        "<xml piece='64'><setting name='SERVER_NAME' value='rack-7'/></xml>"
        "<xml><setting value='nameless'/></xml>"
        "</mp></machine>");
    ASSERT_NE(document, nullptr);
    testing::internal::CaptureStderr();
    auto processor = ManagementProcessor::FromProfile(xmlDocGetRootElement(document)->children, ".");
    const std::string problems = testing::internal::GetCapturedStderr();
    xmlFreeDoc(document);
    for (const char* element : {"<i2cmux>", "<i2c>", "<pic>", "<xml>"})
        EXPECT_NE(problems.find(std::string("element ") + element + " on line 1 is not valid"),
                  std::string::npos)
            << element << ": " << problems;
    EXPECT_EQ(processor->I2cMemory(2, 0xA0, 1), (Bytes{0x11, 0x12}));
    EXPECT_TRUE(processor->I2cMemory(2, 0xA0).empty()) << "behind the multiplexer, not on the bus";
    EXPECT_EQ(processor->XmlSetting("SERVER_NAME"), "rack-7");

    os::MountDevice(os::kTunlDeviceName, processor);
    MrvciModule mrvci;
    ASSERT_EQ(mrvci.initialize(nullptr), os::kMrvciSuccess);
    const os::MrvciChannel channel = mrvci.Create();
    struct Case {
        const char* name;
        uint8_t address;
        Bytes written;
        uint8_t read_count;
        uint32_t error;
        // The microcontroller's messages end in a byte that brings their sum to 0 modulo 256.
        // Command 0x96 needs 0x6A, since 0x96 + 0x6A = 0x100; the reading 0140 returns low byte
        // first as 0x40, 0x01, and 0xBF completes the sum. With 0x6B the sum is off, and 0x42 with
        // 0xBE adds up but has no reading; both give ones without an I2C error.
        Bytes read;
    } const cases[] = {
        {"no segment connected", 0xA0, {0x00}, 1, 105, {0}},
        {"connect segment 2", 0xE0, {0x02}, 1, 0, {0x02}},
        {"the device of segment 2", 0xA0, {0x01}, 1, 0, {0x22}},
        {"connect segment 1", 0xE0, {0x01}, 0, 0, {}},
        {"its offset low byte first", 0xA0, {0x01, 0x00}, 1, 0, {0x12}},
        {"a reading of the microcontroller", 0x90, {0x96, 0x6A}, 3, 0, {0x40, 0x01, 0xBF}},
        {"a mistyped command", 0x90, {0x96, 0x6B}, 3, 0, {0xFF, 0xFF, 0xFF}},
        {"an unknown command", 0x90, {0x42, 0xBE}, 3, 0, {0xFF, 0xFF, 0xFF}},
    };
    // The order of the cases matters, since the multiplexer keeps its segment between
    // transactions. Address 0xA0 first has nobody behind it, then reads 0x22 on segment 2, and
    // after the switch reads 0x12 on segment 1, where the offset bytes 0x01, 0x00 mean 1. The
    // microcontroller was given no segment and answers on the bus itself.
    for (const Case& c : cases) {
        const auto [error, read] = Transfer(mrvci, channel, c.address, c.written, c.read_count);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
    }
    // The value written by the last case that addressed the multiplexer; the transfers to other
    // addresses after it have not changed it.
    EXPECT_EQ(processor->I2cMuxControl(2), 0x01);
    mrvci.close(channel);
}

}  // namespace
