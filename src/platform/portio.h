// The hardware primitives: PCI configuration space, I/O ports, a few bytes of physical memory and
// copies of physical memory. Configuration space and physical bytes go through the kernel access
// driver only; ports go through it when its handle is open, else through a health device; memory
// copies go through a health device when one opens, else through the kernel access driver.
#pragma once

#include <cstdint>

class XmlObject;

// Control codes of the kernel access driver (device type 22h, buffered, any access).
enum : uint32_t {
    kIoctlMapPhysicalMemory = 0x220004,
    kIoctlReadPciConfigDword = 0x220008,
    kIoctlReadIoPort = 0x22000C,
    kIoctlWriteIoPort = 0x220010,
    kIoctlUnmapPhysicalMemory = 0x22001C,
    kIoctlReadPciSpace = 0x22002C,
    kIoctlWritePciSpace = 0x220030,
    kIoctlReadPhysicalBytes = 0x22003C,
    kIoctlWritePhysicalBytes = 0x220040,
};

#pragma pack(push, 1)
struct PciConfigDwordBlock {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t offset;  // in bytes
    uint32_t value;  // sent as all ones, returned as the register
};

struct PciSpaceBlock {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t offset;   // first register, in bytes
    uint16_t length;  // at most 256
    uint16_t reserved;
    uint8_t data[256];
};

struct PortIoBlock {
    uint64_t port;
    uint32_t size;  // 1, 2 or 4
    uint32_t value;
};

struct PhysicalByteBlock {
    uint64_t address;
    uint32_t length;  // 1 to 4
    uint8_t data[4];
};

struct PhysicalMemoryMapBlock {
    uint64_t address;
    uint64_t length;
    uint64_t mapped;  // sent as 0, returned by the map
    uint64_t reserved[2];
};
#pragma pack(pop)

static_assert(sizeof(PciConfigDwordBlock) == 8, "a driver packet");
static_assert(sizeof(PciSpaceBlock) == 264, "a driver packet");
static_assert(sizeof(PortIoBlock) == 16, "a driver packet");
static_assert(sizeof(PhysicalByteBlock) == 16, "a driver packet");
static_assert(sizeof(PhysicalMemoryMapBlock) == 40, "a driver packet");

// Configuration space. Reads throw std::domain_error "PCI config space access via driver failed"
// when the driver refuses, and for a register outside the 256-byte space.
uint32_t ReadPciConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint8_t index);
uint16_t ReadPciConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint8_t index);
uint8_t ReadPciConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset);
// Status 0 on success; a range that passes the 256-byte space is refused with 1 and no call.
uint32_t DiagDriverGetPciSpace(void* destination, uint16_t length, uint8_t bus, uint8_t device,
                               uint8_t function, uint8_t offset);
uint32_t DiagDriverSetPciSpace(const void* source, uint16_t length, uint8_t bus, uint8_t device,
                               uint8_t function, uint8_t offset);
// Without the kernel access driver these throw the integer -1; a refused write is logged.
void uqorSetPciConfigDWORD(uint8_t bus, uint8_t device, uint8_t function, uint8_t index, uint32_t value);
void qorSetPciConfigWORD(uint8_t bus, uint8_t device, uint8_t function, uint8_t index, uint16_t value);
void qorSetPciConfigBYTE(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset, uint8_t value);

// Hooks of the PCI summary that have nothing to do on this platform.
uint32_t GetIrqRoutingTableFallback(void* destination, uint32_t size);
void PostProcessPciSummary(XmlObject* summary);

// I/O ports. On the kernel-driver road an access that touches ports 70h-71h throws a JuxError.
uint32_t IoportIn(uint32_t port, uint32_t size);
void IoportOut(uint32_t port, uint32_t size, uint32_t value);
uint8_t IoportIn8(uint32_t port);
uint16_t IoportIn16(uint32_t port);
uint32_t IoportIn32(uint32_t port);
void IoportOut8(uint32_t port, uint8_t value);
void IoportOut16(uint32_t port, uint16_t value);
void IoportOut32(uint32_t port, uint32_t value);

// Physical bytes (length 1 to 4): false without the kernel access driver or for another length; a
// refused access throws a JuxError.
bool qorGetPhysicalByte(uint64_t address, void* destination, uint32_t length);
bool qorSetPhysicalByte(uint64_t address, const void* source, uint32_t length);
// Without the kernel access driver these read 0.
uint8_t PhysicalRead8(uint64_t address);
uint16_t PhysicalRead16(uint64_t address);
uint32_t PhysicalRead32(uint64_t address);
bool PhysicalWrite8(uint64_t address, uint8_t value);
bool PhysicalWrite16(uint64_t address, uint16_t value);
bool PhysicalWrite32(uint64_t address, uint32_t value);
uint8_t MmioPortIn8(uint32_t base, uint32_t offset);
void MmioPortOut8(uint32_t base, uint32_t offset, uint8_t value);

// Physical memory through the kernel access driver; the mapped address is taken from the block.
uint32_t MapPhysicalMemory(void** mapped, PhysicalMemoryMapBlock* block);
uint32_t UnMapPhysicalMemory(PhysicalMemoryMapBlock* block);
// The length when copied, 0 on failure.
uint64_t CopyPhysicalMemory(void* destination, uint64_t address, uint64_t length);
