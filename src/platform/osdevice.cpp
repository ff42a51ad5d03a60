/*
 * Turns health request blocks into driver control calls and puts the answers back into the block
 * or the buffers it points to. submitIoctl takes the process-wide mutex, reads the type word and
 * passes the block to the matching operation, which builds or forwards a packet and unpacks the
 * reply. Requests that are sent go through HealthDeviceIoControl, which turns away a closed handle
 * and logs failures. The mutex is taken in submitIoctl alone, so port, memory and version calls,
 * or an operation called directly, run outside it.
 */
#include "platform/osdevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/windows/processmutex.h"
#include "os/system.h"

using namespace health;

namespace {

constexpr int kDispatchTimeoutMilliseconds = 99999;

// One mutex serialises the dispatch of every device object of the process.
struct DispatchMutex {
    DispatchMutex() { CreateProcessMutex(mutex); }
    ~DispatchMutex() { CloseProcessMutex(mutex); }
    ProcessMutex mutex;
};

ProcessMutex* HealthDispatchMutex() {
    // Built on the first call, and only once even if several threads arrive together; it is closed
    // when static objects are destroyed at exit, so callers must not close it.
    static DispatchMutex dispatch_mutex_of_this_process;
    return &dispatch_mutex_of_this_process.mutex;
}

unsigned char* Bytes(HealthRequest* request) { return reinterpret_cast<unsigned char*>(request); }

// The constructor and the presence probe share this, so the probe tests the same access a device
// object needs. The caller owns the handle.
os::Handle OpenHealthDevice() {
    return os::CreateFile(WindowsOsDevice::kDeviceName, os::kGenericRead, os::kFileShareRead,
                          os::kOpenExisting, os::kFileFlagWriteThrough | os::kFileFlagNoBuffering);
}

// The name of a type-2 request: at most 15 characters, so that a field without its terminator is
// never read past its 16 bytes.
std::string EvName(const unsigned char* block) {
    const char* name = reinterpret_cast<const char*>(block + request::kEvName);
    return std::string(name, strnlen(name, request::kEvNameLongest));
}

// The current directory may be one that others can write to: a link planted under the name is not
// followed, a FIFO does not hold the request, and the file is the caller's alone.
FILE* OpenActualSizeLog() {
    const int descriptor =
        open("EVactualsize.txt",
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (descriptor < 0) return nullptr;
    struct stat status;
    // The check looks at the open descriptor, not the path, so the file examined is the file
    // written. On success the stream owns the descriptor and fclose releases it.
    FILE* file =
        fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(descriptor, "a") : nullptr;
    if (file == nullptr) close(descriptor);
    return file;
}

void AppendActualSizeLine(const std::string& name, uint32_t actual, uint32_t requested) {
    FILE* file = OpenActualSizeLog();
    if (file == nullptr) return;
    const time_t now = static_cast<time_t>(os::WallClockSeconds());
    struct tm local {};
    char stamp[64] = "";
    // asctime_r ends its text with a newline. If either conversion fails, the stamp becomes empty,
    // so fprintf still gets a terminated string.
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) stamp[0] = '\0';
    std::fprintf(file, "EV name = %s  Actual Size = %u  Requested Size =%u  at : %s\n\n", name.c_str(),
                 actual, requested, stamp);
    std::fclose(file);
}

}  // namespace

OsDevice::~OsDevice() = default;

BaseOsDevice::~BaseOsDevice() = default;

// The argument is passed on for kHealthRequestEv alone, and an unknown type returns false without
// reaching the driver. The lock lives to the end of the function, so it also covers copying the
// reply into the block.
bool BaseOsDevice::submitIoctl(HealthRequest* request, uint32_t* argument) {
    MutexLock lock(HealthDispatchMutex(), kDispatchTimeoutMilliseconds, __LINE__);
    switch (LoadU32(Bytes(request), request::kType)) {
        case kHealthRequestQev:
            return submitQevRequest(request);
        case kHealthRequestDataType:
            return submitDataTypeRequest(request);
        case kHealthRequestEv:
            return submitEvRequest(request, argument);
        case kHealthRequestUnsupported:
            return submitUnsupportedRequest(request);
        case kHealthRequestOnOff:
            return submitOnOffRequest(request);
        case kHealthRequestPacket:
            return submitPacketRequest(request);
        case kHealthRequestThreshold:
            return submitTs(request);
        case kHealthRequestSdrInfo:
            return submitSdrInfoRequest(request);
        case kHealthRequestSdrExtension:
            return submitSdrExtensionRequest(request);
        default:
            return false;
    }
}

bool BaseOsDevice::submitPacketRequest(HealthRequest* request) {
    const unsigned char* block = Bytes(request);
    const uint32_t operation = LoadU32(block, request::kCommand);
    const bool set = operation == 1;
    unsigned char packet[kReplyBufferSize] = {};
    StoreU16(packet, 0, kCommandParameter);
    // submitPacket reads this count to size the reply: two leading bytes plus the data. A set
    // expects no data and gets 2 bytes, otherwise one data byte makes 3.
    StoreU16(packet, 2, set ? 0 : 1);
    const size_t identifiers[4] = {request::kPacketIdentifier0, request::kPacketIdentifier1,
                                   request::kPacketIdentifier2, request::kPacketIdentifier3};
    // Bit i is set when identifier i is present, that is, not 0xFFFFFFFF. With only identifiers 0
    // and 2 given, presence is 1 + 4 = 5; the absent ones still go out below as 0xFF bytes.
    uint8_t presence = 0;
    for (int i = 0; i < 4; ++i)
        if (LoadU32(block, identifiers[i]) != 0xFFFFFFFFu) presence |= static_cast<uint8_t>(1u << i);
    packet[8] = presence;
    // Two four-bit fields share this byte: A = 3 and B = 2 give 0x23. The masks keep higher bits
    // of A from spilling into B.
    packet[9] = static_cast<unsigned char>((LoadU32(block, request::kPacketFieldA) & 0xF) |
                                           (LoadU32(block, request::kPacketFieldB) & 0xF) << 4);
    packet[10] = static_cast<unsigned char>(LoadU32(block, request::kPacketFieldC));
    packet[11] = static_cast<unsigned char>(LoadU32(block, request::kPacketIdentifier0));
    if (set) packet[12] = block[request::kPacketValue];
    packet[13] = static_cast<unsigned char>(LoadU32(block, request::kPacketIdentifier1));
    packet[14] = static_cast<unsigned char>(LoadU32(block, request::kPacketIdentifier2));
    packet[15] = static_cast<unsigned char>(LoadU32(block, request::kPacketIdentifier3));
    const bool ok = submitPacket(packet);
    // The reply starts at byte 16 and its data two bytes later, hence 18. The copy does not wait
    // for ok: if the driver wrote nothing, the value becomes 0, so callers must test the result
    // first.
    if (operation == 0) Bytes(request)[request::kPacketValue] = packet[18];
    return ok;
}

WindowsOsDevice::WindowsOsDevice() : handle_(OpenHealthDevice()) {
    if (handle_ == os::kInvalidHandle) throw -1;
}

WindowsOsDevice::~WindowsOsDevice() { close(); }

// May be called repeatedly: marking the handle invalid keeps the destructor from closing it a
// second time and makes later HealthDeviceIoControl calls fail before the driver.
void WindowsOsDevice::close() {
    if (handle_ == os::kInvalidHandle) return;
    os::CloseHandle(handle_);
    handle_ = os::kInvalidHandle;
}

bool WindowsOsDevice::HealthDeviceIoControl(uint32_t code, void* input, uint32_t inputLength, void* output,
                                            uint32_t outputLength, uint32_t* bytesReturned) {
    // A closed device makes no call and says so, rather than answering a request it never sent.
    if (handle_ == os::kInvalidHandle) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        os::SetLastError(os::kErrorInvalidHandle);
        LogMessage("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (%d)!\n",
                   static_cast<int>(os::GetLastError()));
        return false;
    }
    if (os::DeviceIoControl(handle_, code, input, inputLength, output, outputLength, bytesReturned))
        return true;
    LogMessage("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (%d)!\n",
               static_cast<int>(os::GetLastError()));
    return false;
}

// Sends one entry and copies the reply's entry back into the block. True needs a completed call, a
// reply byte 1 other than the refusal code, and a non-zero 32-bit word at offset 8.
bool WindowsOsDevice::submitQevRequest(HealthRequest* request) {
    // Indexed by the command, and not in numeric order: command 2 sends 0xE803 and command 3 sends
    // 0xE802. Sorting the table would swap those two operations.
    static constexpr uint32_t kFunctions[4] = {0xE800, 0xE801, 0xE803, 0xE802};
    unsigned char* block = Bytes(request);
    const uint32_t operation = LoadU32(block, request::kCommand);
    if (operation > 3) return false;
    unsigned char packet[kQevPacketSize] = {};
    unsigned char reply[kQevPacketSize] = {};
    StoreU32(packet, 0, kFunctions[operation]);
    StoreU32(packet, 8, LoadU16(block, request::kQevEntry));
    StoreU32(packet, 12, LoadU32(block, request::kQevEntryNumber));
    std::memcpy(packet + 32, block + request::kQevEntry, request::kQevEntrySize);
    os::VirtualLock(packet, sizeof packet);
    os::VirtualLock(reply, sizeof reply);
    uint32_t returned = 0;
    const bool ok = HealthDeviceIoControl(kIoctlQev, packet, sizeof packet, reply, sizeof reply, &returned);
    os::VirtualUnlock(packet, sizeof packet);
    os::VirtualUnlock(reply, sizeof reply);
    // This runs after a failed call too. If the driver wrote nothing, the zeroed reply clears the
    // entry, so callers cannot count on their input surviving.
    std::memcpy(block + request::kQevEntry, reply + 32, request::kQevEntrySize);
    return ok && reply[1] != kQevRefused && LoadU32(reply, 8) != 0;
}

// Two shapes share one control code. kCommandHealthByte sends a pointer to a sub-packet and
// receives a 32-bit value in argument 1; other commands send two argument bytes and receive their
// data in the caller's buffer.
bool WindowsOsDevice::submitDataTypeRequest(HealthRequest* request) {
    unsigned char* block = Bytes(request);
    const uint32_t command = LoadU32(block, request::kCommand) & 0xFFFF;
    const uint32_t length = LoadU32(block, request::kLength);
    const uint32_t argument1 = LoadU32(block, request::kArgument1);
    unsigned char input[kDataTypeInputSize] = {};
    unsigned char reply[kReplyBufferSize] = {};
    uint32_t returned = 0;
    StoreU16(input, 0, static_cast<uint16_t>(command));
    if (command == kCommandHealthByte) {
        unsigned char sub[kSubPacketSize] = {};
        // Here the length is not a size: zero selects the get, anything else the set, and its low
        // byte becomes part of the set's data.
        StoreU32(sub, 0, length == 0 ? kSubCommandGet : kSubCommandSet);
        StoreU16(sub, 4, static_cast<uint16_t>(argument1));
        // Argument 1 is split into 16-bit halves, and a set adds the low byte of the length to the
        // top byte of the upper half. Argument 1 = 0x00120034 with length 5 gives 0x0034 and
        // 0x0012 + 0x0500 = 0x0512.
        uint16_t high = static_cast<uint16_t>(argument1 >> 16);
        if (length != 0) high = static_cast<uint16_t>(high + (length & 0xFF) * 256);
        StoreU16(sub, 6, high);
        StoreU16(input, 2, kSubPacketSize);
        // The input carries the address of sub, not its contents, so sub must stay in scope until
        // the call has returned.
        StorePointer(input, 8, sub);
        const bool called =
            HealthDeviceIoControl(kIoctlDataType, input, sizeof input, reply, sizeof reply, &returned);
        // The value is stored before success is judged. Success needs a zero status word at offset
        // 2 as well as a completed call.
        StoreU32(block, request::kArgument1, LoadU32(reply, 6));
        const bool ok = called && LoadU32(reply, 2) == 0;
        if (!ok) LogMessage("DT_IOCTL Error (%d)!\n", static_cast<int>(os::GetLastError()));
        return ok;
    }
    // The reply's data hold at most 1022 bytes; a longer copy would read past the reply.
    if (length > kDataTypeLongest) {
        os::SetLastError(os::kErrorInvalidParameter);
        LogMessage("DT_IOCTL Error (%d)!\n", static_cast<int>(os::GetLastError()));
        return false;
    }
    StoreU16(input, 2, static_cast<uint16_t>(length));
    input[8] = static_cast<unsigned char>(argument1);
    input[9] = static_cast<unsigned char>(LoadU32(block, request::kArgument2));
    const bool ok =
        HealthDeviceIoControl(kIoctlDataType, input, sizeof input, reply, sizeof reply, &returned);
    if (length > 0)
        std::memcpy(LoadPointer<unsigned char>(block, request::kBuffer), reply + kDataTypeReplyData, length);
    if (!ok) LogMessage("DT_IOCTL Error (%d)!\n", static_cast<int>(os::GetLastError()));
    return ok;
}

// Command 1 reads a variable, command 2 writes one, and others are refused unsent. The size word
// gives the caller's room or the length to write; a successful read replaces it with the bytes
// delivered, while actualSize gets the length the driver reports.
bool WindowsOsDevice::submitEvRequest(HealthRequest* request, uint32_t* actualSize) {
    unsigned char* block = Bytes(request);
    uint32_t* size = LoadPointer<uint32_t>(block, request::kEvSizePointer);
    if (size == nullptr) {
        LogMessage("BufferSize pointer is NULL, return a false status \n");
        return false;
    }
    const uint32_t requested = *size;
    LogMessage("requestedsize=%d\n", static_cast<int>(requested));
    const uint32_t operation = LoadU32(block, request::kCommand);
    const std::string name = EvName(block);
    bool ok = false;
    if (operation == 1) {
        if (actualSize == nullptr) {
            LogMessage("actualSize is NULL, return a false status \n");
            return false;
        }
        unsigned char reply[kReplyBufferSize] = {};
        uint32_t returned = 0;
        ok =
            HealthDeviceIoControl(kIoctlEvRead, const_cast<char*>(name.c_str()),
                                  static_cast<uint32_t>(name.size() + 1), reply, kEvReadReplySize, &returned);
        if (ok) {
            const uint32_t reported = LoadU32(reply, 4);
            LogMessage("IOCTL call is successful \n");
            LogMessage("OutputBuffer->ulDataLen = %d\n", static_cast<int>(reported));
            *actualSize = reported;
            LogMessage("*actualSize = %d, requestedsize=%d\n", static_cast<int>(reported),
                       static_cast<int>(requested));
            // The caller's room was too small for the whole value. With 100 requested and 300
            // reported, actualSize is 300, a line is appended and at most 100 bytes are delivered.
            if (reported > requested) AppendActualSizeLine(name, reported, requested);
            // Bounded by every length in play: the caller's room, the driver's claim, the reply's
            // data field and what the driver actually returned.
            uint32_t delivered = std::min({requested, reported, kEvReadDataRoom});
            // The comparison guards an unsigned subtraction: a reply shorter than the data offset
            // must give 0, not wrap round to a huge count.
            delivered = std::min(delivered, returned > kEvReadDataOffset ? returned - kEvReadDataOffset : 0u);
            std::memcpy(block + request::kEvData, reply + kEvReadDataOffset, delivered);
            *size = delivered;
        }
    } else if (operation == 2) {
        // The data follow the name in a 1024-byte packet: more than 763 bytes would overrun it.
        if (requested > kEvWriteLongest) {
            LogMessage("WindowsOsDevice:: submitEvRequest data length %u is above %u\n", requested,
                       kEvWriteLongest);
            return false;
        }
        unsigned char input[kReplyBufferSize] = {};
        unsigned char reply[kReplyBufferSize] = {};
        uint32_t returned = 0;
        // The length comes first, then the name with its terminator from byte 4, then the data at
        // a fixed offset; the gap after the name stays zero.
        StoreU32(input, 0, requested);
        std::memcpy(input + 4, name.c_str(), name.size() + 1);
        std::memcpy(input + kEvWriteDataOffset, block + request::kEvData, requested);
        ok = HealthDeviceIoControl(kIoctlEvWrite, input, requested + kEvWriteDataOffset + 1, reply,
                                   sizeof reply, &returned);
    } else {
        return false;
    }
    if (!ok)
        LogMessage("WindowsOsDevice:: submitEvRequest IOCTL Error (%d)!\n",
                   static_cast<int>(os::GetLastError()));
    return ok;
}

bool WindowsOsDevice::submitUnsupportedRequest(HealthRequest*) { return false; }

// The driver's codes differ from the request's: command 0 sends 2 and command 1 sends 1. The reply
// byte is received but not examined.
bool WindowsOsDevice::submitOnOffRequest(HealthRequest* request) {
    const uint32_t operation = LoadU32(Bytes(request), request::kCommand);
    if (operation > 1) return false;
    unsigned char input = operation == 0 ? 2 : 1;
    unsigned char reply = 0;
    uint32_t returned = 0;
    return HealthDeviceIoControl(kIoctlOnOff, &input, 1, &reply, 1, &returned);
}

// The reply lands in the same buffer, right after the input. Its length is the count at byte 2
// plus 2, and the count must keep it inside the buffer: with 16 of 1024 bytes taken, 1006 at most.
bool WindowsOsDevice::submitPacket(unsigned char* packet) {
    uint32_t returned = 0;
    return HealthDeviceIoControl(kIoctlDataType, packet, kDataTypeInputSize, packet + kDataTypeInputSize,
                                 LoadU16(packet, 2) + 2u, &returned);
}

// Sends the caller's own packet and overwrites it with the reply's data. The driver must also echo
// the limit and valid bytes that were sent, so a completed call with other values returns false.
bool WindowsOsDevice::submitTs(HealthRequest* request) {
    unsigned char* block = Bytes(request);
    unsigned char* packet = LoadPointer<unsigned char>(block, request::kBuffer);
    const uint32_t length = LoadU32(block, request::kLength);
    // The reply's copy starts at byte 2 of 1024: a longer packet would read past it.
    if (length > kDataTypeLongest) {
        os::SetLastError(os::kErrorInvalidParameter);
        LogMessage("DT_IOCTL Error for temp_tool (%d)!\n", static_cast<int>(os::GetLastError()));
        return false;
    }
    // Saved now because the reply replaces the packet. Both bytes are read whatever the length
    // says, so the buffer must hold at least 11 bytes.
    const unsigned char sent_limit = packet[9];
    const unsigned char sent_valid = packet[10];
    LogMessage("high limit for sensor %d in submitTs = %dd valid = %x\n", packet[2], sent_limit, sent_valid);
    unsigned char reply[kReplyBufferSize] = {};
    uint32_t returned = 0;
    const bool ok = HealthDeviceIoControl(kIoctlThreshold, packet, length, reply, sizeof reply, &returned);
    LogMessage("high temp sensor %x out submitTs = %dd valid = %x\n", reply[4], reply[11], reply[12]);
    if (!ok) {
        LogMessage("DT_IOCTL Error for temp_tool (%d)!\n", static_cast<int>(os::GetLastError()));
        return false;
    }
    std::memcpy(packet, reply + kDataTypeReplyData, length);
    // The reply's data start at byte 2, so packet bytes 9 and 10 come back as bytes 11 and 12.
    return reply[11] == sent_limit && reply[12] == sent_valid;
}

namespace {

// Types 7 and 8 hand the reply over in a buffer of the C run-time, which the caller frees.
bool HandOverSdrReply(unsigned char* block, bool ok, const unsigned char* reply, uint32_t returned) {
    if (!ok) {
        LogMessage("DT_IOCTL Error for temp_tool (%d)!\n", static_cast<int>(os::GetLastError()));
        return false;
    }
    // The full buffer is copied, while the length field records how many bytes the driver
    // returned. A failed call or allocation leaves the block unchanged.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(kReplyBufferSize));
    if (copy == nullptr) return false;
    std::memcpy(copy, reply, kReplyBufferSize);
    // This replaces the pointer in the block. For an extension request that field held the input
    // buffer, so the caller must keep its own pointer to it.
    StorePointer(block, request::kBuffer, copy);
    StoreU32(block, request::kLength, returned);
    return true;
}

}  // namespace

bool WindowsOsDevice::submitSdrInfoRequest(HealthRequest* request) {
    unsigned char input[kReplyBufferSize] = {};
    unsigned char reply[kReplyBufferSize] = {};
    uint32_t returned = 0;
    const bool ok = HealthDeviceIoControl(kIoctlSdrInfo, input, sizeof input, reply, sizeof reply, &returned);
    return HandOverSdrReply(Bytes(request), ok, reply, returned);
}

bool WindowsOsDevice::submitSdrExtensionRequest(HealthRequest* request) {
    unsigned char* block = Bytes(request);
    unsigned char reply[kReplyBufferSize] = {};
    uint32_t returned = 0;
    const bool ok =
        HealthDeviceIoControl(kIoctlSdrExtension, LoadPointer<unsigned char>(block, request::kBuffer),
                              LoadU32(block, request::kLength), reply, sizeof reply, &returned);
    return HandOverSdrReply(block, ok, reply, returned);
}

bool WindowsOsDevice::readPhysicalMemory(uint64_t physicalAddress, void* destination, uint32_t length) {
    unsigned char address[4];
    StoreU32(address, 0, static_cast<uint32_t>(physicalAddress));
    uint32_t returned = 0;
    return HealthDeviceIoControl(kIoctlReadPhysicalMemory, address, sizeof address, destination, length,
                                 &returned);
}

// One packet is both input and output, so the driver's answer replaces the caller's fields in
// place.
bool WindowsOsDevice::writeIoPort(HealthPortIoPacket& packet) {
    uint32_t returned = 0;
    return HealthDeviceIoControl(kIoctlWriteIoPort, &packet, sizeof packet, &packet, sizeof packet,
                                 &returned);
}

bool WindowsOsDevice::readIoPort(HealthPortIoPacket& packet) {
    uint32_t returned = 0;
    return HealthDeviceIoControl(kIoctlReadIoPort, &packet, sizeof packet, &packet, sizeof packet, &returned);
}

void WindowsOsDevice::getWindowsHealthDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build) {
    unsigned char reply[kDriverVersionSize] = {};
    uint32_t returned = 0;
    // This calls the driver directly, so a failure logs only the line below. On success the three
    // pointers are written without a test and must not be null.
    if (!os::DeviceIoControl(handle_, kIoctlDriverVersion, nullptr, 0, reply, sizeof reply, &returned)) {
        LogMessage("Health driver Vesion query failed(%d)!\n", static_cast<int>(os::GetLastError()));
        return;
    }
    *major = LoadU16(reply, 0);
    *minor = LoadU16(reply, 2);
    *build = LoadU16(reply, 4);
    LogMessage("Inside getWindowsHealthDriverVersion:: Health driver version %d.%d.%d\n", *major, *minor,
               *build);
}

bool IsHealthDevicePresent() {
    // Probed once, also when several threads ask first at the same time.
    static std::once_flag presence_probe_of_this_process;
    static bool present = false;
    // Later callers wait here until the probe has ended, so they can read present without a lock.
    // The handle is closed at once, as only the outcome is kept.
    std::call_once(presence_probe_of_this_process, [] {
        os::Handle handle = OpenHealthDevice();
        present = handle != os::kInvalidHandle;
        if (present) os::CloseHandle(handle);
    });
    return present;
}
