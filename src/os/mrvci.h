// The management processor's channel library, mrvci.dll (here the stand-in module src/os/lib/mrvci/,
// loaded by that name): it opens channels of the host channel to the management processor, sends
// request packets into a channel and receives the reply packets out of it. Callers look every entry
// point up by name; this header gives their names, their shapes and the statuses they report.
//
// Every operation reports a channel status: 0 is success; 20 says the send FIFO is full and 21 that
// the receive FIFO is empty, both passing states worth retrying; every other value is a failure
// whose text MrvCiStatusMessage gives.
//
// MrvCiCreate's numbers are, in order, the depth of the channel's send FIFO, the largest packet it
// sends, the depth of its receive FIFO, the largest packet it receives, and flags (none is defined,
// so 0). The wait times are in milliseconds: create waits that long for the processor to grant the
// channel, receive that long for a reply; receive sets what is left of its wait (0 after a time-out).
#pragma once

#include <cstdint>

namespace os {

enum MrvciStatus : uint32_t {
    kMrvciSuccess = 0,
    kMrvciNotAvailable = 1,      // the channel library or the entry point is missing (the callers' own)
    kMrvciNoDevice = 2,          // the host channel's device is not there
    kMrvciNotInitialized = 3,    // a channel was asked for before MrvCiInitialize succeeded
    kMrvciInvalidHandle = 4,     // not a channel this library opened, or one closed already
    kMrvciInvalidParameter = 5,  // a null pointer, a packet shorter than its header, a bad FIFO shape
    kMrvciNoChannel = 6,         // the processor granted no channel
    kMrvciChannelFailed = 7,     // the channel broke; it has to be closed and created again
    kMrvciPacketTooLarge = 8,    // the packet is larger than the channel sends
    kMrvciBufferTooSmall = 9,    // the reply waiting is larger than the buffer; it stays queued
    kMrvciSendFifoFull = 20,
    kMrvciReceiveFifoEmpty = 21,
    kMrvciReplyMismatch = 22,  // reported by the channel's users: the replies received answer another
                               // request
};

// The shape of a channel's FIFOs that every caller asks for.
inline constexpr uint32_t kMrvciFifoDepth = 3;
inline constexpr uint32_t kMrvciPacketRoom = 4096;

using MrvciChannel = uintptr_t;  // 0 is no channel

using MrvCiInitializeFunction = uint32_t (*)(void* reserved);
using MrvCiCreateFunction = uint32_t (*)(void* reserved, MrvciChannel* channel, uint32_t send_depth,
                                         uint32_t send_room, uint32_t receive_depth, uint32_t receive_room,
                                         uint32_t flags, uint32_t* wait_ms);
// Attaches to a channel that another caller created (by its channel number); nothing calls it.
using MrvCiOpenFunction = uint32_t (*)(void* reserved, MrvciChannel* channel, uint32_t channel_number);
using MrvCiCloseFunction = uint32_t (*)(MrvciChannel channel);
// Both answer the bytes sent or received, 0 on failure; the status goes to *status.
using MrvCiSendFunction = uint32_t (*)(MrvciChannel channel, const void* packet, uint32_t bytes,
                                       uint32_t* status, void* reserved);
using MrvCiRecvFunction = uint32_t (*)(MrvciChannel channel, void* buffer, uint32_t capacity,
                                       uint32_t* status, uint32_t* wait_ms);
// A static text, never null for a status this library knows; null for any other.
using MrvCiStatusMessageFunction = const char* (*)(uint32_t status);
// Writes the packet's bytes to standard error in hexadecimal; answers the bytes written.
using MrvCiPrintBufferFunction = int (*)(const void* buffer, uint32_t bytes);

inline constexpr const char* kMrvCiInitializeSymbol = "MrvCiInitialize";
inline constexpr const char* kMrvCiCreateSymbol = "MrvCiCreate";
inline constexpr const char* kMrvCiOpenSymbol = "MrvCiOpen";
inline constexpr const char* kMrvCiCloseSymbol = "MrvCiClose";
inline constexpr const char* kMrvCiSendSymbol = "MrvCiSend";
inline constexpr const char* kMrvCiRecvSymbol = "MrvCiRecv";
inline constexpr const char* kMrvCiStatusMessageSymbol = "MrvCiStatusMessage";
inline constexpr const char* kMrvCiPrintBufferSymbol = "MrvCiPrintBuffer";

}  // namespace os
