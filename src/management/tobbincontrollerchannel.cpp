// TobbinController's main channel: creating it (at once, or after the processor restarts), the
// exchange with its resends, receive retries and channel re-creation, and the I2C, power
// microcontroller, EEPROM and raw-packet operations. The pauses are the protocol's.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "common/settings.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/tobbincontrollerinternal.h"
#include "management/tobbininterface.h"

using tobbin_controller::AreaU16;
using tobbin_controller::AreaU32;
using tobbin_controller::SetAreaU16;
using tobbin_controller::ThrowControllerError;

namespace {

// SendCommand counts passes with kPasses, and kResends and kReceiveRetries apply within one pass.
// kAcknowledgePolls and kPicRetries repeat whole SendCommand calls, so raising an inner limit also
// stretches those outer loops, which run with the semaphore held.
constexpr int kInitializeAttempts = 7;
constexpr int kCreateAttempts = 7;
constexpr int kRestartCycles = 3;
constexpr int kRestartPauses = 4;
constexpr int kPasses = 2;
constexpr int kResends = 5;
constexpr int kReceiveRetries = 5;
constexpr int kRecreateAttempts = 5;
constexpr int kAcknowledgePolls = 1000;
constexpr int kPicRetries = 15;
constexpr uint32_t kCreateWaitMilliseconds = 5;
constexpr uint32_t kExchangeWaitMilliseconds = 5000;
// Drops the top bit before two command words are compared, so a reply that differs from its
// request in that bit alone still matches: 8005h and 0005h both become 0005h.
constexpr uint16_t kCommandMask = 0x7FFF;
// Extra bytes cleared past a packet's end before an exchange, so that the area just behind it
// holds no leftovers of a longer predecessor.
constexpr size_t kReplyClearSlack = 16;
constexpr size_t kBlockBytes = 16;
constexpr size_t kHalfBytes = 128;

struct I2cErrorRow {
    uint32_t code;
    const char* text;
    bool bus_error;  // reported by the second channel's I2C engine only
};
constexpr I2cErrorRow kI2cErrors[] = {
    {1, "I2C PKTL Transaction timed out", false},
    {2, "Invalid Tobbin Engine in I2C PKTL Transaction", false},
    {3, "Invalid Target in I2C PKTL Transaction", false},
    {4, "Invalid Read Count in I2C PKTL Transaction", false},
    {5, "Invalid Write Count in I2C PKTL Transaction", false},
    {6, "Bad Magic Signature in I2C PKTL Transaction", false},
    {101, "I2C Error", true},
    {102, "Not Initialized", true},
    {103, "Bus Protocol", true},
    {104, "Lost Arbitration", true},
    {105, "No ACK From I2C Device", true},
    {106, "Busy Timeout", true},
    {107, "Max Cycle To", true},
    {108, "Missed Stop", true},
};
constexpr const char* kUnknownI2cError = "Unknown Error Returned from I2C PKTL Transaction";
constexpr uint32_t kInvalidReadCount = 4;
constexpr uint32_t kInvalidWriteCount = 5;

// Rows marked as bus errors match only when the caller asks for them: code 105 gives "No ACK From
// I2C Device" with bus_errors set and the unknown-error text without it. Code 0 has no row either,
// so it also yields the unknown-error text.
std::string ErrorText(uint32_t error, bool bus_errors) {
    for (const I2cErrorRow& row : kI2cErrors) {
        if (row.code == error && (bus_errors || !row.bus_error)) return row.text;
    }
    return kUnknownI2cError;
}

// Buses 4 to 6 hang behind the external multiplexer on engine 0.
uint8_t EngineOfBus(uint8_t bus) { return (bus >= 4 && bus <= 6) ? 0 : bus; }

// Runs before the semaphore is taken, so an oversized count costs no hardware access. The write
// count is checked first and decides the message when both are too large.
void RefuseCounts(uint8_t write_count, uint8_t read_count) {
    if (write_count > pktl_i2c::kDataRoom) ThrowControllerError(ErrorText(kInvalidWriteCount, false));
    if (read_count > pktl_i2c::kDataRoom) ThrowControllerError(ErrorText(kInvalidReadCount, false));
}

}  // namespace

// Closes the main channel however the operation ends, and leaves no guard token behind.
class MainChannelScope {
  public:
    // Construct this after WremInitialize and after the semaphore object. WremInitialize stores
    // the handle as its last step, so if it throws there is no new channel to close; and since
    // locals are destroyed in reverse order, the channel closes before the semaphore is released.
    explicit MainChannelScope(TobbinController& controller) : controller_(controller) {}
    ~MainChannelScope() {
        controller_.Close();
        controller_.ForgetGuardTokens();
    }
    MainChannelScope(const MainChannelScope&) = delete;
    MainChannelScope& operator=(const MainChannelScope&) = delete;

  private:
    TobbinController& controller_;
};

// The guard token sits at a different offset in each packet kind, so every area is classified by
// its own header first. Masking the command lets replies be recognised as well as requests. The
// EEPROM command also needs the block request's exact size to match; an area that fits neither
// kind is left alone.
void TobbinController::ForgetGuardTokens() {
    auto forget = [](uint8_t* area, size_t room) {
        const uint16_t command = AreaU16(area, room, pktl_header::kCommand) & kCommandMask;
        const uint16_t size = AreaU16(area, room, pktl_header::kSize);
        size_t at = 0;
        if (command == kPktlI2cCommand)
            at = pktl_i2c::kGuardToken;
        else if (command == kPktlEepromCommand && size == PktlEepromBlockRequest::kBytes)
            at = pktl_eeprom_block::kGuardToken;
        else
            return;
        // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a
        // store that nobody reads.
        volatile uint8_t* token = area + at;
        for (size_t i = 0; i < kPktlGuardTokenWidth && at + i < room; ++i) token[i] = 0;
    };
    forget(request_buffer_.Data(), kBufferBytes);
    forget(response_buffer_.Data(), kBufferBytes);
    forget(send_area_.data(), kAreaBytes);
    forget(receive_area_.data(), kAreaBytes);
}

std::string I2cErrorText(uint32_t error) { return ErrorText(error, false); }
std::string I2cBusErrorText(uint32_t error) { return ErrorText(error, true); }

// Opening and closing.

void TobbinController::WremInitialize() {
    MrvciBinding& mrvci = TobbinControllerMrvci();
    UseOwnBuffers();
    channel_word_ = 0;
    uint32_t wait_ms = kCreateWaitMilliseconds;
    uint32_t status = os::kMrvciNotAvailable;
    for (int attempt = 0; attempt < kInitializeAttempts; ++attempt) {
        status = mrvci.CallMrvCiInitialize(nullptr);
        SleepMilliseconds(5);
        if (status == os::kMrvciSuccess) break;
    }
    if (status != os::kMrvciSuccess) {
        LogMessage("In TobbinController::WremInitialize, MrvCiInitialize failed, status = %u\n", status);
        ThrowControllerError("PKTL Command Failed", "");
    }
    os::MrvciChannel handle = 0;
    // Each failed attempt pauses about two seconds, the last one included, so a processor that
    // refuses the channel holds the caller for roughly 14 s before the error is thrown.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        status = tobbin_controller::CreateChannel(&handle, &wait_ms);
        SleepMilliseconds(1);
        if (status == os::kMrvciSuccess) break;
        SleepMilliseconds(2000);
    }
    if (status != os::kMrvciSuccess)
        ThrowControllerError("PKTL Driver failed to create channel", "In TobbinController::WremInitialize");
    SleepMilliseconds(3);
    // Stored only once creation has succeeded, so a throw above leaves the member as it was.
    main_handle_ = handle;
}

// Each cycle waits 4 x 10 s and then does one thing: initialise the library or, once that has
// worked, try to create the channel. The earliest return is therefore after 80 s, with
// initialisation in the first cycle and creation in the second. On return the channel is open and
// the caller has to close it.
void TobbinController::WremOpen() {
    MrvciBinding& mrvci = TobbinControllerMrvci();
    UseOwnBuffers();
    channel_word_ = 0;
    uint32_t wait_ms = kCreateWaitMilliseconds;
    bool initialized = false;
    for (int cycle = 0; cycle < kRestartCycles; ++cycle) {
        for (int pause = 0; pause < kRestartPauses; ++pause) SleepMilliseconds(10000);
        if (!initialized) {
            initialized = mrvci.CallMrvCiInitialize(nullptr) == os::kMrvciSuccess;
            continue;
        }
        os::MrvciChannel handle = 0;
        if (tobbin_controller::CreateChannel(&handle, &wait_ms) == os::kMrvciSuccess) {
            main_handle_ = handle;
            return;
        }
    }
    ThrowControllerError("WREM Restart Timeout reached", "In TobbinController::WremOpen");
}

// Handle 0 means that no channel is open. Operations that close early before throwing rely on
// this: the scope's later call finds 0 and returns at once. The result of the library's close is
// not looked at.
void TobbinController::Close() {
    if (main_handle_ == 0) return;
    TobbinControllerMrvci().CallMrvCiClose(main_handle_);
    SleepMilliseconds(1);
    main_handle_ = 0;
}

// Clears from the reserved field onward and leaves what lies before it. The length is the packet's
// own size field plus the slack, cut to the room left, so the request pointer must already refer
// to a buffer.
void TobbinController::ClearRequest() {
    const size_t size = AreaU16(request_, request_room_, pktl_header::kSize);
    const size_t from = pktl_header::kReserved;
    const size_t count = std::min(size + kReplyClearSlack, request_room_ - from);
    std::memset(request_ + from, 0, count);
}

// The exchange.

os::MrvciChannel TobbinController::RecreateMainChannel(os::MrvciChannel broken) {
    TobbinControllerMrvci().CallMrvCiClose(broken);
    os::MrvciChannel handle = 0;
    for (int attempt = 0; attempt < kRecreateAttempts; ++attempt) {
        uint32_t wait_ms = kExchangeWaitMilliseconds;
        SleepMilliseconds(100);
        const uint32_t status = tobbin_controller::CreateChannel(&handle, &wait_ms);
        SleepMilliseconds(2000);
        if (status == os::kMrvciSuccess) break;
        // Discards whatever a failed creation may have written, so that 0 reliably means no
        // channel.
        handle = 0;
    }
    // Whatever came of it is the channel now: the operation's close closes it.
    main_handle_ = handle;
    return handle;
}

// Sends the request at the request pointer and returns only when a reply with the same sequence
// number and command lies at the response pointer; any other outcome throws. The reply's own error
// word is not examined here, so callers must check it. The channel has to be open already.
void TobbinController::SendCommand() {
    MrvciBinding& mrvci = TobbinControllerMrvci();
    uint8_t* request = request_;
    uint8_t* reply = response_;
    const size_t size = AreaU16(request, request_room_, pktl_header::kSize);
    // The packet is staged in send_area_, so its size may exceed neither that area's 4096 bytes
    // nor the room behind the request pointer, from which it is copied.
    if (size < tobbin_controller::kRequestSizeMinimum || size > kAreaBytes || size > request_room_)
        ThrowControllerError("PKTL Command Failed", FormatString("Invalid request size %zu", size));
    // Stamps the number into the request and then copies the request to the send area. Both must
    // carry the same number, because the send area is what goes out and the request is what the
    // reply is compared with.
    auto new_sequence = [&] {
        SetAreaU16(request, request_room_, pktl_header::kSequence, static_cast<uint16_t>(std::rand()));
        send_area_.fill(0);
        std::memcpy(send_area_.data(), request, size);
    };
    // Has to come before the first new_sequence call, which takes the copy that is sent.
    SetAreaU16(request, request_room_, pktl_header::kReserved, 0);
    receive_area_.fill(0);
    new_sequence();
    const uint16_t command = AreaU16(request, request_room_, pktl_header::kCommand);
    auto mismatched = [&] {
        return AreaU16(reply, response_room_, pktl_header::kSequence) !=
                   AreaU16(request, request_room_, pktl_header::kSequence) ||
               (AreaU16(reply, response_room_, pktl_header::kCommand) & kCommandMask) !=
                   (command & kCommandMask);
    };
    // Copies the reply out before judging it, so after a mismatch the response buffer holds the
    // wrong reply's bytes. At most 4096 bytes are copied; the rest of a 6144-byte buffer keeps its
    // content.
    auto take_reply = [&] {
        std::memcpy(reply, receive_area_.data(), std::min(kAreaBytes, response_room_));
        return mismatched();
    };
    auto receive = [&](uint32_t& status) {
        uint32_t wait_ms = kExchangeWaitMilliseconds;
        // Preset to a failure, so a call that reports no status is not taken for a success.
        status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiRecv(main_handle_, receive_area_.data(), static_cast<uint32_t>(kAreaBytes), &status,
                            &wait_ms);
    };

    // Two passes at most. A full send queue or an empty receive queue is retried within the pass
    // and throws when the retries run out, even if a pass is left. Other failures recreate the
    // channel and use the next pass with the same sequence number. A reply that stays mismatched
    // uses the next pass with a new number.
    for (int attempts_left = kPasses; attempts_left > 0;) {
        --attempts_left;
        LogMessage("TobbinController::SendCommand, attempts left %d\n", attempts_left);
        uint32_t status = os::kMrvciNotAvailable;
        mrvci.CallMrvCiSend(main_handle_, send_area_.data(), static_cast<uint32_t>(size), &status, nullptr);
        SleepMilliseconds(1);
        if (status == os::kMrvciSendFifoFull) {
            for (int resend = 0; resend < kResends && status != os::kMrvciSuccess; ++resend) {
                SleepMilliseconds(100);
                status = os::kMrvciNotAvailable;
                mrvci.CallMrvCiSend(main_handle_, send_area_.data(), static_cast<uint32_t>(size), &status,
                                    nullptr);
            }
            if (status != os::kMrvciSuccess)
                ThrowControllerError("PKTL Packet Send Failed Status", "In send retries");
        } else if (status != os::kMrvciSuccess) {
            LogMessage("TobbinController::SendCommand, send failed, status = %u\n", status);
            RecreateMainChannel(main_handle_);
            if (attempts_left > 0) continue;
            ThrowControllerError("PKTL Driver failed to create channel", "In send create retries");
        }

        receive(status);
        SleepMilliseconds(1);
        bool wrong = status == os::kMrvciSuccess && take_reply();
        if (status == os::kMrvciReceiveFifoEmpty || wrong) {
            // Receiving again after a mismatch sends nothing: it passes over a stale reply that
            // was queued ahead of the wanted one. A failed receive leaves the mismatch flag as it
            // was, and the loop ends early only on a successful receive that also matches.
            for (int retry = 0; retry < kReceiveRetries && (status != os::kMrvciSuccess || wrong); ++retry) {
                SleepMilliseconds(100);
                receive(status);
                if (status != os::kMrvciSuccess) continue;
                SleepMilliseconds(1);
                wrong = take_reply();
                // Wiped so that a shorter reply received next is not followed by bytes of this
                // one.
                if (wrong) receive_area_.fill(0);
            }
            if (status != os::kMrvciSuccess)
                ThrowControllerError("PKTL Packet Receive Failed Status", "In recv retries");
        } else if (status != os::kMrvciSuccess) {
            LogMessage("TobbinController::SendCommand, receive failed, status = %u\n", status);
            RecreateMainChannel(main_handle_);
            if (attempts_left > 0) continue;
            ThrowControllerError("PKTL Driver failed to create channel", "In recv create retries");
        }
        if (!wrong) return;
        if (attempts_left == 0) ThrowControllerError("PKTL Command Failed", "Sequence Mismatch");
        SleepMilliseconds(1);
        // With a new number, a late answer to the previous send is unlikely to be accepted as the
        // answer to this one.
        new_sequence();
    }
}

// Separates two kinds of failure: a transport failure leaves as an exception from SendCommand,
// while an error the processor reports comes back as a nonzero code for the caller to judge. Each
// call overwrites the previous request and reply, so take any data out before the next exchange.
uint32_t TobbinController::ExchangeI2c(uint8_t device_address, uint8_t engine, uint8_t write_count,
                                       const uint8_t* data, uint8_t read_count) {
    std::memset(request_, 0, std::min(PktlI2cPacket::kBytes + kReplyClearSlack, request_room_));
    tobbin_controller::BuildI2cRequest(request_, request_room_, 0, device_address, engine, write_count,
                                       read_count, data);
    std::memset(response_, 0, std::min(PktlI2cPacket::kBytes + kReplyClearSlack, response_room_));
    SendCommand();
    return AreaU32(response_, response_room_, pktl_i2c::kError);
}

// Looks at the controller's own response buffer, not at the response pointer, so it is meaningful
// only while the two are the same, as they are after WremInitialize.
bool TobbinController::ReplyCountIs(uint8_t count) const {
    const uint8_t given = response_buffer_.U8(pktl_i2c::kReadCount);
    if (given == count) return true;
    LogMessage("TobbinController: the device gave %u bytes for %u asked\n", given, count);
    return false;
}

// The I2C operations.

uint8_t TobbinController::ReadByte(uint8_t bus, uint8_t device_address, uint8_t reg) {
    return ReadRegisterByte(bus, device_address, reg);
}

void TobbinController::WriteByte(uint8_t bus, uint8_t device_address, uint8_t value, uint8_t reg) {
    // The interface passes the value before the register, while WriteRegisterByte takes the
    // register first; both are uint8_t, so the compiler would not notice a swap.
    WriteRegisterByte(bus, device_address, reg, value);
}

bool TobbinController::IsDevicePresent(uint8_t bus, uint8_t device_address, uint8_t) {
    return isEepromInstall(bus, device_address);
}

uint8_t TobbinController::ReadRegisterByte(uint8_t bus, uint8_t device_address, uint8_t reg) {
    // The semaphore covers the bus selection as well as the exchange: the multiplexer is shared,
    // and another user switching it in between would send the transaction to the wrong device.
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint32_t error = ExchangeI2c(device_address, EngineOfBus(bus), 1, &reg, 1);
    std::string text;
    if (error != 0)
        text = I2cErrorText(error);
    else if (!ReplyCountIs(1))
        text = I2cErrorText(kInvalidReadCount);
    if (!text.empty()) {
        // Closes the channel before the exception is built; the scope's own close then has nothing
        // left to do.
        Close();
        throw std::domain_error(text);
    }
    return response_buffer_.U8(pktl_i2c::kData);
}

// Three exchanges on one channel: write the byte, poll until the device answers, read the register
// back. Because the value read must equal the value written, a register that changes or masks what
// it is given is reported as a failed write.
void TobbinController::WriteRegisterByte(uint8_t bus, uint8_t device_address, uint8_t reg, uint8_t value) {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint8_t engine = EngineOfBus(bus);
    const uint8_t written[] = {reg, value};
    std::string text;
    uint32_t error = ExchangeI2c(device_address, engine, 2, written, 0);
    if (error != 0) text = I2cErrorText(error);
    if (text.empty()) {
        // The device does not acknowledge its address while it programs the byte.
        int poll = 0;
        for (; poll < kAcknowledgePolls; ++poll) {
            // A write of no bytes just addresses the device. Any error code counts as "not ready
            // yet", so a persistent error of another kind surfaces only after all 1000 polls, with
            // the general text. A transport failure throws at once.
            if (ExchangeI2c(device_address, engine, 0, nullptr, 0) == 0) break;
        }
        if (poll == kAcknowledgePolls) text = "Error Response Received from PKTL Command";
    }
    if (text.empty()) {
        error = ExchangeI2c(device_address, engine, 1, &reg, 1);
        if (error != 0)
            text = I2cErrorText(error);
        else if (!ReplyCountIs(1))
            text = I2cErrorText(kInvalidReadCount);
        else if (response_buffer_.U8(pktl_i2c::kData) != value)
            text = "I2C write-byte failed";
    }
    if (!text.empty()) {
        Close();
        throw std::domain_error(text);
    }
}

// Reads one byte at offset 0 and treats any error code in the reply as absence. Failing to open
// the channel or to complete the exchange throws instead, so false means that the processor
// answered and reported an error.
bool TobbinController::isEepromInstall(uint8_t bus, uint8_t device_address) {
    LogMessage("TobbinController::isEepromInstall, bus %u, address %02Xh\n", bus, device_address);
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint8_t offset = 0;
    return ExchangeI2c(device_address, EngineOfBus(bus), 1, &offset, 1) == 0;
}

void TobbinController::ReadBlock16(uint8_t bus, uint8_t device_address, uint8_t offset,
                                   std::array<uint8_t, 16>& bytes) {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint32_t error = ExchangeI2c(device_address, EngineOfBus(bus), 1, &offset, kBlockBytes);
    if (error != 0) ThrowControllerError(I2cErrorText(error));
    if (!ReplyCountIs(kBlockBytes)) ThrowControllerError(I2cErrorText(kInvalidReadCount));
    // Reached only with a clean error word and exactly 16 bytes given, so the caller's array is
    // untouched when this throws.
    response_buffer_.CopyBytes(pktl_i2c::kData, bytes.data(), bytes.size());
}

void TobbinController::ReadBlock128(uint8_t bus, uint8_t device_address, uint8_t upper_half,
                                    std::array<uint8_t, 128>& bytes) {
    // Any nonzero upper_half selects the upper half, whose reads start at offsets 128, 144 and so
    // on up to 240; the lower half runs from 0 to 112.
    const size_t base = upper_half != 0 ? kHalfBytes : 0;
    for (size_t at = 0; at < kHalfBytes; at += kBlockBytes) {
        std::array<uint8_t, 16> block{};
        // Each block takes the semaphore and opens a channel of its own, so another user of the
        // bus can get in between two blocks. A throw midway leaves the earlier blocks already
        // stored.
        ReadBlock16(bus, device_address, static_cast<uint8_t>(base + at), block);
        std::copy(block.begin(), block.end(), bytes.begin() + at);
    }
}

// The bytes go out as given, so any offset the device expects must lead them and counts toward the
// 32. Unlike WriteRegisterByte this neither polls nor reads back: the device may still be
// programming when it returns.
void TobbinController::WriteBlock(uint8_t bus, uint8_t device_address, uint8_t count, const uint8_t* bytes) {
    RefuseCounts(count, 0);
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint32_t error = ExchangeI2c(device_address, EngineOfBus(bus), count, bytes, 0);
    if (error != 0) ThrowControllerError(I2cErrorText(error));
}

// Mind the argument order: the output comes before the input and the read count before the write
// count, the reverse of what ExchangeI2c takes.
void TobbinController::WriteRead(uint8_t bus, uint8_t device_address, uint8_t* out,
                                 const uint8_t* bytes_to_write, uint8_t read_count, uint8_t write_count) {
    RefuseCounts(write_count, read_count);
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    const uint32_t error =
        ExchangeI2c(device_address, EngineOfBus(bus), write_count, bytes_to_write, read_count);
    if (error != 0) ThrowControllerError(I2cErrorText(error));
    if (!ReplyCountIs(read_count)) ThrowControllerError(I2cErrorText(kInvalidReadCount));
    // With a read count of 0 the output pointer is not used.
    if (read_count != 0) response_buffer_.CopyBytes(pktl_i2c::kData, out, read_count);
}

// Selects no bus, as the target is the processor's own EEPROM. The request is built in a local
// packet and copied to the request buffer.
void TobbinController::WriteBlock128(const std::array<uint8_t, 128>& bytes) {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    WremInitialize();
    MainChannelScope channel(*this);
    PktlEepromBlockRequest request(kPktlEepromCommand, 0);
    request.SetText(pktl_eeprom_block::kGuardToken, kPktlGuardTokenWidth, settings::I2cGuardToken());
    request.SetBytes(pktl_eeprom_block::kData, bytes.data(), bytes.size());
    std::memcpy(request_, request.Data(), request.Size());
    // The local packet holds a copy of the guard token that the scope does not know about, so it
    // is wiped here; the scope blanks the copies in the controller's buffers.
    request.Wipe();
    std::memset(response_, 0, request.Size() + kReplyClearSlack);
    SendCommand();
    const uint32_t error = response_buffer_.U32(kPktlReplyError);
    if (error != 0) ThrowControllerError(I2cErrorText(error));
}

bool TobbinController::IsPicChecksumValid(const uint8_t* reply) {
    const uint8_t* data = reply + pktl_i2c::kData;
    // The two data bytes and the checksum must sum to 0 modulo 256: 34h + 12h + BAh = 100h, which
    // the cast cuts to 0. Three zero bytes pass too, which is why ReadPicBytes also checks the
    // error word and the count.
    if (static_cast<uint8_t>(data[0] + data[1] + data[2]) == 0) return true;
    LogMessage(" Power PIC checksum invalid \n ");
    return false;
}

bool TobbinController::IsResponseOk(const uint8_t* reply) {
    return AreaU32(reply, PktlI2cPacket::kBytes, pktl_i2c::kError) == 0;
}

uint16_t TobbinController::ReadPicBytes(uint8_t bus, uint8_t device_address, uint8_t command,
                                        uint8_t write_count, uint8_t read_count) {
    RefuseCounts(write_count, read_count);
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    SetI2CBus(bus);
    WremInitialize();
    MainChannelScope channel(*this);
    // The command and its complement sum to zero, as the microcontroller's frames do. Only these two
    // bytes are built, whatever the write count: the rest of the data stays zero.
    const uint8_t written[] = {command, static_cast<uint8_t>(0x100 - command)};
    std::memset(request_, 0, pktl_header::kLength);
    tobbin_controller::BuildI2cRequest(request_, request_room_, 0, device_address, bus, write_count,
                                       read_count, nullptr);
    request_buffer_.SetBytes(pktl_i2c::kData, written, sizeof written);
    std::memset(response_, 0, PktlI2cPacket::kBytes + kReplyClearSlack);
    // All three checks must hold. The checksum is evaluated first and on its own, so a bad one is
    // logged even when the reply also carries an error.
    auto valid = [&] {
        const bool checksum = IsPicChecksumValid(response_);
        return checksum && IsResponseOk(response_) && ReplyCountIs(read_count);
    };
    SendCommand();
    bool ok = valid();
    // Repeats the same request, stamped with a new sequence number by SendCommand. Fifteen retries
    // with 5 s pauses can hold the semaphore and channel for over 75 s. Only invalid replies are
    // retried; an exception from SendCommand ends the operation.
    for (int retry = 1; retry <= kPicRetries && !ok; ++retry) {
        SleepMilliseconds(5000);
        LogMessage("TobbinController::ReadPicBytes, try %d\n", retry);
        SendCommand();
        ok = valid();
    }
    if (!ok) {
        LogMessage(" Ran out of ReadPicBytes tries\n ");
        // When only the checksum or the count was wrong, the error word is 0 and the text is the
        // unknown-error one.
        throw std::domain_error(I2cErrorText(response_buffer_.U32(pktl_i2c::kError)));
    }
    LogMessage("Getting Act Data\n");
    // Low byte first: data bytes 34h, 12h give 12h * 256 + 34h = 1234h.
    return static_cast<uint16_t>(response_buffer_.U8(pktl_i2c::kData + 1) * 256 +
                                 response_buffer_.U8(pktl_i2c::kData));
}

// The packet is changed in place: SendCommand writes the sequence number and zeroes the reserved
// field. The reply's error word is left for the caller to check.
void TobbinController::SendRawPacket(std::vector<uint8_t>& packet, Area& reply) {
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    WremInitialize();
    MainChannelScope channel(*this);
    // The caller's buffers are the request and reply for this exchange only.
    struct OwnBuffersAgain {
        TobbinController& controller;
        // Runs on a throw as well, so the controller does not keep pointers into the caller's
        // buffers after the call.
        ~OwnBuffersAgain() { controller.UseOwnBuffers(); }
    } own_buffers_again{*this};
    // Must follow WremInitialize, which points the request and response back at the controller's
    // own buffers.
    request_ = packet.data();
    request_room_ = packet.size();
    response_ = reply.data();
    response_room_ = reply.size();
    SendCommand();
}
