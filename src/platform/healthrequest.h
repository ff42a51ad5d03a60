// The health driver's request block and packets. Every multi-byte field is little-endian and the
// blocks are packed: the request's buffer pointer at offset 20 is unaligned, so the shapes read and
// write blocks through the byte accessors below, never through a cast member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Selects the shape a request block takes and the driver packet it becomes.
enum HealthRequestType : uint32_t {
    kHealthRequestQev = 0,
    kHealthRequestDataType = 1,
    kHealthRequestEv = 2,
    kHealthRequestUnsupported = 3,
    kHealthRequestOnOff = 4,
    kHealthRequestPacket = 5,
    kHealthRequestThreshold = 6,
    kHealthRequestSdrInfo = 7,
    kHealthRequestSdrExtension = 8,
};

#pragma pack(push, 1)
// The block of request types 1 and 5 to 8 (75 bytes). Types 0 and 2 use longer blocks of their own
// layout (see the offsets below); all begin with the request type and the command.
struct HealthRequest {
    uint32_t requestType;
    uint32_t command;
    uint32_t argument1;
    uint32_t argument2;
    uint32_t length;
    unsigned char* buffer;
    unsigned char reserved[47];
};

// A port access through the health driver.
struct HealthPortIoPacket {
    uint8_t size;  // 1, 2 or 4
    uint32_t port;
    uint32_t value;  // 0 for a read, then the value read; the value to write
    uint8_t reserved[8];
};

// The slot query of a PCI function.
struct SlotQueryPacket {
    uint8_t bus;
    uint8_t deviceFunction;  // device (5 bits) times 8 plus function (3 bits)
    uint8_t slot;            // in the reply; 255 for none
    uint8_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(HealthRequest) == 75, "the request block is a driver format");
static_assert(offsetof(HealthRequest, buffer) == 20, "the request block is a driver format");
static_assert(sizeof(HealthPortIoPacket) == 17, "the port packet is a driver format");
static_assert(sizeof(SlotQueryPacket) == 4, "the slot packet is a driver format");

namespace health {

// Control codes: device type 7, buffered, any access.
enum : uint32_t {
    kIoctlDriverVersion = 0x720C8,
    kIoctlReadIoPort = 0x720D0,
    kIoctlWriteIoPort = 0x720D4,
    kIoctlReadPhysicalMemory = 0x72154,
    kIoctlDataType = 0x721E0,
    kIoctlSlotQuery = 0x721F8,
    kIoctlQev = 0x7220C,
    kIoctlEvRead = 0x72210,
    kIoctlEvWrite = 0x72214,
    kIoctlOnOff = 0x72220,
    kIoctlThreshold = 0x7223C,
    kIoctlSdrInfo = 0x7224C,
    kIoctlSdrExtension = 0x72260,
};

// Offsets in the request blocks.
namespace request {
constexpr size_t kType = 0;
constexpr size_t kCommand = 4;  // the operation, for types 0, 2, 4 and 5
constexpr size_t kArgument1 = 8;
constexpr size_t kArgument2 = 12;
constexpr size_t kLength = 16;
constexpr size_t kBuffer = 20;
constexpr size_t kBlockSize = 75;

// Type 0, a QEV entry.
constexpr size_t kQevEntryNumber = 8;
constexpr size_t kQevEntry = 12;  // its first u16 is the entry length
constexpr size_t kQevEntrySize = 256;
// The whole block: the entry area runs on past the 256 bytes exchanged with the driver, so the zeros
// after them end any text of an entry the driver filled to the last byte.
constexpr size_t kQevBlockSize = 331;
// Fields of the entry, at their offsets in the block.
constexpr size_t kQevNumber = 14;  // u32, the driver's number of the entry
constexpr size_t kQevSeverity = 19;
constexpr size_t kQevClass = 20;          // u16
constexpr size_t kQevCode = 22;           // u16, the record code within the class
constexpr size_t kQevInitialUpdate = 24;  // 6-byte time stamp
constexpr size_t kQevLastUpdate = 30;     // 6-byte time stamp
constexpr size_t kQevCount = 36;          // u32, occurrences
constexpr size_t kQevPayload = 40;

// Type 2, an NVRAM environment variable.
constexpr size_t kEvSizePointer = 12;
constexpr size_t kEvName = 24;
constexpr size_t kEvNameSize = 16;
constexpr size_t kEvNameLongest = 15;  // the field keeps its terminating zero
constexpr size_t kEvData = 40;

// Type 5, the command-3001 parameters.
constexpr size_t kPacketFieldA = 8;
constexpr size_t kPacketFieldB = 12;
constexpr size_t kPacketFieldC = 16;
constexpr size_t kPacketIdentifier0 = 20;
constexpr size_t kPacketValue = 24;
constexpr size_t kPacketIdentifier1 = 25;
constexpr size_t kPacketIdentifier2 = 29;
constexpr size_t kPacketIdentifier3 = 33;
}  // namespace request

// Driver packet sizes and limits.
constexpr uint32_t kQevPacketSize = 288;
constexpr uint32_t kDataTypeInputSize = 16;
constexpr uint32_t kReplyBufferSize = 1024;
constexpr uint32_t kDataTypeReplyData = 2;  // reply data start after a two-byte head
constexpr uint32_t kDataTypeLongest = kReplyBufferSize - kDataTypeReplyData;
constexpr uint16_t kCommandHealthByte = 1504;
constexpr uint16_t kCommandParameter = 3001;
constexpr uint32_t kSubPacketSize = 32;
constexpr uint32_t kSubCommandGet = 518;
constexpr uint32_t kSubCommandSet = 519;
constexpr uint32_t kEvReadReplySize = 264;
constexpr uint32_t kEvReadDataOffset = 8;
constexpr uint32_t kEvReadDataRoom = 256;
constexpr uint32_t kEvWriteNameRoom = 256;
constexpr uint32_t kEvWriteDataOffset = 260;
constexpr uint32_t kEvWriteLongest = kReplyBufferSize - kEvWriteDataOffset - 1;  // 763
constexpr uint32_t kDriverVersionSize = 79;
constexpr uint8_t kQevRefused = 0x87;

// Little-endian field access on byte blocks, safe at any alignment.
inline uint16_t LoadU16(const unsigned char* bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline uint32_t LoadU32(const unsigned char* bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
inline void StoreU16(unsigned char* bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<unsigned char>(value);
    bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}
inline void StoreU32(unsigned char* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}
template <typename T>
T* LoadPointer(const unsigned char* bytes, size_t offset) {
    T* pointer = nullptr;
    std::memcpy(&pointer, bytes + offset, sizeof pointer);
    return pointer;
}
template <typename T>
void StorePointer(unsigned char* bytes, size_t offset, T* pointer) {
    std::memcpy(bytes + offset, &pointer, sizeof pointer);
}

}  // namespace health
