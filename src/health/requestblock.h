// A request block of types 1 and 3 to 8 (75 bytes), filled field by field at the offsets of the
// driver's format, as the health functions and the device objects build their requests.
#pragma once

#include <cstdint>

#include "platform/healthrequest.h"
#include "platform/osdevice.h"

class RequestBlock {
  public:
    explicit RequestBlock(HealthRequestType type) : request_{} { put(health::request::kType, type); }

    RequestBlock& command(uint32_t value) { return put(health::request::kCommand, value); }
    RequestBlock& argument1(uint32_t value) { return put(health::request::kArgument1, value); }
    RequestBlock& argument2(uint32_t value) { return put(health::request::kArgument2, value); }
    RequestBlock& length(uint32_t value) { return put(health::request::kLength, value); }
    template <typename T>
    RequestBlock& buffer(T* pointer) {
        health::StorePointer(bytes(), health::request::kBuffer, pointer);
        return *this;
    }

    // What the device layer wrote back: argument 1 of command 1504, the reply buffer and its length
    // of types 7 and 8.
    uint32_t argument1() const { return health::LoadU32(bytes(), health::request::kArgument1); }
    uint32_t length() const { return health::LoadU32(bytes(), health::request::kLength); }
    unsigned char* buffer() const {
        return health::LoadPointer<unsigned char>(bytes(), health::request::kBuffer);
    }

    bool submit(OsDevice& device) { return device.submitIoctl(&request_, nullptr); }

  private:
    RequestBlock& put(size_t offset, uint32_t value) {
        health::StoreU32(bytes(), offset, value);
        return *this;
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(&request_); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(&request_); }

    HealthRequest request_;
};
