// A scripted management-processor channel for the tests of TobbinInterface: the channel library is
// the fixture module of tests/fixtures/mrvci/, loaded by name as the code loads the real one, whose
// entry points call this object. A test scripts the statuses of each operation and the replies to
// each request, then reads back one event line of every call and sleep, in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/windows/library.h"
#include "fixtures/mrvci/mrvcifixture.h"
#include "management/mrvcibinding.h"
#include "os/library.h"
#include "os/system.h"
#include "support/testenvironment.h"

namespace tervox::test {

using Packet = std::vector<uint8_t>;

inline uint16_t PacketU16(const Packet& packet, size_t offset) {
    return offset + 2 <= packet.size() ? static_cast<uint16_t>(packet[offset] | (packet[offset + 1] << 8))
                                       : 0;
}
inline uint32_t PacketU32(const Packet& packet, size_t offset) {
    return offset + 4 <= packet.size()
               ? static_cast<uint32_t>(PacketU16(packet, offset) | (PacketU16(packet, offset + 2) << 16))
               : 0;
}
inline void PutU16(Packet& packet, size_t offset, uint16_t value) {
    packet.at(offset) = static_cast<uint8_t>(value);
    packet.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(Packet& packet, size_t offset, uint32_t value) {
    PutU16(packet, offset, static_cast<uint16_t>(value));
    PutU16(packet, offset + 2, static_cast<uint16_t>(value >> 16));
}

// A reply of `bytes` bytes to the request: its sequence, its command with the reply bit, zeros after.
inline Packet ReplyTo(const Packet& request, size_t bytes) {
    Packet reply(bytes, 0);
    PutU16(reply, 0, static_cast<uint16_t>(bytes));
    PutU16(reply, 2, PacketU16(request, 2));
    PutU16(reply, 4, static_cast<uint16_t>(PacketU16(request, 4) | 0x8000));
    return reply;
}

inline std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class FakeChannel {
  public:
    // Each request's replies, queued in the channel as it is sent.
    using Responder = std::function<std::vector<Packet>(const Packet& request)>;

    static constexpr os::MrvciChannel kFirstHandle = 0x100;

    // Loads the fixture library of that build directory through TobbinInterface's binding (and so
    // for the process, unless it was loaded before) and puts this object behind it; sleeps are
    // recorded, and the clock moves by them, instead of slept.
    explicit FakeChannel(const std::string& directory = "tests/mrvci") {
        current_ = this;
        os::SetLibrarySearchDirectory(BinaryPath(directory));
        if (!LoadMrvciLib()) ADD_FAILURE() << "the scripted channel library does not load";
        auto install = reinterpret_cast<MrvciFixtureInstallFunction>(
            GetProcAddressChecked(TobbinInterfaceMrvci().Handle(), kMrvciFixtureInstallSymbol));
        if (install != nullptr) install(&kTable);
        previous_sleep_ = os::SetSleepHook([this](uint32_t milliseconds) {
            now_ += milliseconds;
            events.push_back("sleep" + std::to_string(milliseconds));
        });
        previous_clock_ = os::SetClockHook([this] { return now_; });
    }
    ~FakeChannel() {
        os::SetSleepHook(previous_sleep_);
        os::SetClockHook(previous_clock_);
        current_ = nullptr;
    }
    FakeChannel(const FakeChannel&) = delete;
    FakeChannel& operator=(const FakeChannel&) = delete;

    // Scripted statuses, used front first; when a queue is empty the operation succeeds (a receive
    // then answers the next queued reply, or 21 when there is none).
    std::deque<uint32_t> initialize_statuses, create_statuses, close_statuses, send_statuses,
        receive_statuses;
    Responder responder = [](const Packet& request) { return std::vector<Packet>{ReplyTo(request, 12)}; };

    // What happened: "initialize", "create", "close", "send <command>", "recv" ("send=<status>",
    // "recv=<status>" and so on when it did not succeed) and "sleep<ms>", in order.
    std::vector<std::string> events;
    std::vector<Packet> sent;
    std::vector<uint32_t> create_waits, receive_waits, receive_capacities;
    std::deque<Packet> pending;  // replies waiting in the channel
    std::set<os::MrvciChannel> open_channels;
    int channels_created = 0;
    int channels_closed = 0;
    std::function<void()> on_send;  // runs inside every send, as the processor receives the request

    std::string Events() const {
        std::string text;
        for (const std::string& event : events) text += (text.empty() ? "" : " ") + event;
        return text;
    }
    std::string EventsWithoutSleeps() const {
        std::string text;
        for (const std::string& event : events) {
            if (event.rfind("sleep", 0) != 0) text += (text.empty() ? "" : " ") + event;
        }
        return text;
    }
    void ClearEvents() { events.clear(); }
    // Whether every channel created was closed again.
    bool Balanced() const { return open_channels.empty() && channels_created == channels_closed; }

  private:
    static uint32_t Next(std::deque<uint32_t>& statuses) {
        if (statuses.empty()) return os::kMrvciSuccess;
        const uint32_t status = statuses.front();
        statuses.pop_front();
        return status;
    }
    void Event(const std::string& name, uint32_t status) {
        events.push_back(status == os::kMrvciSuccess ? name : name + "=" + std::to_string(status));
    }

    static uint32_t Initialize(void*) {
        const uint32_t status = Next(current_->initialize_statuses);
        current_->Event("initialize", status);
        return status;
    }
    static uint32_t Create(void*, os::MrvciChannel* channel, uint32_t send_depth, uint32_t send_room,
                           uint32_t receive_depth, uint32_t receive_room, uint32_t flags, uint32_t* wait_ms) {
        FakeChannel& self = *current_;
        self.create_waits.push_back(wait_ms != nullptr ? *wait_ms : 0);
        uint32_t status = Next(self.create_statuses);
        if (status == os::kMrvciSuccess && (send_depth != 3 || send_room != 4096 || receive_depth != 3 ||
                                            receive_room != 4096 || flags != 0))
            status = os::kMrvciInvalidParameter;
        self.Event("create", status);
        if (status != os::kMrvciSuccess) return status;
        *channel = kFirstHandle + static_cast<os::MrvciChannel>(self.channels_created++);
        self.open_channels.insert(*channel);
        return status;
    }
    static uint32_t Open(void*, os::MrvciChannel*, uint32_t) { return os::kMrvciNoChannel; }
    static uint32_t Close(os::MrvciChannel channel) {
        FakeChannel& self = *current_;
        uint32_t status = Next(self.close_statuses);
        if (self.open_channels.count(channel) == 0) status = os::kMrvciInvalidHandle;
        self.Event("close", status);
        if (status == os::kMrvciSuccess) {
            self.open_channels.erase(channel);
            ++self.channels_closed;
            self.pending.clear();
        }
        return status;
    }
    static uint32_t Send(os::MrvciChannel channel, const void* packet, uint32_t bytes, uint32_t* status,
                         void*) {
        FakeChannel& self = *current_;
        const Packet request(static_cast<const uint8_t*>(packet),
                             static_cast<const uint8_t*>(packet) + bytes);
        *status = Next(self.send_statuses);
        if (*status == os::kMrvciSuccess && self.open_channels.count(channel) == 0)
            *status = os::kMrvciInvalidHandle;
        char name[16];
        std::snprintf(name, sizeof name, "send %04x", PacketU16(request, 4));
        self.Event(*status == os::kMrvciSuccess ? name : "send", *status);
        if (*status != os::kMrvciSuccess) return 0;
        self.sent.push_back(request);
        if (self.on_send) self.on_send();
        for (Packet& reply : self.responder(request)) self.pending.push_back(std::move(reply));
        return bytes;
    }
    static uint32_t Recv(os::MrvciChannel channel, void* buffer, uint32_t capacity, uint32_t* status,
                         uint32_t* wait_ms) {
        FakeChannel& self = *current_;
        self.receive_waits.push_back(wait_ms != nullptr ? *wait_ms : 0);
        self.receive_capacities.push_back(capacity);
        *status = Next(self.receive_statuses);
        if (*status == os::kMrvciSuccess && self.open_channels.count(channel) == 0)
            *status = os::kMrvciInvalidHandle;
        if (*status == os::kMrvciSuccess && self.pending.empty()) *status = os::kMrvciReceiveFifoEmpty;
        self.Event("recv", *status);
        if (*status != os::kMrvciSuccess) return 0;
        const Packet reply = self.pending.front();
        self.pending.pop_front();
        const uint32_t count = std::min<uint32_t>(capacity, static_cast<uint32_t>(reply.size()));
        std::memcpy(buffer, reply.data(), count);
        return count;
    }
    static const char* StatusMessage(uint32_t status) {
        switch (status) {
            case os::kMrvciNoDevice:
                return "no channel device";
            case os::kMrvciChannelFailed:
                return "the channel broke";
            case os::kMrvciSendFifoFull:
                return "send FIFO full";
            case os::kMrvciReceiveFifoEmpty:
                return "receive FIFO empty";
            default:
                return nullptr;
        }
    }
    static int PrintBuffer(const void*, uint32_t bytes) { return static_cast<int>(bytes); }

    static inline FakeChannel* current_ = nullptr;
    static inline const MrvciFixtureTable kTable = {Initialize, Create, Open,          Close,
                                                    Send,       Recv,   StatusMessage, PrintBuffer};
    os::SleepHook previous_sleep_;
    os::ClockHook previous_clock_;
    uint64_t now_ = 1000000;
};

// The event line of a command that opens its channel, exchanges `exchange` and closes it again.
inline std::string OwnChannel(const std::string& exchange) {
    return "initialize sleep1 create sleep10 sleep1 sleep3 " + exchange + " close sleep3 sleep5";
}

}  // namespace tervox::test
