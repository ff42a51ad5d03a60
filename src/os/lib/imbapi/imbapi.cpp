// The IPMI library stand-in, loaded by the name imbapi.dll: SendTimedImbpRequest (os/imbapi.h) sends
// the caller's request block to \\.\Imb through the device I/O of the library that loaded it
// (os/standin.h), and copies the completion code and at most kImbpResponseRoom bytes of data back.
#include "os/imbapi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "os/deviceio.h"
#include "os/imbdevice.h"
#include "os/standin.h"

namespace {

std::atomic<const TervoxDeviceIo*> device_io{nullptr};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TervoxAttachDeviceIo(const TervoxDeviceIo* io) {
    // A table from an older library lacks entries this module calls.
    device_io.store(io != nullptr && io->size >= sizeof(TervoxDeviceIo) ? io : nullptr);
}

__attribute__((visibility("default"))) int SendTimedImbpRequest(os::ImbpRequestBlock* request, int timeout,
                                                                uint8_t* response_data,
                                                                uint32_t* response_length,
                                                                uint8_t* completion_code) {
    const TervoxDeviceIo* io = device_io.load();
    if (io == nullptr || request == nullptr || response_data == nullptr || response_length == nullptr ||
        completion_code == nullptr || timeout < 0)
        return os::kImbpFailure;
    std::vector<uint8_t> packet;
    if (!os::PackImbRequest(*request, static_cast<uint32_t>(timeout), &packet)) return os::kImbpFailure;

    void* device = io->create_file(os::kImbDeviceName, os::kGenericRead | os::kGenericWrite,
                                   os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting,
                                   os::kFileAttributeNormal);
    if (device == os::kInvalidHandle) return os::kImbpFailure;
    std::vector<uint8_t> reply(os::kImbMaxMessageData, 0);
    uint32_t returned = 0;
    const bool sent = io->device_io_control(device, os::kImbSendMessage, packet.data(),
                                            static_cast<uint32_t>(packet.size()), reply.data(),
                                            static_cast<uint32_t>(reply.size()), &returned) != 0;
    io->close_handle(device);
    if (!sent || returned < 1 || returned > reply.size()) return os::kImbpFailure;

    // The caller's data area holds kImbpResponseRoom bytes, whatever the device answered.
    const uint32_t count = std::min<uint32_t>(returned - 1, os::kImbpResponseRoom);
    std::memcpy(response_data, reply.data() + 1, count);
    *response_length = count;
    *completion_code = reply[0];
    return os::kImbpSuccess;
}
}
