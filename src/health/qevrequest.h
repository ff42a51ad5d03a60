// The request block in which the library exchanges one QEV entry with the health driver (request
// type 0): the request head, then the entry area, whose first 256 bytes and length field the device
// layer sends to the driver and over which it copies the driver's 256 reply bytes. The block runs on
// past them, zero-filled, so a text the driver filled to the last byte still ends inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "health/mapper.h"
#include "platform/healthrequest.h"

// Why a QEV operation failed; each logs its text.
enum class QevFailure : uint8_t { kNone, kDeviceNotOpened, kNoMemory, kRequestFailed };
const char* QevFailureText(QevFailure failure);

class QEVRequest {
  public:
    enum Operation : uint32_t { kAppend = 0, kRead = 1, kClear = 2, kRewrite = 3, kSizeQuery = 7 };
    // The entry length that gives the driver room for a whole entry.
    static constexpr uint16_t kEntryRoom = health::request::kQevEntrySize;

    // Zero-filled.
    QEVRequest();

    // Request type 0 with the operation and the entry index.
    void setOperation(Operation operation, uint32_t index);

    uint16_t getEntryLength() const;
    void setEntryLength(uint16_t length);
    uint32_t getEntryNumber() const;
    uint8_t getSeverity() const;
    void setSeverity(uint8_t severity);
    uint16_t getClassCode() const;
    void setClassCode(uint16_t code);
    uint16_t getRecordCode() const;
    void setRecordCode(uint16_t code);
    uint32_t getCount() const;
    void setCount(uint32_t count);
    // The 6-byte stamps, set to the machine's local time now.
    void stampInitialUpdate();
    void stampLastUpdate();
    // The text and its zero byte at the payload's start; the caller keeps the text to the room.
    void setText(const std::string& text);

    HealthRequest* request() { return reinterpret_cast<HealthRequest*>(bytes_); }
    ReadableBytes bytes() const { return {bytes_, sizeof bytes_}; }

  private:
    unsigned char bytes_[health::request::kQevBlockSize];
};
