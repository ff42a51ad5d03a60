// The PKTL packets of the management processor's commands: their commands, sizes and field offsets
// (after the 8-byte header of management/pktl.h, little-endian). Bytes not named are 0 in requests
// and not read in replies. In most replies a u32 error word at 8 reports the outcome, 0 meaning
// success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "management/pktl.h"

enum PktlCommand : uint16_t {
    kPktlStatusCommand = 0x02,
    kPktlUsersResetCommand = 0x17,
    kPktlXmlCommand = 0x43,
    kPktlEepromCommand = 0x70,
    kPktlI2cCommand = 0x72,
    kPktlLoopbackCommand = 0x77,
    kPktlLoginCommand = 0x78,
    kPktlCliCommand = 0x84,
    kPktlIoBitsCommand = 0x88,
    kPktlBiosPassThroughCommand = 0x110,
    kPktlPlatDefCommand = 0x200,
};

// The error word of most replies.
inline constexpr size_t kPktlReplyError = 8;
// The guard tokens' fields: a NUL-terminated word, zero-padded.
inline constexpr size_t kPktlGuardTokenWidth = 8;

// 02h, status: the request is the header alone.
namespace pktl_status {
inline constexpr size_t kFirmwareWord = 16;  // major in the high byte, minor in the low byte
inline constexpr size_t kHardwareVersion = 30;
inline constexpr size_t kTkvClass = 68;
inline constexpr size_t kStatusFlag70 = 70;
inline constexpr size_t kApplication = 71;
}  // namespace pktl_status
using PktlStatusRequest = PktlPacket<8>;
using PktlStatusReply = PktlPacket<100>;

// 88h, I/O bits: one layout both ways.
namespace pktl_io_bits {
inline constexpr size_t kOperation = 8;
inline constexpr size_t kIndex = 12;
inline constexpr size_t kStatus = 20;  // reply: 0 success, 1 bad operation, 2 bad index, 3 failed
inline constexpr size_t kValue = 27;   // the byte to write, the byte read
}  // namespace pktl_io_bits
using PktlIoBitsPacket = PktlPacket<28>;

// 72h, I2C: one layout both ways.
namespace pktl_i2c {
inline constexpr size_t kError = 8;
inline constexpr size_t kGuardToken = 12;
inline constexpr size_t kDeviceAddress = 20;  // u16
inline constexpr size_t kEngine = 22;         // the processor's I2C bus
inline constexpr size_t kWriteCount = 23;
inline constexpr size_t kReadCount = 24;  // request: bytes to read; reply: bytes read
inline constexpr size_t kData = 25;
inline constexpr size_t kDataRoom = 32;
}  // namespace pktl_i2c
using PktlI2cPacket = PktlPacket<57>;

// An I2C request's header and addressing over the whole packet: the guard token, the device address,
// the engine and the two counts; the data bytes are the caller's. Filled in place, so that the token
// is left in no copy the caller cannot wipe.
inline void FillPktlI2cRequest(PktlI2cPacket& request, uint16_t sequence, const std::string& guard_token,
                               uint8_t device_address, uint8_t engine, uint8_t write_count,
                               uint8_t read_count) {
    request = PktlI2cPacket(kPktlI2cCommand, sequence);
    request.SetText(pktl_i2c::kGuardToken, kPktlGuardTokenWidth, guard_token);
    request.SetU16(pktl_i2c::kDeviceAddress, device_address);
    request.SetU8(pktl_i2c::kEngine, engine);
    request.SetU8(pktl_i2c::kWriteCount, write_count);
    request.SetU8(pktl_i2c::kReadCount, read_count);
}

// 70h, the processor's own EEPROM.
namespace pktl_eeprom {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kSubCommand = 16;
inline constexpr size_t kRequestData = 20;
inline constexpr size_t kReplyData = 12;
inline constexpr size_t kDataBytes = 128;
inline constexpr uint32_t kRead = 1;
inline constexpr uint32_t kWrite = 2;
}  // namespace pktl_eeprom
using PktlEepromRequest = PktlPacket<148>;
using PktlEepromReply = PktlPacket<140>;

// 70h in its block-write form (the I2C controller's): the guard token and the 128 bytes to write; the
// reply is the header and the error word.
namespace pktl_eeprom_block {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kData = 16;
}  // namespace pktl_eeprom_block
using PktlEepromBlockRequest = PktlPacket<144>;

// 43h, the XML pass-through: a piece of a configuration script after the header, its number in the
// sequence field (a header alone ends the script). Each reply carries the error word and a piece of
// the processor's answer from 12; an error other than 0 ends the replies to a piece, 80000004h
// saying the processor is busy.
namespace pktl_xml {
inline constexpr size_t kText = 8;
inline constexpr size_t kTextRoom = 2048;
inline constexpr size_t kReplyText = 12;
inline constexpr size_t kReplyRoom = 2060;
inline constexpr uint32_t kBusy = 0x80000004u;
}  // namespace pktl_xml
using PktlXmlRequest = PktlPacket<pktl_xml::kText + pktl_xml::kTextRoom>;
using PktlXmlReply = PktlPacket<pktl_xml::kReplyRoom>;

// 17h, user-table reset.
namespace pktl_users_reset {
inline constexpr size_t kGuardToken = 8;
}
using PktlUsersResetRequest = PktlPacket<16>;
using PktlErrorReply = PktlPacket<12>;  // the header and the error word

// 84h, serial command-line configuration: four bytes passed on unchanged.
namespace pktl_cli {
inline constexpr size_t kArguments = 8;
}
using PktlCliRequest = PktlPacket<20>;

// 78h, login and logout.
namespace pktl_login {
inline constexpr size_t kMode = 8;
inline constexpr size_t kUserName = 12;
inline constexpr size_t kPassword = 140;
inline constexpr size_t kFieldWidth = 128;
// The firmware reads at most this many characters of each field.
inline constexpr size_t kMaxCredentialLength = 24;
inline constexpr size_t kHandle = 12;
inline constexpr size_t kType = 16;
inline constexpr size_t kPrivilegeMask = 20;
}  // namespace pktl_login
using PktlLoginRequest = PktlPacket<268>;
using PktlLoginReply = PktlPacket<24>;

// 77h, network loopback test.
namespace pktl_loopback {
inline constexpr size_t kGuardToken = 8;
inline constexpr size_t kMode = 16;
inline constexpr size_t kPackets = 20;
inline constexpr size_t kRunning = 12;
inline constexpr size_t kSent = 16;
inline constexpr size_t kReceived = 20;
inline constexpr size_t kBad = 24;
inline constexpr size_t kDiscarded = 28;
inline constexpr uint32_t kBadMagic = 1;
inline constexpr uint32_t kBadMode = 2;
inline constexpr uint32_t kAlreadyRunning = 0xFFFFFFFFu;
}  // namespace pktl_loopback
using PktlLoopbackRequest = PktlPacket<24>;
using PktlLoopbackReply = PktlPacket<32>;

// 110h, BIOS pass-through: the processor hands the request to the BIOS's branded feature.
namespace pktl_bios {
inline constexpr size_t kSignature = 8;
inline constexpr size_t kFunction = 28;
inline constexpr size_t kTag = 48;        // request, text form
inline constexpr size_t kLockValue = 48;  // request, lock form
inline constexpr size_t kTagWidth = 36;
inline constexpr size_t kFeatureSupported = 16;
inline constexpr size_t kRevisionSupported = 24;
inline constexpr size_t kFunctionSupported = 36;
inline constexpr size_t kFunctionRevisionSupported = 44;
inline constexpr size_t kFunctionSuccessful = 48;
inline constexpr size_t kReplyTag = 52;   // reply, text form
inline constexpr size_t kLockState = 52;  // reply, lock form
inline constexpr uint32_t kLockAssetTag = 7;
inline constexpr uint32_t kReadAssetTag = 8;
inline constexpr uint32_t kWriteAssetTag = 9;
inline constexpr uint32_t kNotOffered = 0xFFFFFFFCu;
inline constexpr uint32_t kSmiNotInitialized = 0xFFFFFFFDu;
inline constexpr uint32_t kInvalidDataStructure = 0xFFFFFFFEu;
inline constexpr uint32_t kBiosTimeout = 0xFFFFFFFFu;

struct Word {
    size_t offset;
    uint32_t value;
};
// The fixed words of every request after the signature: the feature's calling convention.
inline constexpr Word kRequestWords[] = {{12, 0}, {16, 1}, {20, 0}, {24, 4},
                                         {32, 0}, {36, 1}, {40, 0}, {44, 0}};
}  // namespace pktl_bios
using PktlBiosPassThroughRequest = PktlPacket<84>;
using PktlBiosPassThroughReply = PktlPacket<88>;
using PktlBiosPassThroughLockRequest = PktlPacket<52>;
using PktlBiosPassThroughLockReply = PktlPacket<56>;

// 200h, the platform-definition table: a table of device records, the first of them the table's
// header. A record: byte 0 device type (FFh ends the table), byte 1 length in units of 16 bytes,
// u16 at 2 record ID.
namespace pktl_platdef {
inline constexpr size_t kSubCommand = 12;  // u16
inline constexpr size_t kLength = 16;
inline constexpr size_t kOffset = 20;
inline constexpr size_t kHandle = 28;  // also the record ID of sub-command 6
inline constexpr size_t kPatchCount = 30;
inline constexpr size_t kPatches = 32;
inline constexpr size_t kPatchBytes = 6;
inline constexpr size_t kNextHandle = 28;
inline constexpr size_t kRecordCount = 30;
inline constexpr size_t kData = 32;
inline constexpr size_t kEntryBytes = 32;
inline constexpr uint16_t kPatchValueForm = 0x1000;
inline constexpr uint16_t kPatchOffsetMask = 0x0FFF;
inline constexpr uint16_t kNoNextHandle = 0xFFFF;
// Sub-commands.
inline constexpr uint16_t kPatchRecord = 5;
inline constexpr uint16_t kReadFanPwmRecord = 6;
inline constexpr uint16_t kWalkRecords = 7;
inline constexpr uint16_t kReadTable = 8;
inline constexpr size_t kTableHeaderBytes = 112;
inline constexpr size_t kFanPwmRecordBytes = 128;
inline constexpr uint8_t kEndOfTable = 0xFF;
inline constexpr size_t kRecordLengthUnit = 16;
// Fields of the table's header.
inline constexpr size_t kMajorVersion = 66;
inline constexpr size_t kMinorVersion = 67;
inline constexpr size_t kTableRecordCount = 72;
inline constexpr size_t kTotalSize = 76;
}  // namespace pktl_platdef
using PktlPlatDefRequest = PktlPacket<4032>;
using PktlPlatDefReply = PktlPacket<4122>;
