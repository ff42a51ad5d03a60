// TobbinInterface's construction and the commands of the management processor: status and version,
// I/O bits, I2C, EEPROM, user-table reset, command-line configuration, login and the loopback test.
#include "management/tobbininterface.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "common/errors.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/translator.h"
#include "platform/portio.h"

namespace {

// Firmware 1.30 brought the I/O-bit command to hardware version 2.
constexpr uint32_t kIoBitsFirmwareMajor = 1;
constexpr uint32_t kIoBitsFirmwareMinor = 30;
constexpr uint32_t kFirmwareLevel11A = 0x011A;
constexpr uint32_t kFirmwareLevel11C = 0x011C;
constexpr uint8_t kRegisterIndexMask = 0x0F;

// The enumerators' values go unchanged into the request's operation field, so they must stay the
// numbers the firmware expects. The enum is unscoped, which lets them pass as uint32_t arguments
// without a cast.
enum IoBitsOperation : uint32_t {
    kIoBitsRead1 = 1,
    kIoBitsRead2 = 2,
    kIoBitsRead3 = 3,
    kIoBitsWrite4 = 4,
    kIoBitsWrite5 = 5,
    kIoBitsRead10 = 10,
};

// The cast keeps the low 16 bits of the random number, so a sequence can be 0 and can repeat. It
// is no unique identifier of a command.
uint16_t RandomSequence() { return static_cast<uint16_t>(std::rand()); }

// The English message serves both as the error's message and as the key for Translate, so
// rewording a text at a call site also changes which translation is looked up.
[[noreturn]] void ThrowTranslated(const std::string& message) {
    throw JuxError(message, Translate(message), "");
}

// Meaning of a nonzero status in an I/O-bit reply. ExchangeIoBits handles 0 itself and never asks
// for its text; here 0 would come out as an unknown error.
const char* IoBitsStatusText(uint32_t status) {
    switch (status) {
        case 1:
            return "IO bits access : bad operation code";
        case 2:
            return "IO bits access : bad index";
        case 3:
            return "IO bits access : failed operation. Try again";
        default:
            return "IO bits access : unknown error";
    }
}

const char* LoopbackErrorText(uint32_t error) {
    switch (error) {
        case pktl_loopback::kBadMagic:
            return "Wrem Bad magic in Loopback test request";
        case pktl_loopback::kBadMode:
            return "Wrem Bad loopback mode in Loopback test request";
        case pktl_loopback::kAlreadyRunning:
            return "Wrem Loopback test already running";
        default:
            return "Unknown Wrem error";
    }
}

// The I2C request to a device on an engine, the guard token in place.
PktlI2cPacket I2cRequest(uint16_t sequence, uint8_t device_address, uint8_t engine, uint8_t write_count,
                         uint8_t read_count) {
    // The data field is not filled here. Callers with bytes to send put them in at pktl_i2c::kData
    // afterwards, and must pass a write count that matches what they put there.
    PktlI2cPacket request;
    FillPktlI2cRequest(request, sequence, settings::I2cGuardToken(), device_address, engine, write_count,
                       read_count);
    return request;
}

}  // namespace

// Delegates first, so both areas are zeroed before the status command goes out. The probe comes
// before the query, and the && skips the query when there is no working driver. The accessors then
// use port I/O. A successful query also leaves the firmware and hardware version in the object's
// fields.
TobbinInterface::TobbinInterface() : TobbinInterface(static_cast<uint16_t>(0)) {
    use_io_bits_command_ = (checkwremdriver() && UseIoBitsCommand()) ? 1 : 0;
}

// The two areas have no initializer in the class, so they must be zeroed here. The remaining
// fields get their zeros from the class definition, which leaves the I/O-bit accessors on the port
// path.
TobbinInterface::TobbinInterface(uint16_t initial_value) : initial_value_(initial_value) {
    transmit_area_.fill(0);
    receive_area_.fill(0);
}

TobbinInterface::TobbinInterface(const TobbinInterface& other) = default;

TobbinInterface& TobbinInterface::operator=(const TobbinInterface& other) {
    // Without this return, assigning an object to itself would close its own channel.
    if (this == &other) return *this;
    CloseChannel();
    handle_ = other.handle_;
    transmit_area_ = other.transmit_area_;
    receive_area_ = other.receive_area_;
    initial_value_ = other.initial_value_;
    use_io_bits_command_ = other.use_io_bits_command_;
    firmware_major_ = other.firmware_major_;
    firmware_minor_ = other.firmware_minor_;
    hardware_version_ = other.hardware_version_;
    return *this;
}

TobbinInterface::~TobbinInterface() { CloseChannel(); }

// Status and version.

void TobbinInterface::getWREM_Version(uint32_t& major, uint32_t& minor, uint8_t& application,
                                      uint8_t& tkv_class, uint32_t& hardware_version,
                                      uint32_t& firmware_word) {
    const PktlStatusRequest request(kPktlStatusCommand, RandomSequence());
    PktlStatusReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    // The exchange's status is judged before the reply's error field, because the reply's content
    // means something only once the exchange has succeeded.
    if (status != os::kMrvciSuccess) {
        LogMessage("TobbinInterface::getWREM_Version - PKTLF transaction failed status = %u\n", status);
        throw std::runtime_error("TobbinInterface::getWREM_Version - PKTLF transaction failed status");
    }
    const uint32_t error = reply.U32(kPktlReplyError);
    if (error != 0) {
        LogMessage("TobbinInterface::getWREM_Version - Error code received in return packet = %u\n", error);
        throw std::runtime_error("TobbinInterface::getWREM_Version - Error code received in return packet");
    }
    // From here on nothing fails, so a caller's variables and the object's cached version change
    // together or, after a throw, not at all. The word splits into bytes: 0x011E gives major 1 and
    // minor 30.
    firmware_word = reply.U16(pktl_status::kFirmwareWord);
    major = firmware_word >> 8;
    minor = firmware_word & 0xFF;
    hardware_version = reply.U32(pktl_status::kHardwareVersion);
    application = reply.U8(pktl_status::kApplication);
    tkv_class = reply.U8(pktl_status::kTkvClass);
    firmware_major_ = major;
    firmware_minor_ = minor;
    hardware_version_ = hardware_version;
    LogMessage(
        "TobbinInterface::getWREM_Version - firmware %u.%u, hardware version %u, application %u, TKV class "
        "%u\n",
        major, minor, hardware_version, application, tkv_class);
}

// Uses the same status command as getWREM_Version but does not throw for a bad status or an error
// reply. False therefore means either that the command failed, which is logged, or that the flag
// byte held something other than 1.
bool TobbinInterface::GetStatusFlag70() {
    const PktlStatusRequest request(kPktlStatusCommand, 0);
    PktlStatusReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    const uint32_t error = reply.U32(kPktlReplyError);
    if (status != os::kMrvciSuccess || error != 0) {
        LogMessage("TobbinInterface::GetStatusFlag70 failed, status = %u, error = %u\n", status, error);
        return false;
    }
    return reply.U8(pktl_status::kStatusFlag70) == 1;
}

namespace {

// The zeros survive a failed query, since getWREM_Version assigns its outputs after its last
// check.
struct VersionReply {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint8_t application = 0;
    uint8_t tkv_class = 0;
    uint32_t hardware = 0;
    uint32_t firmware_word = 0;
};

// The firmware's answer, or false when the status command throws (no channel, an error reply).
bool QueryVersion(TobbinInterface& tobbin, VersionReply& version) {
    // Turns the exceptions of getWREM_Version into a plain false, so the yes-or-no questions below
    // can treat an unreachable processor as one that lacks the feature.
    try {
        tobbin.getWREM_Version(version.major, version.minor, version.application, version.tkv_class,
                               version.hardware, version.firmware_word);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Sends a status command on every call. The constructor stores the answer in use_io_bits_command_,
// which the accessors consult instead of asking again for each register.
bool TobbinInterface::UseIoBitsCommand() {
    VersionReply v;
    if (!QueryVersion(*this, v)) return false;
    // The minor number counts only within major 1: 1.29 fails, 1.30 passes, and 2.0 passes through
    // the second clause although its minor is below 30.
    const bool firmware_has_it = (v.major == kIoBitsFirmwareMajor && v.minor >= kIoBitsFirmwareMinor) ||
                                 v.major > kIoBitsFirmwareMajor;
    // Hardware 3 and later qualifies with any firmware, hardware 2 needs firmware 1.30 or later,
    // and hardware 0 or 1 never qualifies.
    return v.hardware > 2 || (v.hardware == 2 && firmware_has_it);
}

bool TobbinInterface::IsHardware4Application4() {
    VersionReply v;
    return QueryVersion(*this, v) && v.hardware >= 4 && v.application == 4;
}

// Differs from the test above in two ways: the application may be 4 or higher, and the firmware's
// major must be at least 2. Hardware 4, application 4 with firmware 1.30 passes the test above and
// fails this one.
bool TobbinInterface::IsHardware4Application4Major2() {
    VersionReply v;
    return QueryVersion(*this, v) && v.hardware >= 4 && v.application >= 4 && v.major >= 2;
}

// The log argument governs just the two trace lines here; the status command writes its own log
// lines either way.
bool TobbinInterface::FirmwareLevelAtLeast(uint32_t threshold, bool log) {
    VersionReply v;
    if (!QueryVersion(*this, v)) {
        if (log) LogMessage("In catch block");
        return false;
    }
    // Hardware 4 or later with application 4 passes whatever the threshold, so this must come
    // before the comparison of firmware words.
    if (v.hardware >= 4 && v.application == 4) return true;
    if (v.hardware == 3 || (v.hardware >= 4 && v.application == 3)) {
        if (log) LogMessage("In WREM3 Block");
        // Comparing the whole word orders major before minor. Against 0x011A, firmware 1.25
        // (0x0119) fails, 1.26 passes, and 2.0 (0x0200) passes too.
        return v.firmware_word >= threshold;
    }
    return false;
}

bool TobbinInterface::IsFirmwareLevel11A() { return FirmwareLevelAtLeast(kFirmwareLevel11A, true); }

bool TobbinInterface::IsFirmwareLevel11C() { return FirmwareLevelAtLeast(kFirmwareLevel11C, false); }

// I/O bits.

uint8_t TobbinInterface::ReadIOBitsAccessByte(uint32_t operation, uint32_t index) {
    return ExchangeIoBits("ReadIOBitsAccessByte", operation, index, 0);
}

// The byte in the reply is dropped. A failed write reaches the caller as the JuxError thrown by
// ExchangeIoBits.
void TobbinInterface::WriteIOBitsAccessByte(uint32_t operation, uint32_t index, uint8_t value) {
    ExchangeIoBits("WriteIOBitsAccessByte", operation, index, value);
}

// Reads and writes share this exchange, and the operation number alone tells the processor which
// is meant. A read sends 0 as its value.
uint8_t TobbinInterface::ExchangeIoBits(const char* command, uint32_t operation, uint32_t index,
                                        uint8_t value) {
    PktlIoBitsPacket request(kPktlIoBitsCommand, 0);
    request.SetU32(pktl_io_bits::kOperation, operation);
    request.SetU32(pktl_io_bits::kIndex, index);
    request.SetU8(pktl_io_bits::kValue, value);
    PktlIoBitsPacket reply;
    if (SendPKTLPacket(reply, request) != os::kMrvciSuccess)
        ThrowTranslated("PKTL Packet Send Failed Status");
    // Taken and logged before the status check, so the log shows the byte even for an operation
    // the firmware refused. The caller gets it only when the status is 0.
    const uint8_t read = reply.U8(pktl_io_bits::kValue);
    LogMessage("TobbinInterface::%s, operation %u, index %u: value = %02x\n", command, operation, index,
               read);
    const uint32_t status = reply.U32(pktl_io_bits::kStatus);
    if (status != 0) {
        LogMessage("TobbinInterface::%s, %s (%u)\n", command, IoBitsStatusText(status), status);
        ThrowTranslated(IoBitsStatusText(status));
    }
    return read;
}

// Has no port to fall back to: it sends the command whatever use_io_bits_command_ says, and throws
// where the exchange fails.
uint8_t TobbinInterface::IoBitsRead1(uint32_t index) { return ReadIOBitsAccessByte(kIoBitsRead1, index); }

uint8_t TobbinInterface::IoBitsRead2(uint8_t reg, uint16_t base) {
    // The command takes the register's low four bits as its index and ignores the base, while the
    // port path adds the whole register number. With base 0x100 and register 0x12, the command
    // reads index 2 and the fallback reads port 0x112.
    if (use_io_bits_command_) return ReadIOBitsAccessByte(kIoBitsRead2, reg & kRegisterIndexMask);
    return IoportIn8(static_cast<uint16_t>(base + reg));
}

uint8_t TobbinInterface::IoBitsRead3(uint8_t reg, uint16_t base) {
    // The register number goes out unmasked here, as in IoBitsWrite5, so values above 15 reach the
    // processor as they are.
    if (use_io_bits_command_) return ReadIOBitsAccessByte(kIoBitsRead3, reg);
    return IoportIn8(static_cast<uint16_t>(base + reg));
}

uint8_t TobbinInterface::IoBitsRead10(uint8_t reg, uint16_t base) {
    if (use_io_bits_command_) return ReadIOBitsAccessByte(kIoBitsRead10, reg & kRegisterIndexMask);
    return IoportIn8(static_cast<uint16_t>(base + reg));
}

void TobbinInterface::IoBitsWrite4(uint8_t reg, uint16_t base, uint8_t value) {
    // The return matters although nothing is returned: without it the value would also be written
    // to the port.
    if (use_io_bits_command_) return WriteIOBitsAccessByte(kIoBitsWrite4, reg & kRegisterIndexMask, value);
    IoportOut8(static_cast<uint16_t>(base + reg), value);
}

void TobbinInterface::IoBitsWrite5(uint8_t reg, uint16_t base, uint8_t value) {
    if (use_io_bits_command_) return WriteIOBitsAccessByte(kIoBitsWrite5, reg, value);
    IoportOut8(static_cast<uint16_t>(base + reg), value);
}

// I2C.

bool TobbinInterface::ExchangeI2c(const char* command, PktlI2cPacket& reply, const PktlI2cPacket& request) {
    // Two levels can fail: the exchange with the processor, told by the status, and the I2C
    // transaction behind it, told by the reply's error field. Both are logged under the caller's
    // command name and give false.
    const uint32_t status = SendPKTLPacket(reply, request);
    if (status != os::kMrvciSuccess) {
        LogMessage("TobbinInterface::%s, SendPKTLPacket failed, status = %u\n", command, status);
        return false;
    }
    const uint32_t error = reply.U32(pktl_i2c::kError);
    if (error != 0) {
        LogMessage("TobbinInterface::%s, error %u in reply\n", command, error);
        return false;
    }
    return true;
}

// Probes with a transaction that writes and reads no bytes, so an error-free reply is itself the
// answer. False does not tell an absent device from a failed exchange; the log does.
bool TobbinInterface::isDsEepromInstall(uint8_t bus, uint8_t device) {
    const PktlI2cPacket request = I2cRequest(RandomSequence(), device, bus, 0, 0);
    PktlI2cPacket reply;
    return ExchangeI2c("isDsEepromInstall", reply, request);
}

bool TobbinInterface::ReadI2cByte(uint8_t device_address, uint8_t engine, uint8_t reg, uint8_t& value) {
    PktlI2cPacket request = I2cRequest(RandomSequence(), device_address, engine, 1, 1);
    // The data field serves both directions: it carries the register number out and, in the reply,
    // the byte read.
    request.SetU8(pktl_i2c::kData, reg);
    PktlI2cPacket reply;
    if (!ExchangeI2c("ReadI2cByte", reply, request)) return false;
    // A reply without an error can still report another number of bytes than the one asked for.
    // Then the data field is not taken as the register's content, and the caller's value stays as
    // it was.
    const uint8_t count = reply.U8(pktl_i2c::kReadCount);
    if (count != 1) {
        LogMessage("TobbinInterface::ReadI2cByte, %u bytes read instead of 1\n", count);
        return false;
    }
    value = reply.U8(pktl_i2c::kData);
    return true;
}

bool TobbinInterface::I2cWriteRead(uint8_t bus, uint8_t device_address, const std::vector<uint8_t>& bytes,
                                   uint8_t& value) {
    // The write count says how many data bytes the processor sends; more than the packet carries would
    // have it send bytes the caller never gave.
    if (bytes.size() > pktl_i2c::kDataRoom) {
        LogMessage("TobbinInterface::I2cWriteRead, %zu bytes to write do not fit the packet\n", bytes.size());
        return false;
    }
    // The size check above keeps this cast from losing bits. One byte is always asked for in
    // return, even by the Send commands below, which throw it away.
    PktlI2cPacket request = I2cRequest(0, device_address, bus, static_cast<uint8_t>(bytes.size()), 1);
    request.SetBytes(pktl_i2c::kData, bytes.data(), bytes.size());
    PktlI2cPacket reply;
    bool result = ExchangeI2c("I2cWriteRead", reply, request);
    if (result && reply.U8(pktl_i2c::kReadCount) != 1) {
        LogMessage("TobbinInterface::I2cWriteRead, %u bytes read instead of 1\n",
                   reply.U8(pktl_i2c::kReadCount));
        result = false;
    }
    if (result) value = reply.U8(pktl_i2c::kData);
    return result;
}

// This and the other Send commands return nothing: a failed transaction shows up in the log alone,
// and the caller cannot tell.
void TobbinInterface::SendI2cB4(uint8_t bus, uint8_t device_address) {
    uint8_t dropped = 0;
    I2cWriteRead(bus, device_address, {0xB4}, dropped);
}

void TobbinInterface::SendI2cA5CC(uint8_t bus, uint8_t device_address) {
    uint8_t dropped = 0;
    I2cWriteRead(bus, device_address, {0xA5, 0xCC}, dropped);
}

void TobbinInterface::SendI2cA5F0(uint8_t bus, uint8_t device_address) {
    uint8_t dropped = 0;
    I2cWriteRead(bus, device_address, {0xA5, 0xF0}, dropped);
}

void TobbinInterface::SendI2cA5Value(uint8_t bus, uint8_t device_address, uint8_t value) {
    uint8_t dropped = 0;
    I2cWriteRead(bus, device_address, {0xA5, value}, dropped);
}

void TobbinInterface::SendI2c96(uint8_t bus, uint8_t device_address) {
    uint8_t dropped = 0;
    I2cWriteRead(bus, device_address, {0x96}, dropped);
}

// A device that answers 0 looks the same as a failed transaction. A caller that must tell them
// apart has to use I2cWriteRead directly.
uint8_t TobbinInterface::ReadI2cE1E1(uint8_t bus, uint8_t device_address) {
    uint8_t value = 0;
    return I2cWriteRead(bus, device_address, {0xE1, 0xE1}, value) ? value : 0;
}

// EEPROM, users, command line, login, loopback.

namespace {

// Success needs both a good exchange and a zero error in the reply. The log line gives both
// numbers, so a transport failure can be told from a refusal by the firmware.
bool ReplySucceeded(const char* command, uint32_t status, uint32_t error) {
    if (status == os::kMrvciSuccess && error == 0) return true;
    LogMessage("TobbinInterface::%s failed, status = %u, error = %u\n", command, status, error);
    return false;
}

}  // namespace

bool TobbinInterface::ReadWremEeprom(std::vector<uint8_t>& bytes) {
    PktlEepromRequest request(kPktlEepromCommand, RandomSequence());
    request.SetText(pktl_eeprom::kGuardToken, kPktlGuardTokenWidth, settings::EepromGuardToken());
    request.SetU32(pktl_eeprom::kSubCommand, pktl_eeprom::kRead);
    PktlEepromReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    if (!ReplySucceeded("ReadWremEeprom", status, reply.U32(kPktlReplyError))) return false;
    const uint8_t* data = reply.Data() + pktl_eeprom::kReplyData;
    // Appends without clearing, so a list reused for a second read holds 256 bytes. On failure the
    // function has already returned and the list is untouched.
    bytes.insert(bytes.end(), data, data + pktl_eeprom::kDataBytes);
    return true;
}

bool TobbinInterface::WriteWremEeprom(const std::vector<uint8_t>& bytes) {
    PktlEepromRequest request(kPktlEepromCommand, RandomSequence());
    // Bounds-checked: a short list throws std::out_of_range before anything is sent.
    for (size_t i = 0; i < pktl_eeprom::kDataBytes; ++i)
        request.SetU8(pktl_eeprom::kRequestData + i, bytes.at(i));
    request.SetText(pktl_eeprom::kGuardToken, kPktlGuardTokenWidth, settings::EepromGuardToken());
    // Read and write share one command code; this field alone makes the request a write.
    request.SetU32(pktl_eeprom::kSubCommand, pktl_eeprom::kWrite);
    PktlEepromReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return ReplySucceeded("WriteWremEeprom", status, reply.U32(kPktlReplyError));
}

bool TobbinInterface::ResetFactoryDefaultsUsers() {
    PktlUsersResetRequest request(kPktlUsersResetCommand, RandomSequence());
    request.SetText(pktl_users_reset::kGuardToken, kPktlGuardTokenWidth, settings::UsersResetGuardToken());
    PktlErrorReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return ReplySucceeded("ResetFactoryDefaultsUsers", status, reply.U32(kPktlReplyError));
}

bool TobbinInterface::SetCLI_Configuration(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
    PktlCliRequest request(kPktlCliCommand, RandomSequence());
    const uint8_t arguments[] = {first, second, third, fourth};
    request.SetBytes(pktl_cli::kArguments, arguments, sizeof arguments);
    PktlErrorReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return ReplySucceeded("SetCLI_Configuration", status, reply.U32(kPktlReplyError));
}

bool TobbinInterface::LoginLogoutWithPassword(uint8_t mode, const std::string& user_name,
                                              const std::string& password) {
    // The firmware reads 24 characters of each: a longer credential would be cut into another one.
    if (user_name.size() > pktl_login::kMaxCredentialLength ||
        password.size() > pktl_login::kMaxCredentialLength) {
        LogMessage(
            "TobbinInterface::LoginLogoutWithPassword, a user name or password longer than %zu characters "
            "is refused\n",
            pktl_login::kMaxCredentialLength);
        return false;
    }
    PktlLoginRequest request(kPktlLoginCommand, RandomSequence());
    request.SetU32(pktl_login::kMode, mode);
    request.SetText(pktl_login::kUserName, pktl_login::kFieldWidth, user_name);
    request.SetText(pktl_login::kPassword, pktl_login::kFieldWidth, password);
    PktlLoginReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    // Done before the reply is judged, so the early return after a refused login does not skip
    // wiping the packet that holds the password.
    request.Wipe();
    if (!ReplySucceeded("LoginLogoutWithPassword", status, reply.U32(kPktlReplyError))) return false;
    LogMessage("TobbinInterface::LoginLogoutWithPassword, handle %u, type %u, privileges %08x\n",
               reply.U32(pktl_login::kHandle), reply.U32(pktl_login::kType),
               reply.U32(pktl_login::kPrivilegeMask));
    return true;
}

// Throws instead of returning a failure, so a returned reply has a zero error field. Its counters
// can still show losses, because the check below applies under further conditions.
PktlLoopbackReply TobbinInterface::TestNetworkLoopback(uint32_t mode, uint32_t packets) {
    PktlLoopbackRequest request(kPktlLoopbackCommand, 0);
    request.SetText(pktl_loopback::kGuardToken, kPktlGuardTokenWidth, settings::I2cGuardToken());
    request.SetU32(pktl_loopback::kMode, mode);
    request.SetU32(pktl_loopback::kPackets, packets);
    PktlLoopbackReply reply;
    if (SendPKTLPacket(reply, request) != os::kMrvciSuccess)
        ThrowTranslated("PKTL Packet Send Failed Status");
    const uint32_t error = reply.U32(kPktlReplyError);
    if (error != 0) ThrowTranslated(LoopbackErrorText(error));
    // Packets count as lost when fewer came back than went out: 100 sent and 99 received is
    // enough, even with no bad ones.
    const bool lost_or_bad = reply.U32(pktl_loopback::kBad) != 0 ||
                             reply.U32(pktl_loopback::kReceived) < reply.U32(pktl_loopback::kSent);
    // hardware_version_ stays 0 until getWREM_Version has succeeded on this object or a queried
    // object was copied into it. Until then, losses are not thrown and the caller has to read them
    // from the reply's counters.
    if (hardware_version_ >= 3 && reply.U32(pktl_loopback::kRunning) != 0 && lost_or_bad)
        ThrowTranslated("Bad or discarded packets found");
    return reply;
}
