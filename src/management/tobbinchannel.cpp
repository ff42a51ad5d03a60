// TobbinInterface's channel: opening and closing it, the probe of the channel library and the
// exchanges. The pauses are the protocol's: the processor needs them between the channel library's
// calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/mrvcibinding.h"
#include "management/tobbininterface.h"

namespace {

// The two retry counts for opening and kReceiveRetries come on top of a first call, so 5 allows
// six MrvCiInitialize calls. The probe's attempts, kSends and the two kVentra counts are totals,
// and kRecreations counts failed creations over one whole SendPacketBytes call.
constexpr int kInitializeRetries = 5;
constexpr int kCreateRetries = 5;
constexpr int kProbeCreateAttempts = 5;
constexpr int kSends = 15;
constexpr int kRecreations = 10;
constexpr int kReceiveRetries = 10;
constexpr int kVentraSends = 5;
constexpr int kVentraReceives = 5;

// Waits handed to the library by pointer, apart from the SleepMilliseconds pauses between calls.
constexpr uint32_t kOpenWaitMilliseconds = 10;
constexpr uint32_t kProbeWaitMilliseconds = 5000;
constexpr uint32_t kRecreateWaitMilliseconds = 1000;
constexpr uint32_t kReceiveWaitMilliseconds = 1000;
constexpr uint32_t kVentraReceiveWaitMilliseconds = 2000;

// Joins two bytes low byte first: 78h at offset 4 and 80h at offset 5 give 8078h, a login reply.
// There is no bounds check, so the packet must hold at least its 8-byte header.
uint16_t HeaderWord(const uint8_t* packet, size_t offset) {
    return static_cast<uint16_t>(packet[offset] | (packet[offset + 1] << 8));
}

bool ReplyAnswersRequest(const uint8_t* reply, const uint8_t* request) {
    return PktlReplyAnswers(
        HeaderWord(reply, pktl_header::kSequence), HeaderWord(reply, pktl_header::kCommand),
        HeaderWord(request, pktl_header::kSequence), HeaderWord(request, pktl_header::kCommand));
}

// Every caller asks for the same channel shape.
uint32_t CreateChannel(MrvciBinding& mrvci, os::MrvciChannel* channel, uint32_t* wait_ms) {
    // The shape is fixed here so that a channel re-created in the middle of an exchange matches
    // the one OpenChannel made.
    return mrvci.CallMrvCiCreate(nullptr, channel, os::kMrvciFifoDepth, os::kMrvciPacketRoom,
                                 os::kMrvciFifoDepth, os::kMrvciPacketRoom, 0, wait_ms);
}

}  // namespace

// Initializes the library, then creates the channel, each step with its own retries. handle_ is
// set on success alone and overwritten without a look at its old value, so an open channel has to
// be closed first.
uint32_t TobbinInterface::OpenChannel() {
    MrvciBinding& mrvci = TobbinInterfaceMrvci();
    uint32_t status = mrvci.CallMrvCiInitialize(nullptr);
    SleepMilliseconds(1);
    for (int retry = 0; status != os::kMrvciSuccess && retry < kInitializeRetries; ++retry) {
        status = mrvci.CallMrvCiInitialize(nullptr);
        SleepMilliseconds(5);
    }
    if (status != os::kMrvciSuccess) {
        LogMessage("  In TobbinInterface::OpenChannel, MrvCiInitialize failed!/n");
        return status;
    }

    // The library may change the wait time; it is passed on as it leaves each call.
    uint32_t wait_ms = kOpenWaitMilliseconds;
    os::MrvciChannel channel = 0;
    status = CreateChannel(mrvci, &channel, &wait_ms);
    SleepMilliseconds(1);
    for (int retry = 0; status != os::kMrvciSuccess && retry < kCreateRetries; ++retry) {
        status = CreateChannel(mrvci, &channel, &wait_ms);
        SleepMilliseconds(1);
        // The first failed creation is retried almost at once; each failed retry then costs two
        // more seconds, so five of them add about ten seconds to the library's own waits.
        if (status != os::kMrvciSuccess) SleepMilliseconds(2000);
    }
    if (status != os::kMrvciSuccess) {
        LogMessage("  In TobbinInterface::OpenChannel, MrvCiCreate failed! status = %u, wait time = %u\n",
                   status, wait_ms);
        return status;
    }
    SleepMilliseconds(3);
    handle_ = channel;
    return status;
}

// Closing without an open channel counts as success, which lets callers close after an exchange
// that has already lost its channel.
uint32_t TobbinInterface::CloseChannel() {
    if (handle_ == 0) return os::kMrvciSuccess;
    const uint32_t status = TobbinInterfaceMrvci().CallMrvCiClose(handle_);
    // Cleared whatever the close returned, so a failed close is not tried again on the same
    // handle.
    handle_ = 0;
    SleepMilliseconds(3);
    return status;
}

// Probes the driver by creating a channel of its own and closing it again. The channel stays in a
// local variable, so handle_ is untouched, and the result of the close does not change the answer.
bool TobbinInterface::checkwremdriver() {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    MrvciBinding& mrvci = TobbinInterfaceMrvci();
    if (!LoadMrvciLib()) {
        LogMessage("TobbinInterface::checkwremdriver, the channel library does not load\n");
        return false;
    }
    uint32_t wait_ms = kProbeWaitMilliseconds;
    uint32_t status = mrvci.CallMrvCiInitialize(nullptr);
    SleepMilliseconds(5);
    if (status != os::kMrvciSuccess) {
        LogMessage("TobbinInterface::checkwremdriver, MrvCiInitialize failed, status = %u\n", status);
        return false;
    }
    os::MrvciChannel channel = 0;
    for (int attempt = 1; attempt <= kProbeCreateAttempts; ++attempt) {
        status = CreateChannel(mrvci, &channel, &wait_ms);
        if (status == os::kMrvciSuccess) break;
        SleepMilliseconds(100);
        LogMessage("TobbinInterface::checkwremdriver, MrvCiCreate failed, status = %u, retry %d\n", status,
                   attempt);
        SleepMilliseconds(2000);
    }
    // Reached with a failure after all five attempts, each followed by pauses of 2.1 seconds in
    // total.
    if (status != os::kMrvciSuccess) return false;
    SleepMilliseconds(5);
    mrvci.CallMrvCiClose(channel);
    SleepMilliseconds(100);
    return true;
}

std::string TobbinInterface::StatusText(uint32_t status) {
    const char* text = TobbinInterfaceMrvci().CallMrvCiStatusMessage(status);
    return text != nullptr ? std::string(text) : std::string();
}

// Sends the request, re-creating the channel after a failed send, then waits for the matching
// reply. The caller must have opened the channel. On return handle_ may differ from the one it
// opened, or be 0 when re-creation failed.
uint32_t TobbinInterface::SendPacketBytes(uint8_t* reply, size_t reply_bytes, const uint8_t* request,
                                          size_t request_bytes) {
    MrvciBinding& mrvci = TobbinInterfaceMrvci();
    int sends_left = kSends;
    int recreations_left = kRecreations;
    uint32_t status = os::kMrvciSuccess;
    uint32_t failed_send_status = os::kMrvciSuccess;
    bool sent = false;
    os::MrvciChannel handle = handle_;
    while (sends_left > 0) {
        // Preset, so that a library without the entry point cannot read as a successful send.
        status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiSend(handle, request, static_cast<uint32_t>(request_bytes), &status, nullptr);
        // A full FIFO ends the loop as success does, because the channel itself still works; the
        // status check after the loop then returns it to the caller.
        if (status == os::kMrvciSuccess || status == os::kMrvciSendFifoFull) {
            sent = status == os::kMrvciSuccess;
            break;
        }
        // Kept apart because the re-creation below overwrites status; it is what the caller gets
        // when all 15 sends fail.
        failed_send_status = status;
        // A broken channel is closed and created again before the next send.
        mrvci.CallMrvCiClose(handle);
        // Cleared before re-creation, so that an early return leaves no closed handle for
        // CloseChannel to close a second time.
        handle_ = 0;
        handle = 0;
        SleepMilliseconds(100);
        while (true) {
            uint32_t wait_ms = kRecreateWaitMilliseconds;
            status = CreateChannel(mrvci, &handle, &wait_ms);
            SleepMilliseconds(1);
            if (status == os::kMrvciSuccess) break;
            SleepMilliseconds(2000);
            // The budget is not refilled between sends: if three creations fail after the first
            // send, seven more failures are left for the rest of this call.
            if (recreations_left > 0) --recreations_left;
            if (recreations_left == 0) break;
        }
        if (status != os::kMrvciSuccess) return status;
        handle_ = handle;
        --sends_left;
    }
    if (status != os::kMrvciSuccess) return status;
    if (!sent) {
        // The last send failed and only the channel's re-creation succeeded: there is no request to
        // wait for a reply to.
        LogMessage("  All send retries failed - sending error! \n");
        return failed_send_status;
    }

    status = ReceiveReply(reply, reply_bytes, request);
    if (status != os::kMrvciSuccess) return status;
    // Zeroed first, so that a short reply is not followed by the tail of a longer, earlier one.
    receive_area_.fill(0);
    std::memcpy(receive_area_.data(), reply, std::min(reply_bytes, receive_area_.size()));
    return os::kMrvciSuccess;
}

// Receives into the caller's buffer until a reply answers the request, at most eleven times. The
// buffer must have room for a header, since the match is read from it.
uint32_t TobbinInterface::ReceiveReply(uint8_t* reply, size_t reply_bytes, const uint8_t* request) {
    MrvciBinding& mrvci = TobbinInterfaceMrvci();
    auto receive = [&](uint32_t& status) {
        uint32_t wait_ms = kReceiveWaitMilliseconds;
        status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiRecv(handle_, reply, static_cast<uint32_t>(reply_bytes), &status, &wait_ms);
        // The header is compared only after a successful receive, as the buffer holds no new reply
        // otherwise. False therefore means either a match or a failure, and status has to be read
        // along with it.
        return status == os::kMrvciSuccess && !ReplyAnswersRequest(reply, request);
    };
    uint32_t status = os::kMrvciSuccess;
    bool mismatched = receive(status);
    // The first receive returns at once on a match or on an error other than an empty FIFO. The
    // loop below is for a late reply or a wrong one, and there every failure is retried.
    if (status != os::kMrvciReceiveFifoEmpty && !mismatched) return status;
    for (int retry = 0; retry < kReceiveRetries && (status != os::kMrvciSuccess || mismatched); ++retry) {
        SleepMilliseconds(100);
        mismatched = receive(status);
    }
    if (status != os::kMrvciSuccess) {
        LogMessage("  All recv retries failed - sending error! \n");
        return status;
    }
    if (mismatched) {
        // A stale reply, or one to another party's request, is never taken for the answer.
        LogMessage("  All recv retries gave replies to another request - sending error! \n");
        return os::kMrvciReplyMismatch;
    }
    return status;
}

// Runs one exchange between opening and closing the channel. The semaphore object is declared
// first and so destroyed last, after the channel has been closed on each path that opened it.
uint32_t TobbinInterface::ExchangeOnOwnChannel(bool ventra, const std::function<uint32_t()>& exchange) {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    const char* procedure =
        ventra ? "Ventra TobbinInterface::SendVentraPacket" : "TobbinInterface::SendPKTLPacket";
    auto log_failure = [&](const char* step, uint32_t status) {
        LogMessage("%s, %s failed, status = %u (%s)\n", procedure, step, status, StatusText(status).c_str());
    };
    uint32_t status = OpenChannel();
    if (status != os::kMrvciSuccess) {
        log_failure("OpenChannel", status);
        return status;
    }
    status = exchange();
    if (status != os::kMrvciSuccess) {
        log_failure("SendCommand", status);
        // The channel is closed on a failed exchange too: no command leaves one behind.
        CloseChannel();
        SleepMilliseconds(5);
        return status;
    }
    // A failed close becomes the result even though the exchange succeeded and the reply is
    // already filled in.
    status = CloseChannel();
    SleepMilliseconds(5);
    if (status != os::kMrvciSuccess) log_failure("CloseChannel", status);
    return status;
}

uint32_t TobbinInterface::SendPKTLPacketBytes(uint8_t* reply, size_t reply_bytes, const uint8_t* request,
                                              size_t request_bytes) {
    // Capturing by reference works because the exchange runs before ExchangeOnOwnChannel returns.
    return ExchangeOnOwnChannel(false,
                                [&] { return SendPacketBytes(reply, reply_bytes, request, request_bytes); });
}

uint32_t TobbinInterface::SendVentraPacket(PktlPlatDefRequest& request, PktlPlatDefReply& reply) {
    return ExchangeOnOwnChannel(true, [&] { return VentraSendCommand(request, reply); });
}

// Sends and receives on the open channel without re-creating it; a status other than a full or an
// empty FIFO ends the exchange at once.
uint32_t TobbinInterface::VentraSendCommand(PktlPlatDefRequest& request, PktlPlatDefReply& reply) {
    MrvciBinding& mrvci = TobbinInterfaceMrvci();
    request.SetSequence(static_cast<uint16_t>(std::rand()));
    // The size field decides how much is sent, capped at the packet's 4032 bytes so that the
    // library is not told to read past it.
    const uint32_t request_bytes = std::min<uint32_t>(request.SizeField(), PktlPlatDefRequest::kBytes);
    uint32_t status = os::kMrvciNotAvailable;
    for (int send = 0; send < kVentraSends; ++send) {
        status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiSend(handle_, request.Data(), request_bytes, &status, nullptr);
        if (status == os::kMrvciSuccess) break;
        if (status != os::kMrvciSendFifoFull) return status;
    }
    if (status != os::kMrvciSuccess) return status;
    // The caller sets the reply's size field to the capacity it offers.
    const uint32_t capacity = std::min<uint32_t>(reply.SizeField(), PktlPlatDefReply::kBytes);
    for (int receive = 0; receive < kVentraReceives; ++receive) {
        uint32_t wait_ms = kVentraReceiveWaitMilliseconds;
        SleepMilliseconds(100);
        status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiRecv(handle_, reply.Data(), capacity, &status, &wait_ms);
        if (status == os::kMrvciSuccess) break;
        if (status != os::kMrvciReceiveFifoEmpty) return status;
    }
    return status;
}
