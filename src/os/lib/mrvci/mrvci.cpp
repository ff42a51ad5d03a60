// The channel library stand-in, loaded by the name mrvci.dll: the entry points of os/mrvci.h over the
// host channel's device \\.\MrvTunl (os/tunldevice.h), reached through the device I/O of the library
// that loaded it (os/standin.h). A channel is one open of the device; its handle is the device
// handle, and only handles this module handed out and has not closed are taken.
#include "os/mrvci.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "os/deviceio.h"
#include "os/standin.h"
#include "os/tunldevice.h"

#define MRVCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Caps the receive buffer: a capacity of 0xFFFFFFFF still allocates only 65535 bytes plus the
// answer header, and the sum of the two sizes cannot wrap.
constexpr uint32_t kLargestPacket = 0xFFFF;

// Null until a table is attached. The pointer is kept, not a copy, so the table must outlive its
// use here. An entry point loads it once into a local, so one call works with one table even if
// another is attached meanwhile.
std::atomic<const TervoxDeviceIo*> device_io{nullptr};
// Set by a successful MrvCiInitialize and not cleared again; MrvCiCreate refuses to work before
// that.
std::atomic<bool> initialized{false};

std::mutex& ChannelsLock() {
    static std::mutex lock;
    return lock;
}

// Read and changed only with ChannelsLock() held. A handle enters after the device granted the
// channel and leaves after the device agreed to close it.
std::set<os::MrvciChannel>& Channels() {
    static std::set<os::MrvciChannel> channels_handed_out;
    return channels_handed_out;
}

// The lock covers the lookup alone, not the device request that follows, so a receive that waits
// on one channel does not hold up calls on the others.
bool IsChannel(os::MrvciChannel channel) {
    std::lock_guard<std::mutex> guard(ChannelsLock());
    return Channels().count(channel) != 0;
}

// Turns the invalid handle value into null, so callers test for one kind of failure. The caller
// owns the handle: it closes it or, in MrvCiCreate, hands it out as the channel.
void* OpenDevice(const TervoxDeviceIo* io) {
    void* device = io->create_file(os::kTunlDeviceName, os::kGenericRead | os::kGenericWrite,
                                   os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting,
                                   os::kFileAttributeNormal);
    return device == os::kInvalidHandle ? nullptr : device;
}

// One request of the device; the answer's status, or kMrvciChannelFailed when the device refused
// the call itself.
uint32_t Control(const TervoxDeviceIo* io, void* device, uint32_t code, const void* input,
                 uint32_t input_size, void* output, uint32_t output_size, uint32_t* returned) {
    uint32_t bytes = 0;
    // An answer too short to hold a status counts as a failed call. MrvCiRecv relies on this when
    // it subtracts the answer's size from the returned count.
    if (io->device_io_control(device, code, input, input_size, output, output_size, &bytes) == 0 ||
        bytes < sizeof(os::TunlAnswer))
        return os::kMrvciChannelFailed;
    // Written only once the answer is known to be whole; after a failure the caller's starting
    // value stands.
    if (returned != nullptr) *returned = bytes;
    os::TunlAnswer answer;
    std::memcpy(&answer, output, sizeof answer);
    return answer.status;
}

// For requests whose reply is a status and nothing more; the answer lives on the stack and its
// size is dropped.
uint32_t SimpleControl(const TervoxDeviceIo* io, void* device, uint32_t code, const void* input,
                       uint32_t input_size) {
    os::TunlAnswer answer{};
    return Control(io, device, code, input, input_size, &answer, sizeof answer, nullptr);
}

struct StatusText {
    uint32_t status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {os::kMrvciSuccess, "success"},
    {os::kMrvciNotAvailable, "the channel library or one of its entry points is missing"},
    {os::kMrvciNoDevice, "the host channel's device is not there"},
    {os::kMrvciNotInitialized, "the channel library is not initialised"},
    {os::kMrvciInvalidHandle, "not an open channel"},
    {os::kMrvciInvalidParameter, "invalid parameter"},
    {os::kMrvciNoChannel, "the management processor granted no channel"},
    {os::kMrvciChannelFailed, "the channel failed"},
    {os::kMrvciPacketTooLarge, "the packet is larger than the channel sends"},
    {os::kMrvciBufferTooSmall, "the reply waiting is larger than the buffer"},
    {os::kMrvciSendFifoFull, "send FIFO full"},
    {os::kMrvciReceiveFifoEmpty, "receive FIFO empty"},
    {os::kMrvciReplyMismatch, "the replies answer another request"},
};

}  // namespace

// Null or a table that is too small detaches the device: create and initialise then find no
// device, and the calls that take a channel answer with an invalid handle.
MRVCI_EXPORT void TervoxAttachDeviceIo(const TervoxDeviceIo* io) {
    // A table from an older library lacks entries this module calls.
    device_io.store(io != nullptr && io->size >= sizeof(TervoxDeviceIo) ? io : nullptr);
}

MRVCI_EXPORT uint32_t MrvCiInitialize(void*) {
    const TervoxDeviceIo* io = device_io.load();
    void* device = io != nullptr ? OpenDevice(io) : nullptr;
    if (device == nullptr) return os::kMrvciNoDevice;
    const uint32_t status = SimpleControl(io, device, os::kTunlInitialize, nullptr, 0);
    // This open served the one request and is not a channel, so it is closed whatever the status.
    // A failure here does not undo an earlier success.
    io->close_handle(device);
    if (status == os::kMrvciSuccess) initialized.store(true);
    return status;
}

MRVCI_EXPORT uint32_t MrvCiCreate(void*, os::MrvciChannel* channel, uint32_t send_depth, uint32_t send_room,
                                  uint32_t receive_depth, uint32_t receive_room, uint32_t flags,
                                  uint32_t* wait_ms) {
    if (channel == nullptr) return os::kMrvciInvalidParameter;
    const TervoxDeviceIo* io = device_io.load();
    if (!initialized.load()) return os::kMrvciNotInitialized;
    void* device = io != nullptr ? OpenDevice(io) : nullptr;
    if (device == nullptr) return os::kMrvciNoDevice;
    // The wait is read here but not written back, unlike in MrvCiRecv; a null pointer counts as 0.
    const os::TunlCreateBlock block{send_depth,   send_room, receive_depth,
                                    receive_room, flags,     wait_ms != nullptr ? *wait_ms : 0};
    const uint32_t status = SimpleControl(io, device, os::kTunlCreate, &block, sizeof block);
    if (status != os::kMrvciSuccess) {
        // The handle has not been recorded or handed out yet, so this is the last chance to
        // release it. The caller's channel stays unwritten.
        io->close_handle(device);
        return status;
    }
    *channel = reinterpret_cast<os::MrvciChannel>(device);
    std::lock_guard<std::mutex> guard(ChannelsLock());
    Channels().insert(*channel);
    return status;
}

// Channels belong to the caller that created them; there is no one else's to attach to here.
MRVCI_EXPORT uint32_t MrvCiOpen(void*, os::MrvciChannel* channel, uint32_t) {
    return channel == nullptr ? os::kMrvciInvalidParameter : os::kMrvciNoChannel;
}

MRVCI_EXPORT uint32_t MrvCiClose(os::MrvciChannel channel) {
    const TervoxDeviceIo* io = device_io.load();
    // A second close of the same channel ends here, because the first one removed it from the set.
    if (io == nullptr || !IsChannel(channel)) return os::kMrvciInvalidHandle;
    void* device = reinterpret_cast<void*>(channel);
    const uint32_t status = SimpleControl(io, device, os::kTunlClose, nullptr, 0);
    // A close the processor refused leaves the channel as it was, to be closed again.
    if (status != os::kMrvciSuccess) return status;
    {
        // Removal comes before the handle is closed: once closed, its value may be given to a new
        // open, and a late erase could drop a channel that another thread has just created.
        std::lock_guard<std::mutex> guard(ChannelsLock());
        Channels().erase(channel);
    }
    io->close_handle(device);
    return status;
}

MRVCI_EXPORT uint32_t MrvCiSend(os::MrvciChannel channel, const void* packet, uint32_t bytes,
                                uint32_t* status, void*) {
    if (status == nullptr) return 0;
    const TervoxDeviceIo* io = device_io.load();
    if (io == nullptr || !IsChannel(channel)) {
        *status = os::kMrvciInvalidHandle;
        return 0;
    }
    if (packet == nullptr) {
        *status = os::kMrvciInvalidParameter;
        return 0;
    }
    *status = SimpleControl(io, reinterpret_cast<void*>(channel), os::kTunlSend, packet, bytes);
    // A packet goes out whole or counts as not sent. Sending 0 bytes also returns 0, so the status
    // tells success from failure, not the count.
    return *status == os::kMrvciSuccess ? bytes : 0;
}

MRVCI_EXPORT uint32_t MrvCiRecv(os::MrvciChannel channel, void* buffer, uint32_t capacity, uint32_t* status,
                                uint32_t* wait_ms) {
    if (status == nullptr) return 0;
    const TervoxDeviceIo* io = device_io.load();
    if (io == nullptr || !IsChannel(channel)) {
        *status = os::kMrvciInvalidHandle;
        return 0;
    }
    if (buffer == nullptr) {
        *status = os::kMrvciInvalidParameter;
        return 0;
    }
    const uint32_t wait = wait_ms != nullptr ? *wait_ms : 0;
    // No packet is longer than its 16-bit size field says, whatever room the caller offers.
    const uint32_t room = std::min<uint32_t>(capacity, kLargestPacket);
    // Holds the answer followed by the packet. It starts zeroed, so the copy of the answer below
    // reads defined bytes even when the device wrote nothing.
    std::vector<uint8_t> output(sizeof(os::TunlAnswer) + room, 0);
    uint32_t returned = 0;
    *status = Control(io, reinterpret_cast<void*>(channel), os::kTunlReceive, &wait, sizeof wait,
                      output.data(), static_cast<uint32_t>(output.size()), &returned);
    os::TunlAnswer answer{};
    std::memcpy(&answer, output.data(), sizeof answer);
    // The time left is passed back for refusals such as an empty FIFO too, so a caller can go on
    // with the rest of its wait. After a failed channel there may be no answer to take it from.
    if (wait_ms != nullptr && *status != os::kMrvciChannelFailed) *wait_ms = answer.wait_left_ms;
    if (*status != os::kMrvciSuccess) return 0;
    // Cannot go below zero, since Control refused any count smaller than the answer; the cap keeps
    // the copy inside the caller's buffer.
    const uint32_t count = std::min<uint32_t>(returned - static_cast<uint32_t>(sizeof answer), room);
    std::memcpy(buffer, output.data() + sizeof answer, count);
    return count;
}

MRVCI_EXPORT const char* MrvCiStatusMessage(uint32_t status) {
    for (const StatusText& row : kStatusTexts) {
        if (row.status == status) return row.text;
    }
    return nullptr;
}

MRVCI_EXPORT int MrvCiPrintBuffer(const void* buffer, uint32_t bytes) {
    if (buffer == nullptr) return 0;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < bytes; ++i) {
        // Sixteen bytes to a line, and the last byte ends its line as well: 20 bytes print as a
        // line of 16 and a line of 4.
        const bool line_ends = (i + 1) % 16 == 0 || i + 1 == bytes;
        std::fprintf(stderr, "%02x%s", data[i], line_ends ? "\n" : " ");
    }
    return static_cast<int>(bytes);
}
