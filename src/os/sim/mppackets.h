// The simulated management processor's own description of the PKTL packets it answers, written from
// the firmware's wire format and kept apart from the library's layouts, so that the simulator checks
// them rather than repeating them. All fields little-endian; offsets from the packet's first byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::sim::mpwire {

// Every packet: u16 size (header included), u16 sequence, u16 command, u16 reserved. A reply
// carries its request's sequence and command, the command with bit 15 set.
namespace header {
inline constexpr size_t kSize = 0;
inline constexpr size_t kSequence = 2;
inline constexpr size_t kCommand = 4;
inline constexpr size_t kLength = 8;
}  // namespace header
inline constexpr uint16_t kReplyBit = 0x8000;

enum Command : uint16_t {
    kStatusCommand = 0x02,
    kUsersResetCommand = 0x17,
    kXmlCommand = 0x43,
    kEepromCommand = 0x70,
    kI2cCommand = 0x72,
    kLoopbackCommand = 0x77,
    kLoginCommand = 0x78,
    kCliCommand = 0x84,
    kIoBitsCommand = 0x88,
    kBiosPassThroughCommand = 0x110,
    kPlatDefCommand = 0x200,
};

// Most replies report their outcome in a u32 at 8; the shortest reply is the header and that word.
inline constexpr size_t kReplyError = 8;
inline constexpr size_t kErrorReplyBytes = 12;
// A guard token: an 8-byte field, the word NUL-terminated and zero-padded.
inline constexpr size_t kGuardTokenWidth = 8;

// 02h: the request is the header; the reply is 100 bytes.
namespace status {
inline constexpr size_t kFirmwareWord = 16;
inline constexpr size_t kHardwareVersion = 30;
inline constexpr size_t kTkvClass = 68;
inline constexpr size_t kStatusFlag70 = 70;
inline constexpr size_t kApplication = 71;
inline constexpr size_t kReplyBytes = 100;
}  // namespace status

// 88h: 28 bytes both ways.
namespace io_bits {
inline constexpr size_t kOperation = 8;
inline constexpr size_t kIndex = 12;
inline constexpr size_t kStatus = 20;
inline constexpr size_t kValue = 27;
inline constexpr size_t kBytes = 28;
}  // namespace io_bits

// 72h: 57 bytes both ways.
namespace i2c {
inline constexpr size_t kError = 8;
inline constexpr size_t kGuardToken = 12;
inline constexpr size_t kDeviceAddress = 20;
inline constexpr size_t kEngine = 22;
inline constexpr size_t kWriteCount = 23;
inline constexpr size_t kReadCount = 24;
inline constexpr size_t kData = 25;
inline constexpr size_t kDataRoom = 32;
inline constexpr size_t kBytes = 57;
}  // namespace i2c

// 70h, the processor's own EEPROM: request 148 bytes, reply 140.
namespace eeprom {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kSubCommand = 16;
inline constexpr size_t kRequestData = 20;
inline constexpr size_t kReplyData = 12;
inline constexpr size_t kDataBytes = 128;
inline constexpr size_t kReplyBytes = 140;
inline constexpr uint32_t kRead = 1;
inline constexpr uint32_t kWrite = 2;
}  // namespace eeprom

// 70h in its 144-byte block-write form: the I2C guard token at 8, the 128 bytes at 16.
namespace eeprom_block {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kData = 16;
inline constexpr size_t kRequestBytes = 144;
}  // namespace eeprom_block

// 43h: a script piece after the header, its number in the sequence field; replies carry text
// from 12.
namespace xml {
inline constexpr size_t kText = 8;
inline constexpr size_t kTextRoom = 2048;
inline constexpr size_t kReplyText = 12;
inline constexpr uint32_t kBusy = 0x80000004u;
}  // namespace xml

// 17h: the guard token at 8 of a 16-byte request.
namespace users_reset {
inline constexpr size_t kGuardToken = 8;
}

// 84h: four bytes from 8.
namespace cli {
inline constexpr size_t kArguments = 8;
}

// 78h: request 268 bytes, reply 24.
namespace login {
inline constexpr size_t kMode = 8;
inline constexpr size_t kUserName = 12;
inline constexpr size_t kPassword = 140;
inline constexpr size_t kMaxCredentialLength = 24;
inline constexpr size_t kHandle = 12;
inline constexpr size_t kType = 16;
inline constexpr size_t kPrivilegeMask = 20;
inline constexpr size_t kReplyBytes = 24;
}  // namespace login

// 77h: request 24 bytes, reply 32.
namespace loopback {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kMode = 16;
inline constexpr size_t kPackets = 20;
inline constexpr size_t kRunning = 12;
inline constexpr size_t kSent = 16;
inline constexpr size_t kReceived = 20;
inline constexpr size_t kBad = 24;
inline constexpr size_t kDiscarded = 28;
inline constexpr size_t kReplyBytes = 32;
inline constexpr uint32_t kBadMagic = 1;
inline constexpr uint32_t kBadMode = 2;
}  // namespace loopback

// 110h: the text form (request 84, reply 88) and the lock form (request 52, reply 56).
namespace bios {
inline constexpr size_t kSignature = 8;
inline constexpr size_t kFunction = 28;
inline constexpr size_t kTag = 48;
inline constexpr size_t kLockValue = 48;
inline constexpr size_t kTagWidth = 36;
inline constexpr size_t kFeatureSupported = 16;
inline constexpr size_t kRevisionSupported = 24;
inline constexpr size_t kFunctionSupported = 36;
inline constexpr size_t kFunctionRevisionSupported = 44;
inline constexpr size_t kFunctionSuccessful = 48;
inline constexpr size_t kReplyTag = 52;
inline constexpr size_t kLockState = 52;
inline constexpr size_t kRequestBytes = 84;
inline constexpr size_t kReplyBytes = 88;
inline constexpr size_t kLockRequestBytes = 52;
inline constexpr size_t kLockReplyBytes = 56;
inline constexpr uint32_t kLockAssetTag = 7;
inline constexpr uint32_t kReadAssetTag = 8;
inline constexpr uint32_t kWriteAssetTag = 9;
inline constexpr uint32_t kNotOffered = 0xFFFFFFFCu;
inline constexpr uint32_t kInvalidDataStructure = 0xFFFFFFFEu;
}  // namespace bios

// 200h, the platform-definition table. A record: byte 0 type (FFh ends the table), byte 1 length
// in units of 16 bytes, u16 at 2 its ID.
namespace platdef {
inline constexpr size_t kSubCommand = 12;
inline constexpr size_t kLength = 16;
inline constexpr size_t kOffset = 20;
inline constexpr size_t kHandle = 28;
inline constexpr size_t kPatchCount = 30;
inline constexpr size_t kPatches = 32;
inline constexpr size_t kPatchBytes = 6;
inline constexpr size_t kNextHandle = 28;
inline constexpr size_t kRecordCount = 30;
inline constexpr size_t kData = 32;
inline constexpr size_t kEntryBytes = 32;
inline constexpr size_t kReplyBytes = 4122;
inline constexpr uint16_t kPatchValueForm = 0x1000;
inline constexpr uint16_t kPatchOffsetMask = 0x0FFF;
inline constexpr uint16_t kNoNextHandle = 0xFFFF;
inline constexpr uint16_t kPatchRecord = 5;
inline constexpr uint16_t kReadFanPwmRecord = 6;
inline constexpr uint16_t kWalkRecords = 7;
inline constexpr uint16_t kReadTable = 8;
inline constexpr size_t kFanPwmRecordBytes = 128;
inline constexpr uint8_t kEndOfTable = 0xFF;
inline constexpr size_t kRecordLengthUnit = 16;
}  // namespace platdef

}  // namespace os::sim::mpwire
