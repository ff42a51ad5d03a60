// The health C functions that put single health-driver commands within reach of the rest of the
// suite: module data, the health byte register and LED, indicators and status flags, the
// resilient-memory configuration, cartridges and modules, SDR information and extensions, the state
// and on/off requests, and the wait for the driver's own initialisation.
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "health/environmentvariables.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/requestblock.h"
#include "os/system.h"
#include "platform/osdevice.h"

namespace {

constexpr uint32_t kCommandIndicator = 1501;
constexpr uint32_t kCommandStatusFlag = 1503;
constexpr uint32_t kCommandHealthByte = 1504;
constexpr uint32_t kCommandMemoryConfiguration = 1700;
constexpr uint32_t kCommandResMemStatus = 1701;
constexpr uint32_t kCommandSpareState = 1702;
constexpr uint32_t kCommandCartridgeStatus = 1705;
constexpr uint32_t kCommandSpd = 1706;
constexpr uint32_t kCommandDimmStatus = 1707;
constexpr uint32_t kCommandResMemAvailable = 1711;
constexpr uint32_t kCommandHealthInitStatus = 7000;

// QueryFlag sizes its reply buffer by kIndicatorFlagLength, so a flag query with a reply longer
// than 5 bytes needs a larger buffer there first.
constexpr uint32_t kIndicatorFlagLength = 5;
constexpr uint32_t kStatusFlagLength = 3;
constexpr uint32_t kResMemAvailableLength = 6;
constexpr uint32_t kSpareStateLength = 152;
constexpr uint32_t kHealthInitStatusLength = 2;
constexpr uint32_t kLedPacketLength = 40;
constexpr uint32_t kLedRegister = 6;
constexpr uint32_t kAllArguments = 0xFFFFFFFF;
// Byte 5 of the 1711 reply: bit 1 says the spare state needs no further question.
constexpr uint8_t kSpareStateReported = 0x02;
// Bit 7 of MVSBKT's eighth byte.
constexpr size_t kSbktFlagByte = 7;
constexpr uint8_t kSbktFlag = 0x80;

constexpr const char* kSpdOpenFailure = "unable to open driver...HealthDriverFacade::qorGetSPDInfo\n";
constexpr const char* kLedOpenFailure = "unable to open driver...HealthDriverFacade::qorGetHealthLEDStatus\n";
constexpr const char* kSdrInfoOpenFailure = "unable to open driver...HealthDriverFacade::qorGetSdrInfo\n";
constexpr const char* kSdrExtensionOpenFailure =
    "unable to open driver...HealthDriverFacade::qorGetSdrExtension\n";
constexpr const char* kOpenFailure = "unable to open driver\n";

// Bounds for WaitForHealthInit: at 10 seconds a try, 2 passes of 4 tries wait 80 seconds at most
// before it gives up.
constexpr int kPasses = 2;
constexpr int kTriesPerPass = 4;
constexpr uint32_t kShortWaitMilliseconds = 10;
constexpr uint32_t kInitWaitMilliseconds = 10000;

int Result(bool ok) { return ok ? 1 : 0; }

uint8_t& HealthFlagOfThisProcess() {
    static uint8_t health_flag_of_this_process = 0;
    return health_flag_of_this_process;
}

// The resilient-memory commands name themselves in their log lines, and each failure its line.
class ResMemQuery {
  public:
    // Keeps the pointer and not a copy of the text, so the name must outlive the query; the
    // callers pass string literals.
    explicit ResMemQuery(const char* function) : function_(function) {}

    // The process's facade; logs when there is none.
    HealthDriverFacadeImpl* facade() const {
        HealthDriverFacadeImpl* facade = GetHealthDriverFacadeImpl();
        if (facade == nullptr) LogMessage("Unable to open driver...%s\n", function_);
        return facade;
    }

    // The line is just a number for the log message that tells the call sites apart. Note that
    // SubmitDataTypeCommand takes argument 2 last, after the buffer and its length.
    bool submit(OsDevice& device, uint32_t command, uint32_t argument1, uint32_t argument2,
                unsigned char* buffer, uint32_t length, int line) const {
        if (SubmitDataTypeCommand(device, command, argument1, buffer, length, argument2)) return true;
        LogMessage("Bad ioctl call - Not supported!...%s line %d\n", function_, line);
        return false;
    }

    // One command into the caller's buffer on a device of its own.
    int single(uint32_t command, uint32_t argument1, uint32_t argument2, unsigned char* out, uint32_t length,
               int line) const {
        // Bad arguments and an unavailable driver are answered before the facade is asked for, so
        // neither logs a line here. The reply goes straight into the caller's buffer, without a
        // local copy in between.
        if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
        HealthDriverFacadeImpl* impl = facade();
        if (impl == nullptr) return 0;
        FacadeDeviceScope device(*impl, kDeviceKindHealthCommand);
        // The test of the device comes first, so its pointer is dereferenced only when it opened.
        return Result(device && submit(*device.get(), command, argument1, argument2, out, length, line));
    }

  private:
    const char* function_;
};

// Logs each byte as the driver's signed bytes, as the indicator queries show their buffers.
void LogSignedBytes(const unsigned char* bytes, size_t count) {
    // The detour through int8_t extends the sign: a byte of 0x80 is logged as 0xffffff80, while
    // 0x7f stays 0x7f.
    for (size_t i = 0; i < count; ++i) LogMessage("0x%x ", static_cast<int>(static_cast<int8_t>(bytes[i])));
    LogMessage("\n");
}

// A flag query: one data-type command whose reply byte says yes or no.
int QueryFlag(uint32_t command, uint32_t length, size_t flagByte) {
    if (qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kOpenFailure);
    if (!device) return 0;
    // Zeroed in full, since the buffer is logged before the command as well as after it. The
    // length must not exceed the buffer, and flagByte must lie below the length.
    unsigned char reply[kIndicatorFlagLength] = {};
    LogSignedBytes(reply, length);
    const bool ok = SubmitDataTypeCommand(*device.get(), command, 0, reply, length);
    LogSignedBytes(reply, length);
    return Result(ok && reply[flagByte] != 0);
}

// The health byte register (command 1504): the device layer builds the driver's sub-packet from
// argument 1 and the length and answers the register in argument 1.
bool SubmitHealthByte(OsDevice& device, uint32_t argument1, uint32_t argument2, uint32_t length,
                      unsigned char* buffer, uint32_t* registerValue) {
    RequestBlock request(kHealthRequestDataType);
    request.command(kCommandHealthByte)
        .argument1(argument1)
        .argument2(argument2)
        .length(length)
        .buffer(buffer);
    const bool ok = request.submit(device);
    // The caller's value changes only on success. Null is accepted for callers that do not want
    // the register, as in qorSetHealthByte.
    if (ok && registerValue != nullptr) *registerValue = request.argument1();
    return ok;
}

// Puts one byte in each 16-bit half: high 0x12 and low 0x34 give 0x00120034. Bits 8 to 15 and 24
// to 31 stay zero.
uint32_t HealthByteAddress(uint8_t high, uint8_t low) { return (static_cast<uint32_t>(high) << 16) + low; }

// Types 7 and 8 answer in a buffer of the C run-time that replaces the request's own; the first len
// bytes go to out and the buffer is released.
int TakeSdrReply(RequestBlock& request, OsDevice& device, unsigned char* out, uint8_t len) {
    if (!request.submit(device)) return 0;
    // Has to be asked after the submission, because only then does the request hold the reply's
    // buffer. A null one counts as failure even though the driver accepted the request.
    unsigned char* reply = request.buffer();
    if (reply == nullptr) return 0;
    std::memcpy(out, reply, len);
    // Released with free() to match its C run-time origin, and only after the copy. From here on
    // the request's buffer pointer dangles and must not be used.
    std::free(reply);
    return 1;
}

// Unlike the other requests here, this one goes to the state device, with the operation (0 for
// off, 1 for on) in the command field.
int StateRequest(uint32_t operation) {
    if (qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindState, nullptr);
    if (!device) return 0;
    return Result(RequestBlock(kHealthRequestUnsupported).command(operation).submit(*device.get()));
}

}  // namespace

int qorGetSPDInfo(uint32_t a, uint32_t b, unsigned char* out) {
    if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSpdOpenFailure);
    if (!device) return 0;
    // The reply lands in a local buffer first, so the caller's buffer keeps its contents when the
    // command fails.
    unsigned char reply[kSpdInfoLength] = {};
    if (!SubmitDataTypeCommand(*device.get(), kCommandSpd, a, reply, sizeof reply, b)) return 0;
    std::memcpy(out, reply, sizeof reply);
    return 1;
}

int qorSetHealthByte(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    if (qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSpdOpenFailure);
    if (!device) return 0;
    unsigned char buffer[1] = {};
    // Argument 1 is made of b2 and b3, argument 2 of b1 and the value b0: b1 = 1 and b0 = 5 give
    // 0x00010005. A length of 1 goes with the set and 0 with the get in qorGetHealthByte;
    // otherwise the two build their arguments alike.
    return Result(SubmitHealthByte(*device.get(), HealthByteAddress(b2, b3), HealthByteAddress(b1, b0), 1,
                                   buffer, nullptr));
}

int qorGetHealthByte(uint8_t* b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    if (b0 == nullptr || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSpdOpenFailure);
    if (!device) return 0;
    unsigned char buffer[1] = {};
    uint32_t value = 0;
    // b0 is input as well as output: its old value travels as the low byte of argument 2 and must
    // be initialised by the caller. On success it receives the low byte of the register, so 0x1234
    // answers 0x34; on failure it stays as it was.
    if (!SubmitHealthByte(*device.get(), HealthByteAddress(b2, b3), HealthByteAddress(b1, *b0), 0, buffer,
                          &value))
        return 0;
    *b0 = static_cast<uint8_t>(value);
    return 1;
}

int qorGetHealthLEDStatus(uint8_t flag, uint8_t* out) {
    if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kLedOpenFailure);
    if (!device) return 0;
    // The flag picks one of two values, 4 for nonzero and 8 for zero, and the same value goes into
    // both the packet and argument 2.
    const uint32_t argument2 = flag != 0 ? 4 : 8;
    unsigned char packet[kLedPacketLength] = {};
    // The packet begins with the command and its own length as 16-bit values, followed at bytes 8
    // and 9 by the register and the chosen value. The rest stays zero. The register and the value
    // are passed again as arguments below, so the two places must agree.
    health::StoreU16(packet, 0, kCommandHealthByte);
    health::StoreU16(packet, 2, kLedPacketLength);
    packet[8] = kLedRegister;
    packet[9] = static_cast<unsigned char>(argument2);
    uint32_t value = 0;
    if (!SubmitHealthByte(*device.get(), kLedRegister, argument2, kLedPacketLength, packet, &value)) return 0;
    *out = static_cast<uint8_t>(value);
    return 1;
}

int qorGetIndicatorInfo(unsigned char* out, uint8_t len) {
    LogMessage("Inside qorGetIndicatorInfo()\n");
    if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSdrInfoOpenFailure);
    if (!device) return 0;
    // Sized for the largest value a uint8_t length can take, so every len fits without a check.
    unsigned char reply[UINT8_MAX] = {};
    if (!SubmitDataTypeCommand(*device.get(), kCommandIndicator, 1, reply, len)) return 0;
    LogMessage("Retrieving Basic Indicator data\n");
    std::memcpy(out, reply, len);
    return 1;
}

// The two flag queries differ in where the answer sits: byte 1 of a 5-byte reply here, byte 0 of a
// 3-byte reply for the status flag. A failed query also answers 0 and cannot be told from a clear
// flag.
int qorQueryIndicatorFlag() { return QueryFlag(kCommandIndicator, kIndicatorFlagLength, 1); }

int qorQueryStatusFlag() { return QueryFlag(kCommandStatusFlag, kStatusFlagLength, 0); }

int qorGetQloConfiguration(unsigned char* out) {
    return ResMemQuery("qorGetQloConfiguration")
        .single(kCommandMemoryConfiguration, 0, 0, out, kQloConfigurationLength, 4002);
}

int qorGetResMemStatus(unsigned char* out) {
    return ResMemQuery("qorGetResMemStatus")
        .single(kCommandResMemStatus, 0, 0, out, kResMemStatusLength, 2865);
}

int qorGetResMemDimmStatus(unsigned char* out, uint8_t a, uint8_t b) {
    return ResMemQuery("qorGetResMemDimmStatus")
        .single(kCommandDimmStatus, a, b, out, kResMemDimmStatusLength, 3028);
}

int qorGetResMemCartStatus(unsigned char* out, uint8_t cartridge) {
    if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
    const ResMemQuery query("qorGetResMemCartStatus");
    HealthDriverFacadeImpl* facade = query.facade();
    if (facade == nullptr) return 0;
    FacadeDeviceScope device(*facade, kDeviceKindHealthCommand);
    if (!device) return 0;
    unsigned char configuration[kQloConfigurationLength] = {};
    // The configuration is read first on the same device because it holds the cartridge count that
    // limits the argument.
    if (!query.submit(*device.get(), kCommandMemoryConfiguration, 0, 0, configuration, sizeof configuration,
                      2935))
        return 0;
    const uint32_t cartridges = health::LoadU32(configuration, 4);
    LogMessage("Max number of cartridges: %lu\n", static_cast<unsigned long>(cartridges));
    // A number above the count just read ends the call before the status command is sent: with a
    // count of 2, cartridge 3 is refused and out stays untouched.
    if (cartridge > cartridges) return 0;
    return Result(query.submit(*device.get(), kCommandCartridgeStatus, cartridge, 0, out,
                               kResMemCartStatusLength, 2963));
}

// Asks up to three questions on one device and stores each answer as it comes, so a result of 0
// can still go with filled values. The result says only whether the first command reported the
// spare state. An output whose command fails keeps the caller's value, so callers should
// initialise all three.
int qorGetResMemSummary(int32_t* cartridges, int32_t* modules, int32_t* spareState) {
    if (cartridges == nullptr || modules == nullptr || spareState == nullptr || qorIsHealthAvailable() == 0)
        return 0;
    const ResMemQuery query("qorGetResMemDimmStatus");
    HealthDriverFacadeImpl* facade = query.facade();
    if (facade == nullptr) return 0;
    FacadeDeviceScope device(*facade, kDeviceKindHealthCommand);
    if (!device) return 0;
    unsigned char available[kResMemAvailableLength] = {};
    // Both must hold: the command succeeded and bit 1 of byte 5 is set. A byte of 0x06 passes,
    // 0x05 does not.
    const bool spareReported =
        query.submit(*device.get(), kCommandResMemAvailable, 0, 0, available, sizeof available, 3100) &&
        (available[5] & kSpareStateReported) != 0;
    if (spareReported) *spareState = 0;

    // The cartridge count tested below is the one this call read, never what the caller passed in.
    bool countsRead = false;
    uint32_t cartridgeCount = 0;
    unsigned char configuration[kQloConfigurationLength] = {};
    // The first word is the module count and the second the cartridge count. With no modules
    // neither output is written and countsRead stays false.
    if (query.submit(*device.get(), kCommandMemoryConfiguration, 0, 0, configuration, sizeof configuration,
                     3124) &&
        health::LoadU32(configuration, 0) != 0) {
        cartridgeCount = health::LoadU32(configuration, 4);
        *modules = static_cast<int32_t>(health::LoadU32(configuration, 0));
        *cartridges = static_cast<int32_t>(cartridgeCount);
        countsRead = true;
    }

    if (!spareReported) {
        unsigned char spare[kSpareStateLength] = {};
        if (query.submit(*device.get(), kCommandSpareState, kAllArguments, 0, spare, sizeof spare, 3161)) {
            // Only a first word of 0 together with a nonzero second word gives -1: the words 0 and
            // 3 do, while 1 and 3, or 0 and 0, give 0.
            if (health::LoadU32(spare, 0) != 0 || health::LoadU32(spare, 4) == 0) {
                *spareState = 0;
            } else {
                *spareState = -1;
                // Corrects the count stored above: a single cartridge with the spare state at -1
                // is reported as 0 cartridges, while a count of 2 or more stays. Without
                // countsRead the caller's own number is left alone.
                if (countsRead && cartridgeCount == 1) *cartridges = 0;
            }
        }
    }
    return Result(spareReported);
}

int qorIsResidentMemoryAvailable() {
    // The other queries here answer 0 when the driver is unavailable; this one answers 1. Failures
    // after this point answer 0.
    if (qorIsHealthAvailable() == 0) {
        LogMessage("qorIsResidentMemoryAvailable: the health driver is not available\n");
        return 1;
    }
    HealthDriverFacadeImpl* facade = GetHealthDriverFacadeImpl();
    if (facade == nullptr) {
        LogMessage("qorIsResidentMemoryAvailable: HealthDriverFacade failed to open\n");
        return 0;
    }
    FacadeDeviceScope device(*facade, kDeviceKindHealthCommand);
    if (!device) {
        LogMessage("qorIsResidentMemoryAvailable: OsDevice failed to open\n");
        return 0;
    }
    unsigned char available[kResMemAvailableLength] = {};
    if (!SubmitDataTypeCommand(*device.get(), kCommandResMemAvailable, 0, available, sizeof available)) {
        LogMessage("qorIsResidentMemoryAvailable: submitIoctl failed\n");
        return 0;
    }
    LogMessage("qorIsResidentMemoryAvailable: ucDataAvailable == 1\n");
    return Result(available[0] != 0);
}

int qorGetSdrInfo(unsigned char* out, uint8_t len) {
    if (out == nullptr || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSdrInfoOpenFailure);
    if (!device) return 0;
    // No buffer or length is set, because the reply arrives in a buffer that the request holds
    // after submission; len limits only the copy to out.
    RequestBlock request(kHealthRequestSdrInfo);
    return TakeSdrReply(request, *device.get(), out, len);
}

int qorGetSdrExtension(const unsigned char* in, uint8_t inLen, unsigned char* out, uint8_t len) {
    // A null input is accepted as long as its length is 0, which asks without any input bytes.
    if (out == nullptr || (in == nullptr && inLen > 0) || qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kSdrExtensionOpenFailure);
    if (!device) return 0;
    RequestBlock request(kHealthRequestSdrExtension);
    // This buffer is the input. TakeSdrReply asks for the buffer again after the submission, when
    // the reply has taken its place, so the caller's input is not what it frees.
    request.length(inLen).buffer(in);
    return TakeSdrReply(request, *device.get(), out, len);
}

int qorStateRequestOff() { return StateRequest(0); }

int qorStateRequestOn() { return StateRequest(1); }

int qorOnOffRequest(uint8_t flag) {
    if (qorIsHealthAvailable() == 0) return 0;
    HealthDeviceScope device(kDeviceKindHealthCommand, kOpenFailure);
    if (!device) return 0;
    // Any nonzero flag is reduced to command 1, so 1 and 255 make the same request.
    return Result(RequestBlock(kHealthRequestOnOff).command(flag != 0 ? 1 : 0).submit(*device.get()));
}

int qorIsSbktFlagClear() {
    if (qorIsHealthAvailable() == 0) return 0;
    unsigned char sbkt[kSbktLength];
    // Answers 0 only when the bit was seen set: 0x80 gives 0 and 0x7F gives 1. A variable that
    // cannot be read, or is shorter than 8 bytes, also gives 1, so "clear" includes "unknown".
    return Result(!(ReadSbktThroughIpmi(sbkt, kSbktFlagByte) && (sbkt[kSbktFlagByte] & kSbktFlag) != 0));
}

// Stores the byte and answers the value just stored, not the previous one. It is kept in process
// memory, starts at 0 and is not sent to the driver.
uint8_t qorSetHealthFlag(uint8_t value) { return HealthFlagOfThisProcess() = value; }

uint8_t qorGetHealthFlag() { return HealthFlagOfThisProcess(); }

// Polls the driver until it reports that its initialisation is complete. Each pass opens a device
// of its own, and a pass whose device does not open is used up without a wait, so two failed opens
// answer false at once.
bool WaitForHealthInit() {
    bool initialised = false;
    for (int pass = 0; pass < kPasses && !initialised; ++pass) {
        HealthDeviceScope device(kDeviceKindHealthCommand, nullptr);
        if (!device) continue;
        const unsigned char before[kHealthInitStatusLength] = {};
        LogMessage("pubHealthInitStatus->ucDataAvailable: %d\n", before[0]);
        LogMessage("pubHealthInitStatus->ucOsHlthInitComplete: %d\n", before[1]);
        for (int attempt = 0; attempt < kTriesPerPass; ++attempt) {
            // Fresh zeros for each try, so that bytes from an earlier answer cannot be taken for
            // this one.
            unsigned char status[kHealthInitStatusLength] = {};
            if (!SubmitDataTypeCommand(*device.get(), kCommandHealthInitStatus, 0, status, sizeof status)) {
                // A driver without the query has nothing to wait for.
                LogMessage(
                    "ioctl failed: either DT_HEALTHINITSTATUS is not supported or actual IOCTL submit "
                    "failed, "
                    "retrying and setting healthInitilized to TRUE... \n");
                os::Sleep(kShortWaitMilliseconds);
                initialised = true;
                // Goes on with the remaining tries of this pass, but the flag stays true, so no
                // second pass follows. Four failing tries cost about 40 ms and answer true.
                continue;
            }
            // Both bytes are needed: the first says that the answer is available, the second that
            // initialisation is complete. A second byte without the first is ignored.
            if (status[0] != 0 && status[1] != 0) {
                LogMessage("Health driver has finished initialization, continuing with discovery \n");
                initialised = true;
                break;
            }
            // An available but unfinished answer earns the long wait, a missing one just 10 ms.
            // The wait also follows the last try of a pass, before the device is opened again.
            if (status[0] != 0) {
                LogMessage("Health Driver has not finished init yet, retrying after 10 seconds... \n");
                os::Sleep(kInitWaitMilliseconds);
            } else {
                LogMessage("pubHealthInitStatus->ucDataAvailable not available, retrying after 10ms... \n");
                os::Sleep(kShortWaitMilliseconds);
            }
        }
    }
    return initialised;
}
