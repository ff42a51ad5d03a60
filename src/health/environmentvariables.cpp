/*
 * Reads and writes ROM variables by building one contiguous request block and submitting it to the
 * health driver's variable device. A write is judged by its read-back and not by the driver's
 * answer: writeEvVerified submits the data, fetches the variable again over IPMI and compares the
 * two. Lengths are checked before a block or buffer is allocated, and the caller's length serves
 * as both input and output.
 */
#include "health/environmentvariables.h"

#include <cstring>
#include <memory>

#include "common/log.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "platform/osdevice.h"

namespace {

constexpr size_t kEvHeadSize = 75;
constexpr size_t kEvBlockSizeField = 20;

// Refuses what no variable can hold before anything is allocated for it.
bool IsEvLengthInRange(int32_t length) {
    if (length >= 0 && length <= kLongestEvData) return true;
    LogMessage("EV length %d is outside 0 to %d, return false status\n", length, kLongestEvData);
    return false;
}

}  // namespace

EvRequest::EvRequest(uint32_t operation, const char* name, int32_t* length, uint32_t dataLength)
    : block_(kEvHeadSize + dataLength, 0) {
    unsigned char* block = block_.data();
    health::StoreU32(block, health::request::kType, kHealthRequestEv);
    health::StoreU32(block, health::request::kCommand, operation);
    // The block carries the address of the caller's length, not its value, so that integer must
    // stay alive until the request has been submitted.
    health::StorePointer(block, health::request::kEvSizePointer, length);
    health::StoreU32(block, kEvBlockSizeField, static_cast<uint32_t>(block_.size()));
    if (name != nullptr)
        std::memcpy(block + health::request::kEvName, name, strnlen(name, health::request::kEvNameLongest));
}

bool readEvThroughHealthDriver(const char* name, unsigned char* out, int32_t* length) {
    LogMessage("Trying EV info through health driver\n");
    if (qorIsHealthAvailable() == 0) return false;
    if (length == nullptr) {
        LogMessage("pointer length is NULL, return false status\n");
        return false;
    }
    // Copied first because *length is overwritten below, while the copy into out still needs the
    // room the caller gave.
    const int32_t room = *length;
    if (!IsEvLengthInRange(room) || name == nullptr || (out == nullptr && room > 0)) return false;
    HealthDeviceScope device(kDeviceKindEnvironmentVariable, nullptr);
    if (!device) return false;
    EvRequest request(EvRequest::kRead, name, length, static_cast<uint32_t>(room));
    uint32_t actualSize = static_cast<uint32_t>(room);
    const bool read = device.get()->submitIoctl(request.request(), &actualSize);
    *length = static_cast<int32_t>(actualSize);
    // Bounded by the room and not by the size reported: with a room of 10 and a variable of 40
    // bytes, 10 bytes are copied and *length becomes 40.
    if (room > 0) std::memcpy(out, request.data(), static_cast<size_t>(room));
    return read;
}

bool writeEvVerified(const char* name, const unsigned char* data, int32_t* length) {
    LogMessage("setting EV \n");
    LogMessage("About to write %s \n", name != nullptr ? name : "");
    if (length == nullptr || name == nullptr || data == nullptr) return false;
    const int32_t count = *length;
    // Zero is refused here although a read accepts it, because strncmp over 0 characters would
    // report a match.
    if (count == 0 || !IsEvLengthInRange(count)) return false;
    std::unique_ptr<unsigned char[]> readBack(new unsigned char[count]());
    {
        // A write that does not reach the driver shows in the read-back.
        HealthDeviceScope device(kDeviceKindEnvironmentVariable, nullptr);
        // The inner scope ends the device object's life before the read-back starts. The result of
        // the submission is dropped on purpose, since the comparison below decides.
        if (device) {
            EvRequest request(EvRequest::kWrite, name, length, static_cast<uint32_t>(count));
            std::memcpy(request.data(), data, static_cast<size_t>(count));
            device.get()->submitIoctl(request.request(), nullptr);
        }
    }
    if (!readEvThroughIpmi(name, readBack.get(), length)) {
        LogMessage(" Unable to read EV \n");
        *length = 0;
        return false;
    }
    // The comparison stops at the first zero byte that both share, so differences behind it do not
    // count. On a mismatch *length keeps what the read-back stored, unlike the failed read above,
    // which sets it to 0.
    if (std::strncmp(reinterpret_cast<const char*>(readBack.get()), reinterpret_cast<const char*>(data),
                     static_cast<size_t>(count)) != 0) {
        LogMessage(" EV read was not the same that was written \n");
        return false;
    }
    return true;
}

bool ReadSbktThroughIpmi(unsigned char (&data)[kSbktLength], size_t byte) {
    std::memset(data, 0, sizeof data);
    int32_t length = kSbktLength;
    // The index is zero-based, so for byte 7 the variable must be at least 8 bytes long.
    return readEvThroughIpmi("MVSBKT", data, &length) && length > static_cast<int32_t>(byte);
}
