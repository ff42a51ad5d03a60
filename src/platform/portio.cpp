/*
 * Reads and writes I/O ports and one to four bytes of physical memory. A request is packed into a
 * fixed block, sent through JuxDeviceIoControl, and the same block receives the answer.
 * IsPhysicalHardwareOpen is asked on every access: when it says no, ports fall back to a health
 * device opened for that one access, while physical bytes have no other road. The sized helpers at
 * the end of each group only choose a length and narrow the result. Failures surface in different
 * ways, by a log line, a false or zero result, or a JuxError, so callers depend on which function
 * they use.
 */
#include "platform/portio.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "os/deviceio.h"
#include "os/system.h"
#include "platform/driver.h"
#include "platform/osdevice.h"

namespace {

// The real-time clock's index and data ports: a stray access there corrupts the CMOS settings.
constexpr uint32_t kRtcIndexPort = 0x70;
// The upper end of the guarded pair; TouchesRtcPorts relies on the two ports being adjacent.
constexpr uint32_t kRtcDataPort = 0x71;

// Tests whether the half-open range from port to port + size overlaps 70h-71h. Two bytes at 6Fh
// end at 71h, which is past 70h, so they are caught; two bytes at 6Eh end at 70h and pass.
bool TouchesRtcPorts(uint32_t port, uint32_t size) {
    // Summed in 64 bits, because a very large size would wrap a 32-bit sum to a small end and hide
    // the overlap.
    const uint64_t end = static_cast<uint64_t>(port) + size;  // one past the last port
    return port <= kRtcDataPort && end > kRtcIndexPort;
}

// Sends the message to the debugger output before throwing, so it is seen even when a caller
// swallows the exception. It never returns, and callers rely on that to skip the code after it.
[[noreturn]] void RefuseAccess(const std::string& message) {
    os::OutputDebugString(message.c_str());
    throw JuxError(message, "", "");
}

// A health device for one access, or null when it is absent.
std::unique_ptr<WindowsOsDevice> OpenHealthDevice() {
    // An int thrown by the constructor is the one failure turned into null; other exception types
    // pass through to the caller.
    try {
        return std::make_unique<WindowsOsDevice>();
    } catch (int) {
        return nullptr;
    }
}

}  // namespace

// The value read, or 0 when neither driver is present, so a caller cannot tell an absent driver
// from a port that holds 0.
uint32_t IoportIn(uint32_t port, uint32_t size) {
    if (IsPhysicalHardwareOpen()) {
        // Checked before the block is built, so a refused access never reaches the driver.
        if (TouchesRtcPorts(port, size)) RefuseAccess(FormatString("IoportIn: portaddr:0x%x\n", port));
        PortIoBlock block{port, size, 0};
        uint32_t returned = 0;
        const uint32_t status =
            JuxDeviceIoControl(kIoctlReadIoPort, &block, sizeof block, &block, sizeof block, &returned);
        if (status != 0)
            LogMessage("portio: IoportIn(): JuxDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = %d\n",
                       static_cast<int>(status));
        // The value was sent as 0, so after a logged failure the result is 0 unless the driver
        // wrote to the block.
        return block.value;
    }
    std::unique_ptr<WindowsOsDevice> health = OpenHealthDevice();
    if (!health) return 0;
    HealthPortIoPacket packet{};
    // The packet holds the size in one byte, which is enough for the widths 1, 2 and 4.
    packet.size = static_cast<uint8_t>(size);
    packet.port = port;
    uint32_t value = 0;
    if (health->readIoPort(packet))
        value = packet.value;
    else
        LogMessage("Health Driver IOCTL Failed");
    return value;
}

// The write counterpart of IoportIn, with the same choice of driver. It returns nothing: a kernel
// driver failure is only logged, and without either driver the write is dropped.
void IoportOut(uint32_t port, uint32_t size, uint32_t value) {
    if (IsPhysicalHardwareOpen()) {
        if (TouchesRtcPorts(port, size))
            RefuseAccess(FormatString("IoportOut: portaddr:0x%x value:0x%x\n", port, value));
        PortIoBlock block{port, size, value};
        uint32_t returned = 0;
        const uint32_t status =
            JuxDeviceIoControl(kIoctlWriteIoPort, &block, sizeof block, &block, sizeof block, &returned);
        if (status != 0)
            LogMessage(
                "portio: IoportOut(): JuxDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = %d\n",
                static_cast<int>(status));
        return;
    }
    std::unique_ptr<WindowsOsDevice> health = OpenHealthDevice();
    if (!health) return;
    HealthPortIoPacket packet{};
    packet.size = static_cast<uint8_t>(size);
    packet.port = port;
    packet.value = value;
    health->writeIoPort(packet);
}

// The width passed as size decides how many ports are touched, so a 16-bit read at 6Fh reaches the
// guarded port 70h although its start lies below it.
uint8_t IoportIn8(uint32_t port) { return static_cast<uint8_t>(IoportIn(port, 1)); }
uint16_t IoportIn16(uint32_t port) { return static_cast<uint16_t>(IoportIn(port, 2)); }
uint32_t IoportIn32(uint32_t port) { return IoportIn(port, 4); }
void IoportOut8(uint32_t port, uint8_t value) { IoportOut(port, 1, value); }
void IoportOut16(uint32_t port, uint16_t value) { IoportOut(port, 2, value); }
void IoportOut32(uint32_t port, uint32_t value) { IoportOut(port, 4, value); }

// The destination must have room for length bytes. It is written only after the driver has
// answered status 0.
bool qorGetPhysicalByte(uint64_t address, void* destination, uint32_t length) {
    // The block carries at most four bytes; without the driver nothing was read.
    if (length < 1 || length > 4 || !IsPhysicalHardwareOpen()) return false;
    PhysicalByteBlock block{address, length, {0, 0, 0, 0}};
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlReadPhysicalBytes, &block, sizeof block, &block, sizeof block, &returned);
    if (status != 0) {
        // Taken before the message is formatted, since later system calls may replace the thread's
        // last error.
        const uint32_t last_error = os::GetLastError();
        RefuseAccess(FormatString("qorGetPhysicalByte: addr:0x%llx Return=%d lastError=%d\n",
                                  static_cast<unsigned long long>(address), static_cast<int>(status),
                                  static_cast<int>(last_error)));
    }
    // Only the requested bytes are copied, so a one-byte read leaves the caller's neighbouring
    // memory alone.
    std::memcpy(destination, block.data, length);
    return true;
}

bool qorSetPhysicalByte(uint64_t address, const void* source, uint32_t length) {
    if (length < 1 || length > 4 || !IsPhysicalHardwareOpen()) return false;
    PhysicalByteBlock block{address, length, {0, 0, 0, 0}};
    // The length check above keeps this copy inside the four data bytes; those beyond length stay
    // 0.
    std::memcpy(block.data, source, length);
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlWritePhysicalBytes, &block, sizeof block, &block, sizeof block, &returned);
    if (status != 0) {
        const uint32_t last_error = os::GetLastError();
        RefuseAccess(FormatString("qorSetPhysicalByte: addr:0x%llx Return=%d lastError=%d\n",
                                  static_cast<unsigned long long>(address), static_cast<int>(status),
                                  static_cast<int>(last_error)));
    }
    return true;
}

// The result of the call is not needed: the value starts at 0 and keeps that when the driver is
// closed, while a refused access leaves by exception.
uint8_t PhysicalRead8(uint64_t address) {
    uint8_t value = 0;
    qorGetPhysicalByte(address, &value, sizeof value);
    return value;
}

uint16_t PhysicalRead16(uint64_t address) {
    uint16_t value = 0;
    qorGetPhysicalByte(address, &value, sizeof value);
    return value;
}

uint32_t PhysicalRead32(uint64_t address) {
    uint32_t value = 0;
    qorGetPhysicalByte(address, &value, sizeof value);
    return value;
}

// False means the driver is closed, since sizeof value is always an accepted length; a refused
// write throws.
bool PhysicalWrite8(uint64_t address, uint8_t value) {
    return qorSetPhysicalByte(address, &value, sizeof value);
}
bool PhysicalWrite16(uint64_t address, uint16_t value) {
    return qorSetPhysicalByte(address, &value, sizeof value);
}
bool PhysicalWrite32(uint64_t address, uint32_t value) {
    return qorSetPhysicalByte(address, &value, sizeof value);
}

// Unlike PhysicalRead8, a failed request is logged and does not throw, so the caller carries on.
uint8_t MmioPortIn8(uint32_t base, uint32_t offset) {
    if (!IsPhysicalHardwareOpen()) return 0;
    // The sum is kept to 32 bits, so base FED00000h with offset 10h addresses FED00010h, and a sum
    // past 4 GiB wraps to the bottom.
    PhysicalByteBlock block{static_cast<uint32_t>(base + offset), 1, {0, 0, 0, 0}};
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlReadPhysicalBytes, &block, sizeof block, &block, sizeof block, &returned);
    if (status != 0)
        LogMessage("portio: IoportIn(): JuxDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = %d\n",
                   static_cast<int>(status));
    return block.data[0];
}

void MmioPortOut8(uint32_t base, uint32_t offset, uint8_t value) {
    if (!IsPhysicalHardwareOpen()) return;
    PhysicalByteBlock block{static_cast<uint32_t>(base + offset), 1, {value, 0, 0, 0}};
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlWritePhysicalBytes, &block, sizeof block, &block, sizeof block, &returned);
    if (status != 0)
        LogMessage("portio: IoportOut(): JuxDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = %d\n",
                   static_cast<int>(status));
}
