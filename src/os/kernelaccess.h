// The kernel access driver \\.\varnqorkd: PCI configuration space, I/O ports and physical memory.
// One endpoint decodes the driver's packets and hands each access to a hardware backend: the Linux
// machine (os/linux/kernelaccess.h) or a simulated one (os/sim/hardware.h).
//
// What the driver answers, where the library leaves it open:
// - 0x220008 configuration dword, 8 bytes in and out (bus, device, function, byte offset, value):
//   the offset must be a multiple of 4; the value comes back in bytes 4-7.
// - 0x22002C / 0x220030 configuration read / write, 264 bytes in and out (bus, device, function,
//   offset, u16 length, data at 8): offset + length may not pass the 256-byte space.
// - A function that is not there reads as all ones and ignores writes, as on a real bus.
// - 0x22000C / 0x220010 port read / write, 16 bytes in and out (u64 port, u32 size, u32 value):
//   ports lie below 10000h, sizes are 1, 2 or 4.
// - 0x22003C / 0x220040 physical byte read / write, 16 bytes in and out (u64 address, u32 length,
//   data at 12): lengths 1 to 4.
// - 0x220004 map, 40 bytes in and out (u64 address, u64 length, mapped address at 16); 0x22001C unmap,
//   the block as the map returned it, no output. A mapping lives until it is unmapped or the handle
//   that made it is closed.
// Buffers shorter than the packet fail with ERROR_INVALID_PARAMETER (87), fields outside their range
// with 87 as well, unknown codes with ERROR_INVALID_FUNCTION (1).
#pragma once

#include <cstdint>
#include <memory>

#include "os/deviceio.h"

namespace os {

inline constexpr const char* kKernelAccessDeviceName = "\\\\.\\varnqorkd";

enum : uint32_t {
    kKernelMapPhysical = 0x220004,
    kKernelPciConfigDword = 0x220008,
    kKernelReadPort = 0x22000C,
    kKernelWritePort = 0x220010,
    kKernelUnmapPhysical = 0x22001C,
    kKernelReadPciSpace = 0x22002C,
    kKernelWritePciSpace = 0x220030,
    kKernelReadPhysicalBytes = 0x22003C,
    kKernelWritePhysicalBytes = 0x220040,
};

// The machine behind the driver. Each call answers true, or false with a Win32 error code. The
// endpoint has checked every range before it calls.
class KernelAccessHardware {
  public:
    virtual ~KernelAccessHardware() = default;
    // offset + length <= 256. A function that is not there answers all ones.
    virtual bool ReadConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                            uint8_t* data, uint32_t* error) = 0;
    virtual bool WriteConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                             const uint8_t* data, uint32_t* error) = 0;
    // port + size <= 10000h, size 1, 2 or 4.
    virtual bool ReadPort(uint32_t port, uint32_t size, uint32_t* value, uint32_t* error) = 0;
    virtual bool WritePort(uint32_t port, uint32_t size, uint32_t value, uint32_t* error) = 0;
    virtual bool ReadPhysical(uint64_t address, uint32_t length, uint8_t* data, uint32_t* error) = 0;
    virtual bool WritePhysical(uint64_t address, uint32_t length, const uint8_t* data, uint32_t* error) = 0;
    // A view of length bytes of physical memory in this process, valid until UnmapPhysical.
    virtual bool MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) = 0;
    virtual bool UnmapPhysical(void* mapped, uint64_t length, uint32_t* error) = 0;
};

// The driver's endpoint over the hardware. Mappings are made per session and undone when it closes.
std::shared_ptr<DeviceEndpoint> MakeKernelAccessDriver(std::shared_ptr<KernelAccessHardware> hardware);

}  // namespace os
