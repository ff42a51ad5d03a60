/*
 * Reads and writes the 256-byte PCI configuration space of one bus, device and function through
 * driver calls. Word and byte reads take their part out of ReadPciConfigDword's result, while the
 * three typed setters pass a byte offset through SetPciConfig to DiagDriverSetPciSpace. Failures
 * surface differently: typed reads throw std::domain_error, block transfers return a non-zero
 * status, and setters log a line, or throw -1 when the hardware is not open.
 */
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "platform/driver.h"
#include "platform/portio.h"

namespace {

constexpr const char* kPciAccessFailed = "PCI config space access via driver failed";
constexpr uint32_t kConfigSpaceSize = 256;

// The end of the access is checked before the offset is narrowed to a byte. A dword at index 63
// ends at 252 + 4 = 256 and passes; index 64 would end at 260, so it is logged and dropped.
void SetPciConfig(const char* failure_line, uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                  const void* value, uint16_t length) {
    if (!IsPhysicalHardwareOpen()) throw -1;
    // The packet's offset is one byte: a register past the space would wrap round to register 0.
    if (offset + length > kConfigSpaceSize) {
        LogMessage("%s", failure_line);
        return;
    }
    if (DiagDriverSetPciSpace(value, length, bus, device, function, static_cast<uint8_t>(offset)) != 0)
        LogMessage("%s", failure_line);
}

}  // namespace

uint32_t ReadPciConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint8_t index) {
    // The packet's offset is one byte: index 64 and above would wrap round to register 0.
    if (index >= kConfigSpaceSize / 4) throw std::domain_error(kPciAccessFailed);
    // The value starts as all ones, which is also what a PCI read gives for an absent device.
    PciConfigDwordBlock block{bus, device, function, static_cast<uint8_t>(index * 4), 0xFFFFFFFFu};
    uint32_t returned = 0;
    if (JuxDeviceIoControl(kIoctlReadPciConfigDword, &block, sizeof block, &block, sizeof block, &returned) !=
        0)
        throw std::domain_error(kPciAccessFailed);
    return block.value;
}

// The index counts words: 5 lies in dword 2 and, being odd, in its upper half.
uint16_t ReadPciConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint8_t index) {
    const uint32_t dword = ReadPciConfigDword(bus, device, function, index / 2);
    return static_cast<uint16_t>(index % 2 == 0 ? dword : dword >> 16);
}

// Offset 14 lies in dword 3 and is shifted down by 8 * 2 = 16 bits.
uint8_t ReadPciConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    const uint32_t dword = ReadPciConfigDword(bus, device, function, offset / 4);
    return static_cast<uint8_t>(dword >> (8 * (offset % 4)));
}

// Returns 0 on success, 1 for a range past the space, otherwise the driver's status. The
// destination is written on success alone.
uint32_t DiagDriverGetPciSpace(void* destination, uint16_t length, uint8_t bus, uint8_t device,
                               uint8_t function, uint8_t offset) {
    if (length > kConfigSpaceSize || offset + length > kConfigSpaceSize) {
        LogMessage("DiagDriverGetPciSpace trying to write too big a buffer\n");
        return 1;
    }
    PciSpaceBlock block{};
    block.bus = bus;
    block.device = device;
    block.function = function;
    block.offset = offset;
    block.length = length;
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlReadPciSpace, &block, sizeof block, &block, sizeof block, &returned);
    if (status == 0) std::memcpy(destination, block.data, length);
    return status;
}

uint32_t DiagDriverSetPciSpace(const void* source, uint16_t length, uint8_t bus, uint8_t device,
                               uint8_t function, uint8_t offset) {
    if (length > kConfigSpaceSize || offset + length > kConfigSpaceSize) {
        LogMessage("DiagDriverSetPciSpace trying to write too big a buffer\n");
        return 1;
    }
    PciSpaceBlock block{};
    block.bus = bus;
    block.device = device;
    block.function = function;
    block.offset = offset;
    block.length = length;
    // The driver's answer lands in this block, so the caller's source stays as it was.
    std::memcpy(block.data, source, length);
    uint32_t returned = 0;
    return JuxDeviceIoControl(kIoctlWritePciSpace, &block, sizeof block, &block, sizeof block, &returned);
}

// The index counts dwords. The product is formed in 32 bits, so index 255 gives 1020 and is
// refused instead of wrapping to a low register.
void uqorSetPciConfigDWORD(uint8_t bus, uint8_t device, uint8_t function, uint8_t index, uint32_t value) {
    SetPciConfig("uqorSetPciConfigDWORD - unable to write to pci config space\n", bus, device, function,
                 index * 4u, &value, sizeof value);
}

void qorSetPciConfigWORD(uint8_t bus, uint8_t device, uint8_t function, uint8_t index, uint16_t value) {
    SetPciConfig("qorSetPciConfigWORD - unable to write to pci config space\n", bus, device, function,
                 index * 2u, &value, sizeof value);
}

void qorSetPciConfigBYTE(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset, uint8_t value) {
    SetPciConfig("qorSetPciConfigBYTE - unable to write to pci config space\n", bus, device, function, offset,
                 &value, sizeof value);
}

uint32_t GetIrqRoutingTableFallback(void*, uint32_t) { return 0; }

void PostProcessPciSummary(XmlObject*) {}
