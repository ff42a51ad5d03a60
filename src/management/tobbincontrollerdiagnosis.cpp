// TobbinController's second channel: opening and closing it, its exchanges (send and receive with
// the sequence check and channel recovery, send only, receive only), the I2C write-then-read with
// acknowledge polling of the power-supply diagnosis, and the XML pass-through of configuration
// scripts. The pauses are the protocol's.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/tobbincontrollerinternal.h"
#include "management/tobbininterface.h"

using tobbin_controller::AreaU16;
using tobbin_controller::AreaU32;
using tobbin_controller::ControllerError;
using tobbin_controller::SecondChannelScope;
using tobbin_controller::SetAreaU16;
using tobbin_controller::ThrowControllerError;

namespace {

// These are retries after a first call, so MrvCiInitialize runs at most six times before the open
// gives up.
constexpr int kInitializeRetries = 5;
constexpr int kCreateAttempts = 5;
// This one number limits three things in an exchange: its sends, its receives and its recovery
// cycles.
constexpr int kExchangeBudget = 40;
constexpr int kSingleTransfers = 5;
constexpr int kRecoveryCycles = 5;
constexpr int kPolls = 5;
constexpr int kXmlAttempts = 5;
constexpr uint32_t kReceiveWaitMilliseconds = 5000;
constexpr uint32_t kReceiveOnlyWaitMilliseconds = 30000;
constexpr int16_t kLostPacketsPauseMilliseconds = 15000;
// DeviceSucceeded accepts this code as well as 0. Only the repeated request and the acknowledge
// polls are judged that way; the first request counts as done on 0 alone.
constexpr uint32_t kDeviceBusyButDone = 100;
constexpr size_t kLocalBytes = 4096;
// A processor that never sends the reply that completes its answer would grow the answer for ever;
// no configuration script's answer comes near this.
constexpr size_t kMostXmlAnswerBytes = 1024 * 1024;

bool DeviceSucceeded(uint32_t error) { return error == 0 || error == kDeviceBusyButDone; }

// Keeps the low 16 bits of the random number, the width of the header's sequence field: 70000
// becomes 4464.
uint16_t NewSequence() { return static_cast<uint16_t>(std::rand()); }

void LogHeader(const char* which, const uint8_t* packet, size_t room) {
    LogMessage("%s: size %u, sequence %u, command %04Xh\n", which, AreaU16(packet, room, pktl_header::kSize),
               AreaU16(packet, room, pktl_header::kSequence), AreaU16(packet, room, pktl_header::kCommand));
}

}  // namespace

// The text is kept as given beside the catalog lookup, because the FRU reading recognises an
// absent device by comparing the untranslated message with I2cBusErrorText. Pass that function's
// text unchanged.
I2cReplyError::I2cReplyError(uint32_t code, const std::string& text)
    : JuxError(text, "", ""), code_(code), untranslated_(text) {
    FillErrorFromCatalog(*this, "ENUMERATE", "DummyTest");
}

// Gives the time in UTC, not local time, and without a line end; time 0 reads "Thu Jan 01 00:00:00
// 1970" in the C locale.
std::string TobbinController::FormatCurrentTime() {
    const time_t now = static_cast<time_t>(CurrentTime());
    struct tm utc {};
    gmtime_r(&now, &utc);
    char text[64] = {};
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &utc);
    return text;
}

// Initializes the library, then creates the channel, and sets second_handle_ only once that
// succeeds. A handle already stored would be overwritten, so close the channel before opening it
// again.
void TobbinController::PowerSupplyDiagnosisChannelOpen() {
    MrvciBinding& mrvci = TobbinControllerMrvci();
    uint32_t status = mrvci.CallMrvCiInitialize(nullptr);
    SleepMilliseconds(1);
    for (int retry = 0; retry < kInitializeRetries && status != os::kMrvciSuccess; ++retry) {
        status = mrvci.CallMrvCiInitialize(nullptr);
        SleepMilliseconds(5);
    }
    if (status != os::kMrvciSuccess) {
        LogMessage("TobbinController::PowerSupplyDiagnosisChannelOpen, MrvCiInitialize status %u\n", status);
        ThrowControllerError(
            FormatString("%s : %d", "MRVCIINIT function status returned an error", static_cast<int>(status)));
    }
    // Every failed attempt is followed by two seconds of waiting, the last one too, so a create
    // that keeps failing takes about ten seconds before it throws.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        os::MrvciChannel handle = 0;
        status = tobbin_controller::CreateChannel(&handle, nullptr);
        SleepMilliseconds(1);
        if (status == os::kMrvciSuccess) {
            second_handle_ = handle;
            return;
        }
        SleepMilliseconds(2000);
    }
    ThrowControllerError(
        FormatString("%s : %d", "MRVCICREATE function status returned an error", static_cast<int>(status)));
}

// Closing twice is harmless, because a zero handle returns at once. When the close fails, the
// throw comes before the handle is cleared, so a later call tries the same handle again.
void TobbinController::PowerSupplyDiagnosisChannelClose() {
    if (second_handle_ == 0) return;
    const uint32_t status = TobbinControllerMrvci().CallMrvCiClose(second_handle_);
    SleepMilliseconds(1);
    if (status != os::kMrvciSuccess) ThrowControllerError("MRVCICLOSE function status returned an error");
    second_handle_ = 0;
}

// Returns only when a reply matches the request; every other ending is a throw. Recovery writes a
// new sequence number into the caller's request and replaces second_handle_, so callers must not
// rely on the old value of either.
void TobbinController::PowerSupplyDiagnosisSendReceivePacket(uint8_t* request, uint32_t request_length,
                                                             uint32_t& send_status, uint8_t* reply,
                                                             uint32_t reply_capacity,
                                                             uint32_t& receive_status) {
    MrvciBinding& mrvci = TobbinControllerMrvci();
    // Both budgets cover the whole exchange and are not refilled per cycle. Once one is spent, its
    // do loop still runs once in each further cycle: if the first cycle uses up all 40 receives,
    // the second still sends and then waits for one reply.
    int sends_left = kExchangeBudget;
    int receives_left = kExchangeBudget;
    for (int cycle = 1;; ++cycle) {
        do {
            send_status = os::kMrvciNotAvailable;
            mrvci.CallMrvCiSend(second_handle_, request, request_length, &send_status, nullptr);
            --sends_left;
            if (send_status != os::kMrvciSuccess) {
                LogMessage("TobbinController: MrvCiSend status 0x%02x\n", send_status);
                SleepMilliseconds(10);
            }
        } while (send_status != os::kMrvciSuccess && sends_left > 0);
        // A send that fails until the budget is gone ends the exchange here, without reopening the
        // channel. Only a missing or mismatched reply leads to recovery.
        if (send_status != os::kMrvciSuccess)
            ThrowControllerError(
                FormatString("%s 0x%02x", "MRVCISEND function status returned an error", send_status));
        SleepMilliseconds(5);
        do {
            // The wait is passed by pointer, so it is set afresh for every call, as is the status,
            // which would otherwise still show the previous result.
            uint32_t wait_ms = kReceiveWaitMilliseconds;
            receive_status = os::kMrvciNotAvailable;
            mrvci.CallMrvCiRecv(second_handle_, reply, reply_capacity, &receive_status, &wait_ms);
            --receives_left;
            if (receive_status != os::kMrvciSuccess) {
                LogMessage("TobbinController: MrvCiRecv status 0x%02x\n", receive_status);
                SleepMilliseconds(10);
            }
        } while (receive_status != os::kMrvciSuccess && receives_left > 0);
        const uint16_t command = AreaU16(request, request_length, pktl_header::kCommand);
        // A reply counts only if it carries the request's sequence number and the request's
        // command with the reply bit set. This turns away a late answer to an earlier request,
        // which would otherwise be taken for this one's data.
        if (receive_status == os::kMrvciSuccess &&
            AreaU16(reply, reply_capacity, pktl_header::kSequence) ==
                AreaU16(request, request_length, pktl_header::kSequence) &&
            AreaU16(reply, reply_capacity, pktl_header::kCommand) == (command | kPktlReplyBit))
            return;
        LogHeader("request", request, request_length);
        // After a failed receive the buffer may still hold an earlier reply, so these values need
        // not belong to this request.
        LogHeader("reply", reply, reply_capacity);
        LogMessage("We are losing packets let's  wait for Wrem current time %s ",
                   FormatCurrentTime().c_str());
        PowerSupplyDiagnosisChannelClose();
        PowerSupplyDiagnosisChannelOpen();
        // The test stands after the reopening and before the pause: the last failure leaves an
        // open channel behind and does not wait. At most 39 pauses of 15 seconds are made, nearly
        // ten minutes.
        if (cycle == kExchangeBudget) ThrowControllerError("PKTL Command Failed", "Sequence Mismatch");
        SleepMilliseconds(kLostPacketsPauseMilliseconds);
        // With a new number, a reply to the previous sending that arrives late no longer matches.
        SetAreaU16(request, request_length, pktl_header::kSequence, NewSequence());
    }
}

void TobbinController::PowerSupplyDiagnosisSendOnly(const uint8_t* packet, size_t packet_room) {
    const uint16_t size = AreaU16(packet, packet_room, pktl_header::kSize);
    // The length sent comes from the packet's own header, so it must cover at least the header and
    // stay within the caller's buffer; otherwise bytes beyond the buffer would be sent.
    if (size < pktl_header::kLength || size > packet_room)
        ThrowControllerError("MRVCISEND function status returned an error",
                             FormatString("packet size %u outside its %zu bytes", size, packet_room));
    uint32_t status = os::kMrvciNotAvailable;
    for (int send = 0; send < kSingleTransfers; ++send) {
        status = os::kMrvciNotAvailable;
        TobbinControllerMrvci().CallMrvCiSend(second_handle_, packet, size, &status, nullptr);
        if (status == os::kMrvciSuccess) return;
        SleepMilliseconds(10);
    }
    ThrowControllerError("MRVCISEND function status returned an error",
                         FormatString("send status: 0x%02x", status));
}

// Waits up to five times 30 seconds and returns the number of bytes received, cut to the capacity
// so that the caller can use it as a bound on the buffer. The contents are not checked against any
// request.
uint32_t TobbinController::PowerSupplyDiagnosisReceiveOnly(uint8_t* buffer, uint32_t capacity) {
    uint32_t status = os::kMrvciNotAvailable;
    for (int receive = 0; receive < kSingleTransfers; ++receive) {
        uint32_t wait_ms = kReceiveOnlyWaitMilliseconds;
        status = os::kMrvciNotAvailable;
        const uint32_t bytes =
            TobbinControllerMrvci().CallMrvCiRecv(second_handle_, buffer, capacity, &status, &wait_ms);
        if (status == os::kMrvciSuccess) return std::min(bytes, capacity);
        SleepMilliseconds(10);
    }
    ThrowControllerError("MRVCIRECV function status returned an error",
                         FormatString("receive status: 0x%02x", status));
}

// Writes write_count bytes to the device and then reads read_count bytes from it in one request.
// When out is not null it needs room for read_count bytes; it may be null if the data is not
// wanted.
void TobbinController::PowerSupplyDiagnosisWriteRead(uint8_t bus, uint8_t device_address, uint8_t* out,
                                                     const uint8_t* bytes_to_write, uint8_t read_count,
                                                     uint8_t write_count) {
    std::array<uint8_t, kLocalBytes> request{}, reply{}, poll{};
    // The guard token leaves no copy behind, however the exchange ends (a reply may echo it).
    struct WipedOnExit {
        std::array<std::array<uint8_t, kLocalBytes>*, 3> areas;
        ~WipedOnExit() {
            for (auto* area : areas) {
                // Writing through volatile keeps the compiler from dropping stores to arrays that
                // are about to go out of scope. The guard object is declared after the arrays, so
                // it is destroyed while they still exist.
                volatile uint8_t* bytes = area->data();
                for (size_t i = 0; i < kLocalBytes; ++i) bytes[i] = 0;
            }
        }
    } wiped{{&request, &reply, &poll}};
    // The poll addresses the device but writes and reads nothing, so it only asks whether the
    // device acknowledges.
    tobbin_controller::BuildI2cRequest(poll.data(), poll.size(), NewSequence(), device_address, bus, 0, 0,
                                       nullptr);
    // Both counts are checked before any byte goes into the request. A count equal to the data
    // room passes, and when both are too large the write count is the one reported.
    for (const auto& [count, code] : {std::pair<uint8_t, uint32_t>{write_count, 5}, {read_count, 4}}) {
        if (count <= pktl_i2c::kDataRoom) continue;
        const std::string text = I2cBusErrorText(code);
        LogMessage("TobbinController::PowerSupplyDiagnosisWriteRead, %s (%u)\n", text.c_str(), count);
        ThrowControllerError(text);
    }
    tobbin_controller::BuildI2cRequest(request.data(), request.size(), NewSequence(), device_address, bus,
                                       write_count, read_count, bytes_to_write);
    const uint32_t length = PktlI2cPacket::kBytes;
    uint32_t send_status = 0, receive_status = 0;
    // Request and poll share the reply buffer, so each exchange overwrites the last. The data
    // copied out at the end is right because the last exchange is always the request, never a
    // poll.
    auto exchange = [&](std::array<uint8_t, kLocalBytes>& packet) {
        PowerSupplyDiagnosisSendReceivePacket(packet.data(), length, send_status, reply.data(), length,
                                              receive_status);
        return AreaU32(reply.data(), reply.size(), pktl_i2c::kError);
    };
    uint32_t error = exchange(request);
    if (error != 0) {
        // The device may still be busy with an earlier write: poll until it acknowledges its address,
        // then ask again.
        bool failed = true;
        // Each cycle polls up to five times and then repeats the request even if no poll
        // succeeded. At worst that makes 31 exchanges: the first, then five cycles of six.
        for (int cycle = 0; cycle < kRecoveryCycles && failed; ++cycle) {
            for (int attempt = 0; attempt < kPolls; ++attempt) {
                const uint32_t polled = exchange(poll);
                LogMessage("TobbinController: acknowledge poll %d gave %u\n", attempt + 1, polled);
                if (DeviceSucceeded(polled)) break;
            }
            SetAreaU16(request.data(), request.size(), pktl_header::kSequence, NewSequence());
            error = exchange(request);
            failed = !DeviceSucceeded(error);
        }
    }
    if (!DeviceSucceeded(error)) {
        const std::string text = I2cBusErrorText(error);
        LogMessage("TobbinController::PowerSupplyDiagnosisWriteRead, %s\n", text.c_str());
        throw I2cReplyError(error, text);
    }
    // The smaller of the reply's count and the count asked for protects the caller's buffer. With
    // 8 asked, a reply claiming 200 copies 8; one claiming 3 copies 3 and leaves the other 5 bytes
    // of out untouched.
    const uint8_t count = std::min<uint8_t>(reply[pktl_i2c::kReadCount], read_count);
    if (count != 0 && out != nullptr) std::copy_n(reply.begin() + pktl_i2c::kData, count, out);
}

uint8_t TobbinController::PowerSupplyDiagnosisReadByte(uint8_t bus, uint8_t device_address, uint8_t reg) {
    // This value is what the caller gets if the exchange succeeds but the reply carries no byte.
    uint8_t value = 0;
    PowerSupplyDiagnosisWriteRead(bus, device_address, &value, &reg, 1, 1);
    return value;
}

void TobbinController::PowerSupplyDiagnosisWriteByte(uint8_t bus, uint8_t device_address, uint8_t reg,
                                                     uint8_t value) {
    // The register number goes first and the value follows in the same write; nothing is read
    // back, hence the null out.
    const uint8_t written[] = {reg, value};
    PowerSupplyDiagnosisWriteRead(bus, device_address, nullptr, written, 0, 2);
}

// The XML pass-through.

namespace {

void RefuseLongXml(const std::string& text) {
    if (text.size() <= pktl_xml::kTextRoom) return;
    ThrowControllerError("PKTL Packet XML passthrough text too long",
                         FormatString("%zu bytes, at most %zu", text.size(), pktl_xml::kTextRoom));
}

}  // namespace

// Sends four numbered packets: the XML declaration, the QUMAX element, the script and a bare
// header that ends the series. Only the script's answer reaches response, and it is appended, so
// the caller should pass an empty string.
void TobbinController::SendXmlPassThrough(const std::string& command, std::string& response) {
    RefuseLongXml(command);
    // The semaphore is taken before the channel opens and is declared first, so it is released
    // only after the channel scope has ended.
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    PowerSupplyDiagnosisChannelOpen();
    SecondChannelScope channel(*this);
    std::string scratch;
    SendXmlPacket("<?xml version=\"1.0\"?>\r\n", scratch, 0);
    SendXmlPacket("<QUMAX VERSION=\"2.24\"/>", scratch, 1);
    SendXmlPacket(command, response, 2);
    const PktlPacket<pktl_header::kLength> end(kPktlXmlCommand, 3);
    PowerSupplyDiagnosisSendOnly(end.Data(), end.Size());
    PowerSupplyDiagnosisChannelClose();
}

uint32_t TobbinController::ReceiveXmlReply(std::array<uint8_t, pktl_xml::kReplyRoom>& reply,
                                           std::string& text) {
    // The buffer is used again for each reply; clearing it keeps a short reply from showing the
    // previous one's size, error or text.
    reply.fill(0);
    const uint32_t received =
        PowerSupplyDiagnosisReceiveOnly(reply.data(), static_cast<uint32_t>(reply.size()));
    const uint16_t size = AreaU16(reply.data(), reply.size(), pktl_header::kSize);
    // The text runs to the size the reply gives, but never past what came or the buffer.
    const size_t end = std::min<size_t>({size, received, reply.size()});
    text = end > pktl_xml::kReplyText
               ? std::string(reinterpret_cast<const char*>(reply.data()) + pktl_xml::kReplyText,
                             end - pktl_xml::kReplyText)
               : std::string();
    const uint32_t error = AreaU32(reply.data(), reply.size(), kPktlReplyError);
    LogMessage("XML reply: size %u, error %08X, command %04Xh, text %s\n", size, error,
               AreaU16(reply.data(), reply.size(), pktl_header::kCommand), text.c_str());
    return error;
}

// Sends one packet and collects its answer. Replies with error 0 carry pieces and more are
// awaited; busy sends the same packet again after a second, up to five attempts; any other code
// completes the answer. The text of that last reply is checked for a status but not appended.
void TobbinController::SendXmlPacket(const std::string& text, std::string& response, uint16_t packet_number) {
    RefuseLongXml(text);
    std::array<uint8_t, pktl_xml::kReplyRoom> reply{};
    size_t answered = 0;
    for (int attempt = 0; attempt < kXmlAttempts; ++attempt) {
        PktlXmlRequest packet(kPktlXmlCommand, packet_number);
        packet.SetSizeField(static_cast<uint16_t>(pktl_xml::kText + text.size()));
        packet.SetBytes(pktl_xml::kText, text.data(), text.size());
        PowerSupplyDiagnosisSendOnly(packet.Data(), packet.Size());
        bool busy = false;
        while (true) {
            std::string piece;
            const uint32_t error = ReceiveXmlReply(reply, piece);
            // A piece without a status passes; one that has a status but no zero status closes the
            // channel and fails at once, without another attempt.
            if (piece.find("STATUS=") != std::string::npos &&
                piece.find("STATUS=\"0x0000\"") == std::string::npos) {
                LogMessage("XML passthrough status: %s\n", piece.c_str());
                const JuxError failure =
                    ControllerError("PKTL Packet XML passthrough status returned an error", piece);
                PowerSupplyDiagnosisChannelClose();
                throw failure;
            }
            if (error == 0) {
                // The total runs across all attempts and is checked before the piece is appended,
                // so one call never adds more than the limit to response.
                answered += piece.size();
                if (answered > kMostXmlAnswerBytes) {
                    LogMessage("TobbinController::SendXmlPacket, the answer runs past %zu bytes\n",
                               kMostXmlAnswerBytes);
                    ThrowControllerError("PKTL Packet XML passthrough answer too long",
                                         FormatString("more than %zu bytes", kMostXmlAnswerBytes));
                }
                response += piece;
                continue;
            }
            if (error == pktl_xml::kBusy) {
                busy = true;
                SleepMilliseconds(1000);
            }
            break;
        }
        if (!busy) return;
    }
    // The processor never took the script: that is no answer.
    ThrowControllerError("PKTL Packet XML passthrough busy", "In TobbinController::SendXmlPacket");
}
