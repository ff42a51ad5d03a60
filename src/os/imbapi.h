// The IPMI library's timed request, SendTimedImbpRequest of imbapi.dll (here the stand-in module
// src/os/lib/imbapi/, loaded by that name): one IPMI request to the BMC through the IPMI device
// \\.\Imb, with the response's completion code and data written back to the caller.
//
// The library answers 0 when a response arrived and 1 when none did (no device, a refused or
// malformed request, a time-out): callers count exactly the value 1 as failure, so the library has
// no other value. It never writes more than kImbpResponseRoom bytes of response data, and sets the
// data length and completion code only when it answers 0. The time-out is in milliseconds; a
// negative one is refused.
#pragma once

#include <cstdint>

namespace os {

// The request block, 17 bytes without padding, as the caller fills it.
#pragma pack(push, 1)
struct ImbpRequestBlock {
    uint8_t command;
    uint8_t responder_slave_address;  // 20h, the BMC
    uint8_t bus_type;                 // 0, the system interface
    uint8_t network_function;
    uint8_t responder_lun;
    const uint8_t* data;
    int32_t data_length;
};
#pragma pack(pop)
static_assert(sizeof(ImbpRequestBlock) == 17, "the request block has no padding");

inline constexpr uint32_t kImbpResponseRoom = 1024;
inline constexpr int kImbpSuccess = 0;
inline constexpr int kImbpFailure = 1;
inline constexpr const char* kSendTimedImbpRequestSymbol = "SendTimedImbpRequest";

using SendTimedImbpRequestFunction = int (*)(ImbpRequestBlock* request, int timeout, uint8_t* response_data,
                                             uint32_t* response_length, uint8_t* completion_code);

}  // namespace os
