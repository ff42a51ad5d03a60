/*
 * Decodes fixed-size packets for PCI configuration space, I/O ports and physical memory, checks
 * their fields and passes the access to the hardware backend. Control picks the handler by code.
 * The handlers that answer work on a local copy of the packet and copy it to the output only after
 * the backend succeeds, so input and output may be the same buffer and a failure leaves the output
 * as it was. Each session lists its own mappings: Map adds to the list, Unmap takes from it, and
 * the destructor releases what is left.
 */
#include "os/kernelaccess.h"

#include <cstring>
#include <map>
#include <mutex>

namespace os {
namespace {

constexpr uint32_t kConfigDwordSize = 8;
// An 8-byte head and room for the full 256 bytes of configuration space, so data of any accepted
// length fits.
constexpr uint32_t kPciSpaceSize = 264;
constexpr uint32_t kConfigSpaceSize = 256;
constexpr uint32_t kPortBlockSize = 16;
constexpr uint32_t kPhysicalBytesSize = 16;
constexpr uint32_t kMapBlockSize = 40;
constexpr uint32_t kPortSpaceEnd = 0x10000;

// Copies the bytes instead of casting the pointer, since a packet buffer need not be aligned for
// T. The value is taken in the machine's byte order, and the caller must have checked that offset
// + sizeof(T) lies inside the buffer.
template <typename T>
T Get(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

template <typename T>
void Put(uint8_t* bytes, size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
}

// Holds a share in the backend, so the hardware outlives the session's last unmap even if the
// endpoint is gone first.
class KernelAccessSession : public DeviceSession {
  public:
    explicit KernelAccessSession(std::shared_ptr<KernelAccessHardware> hardware)
        : hardware_(std::move(hardware)) {}

    ~KernelAccessSession() override {
        // A closed handle takes its mappings with it, as process teardown does for the real driver.
        std::lock_guard<std::mutex> guard(lock_);
        // A destructor has no caller to report to, so a failed unmap is passed over and the loop
        // goes on to the next view.
        uint32_t ignored = 0;
        for (const auto& mapping : mappings_)
            hardware_->UnmapPhysical(mapping.first, mapping.second, &ignored);
    }

    // The byte count is cleared first, so a failure, and an unmap that succeeds, report 0 bytes;
    // the other handlers set it to the packet size once their work is done.
    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* bytes_returned, uint32_t* error) override {
        *bytes_returned = 0;
        const uint8_t* in = static_cast<const uint8_t*>(input);
        uint8_t* out = static_cast<uint8_t*>(output);
        switch (code) {
            case kKernelPciConfigDword:
                return ConfigDword(in, input_size, out, output_size, bytes_returned, error);
            case kKernelReadPciSpace:
            case kKernelWritePciSpace:
                return PciSpace(code == kKernelWritePciSpace, in, input_size, out, output_size,
                                bytes_returned, error);
            case kKernelReadPort:
            case kKernelWritePort:
                return Port(code == kKernelWritePort, in, input_size, out, output_size, bytes_returned,
                            error);
            case kKernelReadPhysicalBytes:
            case kKernelWritePhysicalBytes:
                return PhysicalBytes(code == kKernelWritePhysicalBytes, in, input_size, out, output_size,
                                     bytes_returned, error);
            case kKernelMapPhysical:
                return Map(in, input_size, out, output_size, bytes_returned, error);
            case kKernelUnmapPhysical:
                return Unmap(in, input_size, error);
            default:
                return Fail(error, kErrorInvalidFunction);
        }
    }

  private:
    static bool Sized(const uint8_t* in, uint32_t input_size, const uint8_t* out, uint32_t output_size,
                      uint32_t packet_size) {
        return in != nullptr && out != nullptr && input_size >= packet_size && output_size >= packet_size;
    }

    bool ConfigDword(const uint8_t* in, uint32_t input_size, uint8_t* out, uint32_t output_size,
                     uint32_t* returned, uint32_t* error) {
        if (!Sized(in, input_size, out, output_size, kConfigDwordSize))
            return Fail(error, kErrorInvalidParameter);
        uint8_t block[kConfigDwordSize];
        std::memcpy(block, in, sizeof block);
        // A PCI bus has devices 0 to 31 with functions 0 to 7. Offset 0xFC is the last one
        // accepted, and its four bytes end at 256, so no separate end check is needed.
        if (block[1] > 31 || block[2] > 7 || block[3] % 4 != 0) return Fail(error, kErrorInvalidParameter);
        if (!hardware_->ReadConfig(block[0], block[1], block[2], block[3], 4, block + 4, error)) return false;
        std::memcpy(out, block, sizeof block);
        *returned = kConfigDwordSize;
        return true;
    }

    bool PciSpace(bool write, const uint8_t* in, uint32_t input_size, uint8_t* out, uint32_t output_size,
                  uint32_t* returned, uint32_t* error) {
        if (!Sized(in, input_size, out, output_size, kPciSpaceSize))
            return Fail(error, kErrorInvalidParameter);
        uint8_t block[kPciSpaceSize];
        std::memcpy(block, in, sizeof block);
        const uint32_t offset = block[3];
        const uint32_t length = Get<uint16_t>(block, 4);
        // Both terms are 32 bits wide, so the sum cannot wrap: offset 0xF0 with length 16 gives
        // 256 and passes, length 17 is refused. A length of 0 passes and reaches the backend.
        if (block[1] > 31 || block[2] > 7 || offset + length > kConfigSpaceSize)
            return Fail(error, kErrorInvalidParameter);
        const bool ok =
            write ? hardware_->WriteConfig(block[0], block[1], block[2], offset, length, block + 8, error)
                  : hardware_->ReadConfig(block[0], block[1], block[2], offset, length, block + 8, error);
        if (!ok) return false;
        std::memcpy(out, block, sizeof block);
        *returned = kPciSpaceSize;
        return true;
    }

    bool Port(bool write, const uint8_t* in, uint32_t input_size, uint8_t* out, uint32_t output_size,
              uint32_t* returned, uint32_t* error) {
        if (!Sized(in, input_size, out, output_size, kPortBlockSize))
            return Fail(error, kErrorInvalidParameter);
        uint8_t block[kPortBlockSize];
        std::memcpy(block, in, sizeof block);
        const uint64_t port = Get<uint64_t>(block, 0);
        const uint32_t size = Get<uint32_t>(block, 8);
        // The port is compared on its own first, because port + size could wrap in 64 bits:
        // 0xFFFFFFFFFFFFFFFF + 1 is 0. The sum then stops an access that starts inside and runs
        // over, such as 4 bytes at 0xFFFE.
        if ((size != 1 && size != 2 && size != 4) || port >= kPortSpaceEnd || port + size > kPortSpaceEnd)
            return Fail(error, kErrorInvalidParameter);
        uint32_t value = Get<uint32_t>(block, 12);
        if (write) {
            if (!hardware_->WritePort(static_cast<uint32_t>(port), size, value, error)) return false;
        } else {
            if (!hardware_->ReadPort(static_cast<uint32_t>(port), size, &value, error)) return false;
            Put<uint32_t>(block, 12, value);
        }
        std::memcpy(out, block, sizeof block);
        *returned = kPortBlockSize;
        return true;
    }

    bool PhysicalBytes(bool write, const uint8_t* in, uint32_t input_size, uint8_t* out, uint32_t output_size,
                       uint32_t* returned, uint32_t* error) {
        if (!Sized(in, input_size, out, output_size, kPhysicalBytesSize))
            return Fail(error, kErrorInvalidParameter);
        uint8_t block[kPhysicalBytesSize];
        std::memcpy(block, in, sizeof block);
        const uint64_t address = Get<uint64_t>(block, 0);
        const uint32_t length = Get<uint32_t>(block, 8);
        // The limit of 4 matches the room left from byte 12 of the 16-byte block. The last test
        // catches an address range that wraps past 64 bits.
        if (length < 1 || length > 4 || address + length < address)
            return Fail(error, kErrorInvalidParameter);
        const bool ok = write ? hardware_->WritePhysical(address, length, block + 12, error)
                              : hardware_->ReadPhysical(address, length, block + 12, error);
        if (!ok) return false;
        std::memcpy(out, block, sizeof block);
        *returned = kPhysicalBytesSize;
        return true;
    }

    bool Map(const uint8_t* in, uint32_t input_size, uint8_t* out, uint32_t output_size, uint32_t* returned,
             uint32_t* error) {
        if (!Sized(in, input_size, out, output_size, kMapBlockSize))
            return Fail(error, kErrorInvalidParameter);
        uint8_t block[kMapBlockSize];
        std::memcpy(block, in, sizeof block);
        const uint64_t address = Get<uint64_t>(block, 0);
        const uint64_t length = Get<uint64_t>(block, 8);
        if (length == 0 || address + length < address) return Fail(error, kErrorInvalidParameter);
        void* mapped = nullptr;
        if (!hardware_->MapPhysical(address, length, &mapped, error)) return false;
        {
            // The view is recorded before its address goes out, so the caller can unmap it at
            // once. The lock here covers the list, not the backend call.
            std::lock_guard<std::mutex> guard(lock_);
            mappings_.emplace(mapped, length);
        }
        Put<uint64_t>(block, 16, reinterpret_cast<uintptr_t>(mapped));
        std::memcpy(out, block, sizeof block);
        *returned = kMapBlockSize;
        return true;
    }

    bool Unmap(const uint8_t* in, uint32_t input_size, uint32_t* error) {
        if (in == nullptr || input_size < kMapBlockSize) return Fail(error, kErrorInvalidParameter);
        void* mapped = reinterpret_cast<void*>(static_cast<uintptr_t>(Get<uint64_t>(in, 16)));
        const uint64_t length = Get<uint64_t>(in, 8);
        uint64_t mapped_length = 0;
        {
            // Only what this session mapped, and only whole: anything else would unmap the caller's memory.
            std::lock_guard<std::mutex> guard(lock_);
            // Views can share an address but differ in length, so the search runs through the
            // entries for this address until the length matches.
            auto [found, last] = mappings_.equal_range(mapped);
            while (found != last && found->second != length) ++found;
            if (found == last) return Fail(error, kErrorInvalidParameter);
            mapped_length = found->second;
            // The entry goes before the view is released, so of two unmaps racing for one view
            // only one finds it, and a new mapping at a reused address is not mistaken for the old
            // one.
            mappings_.erase(found);
        }
        return hardware_->UnmapPhysical(mapped, mapped_length, error);
    }

    std::shared_ptr<KernelAccessHardware> hardware_;
    std::mutex lock_;
    // A block mapped twice is two mappings, as the real driver gives two views.
    std::multimap<void*, uint64_t> mappings_;
};

class KernelAccessDriver : public DeviceEndpoint {
  public:
    explicit KernelAccessDriver(std::shared_ptr<KernelAccessHardware> hardware)
        : hardware_(std::move(hardware)) {}

    std::unique_ptr<DeviceSession> Open(uint32_t, uint32_t, uint32_t* error) override {
        // Without a backend the driver looks absent: opening it fails with file not found, though
        // the endpoint itself exists.
        if (!hardware_) {
            *error = kErrorFileNotFound;
            return nullptr;
        }
        return std::make_unique<KernelAccessSession>(hardware_);
    }

  private:
    std::shared_ptr<KernelAccessHardware> hardware_;
};

}  // namespace

std::shared_ptr<DeviceEndpoint> MakeKernelAccessDriver(std::shared_ptr<KernelAccessHardware> hardware) {
    return std::make_shared<KernelAccessDriver>(std::move(hardware));
}

}  // namespace os
