// Helpers of the health-device tests: a fresh simulated driver mounted under the device's name, and
// request blocks built field by field at their offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/deviceio.h"
#include "os/machine.h"
#include "os/sim/healthdriver.h"
#include "platform/healthrequest.h"

namespace tervox::test {

using Bytes = std::vector<uint8_t>;

// Throws a std::string, not a std::exception, when the text does not parse, so a bad literal stops
// the test with the text in the message.
inline Bytes Hex(const std::string& text) {
    std::vector<unsigned char> bytes;
    if (!os::ParseHexBytes(text, bytes)) throw std::string("bad hex in test: ") + text;
    return Bytes(bytes.begin(), bytes.end());
}

// The test and the mount share one driver object, so state set through the returned pointer is
// what requests to the device name meet.
inline std::shared_ptr<os::sim::HealthDriver> MountHealthDriver() {
    auto driver = std::make_shared<os::sim::HealthDriver>();
    os::MountDevice(os::sim::HealthDriver::kDeviceName, driver);
    return driver;
}

// A request block of any size, zero-filled, written at the offsets of the driver's formats.
class Block {
  public:
    explicit Block(size_t size = health::request::kBlockSize) : bytes_(size, 0) {}
    // Each setter returns the block so that writes chain. This one relies on at() for its range
    // check, the wider ones on At().
    Block& U8(size_t offset, uint8_t value) {
        bytes_.at(offset) = value;
        return *this;
    }
    Block& U16(size_t offset, uint16_t value) {
        // At() has already applied the offset, hence the 0. In a 16-byte block offset 14 passes,
        // while 15 throws because 15 + 2 exceeds 16.
        health::StoreU16(At(offset, 2), 0, value);
        return *this;
    }
    Block& U32(size_t offset, uint32_t value) {
        health::StoreU32(At(offset, 4), 0, value);
        return *this;
    }
    Block& Put(size_t offset, const Bytes& data) {
        // Empty data skips the range check too, and keeps a possibly null data() away from memcpy.
        if (!data.empty()) std::memcpy(At(offset, data.size()), data.data(), data.size());
        return *this;
    }
    template <typename T>
    Block& Pointer(size_t offset, T* pointer) {
        // The range check covers 8 bytes whatever the build's pointer size. The block does not own
        // the target, which must outlive its use.
        health::StorePointer(At(offset, 8), 0, pointer);
        return *this;
    }
    uint32_t U32At(size_t offset) const { return health::LoadU32(bytes_.data() + offset, 0); }
    template <typename T>
    T* PointerAt(size_t offset) const {
        return health::LoadPointer<T>(bytes_.data(), offset);
    }
    // Returns a copy with the end excluded: Slice(4, 2) holds bytes 4 and 5, and later writes to
    // the block leave it unchanged.
    Bytes Slice(size_t offset, size_t count) const {
        return Bytes(bytes_.begin() + offset, bytes_.begin() + offset + count);
    }
    // Points into the block's own storage, so changes made through it show in later reads, and it
    // must not outlive the block.
    HealthRequest* Request() { return reinterpret_cast<HealthRequest*>(bytes_.data()); }
    const Bytes& AllBytes() const { return bytes_; }

  private:
    unsigned char* At(size_t offset, size_t count) {
        if (offset + count > bytes_.size()) throw std::string("block write out of range");
        return bytes_.data() + offset;
    }
    Bytes bytes_;
};

}  // namespace tervox::test
