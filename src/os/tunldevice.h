// The host channel's device \\.\MrvTunl, through which the channel library stand-in
// (src/os/lib/mrvci/) reaches the management processor. Each open of the device is one session; a
// session becomes a channel when its create request is granted and stops being one at its close.
//
// Every code answers true with a TunlAnswer at the start of the output (and, for a receive, the
// packet after it); the answer's channel status (os/mrvci.h) says how the request went. The device
// answers false only for a call it cannot read: an unknown code (ERROR_INVALID_FUNCTION), an input
// of another size (ERROR_INVALID_PARAMETER) or an output too small for the answer
// (ERROR_INSUFFICIENT_BUFFER).
//
//   kTunlInitialize  no input. Readies the processor's side of the host channel.
//   kTunlCreate      input TunlCreateBlock. Makes the session a channel with that shape.
//   kTunlClose       no input. Ends the channel; the session stays open but is no channel any more.
//   kTunlSend        input the packet, at least its 8-byte header and at most the channel's send
//                    room. The processor takes the request and queues its reply (or replies).
//   kTunlReceive     input the wait time (u32, ms). Output: the answer, then the oldest reply
//                    waiting; bytes returned is the answer's size plus the packet's. A reply longer
//                    than the output's room stays queued and is answered kMrvciBufferTooSmall. With
//                    none waiting the device waits the time out and answers kMrvciReceiveFifoEmpty.
#pragma once

#include <cstdint>

namespace os {

inline constexpr const char* kTunlDeviceName = "\\\\.\\MrvTunl";

// Device type 8010h (the maker's), buffered, any access.
enum : uint32_t {
    kTunlInitialize = 0x80102000,
    kTunlCreate = 0x80102004,
    kTunlClose = 0x80102008,
    kTunlSend = 0x8010200C,
    kTunlReceive = 0x80102010,
};

struct TunlCreateBlock {
    uint32_t send_depth;
    uint32_t send_room;
    uint32_t receive_depth;
    uint32_t receive_room;
    uint32_t flags;
    uint32_t wait_ms;
};

struct TunlAnswer {
    uint32_t status;
    uint32_t wait_left_ms;  // a receive's wait time left over; 0 otherwise
};

static_assert(sizeof(TunlCreateBlock) == 24, "a device packet");
static_assert(sizeof(TunlAnswer) == 8, "a device packet");

}  // namespace os
