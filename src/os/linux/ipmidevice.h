// The IPMI device on this Linux machine: the kernel's IPMI interface /dev/ipmi0 (the ipmi_devintf
// module over a system-interface driver such as ipmi_si). \\.\Imb is there when the file opens for
// reading and writing; each open of \\.\Imb opens the file again, so responses never cross between
// callers. A request goes out with IPMICTL_SEND_COMMAND to the system interface address (the BMC's
// own channel, the message's LUN) under a sequence number of the channel's; the response is awaited
// with poll up to the time-out and taken with IPMICTL_RECEIVE_MSG_TRUNC. Messages that are not the
// response to that request (a late answer to one that timed out, an event) are passed over.
#pragma once

#include <linux/ipmi.h>

#include <memory>
#include <string>

#include "os/imbdevice.h"

namespace os::linux_host {

// The kernel's request for one message. The request points at the address and data beside it, so the
// structure is filled in place and never copied.
struct KernelIpmiRequest {
    ipmi_system_interface_addr address;
    ipmi_req request;
    unsigned char data[kImbMaxMessageData];
};

// False for more data than the kernel takes in one message.
bool PackKernelIpmiRequest(const IpmiMessage& message, long sequence, KernelIpmiRequest* packed);

// A buffer for one received message, pointed at its own address and data room.
struct KernelIpmiReceive {
    ipmi_recv receive;
    ipmi_addr address;
    unsigned char data[kImbMaxMessageData];
};

void PrepareKernelIpmiReceive(KernelIpmiReceive* buffer);

enum class KernelIpmiReply {
    kAnswer,  // the response to the request: the answer is filled
    kOther,   // another message, to pass over
    kBroken,  // the response to the request, without even a completion code
};

KernelIpmiReply ReadKernelIpmiReply(const KernelIpmiReceive& received, const IpmiMessage& request,
                                    long sequence, IpmiAnswer* answer);

// Null when the device does not open.
std::shared_ptr<IpmiSystemInterface> MakeLinuxIpmiInterface(const std::string& path = "/dev/ipmi0");

}  // namespace os::linux_host
