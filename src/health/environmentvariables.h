// The system ROM's NVRAM environment variables (MVSBKT, MVHSTS, ...): read through the health
// driver's EV request or through the management controller's IPMI interface, and written through
// the health driver with a read-back through IPMI. Failures are reported by the result and the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/healthrequest.h"

// The longest data a variable holds: the driver's write packet has room for 763 bytes after the
// name, so no variable can be longer. Reads and writes of more, or of a negative length, are refused.
constexpr int32_t kLongestEvData = 763;

// The block of request type 2: the head, the address of the caller's length, the block's size, the
// name (at most 15 characters, so that the field keeps its terminating zero) and the data. Zero-filled.
class EvRequest {
  public:
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;

    // dataLength must lie in 0 to kLongestEvData.
    EvRequest(uint32_t operation, const char* name, int32_t* length, uint32_t dataLength);

    unsigned char* data() { return block_.data() + health::request::kEvData; }
    HealthRequest* request() { return reinterpret_cast<HealthRequest*>(block_.data()); }

  private:
    std::vector<unsigned char> block_;
};

// Reads the variable into out through the health driver. The length gives the room in out; out then
// holds that many bytes (the variable's data, then zeros; zeros when the read fails) and the length
// becomes the variable's full length, which may be larger. True when the driver read it.
bool readEvThroughHealthDriver(const char* name, unsigned char* out, int32_t* length);

// Reads the variable through the management controller; on success the length is the variable's
// data length and out holds its data (never more than the length asked for). False when there is
// no IPMI transport, the controller does not return the variable, or the IPMI road fails.
bool readEvThroughIpmi(const char* name, unsigned char* out, int32_t* length);

// Writes the length bytes of data through the health driver, then reads the variable back through
// IPMI and compares the two as zero-terminated texts within the length. True when they agree. When
// the read-back fails the length becomes 0.
bool writeEvVerified(const char* name, const unsigned char* data, int32_t* length);

// The ROM's MVSBKT variable (10 bytes, zero-filled first) through IPMI: true when it was read and is
// long enough to hold the byte at that index, which is what its readers need of it.
constexpr uint32_t kSbktLength = 10;
bool ReadSbktThroughIpmi(unsigned char (&data)[kSbktLength], size_t byte);
