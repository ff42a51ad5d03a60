/*
 * Carries IPMI messages between callers and the kernel's character device. MakeLinuxIpmiInterface
 * probes the path and returns an interface whose OpenChannel hands out channels, each owning a
 * descriptor of its own. A channel's Exchange packs the request, sends it, then polls and receives
 * until a matching reply arrives, a call fails or the time runs out. Packing, preparing the
 * receive buffer and judging a reply are free functions that make no system call, so they can be
 * used without a device.
 */
#include "os/linux/ipmidevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "os/errortext.h"

namespace os::linux_host {
namespace {

bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
}

class KernelIpmiChannel : public IpmiChannel {
  public:
    explicit KernelIpmiChannel(int fd) : fd_(fd) {}
    ~KernelIpmiChannel() override { close(fd_); }

    bool Exchange(const IpmiMessage& request, uint32_t timeout_ms, IpmiAnswer* answer,
                  uint32_t* error) override {
        // Counts up from 1 within this channel, so a late reply to an earlier request carries a
        // lower number and is not taken for the current one.
        const long sequence = ++sequence_;
        KernelIpmiRequest packed;
        if (!PackKernelIpmiRequest(request, sequence, &packed)) return Fail(error, kErrorInvalidParameter);
        if (ioctl(fd_, IPMICTL_SEND_COMMAND, &packed.request) < 0)
            return Fail(error, Win32ErrorFromErrno(errno));

        // One fixed deadline: interrupted polls and passed-over messages use up the remaining time
        // instead of starting the wait afresh.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            // Past the deadline, or with less than a millisecond left, the wait is 0: poll returns
            // at once but still reports a message already queued.
            const int polled = poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (polled < 0 && errno == EINTR) continue;
            if (polled < 0) return Fail(error, Win32ErrorFromErrno(errno));
            if (polled == 0) return Fail(error, kErrorSemTimeout);
            // Prepared anew for each attempt, because the kernel writes the received lengths over
            // the room sizes.
            KernelIpmiReceive received;
            PrepareKernelIpmiReceive(&received);
            if (ioctl(fd_, IPMICTL_RECEIVE_MSG_TRUNC, &received.receive) < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return Fail(error, Win32ErrorFromErrno(errno));
            }
            switch (ReadKernelIpmiReply(received, request, sequence, answer)) {
                case KernelIpmiReply::kAnswer:
                    return true;
                case KernelIpmiReply::kBroken:
                    return Fail(error, kErrorIoDevice);
                case KernelIpmiReply::kOther:
                    break;
            }
        }
    }

  private:
    int fd_;
    long sequence_ = 0;
};

class LinuxIpmiInterface : public IpmiSystemInterface {
  public:
    explicit LinuxIpmiInterface(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<IpmiChannel> OpenChannel(uint32_t* error) override {
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *error = Win32ErrorFromErrno(errno);
            return nullptr;
        }
        return std::make_unique<KernelIpmiChannel>(fd);
    }

  private:
    std::string path_;
};

}  // namespace

bool PackKernelIpmiRequest(const IpmiMessage& message, long sequence, KernelIpmiRequest* packed) {
    if (message.data.size() > sizeof packed->data) return false;
    std::memset(packed, 0, sizeof *packed);
    packed->address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    packed->address.channel = IPMI_BMC_CHANNEL;
    packed->address.lun = message.lun;
    if (!message.data.empty()) std::memcpy(packed->data, message.data.data(), message.data.size());
    // The pointers lead into the structure itself, so it must stay in place until the send call
    // has returned.
    packed->request.addr = reinterpret_cast<unsigned char*>(&packed->address);
    packed->request.addr_len = sizeof packed->address;
    packed->request.msgid = sequence;
    packed->request.msg.netfn = message.network_function;
    packed->request.msg.cmd = message.command;
    packed->request.msg.data = packed->data;
    packed->request.msg.data_len = static_cast<unsigned short>(message.data.size());
    return true;
}

void PrepareKernelIpmiReceive(KernelIpmiReceive* buffer) {
    std::memset(buffer, 0, sizeof *buffer);
    buffer->receive.addr = reinterpret_cast<unsigned char*>(&buffer->address);
    buffer->receive.addr_len = sizeof buffer->address;
    buffer->receive.msg.data = buffer->data;
    buffer->receive.msg.data_len = sizeof buffer->data;
}

KernelIpmiReply ReadKernelIpmiReply(const KernelIpmiReceive& received, const IpmiMessage& request,
                                    long sequence, IpmiAnswer* answer) {
    const ipmi_msg& message = received.receive.msg;
    // A response carries the request's network function with the lowest bit set: a request under
    // 0x06 is answered under 0x07.
    if (received.receive.recv_type != IPMI_RESPONSE_RECV_TYPE || received.receive.msgid != sequence ||
        message.netfn != (request.network_function | 1) || message.cmd != request.command)
        return KernelIpmiReply::kOther;
    // The kernel truncates to the buffer it was given; a length past it would be its own fault.
    const size_t length = message.data_len;
    if (length == 0 || length > sizeof received.data) return KernelIpmiReply::kBroken;
    // The first byte is the completion code. Three bytes 00 20 01 give code 00 and data 20 01; a
    // single byte gives a code and empty data.
    answer->completion_code = received.data[0];
    answer->data.assign(received.data + 1, received.data + length);
    return KernelIpmiReply::kAnswer;
}

std::shared_ptr<IpmiSystemInterface> MakeLinuxIpmiInterface(const std::string& path) {
    // Opened just to learn whether the device is usable; a channel opens it again later and
    // reports its own error if that fails.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    close(fd);
    return std::make_shared<LinuxIpmiInterface>(path);
}

}  // namespace os::linux_host
