/*
 * Simulates a management processor behind a tunnel device: request packets go in, and reply
 * packets built from in-memory state come out. TunlSession serves one open handle; its send passes
 * the packet to ManagementProcessor::Exchange and queues the replies, which later receives hand
 * out one at a time. Exchange logs the request, applies scripted faults and passes it to Answer,
 * or to AnswerXml for the XML command. ProfileReader fills the state through the public setters. A
 * mutex guards that state, so code already running under it must use FiresLocked and not the
 * locking members. An initialize has to come before a create, and a create before a send, receive
 * or close.
 */
#include "os/sim/managementprocessor.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "os/machine.h"
#include "os/mrvci.h"
#include "os/sim/mppackets.h"
#include "os/system.h"
#include "os/tunldevice.h"

namespace os::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Engine and bus numbers run from 0 to 7. The profile reader refuses a higher bus, and AnswerI2c
// refuses a higher engine.
constexpr uint8_t kEngines = 8;
// Segments behind a mux are numbered 1 to 8, one for each bit of the mux's control byte. Segment 0
// stands for a device sitting directly on the bus.
constexpr uint64_t kMuxSegments = 8;
// Goes into the error field of the packet that ends an XML answer. Text pieces carry 0 there, so a
// reader can tell the end from another piece.
constexpr uint32_t kXmlAnswerComplete = 0x80000001u;
constexpr uint32_t kI2cNoAcknowledge = 105;
constexpr uint32_t kI2cBadEngine = 2;
constexpr uint32_t kI2cBadReadCount = 4;
constexpr uint32_t kI2cBadWriteCount = 5;
constexpr uint32_t kI2cBadMagic = 6;
// Error numbers belong to the command being answered: the same 1 reports a wrong guard word, an
// unknown command, a range outside the table or a refused login. Compare a reply's error only with
// the constants of its own command.
constexpr uint32_t kBadMagic = 1;
constexpr uint32_t kUnknownCommand = 1;
constexpr uint32_t kTableRange = 1;
constexpr uint32_t kNoSuchRecord = 2;
constexpr uint32_t kOffsetOutsideRecord = 3;
constexpr uint32_t kUnknownSubCommand = 4;
constexpr uint32_t kEepromBadSubCommand = 2;
constexpr uint32_t kLoginRefused = 1;
constexpr uint32_t kLoginBadMode = 2;
constexpr uint32_t kLoginUser = 1;
// The words the firmware and the BIOS check, as they ship; a profile's <guards> and <bios
// signature> change them.
constexpr const char* kFirmwareI2cGuardToken = "TUNLI2C";
constexpr const char* kFirmwareEepromGuardToken = "MFGDIAG";
constexpr const char* kFirmwareUsersResetGuardToken = "USRRST";
constexpr const char* kBiosDovraSignature = "$DVR";
// AnswerBios compares exactly four raw bytes of the request, so a signature of another length
// could not match. The profile reader refuses such a one for that reason.
constexpr size_t kSignatureLength = 4;
// The bytes left for data after the fixed part of the longest platform-definition reply. It bounds
// both the length of a raw table read and the number of entries in one step of a record walk.
constexpr size_t kPlatDefDataRoom = mpwire::platdef::kReplyBytes - mpwire::platdef::kData;

// Result codes that AnswerIoBits puts at io_bits::kStatus. A missing I/O base and a failed port
// access both answer kIoBitsFailed.
enum IoBitsStatus : uint32_t {
    kIoBitsOk = 0,
    kIoBitsBadOperation = 1,
    kIoBitsBadIndex = 2,
    kIoBitsFailed = 3
};

// Reads a little-endian number of up to four bytes. Bytes beyond the packet's end count as 0, so
// callers can read fields of a short request without checking its size first. The bytes 34 12 with
// width 2 give 0x1234; if the packet ends after the 34, the result is 0x0034.
uint32_t Little(const Bytes& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    // Runs from the highest byte down to byte 0. The test comes before the decrement, so the
    // unsigned counter ends the loop properly at zero.
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | (offset + i < bytes.size() ? bytes[offset + i] : 0);
    return value;
}
uint8_t U8(const Bytes& bytes, size_t offset) { return static_cast<uint8_t>(Little(bytes, offset, 1)); }
uint16_t U16(const Bytes& bytes, size_t offset) { return static_cast<uint16_t>(Little(bytes, offset, 2)); }
uint32_t U32(const Bytes& bytes, size_t offset) { return Little(bytes, offset, 4); }
// The counterpart of Little: the low byte goes first, so 0x1234 is stored as 34 12. Bytes that
// would fall outside the packet are dropped without notice, so a reply must have its final size
// before its fields are filled in.
void Put(Bytes& bytes, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width && offset + i < bytes.size(); ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(Bytes& bytes, size_t offset, uint16_t value) { Put(bytes, offset, 2, value); }
void Put32(Bytes& bytes, size_t offset, uint32_t value) { Put(bytes, offset, 4, value); }

// A field's text: up to its first zero byte, its width, or the packet's end.
std::string FieldText(const Bytes& bytes, size_t offset, size_t width) {
    std::string text;
    for (size_t i = offset; i < offset + width && i < bytes.size() && bytes[i] != 0; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    return text;
}

// A reply of `size` bytes to the request: its sequence, its command with the reply bit.
Bytes ReplyTo(const Bytes& request, size_t size) {
    // The reply starts out zeroed, so the error field reads 0, meaning success, until something is
    // put there. Handlers therefore set an error just on their failing paths. The size field holds
    // 16 bits, which limits how long a reply can be.
    Bytes reply(size, 0);
    Put16(reply, mpwire::header::kSize, static_cast<uint16_t>(size));
    Put16(reply, mpwire::header::kSequence, U16(request, mpwire::header::kSequence));
    Put16(reply, mpwire::header::kCommand,
          static_cast<uint16_t>(U16(request, mpwire::header::kCommand) | mpwire::kReplyBit));
    return reply;
}

// Also used with error 0, as the plain acknowledgement of commands that return nothing but a
// result.
Bytes ErrorReply(const Bytes& request, size_t size, uint32_t error) {
    Bytes reply = ReplyTo(request, size);
    Put32(reply, mpwire::kReplyError, error);
    return reply;
}

// The records of a platform-definition table: the offset and length of each, up to and with the end
// record; a record of length 0 or one that runs past the table ends the list.
std::vector<std::pair<size_t, size_t>> TableRecords(const Bytes& table) {
    std::vector<std::pair<size_t, size_t>> records;
    size_t at = 0;
    // Four bytes must be there because a record begins with its type at 0, its length at 1 and its
    // identifier at 2 and 3, which the lookups by identifier read. A shorter tail is not a record.
    while (at + 4 <= table.size()) {
        // The length byte counts units and not bytes, and it covers the whole record including
        // these first four bytes. Adding it to the offset therefore lands on the next record.
        const size_t length = table[at + 1] * mpwire::platdef::kRecordLengthUnit;
        if (length == 0 || at + length > table.size()) break;
        records.emplace_back(at, length);
        if (table[at] == mpwire::platdef::kEndOfTable) break;
        at += length;
    }
    return records;
}

void Report(const std::string& problem) { std::fprintf(stderr, "tervox: mp profile: %s\n", problem.c_str()); }

}  // namespace

// One open of \\.\MrvTunl: a channel once its create is granted.
class TunlSession : public DeviceSession {
  public:
    explicit TunlSession(std::shared_ptr<ManagementProcessor> processor) : processor_(std::move(processor)) {}
    ~TunlSession() override {
        // Closing the handle ends a channel still open, as the driver would.
        if (created_) processor_->ChannelClosed();
    }

    // Two levels of result leave here. A call with a malformed buffer or an unknown code returns
    // false with a system error, while the outcome of the channel operation travels in
    // answer.status and the call itself returns true. A caller has to look at both.
    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* bytes_returned, uint32_t* error) override {
        // Checked before the code is looked at, so that no operation takes effect whose result
        // could not be handed back.
        if (output == nullptr || output_size < sizeof(TunlAnswer)) {
            *error = kErrorInsufficientBuffer;
            return false;
        }
        TunlAnswer answer{kMrvciSuccess, 0};
        // Stays 0 unless a receive delivers a packet, so the other codes report just the size of
        // the TunlAnswer as returned bytes.
        size_t packet_bytes = 0;
        uint8_t* out = static_cast<uint8_t*>(output);
        switch (code) {
            case kTunlInitialize:
                if (input_size != 0) return Refuse(error);
                answer.status = processor_->InitializeRequested();
                break;
            case kTunlCreate: {
                if (input == nullptr || input_size != sizeof(TunlCreateBlock)) return Refuse(error);
                TunlCreateBlock block;
                // Copied out and not read in place, because the caller's buffer need not be
                // aligned for the structure.
                std::memcpy(&block, input, sizeof block);
                answer.status = Create(block);
                break;
            }
            case kTunlClose:
                if (input_size != 0) return Refuse(error);
                answer.status = Close();
                break;
            case kTunlSend:
                // A missing packet is not refused as a bad call here, unlike a missing create
                // block or wait time. It reaches Send with length 0, which answers a channel
                // status after send faults had their chance.
                answer.status = Send(static_cast<const uint8_t*>(input), input == nullptr ? 0 : input_size);
                break;
            case kTunlReceive: {
                if (input == nullptr || input_size != sizeof(uint32_t)) return Refuse(error);
                uint32_t wait_ms = 0;
                std::memcpy(&wait_ms, input, sizeof wait_ms);
                // The packet is placed directly behind the TunlAnswer, so the room offered to
                // Receive is what remains after that structure.
                answer.status = Receive(wait_ms, out + sizeof answer, output_size - sizeof answer,
                                        &packet_bytes, &answer.wait_left_ms);
                break;
            }
            default:
                *error = kErrorInvalidFunction;
                return false;
        }
        // Written after the switch, because the operation decides the status and a receive also
        // fills in the wait that is left.
        std::memcpy(out, &answer, sizeof answer);
        *bytes_returned = static_cast<uint32_t>(sizeof answer + packet_bytes);
        return true;
    }

  private:
    static bool Refuse(uint32_t* error) {
        *error = kErrorInvalidParameter;
        return false;
    }

    // A refused create leaves the session without a channel, so it can be tried again. The shape
    // of the block is checked before scripted faults, so an invalid create does not use up a fault
    // count. Initialization is counted in the processor and not in the session: an initialize made
    // through another handle also satisfies the check.
    uint32_t Create(const TunlCreateBlock& block) {
        if (created_) return kMrvciInvalidParameter;
        if (block.send_depth == 0 || block.receive_depth == 0 || block.send_room < mpwire::header::kLength ||
            block.receive_room < mpwire::header::kLength)
            return kMrvciInvalidParameter;
        uint32_t status = kMrvciSuccess;
        if (processor_->Fires(MpFault::Create, ManagementProcessor::kAnyCommand, &status)) return status;
        if (!processor_->Initialized()) return kMrvciNotInitialized;
        created_ = true;
        shape_ = block;
        processor_->ChannelOpened();
        return kMrvciSuccess;
    }

    // A scripted failure leaves the channel open with its unread replies. The caller may close
    // again, and otherwise the destructor still counts the close. A successful close discards
    // unread replies, so a later create on this handle starts with an empty queue.
    uint32_t Close() {
        if (!created_) return kMrvciInvalidHandle;
        uint32_t status = kMrvciSuccess;
        if (processor_->Fires(MpFault::Close, ManagementProcessor::kAnyCommand, &status)) return status;
        created_ = false;
        replies_.clear();
        processor_->ChannelClosed();
        return kMrvciSuccess;
    }

    uint32_t Send(const uint8_t* packet, size_t bytes) {
        if (!created_) return kMrvciInvalidHandle;
        uint32_t status = kMrvciSuccess;
        // The command is needed for matching faults before the packet has been validated. A packet
        // too short to hold a header is given kAnyCommand, which meets send scripts for whatever
        // command.
        const uint16_t command = packet != nullptr && bytes >= mpwire::header::kLength
                                     ? static_cast<uint16_t>(packet[mpwire::header::kCommand] |
                                                             packet[mpwire::header::kCommand + 1] << 8)
                                     : ManagementProcessor::kAnyCommand;
        // Faults come ahead of the size and queue checks, so a scripted status is answered even
        // for a packet those checks would turn down.
        if (processor_->Fires(MpFault::Send, command, &status)) return status;
        if (packet == nullptr || bytes < mpwire::header::kLength) return kMrvciInvalidParameter;
        if (bytes > shape_.send_room) return kMrvciPacketTooLarge;
        // The processor takes no request while the host leaves its replies unread.
        if (replies_.size() >= shape_.receive_depth) return kMrvciSendFifoFull;
        for (Bytes& reply : processor_->Exchange(Bytes(packet, packet + bytes)))
            replies_.push_back(std::move(reply));
        return kMrvciSuccess;
    }

    uint32_t Receive(uint32_t wait_ms, uint8_t* out, size_t room, size_t* packet_bytes, uint32_t* wait_left) {
        if (!created_) return kMrvciInvalidHandle;
        uint32_t status = kMrvciSuccess;
        if (processor_->Fires(MpFault::Receive, ManagementProcessor::kAnyCommand, &status)) return status;
        *wait_left = wait_ms;
        // Send queues the replies before it returns, so a reply to an earlier send is already here
        // and waiting cannot bring it. When one is found no time passes, and the wait left stays
        // the full wait_ms.
        if (replies_.empty()) {
            // Nothing comes: the caller's wait runs out.
            os::Sleep(wait_ms);
            *wait_left = 0;
            return kMrvciReceiveFifoEmpty;
        }
        // The reply stays at the front of the queue, so the caller can receive it again with a
        // larger buffer.
        if (replies_.front().size() > room) return kMrvciBufferTooSmall;
        // Moved out before the pop, which destroys the queue element.
        const Bytes reply = std::move(replies_.front());
        replies_.pop_front();
        std::memcpy(out, reply.data(), reply.size());
        *packet_bytes = reply.size();
        return kMrvciSuccess;
    }

    // Shared ownership keeps the processor alive for as long as a handle to it is open, even if
    // the code that made it has let go.
    std::shared_ptr<ManagementProcessor> processor_;
    bool created_ = false;
    // The block of the last successful create. Send takes its packet size limit and its queue
    // depth from here.
    TunlCreateBlock shape_{};
    // Belongs to this handle, so two sessions on the same processor do not receive each other's
    // replies.
    std::deque<Bytes> replies_;
};

// The profile reader.

namespace {

bool ProfileNumber(const xmlNode* element, const char* attribute, uint64_t maximum, uint64_t* value) {
    return ParseProfileNumber(AttributeText(element, attribute), maximum, value);
}

bool ParsePciAddress(const std::string& text, PciAddress* address) {
    unsigned bus = 0, device = 0, function = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x.%1x%c", &bus, &device, &function, &end) != 3 || device > 31 ||
        function > 7)
        return false;
    *address = {static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
    return true;
}

// Ties the word in a fault element's "on" attribute to the fault it scripts.
struct FaultName {
    const char* name;
    MpFault fault;
};
constexpr FaultName kFaultNames[] = {
    {"initialize", MpFault::Initialize},  {"create", MpFault::Create},    {"send", MpFault::Send},
    {"receive", MpFault::Receive},        {"close", MpFault::Close},      {"noreply", MpFault::NoReply},
    {"sequence", MpFault::WrongSequence}, {"stale", MpFault::StaleReply}, {"xmlbusy", MpFault::XmlBusy},
};

// Applies the profile section to a processor through its public setters, in document order. A bad
// element is reported and reading goes on with the next one, so a mistake in one place does not
// cost the rest of the profile.
class ProfileReader {
  public:
    ProfileReader(ManagementProcessor& processor, std::string directory)
        : processor_(processor), directory_(std::move(directory)) {}

    void Read(const xmlNode* section) {
        // When this fails, SetStatus has not been called, and the processor keeps the status
        // values it was constructed with.
        if (!ReadStatus(section)) Report("the attributes of <mp> are not valid; defaults used");
        for (const xmlNode* element : ChildElements(section, nullptr)) {
            const std::string name = reinterpret_cast<const char*>(element->name);
            // Stays false for an element name that none of the branches know, so a misspelt
            // element is reported like an invalid one.
            bool ok = false;
            if (name == "mux")
                ok = ReadMux(element);
            else if (name == "iobit")
                ok = ReadIoBit(element);
            else if (name == "i2c")
                ok = ReadI2c(element);
            else if (name == "i2cmux")
                ok = ReadI2cMux(element);
            else if (name == "pic")
                ok = ReadPic(element);
            else if (name == "xml")
                ok = ReadXml(element);
            else if (name == "eeprom")
                ok = ReadEeprom(element);
            else if (name == "user")
                ok = ReadUser(element);
            else if (name == "loopback")
                ok = ReadLoopback(element);
            else if (name == "bios")
                ok = ReadBios(element);
            else if (name == "guards")
                ok = ReadGuards(element);
            else if (name == "platdef")
                ok = ReadPlatformDefinition(element);
            else if (name == "fault")
                ok = ReadFault(element);
            if (!ok)
                Report("element <" + name + "> on line " + std::to_string(element->line) +
                       " is not valid; left out");
        }
    }

    // Kept here for FromProfile to pick up after reading, since SetStatus does not take it.
    // Without it the processor has no I/O base unless SetHardware supplies a function later.
    std::optional<PciAddress> function;

  private:
    // An absent attribute succeeds and leaves *value at the default the caller put there. One that
    // is present but malformed or above the maximum fails, so a typing mistake does not silently
    // turn into the default.
    bool Optional(const xmlNode* element, const char* attribute, uint64_t maximum, uint64_t* value) {
        return !xmlHasProp(element, BAD_CAST attribute) || ProfileNumber(element, attribute, maximum, value);
    }

    bool ReadStatus(const xmlNode* section) {
        uint64_t firmware = 0x0100, hardware = 3, application = 4, tkv = 0, flag = 0;
        if (!Optional(section, "firmware", 0xFFFF, &firmware) ||
            !Optional(section, "hardware", UINT32_MAX, &hardware) ||
            !Optional(section, "application", 0xFF, &application) ||
            !Optional(section, "class", 0xFF, &tkv) || !Optional(section, "flag70", 0xFF, &flag))
            return false;
        // A malformed address rejects the attributes as a whole, because this check comes before
        // SetStatus.
        if (xmlHasProp(section, BAD_CAST "function")) {
            PciAddress address;
            if (!ParsePciAddress(AttributeText(section, "function"), &address)) return false;
            function = address;
        }
        processor_.SetStatus(static_cast<uint16_t>(firmware), static_cast<uint32_t>(hardware),
                             static_cast<uint8_t>(application), static_cast<uint8_t>(tkv),
                             static_cast<uint8_t>(flag));
        return true;
    }

    bool ReadMux(const xmlNode* element) {
        uint64_t reg = 0;
        if (!ProfileNumber(element, "register", 0xFF, &reg)) return false;
        std::map<uint8_t, uint8_t> masks;
        // Looks for the attributes bus0 to bus7. A bus without one gets no row, and EngineBus then
        // cannot select it through the mux.
        for (uint8_t bus = 0; bus < kEngines; ++bus) {
            const std::string attribute = "bus" + std::to_string(bus);
            uint64_t mask = 0;
            if (!xmlHasProp(element, BAD_CAST attribute.c_str())) continue;
            // A mask of 0 is refused because EngineBus compares the register's masked bits with
            // the row: a zero row would match whenever no select bit is set.
            if (!ProfileNumber(element, attribute.c_str(), 0xFF, &mask) || mask == 0) return false;
            masks[bus] = static_cast<uint8_t>(mask);
        }
        processor_.SetMux(static_cast<uint8_t>(reg), masks);
        return true;
    }

    bool ReadIoBit(const xmlNode* element) {
        uint64_t index = 0, value = 0;
        if (!ProfileNumber(element, "index", 0xFF, &index) || !ProfileNumber(element, "value", 0xFF, &value))
            return false;
        processor_.SetIoBit(static_cast<uint8_t>(index), static_cast<uint8_t>(value));
        return true;
    }

    bool ReadI2c(const xmlNode* element) {
        // Unless the attributes say otherwise, a device uses one offset byte and sits directly on
        // the bus. The size has no usable default: it must be given when neither a file nor bytes
        // supply the content.
        uint64_t bus = 0, address = 0, offset = 1, size = 0, segment = 0;
        const std::string order = AttributeText(element, "order");
        if (!order.empty() && order != "low" && order != "high") return false;
        if (!ProfileNumber(element, "bus", kEngines - 1, &bus) ||
            !ProfileNumber(element, "address", 0xFF, &address) || !Optional(element, "offset", 2, &offset) ||
            offset == 0 || !Optional(element, "size", 0x10000, &size) ||
            !Optional(element, "segment", kMuxSegments, &segment))
            return false;
        std::vector<uint8_t> memory;
        // The content comes from the first source present: a file, then literal bytes, then a
        // zeroed memory of the given size. When a file or bytes are given, their own length counts
        // and the size attribute has no effect.
        if (xmlHasProp(element, BAD_CAST "file")) {
            const std::string path = DataFilePath(directory_, AttributeText(element, "file"));
            if (path.empty() || !ReadWholeFile(path, &memory)) return false;
        } else if (xmlHasProp(element, BAD_CAST "bytes")) {
            std::vector<unsigned char> parsed;
            if (!ParseHexBytes(AttributeText(element, "bytes"), parsed)) return false;
            memory.assign(parsed.begin(), parsed.end());
        } else {
            memory.assign(size, 0);
        }
        // Two offset bytes reach 65536 positions at most, so a larger memory could not be
        // addressed. An empty one is refused because AnswerI2c takes the pointer modulo the size.
        if (memory.empty() || memory.size() > 0x10000) return false;
        processor_.AddI2cDevice(static_cast<uint8_t>(bus), static_cast<uint8_t>(address), memory,
                                static_cast<uint8_t>(offset), static_cast<uint8_t>(segment), order == "low");
        return true;
    }

    bool ReadI2cMux(const xmlNode* element) {
        uint64_t bus = 0, address = 0;
        if (!ProfileNumber(element, "bus", kEngines - 1, &bus) ||
            !ProfileNumber(element, "address", 0xFF, &address))
            return false;
        std::vector<uint8_t> segments;
        std::istringstream list(AttributeText(element, "segments"));
        for (std::string word; list >> word;) {
            uint64_t segment = 0;
            // Segment 0 is refused because FindI2cDevice tests control bit number segment minus 1.
            if (!ParseProfileNumber(word, kMuxSegments, &segment) || segment == 0) return false;
            segments.push_back(static_cast<uint8_t>(segment));
        }
        if (segments.empty()) return false;
        processor_.AddI2cMux(static_cast<uint8_t>(bus), static_cast<uint8_t>(address), segments);
        return true;
    }

    bool ReadPic(const xmlNode* element) {
        uint64_t bus = 0, address = 0, unsettled = 0;
        if (!ProfileNumber(element, "bus", kEngines - 1, &bus) ||
            !ProfileNumber(element, "address", 0xFF, &address) ||
            !Optional(element, "unsettled", 1000, &unsettled))
            return false;
        std::map<uint8_t, uint16_t> readings;
        std::istringstream list(AttributeText(element, "readings"));
        // Words separated by blanks, each a hexadecimal command and value: 8b:01f4 makes command
        // 0x8B read 0x01F4. As in ParsePciAddress, the third conversion catches trailing text. A
        // command listed twice keeps its last value.
        for (std::string word; list >> word;) {
            unsigned command = 0, value = 0;
            char end = 0;
            if (std::sscanf(word.c_str(), "%2x:%4x%c", &command, &value, &end) != 2) return false;
            readings[static_cast<uint8_t>(command)] = static_cast<uint16_t>(value);
        }
        processor_.AddPowerPic(static_cast<uint8_t>(bus), static_cast<uint8_t>(address), std::move(readings),
                               static_cast<int>(unsettled));
        return true;
    }

    bool ReadXml(const xmlNode* element) {
        uint64_t piece = 2048;
        // The upper bound is the text room of one packet. Zero is refused because cutting an
        // answer into pieces of no length would not advance.
        if (!Optional(element, "piece", mpwire::xml::kTextRoom, &piece) || piece == 0) return false;
        processor_.SetXmlPiece(static_cast<size_t>(piece));
        for (const xmlNode* setting : ChildElements(element, "setting")) {
            if (!xmlHasProp(setting, BAD_CAST "name")) return false;
            processor_.SetXmlSetting(AttributeText(setting, "name"), AttributeText(setting, "value"));
        }
        return true;
    }

    bool ReadEeprom(const xmlNode* element) {
        std::vector<unsigned char> parsed;
        if (!ParseHexBytes(ElementText(element), parsed) || parsed.size() > mpwire::eeprom::kDataBytes)
            return false;
        std::vector<uint8_t> bytes(parsed.begin(), parsed.end());
        // Shorter content is filled up with zeros to the full size, which AnswerEeprom relies on
        // when it copies the whole block. Longer content was refused above.
        bytes.resize(mpwire::eeprom::kDataBytes, 0);
        processor_.SetEeprom(bytes);
        return true;
    }

    bool ReadUser(const xmlNode* element) {
        uint64_t privileges = 0;
        if (!xmlHasProp(element, BAD_CAST "name") ||
            !Optional(element, "privileges", UINT32_MAX, &privileges))
            return false;
        processor_.AddUser({AttributeText(element, "name"), AttributeText(element, "password"),
                            static_cast<uint32_t>(privileges)});
        return true;
    }

    bool ReadLoopback(const xmlNode* element) {
        uint64_t lost = 0, bad = 0;
        if (!Optional(element, "lost", UINT32_MAX, &lost) || !Optional(element, "bad", UINT32_MAX, &bad))
            return false;
        processor_.SetLoopback(static_cast<uint32_t>(lost), static_cast<uint32_t>(bad));
        return true;
    }

    bool ReadBios(const xmlNode* element) {
        uint64_t offered = 1, locked = 0;
        // The tag must be shorter than its field in the packet, so that a terminating zero remains
        // for the reader.
        const std::string tag = AttributeText(element, "assettag");
        if (!Optional(element, "dovra", 1, &offered) || !Optional(element, "locked", UINT32_MAX, &locked) ||
            tag.size() >= mpwire::bios::kTagWidth)
            return false;
        // Starts from the present signature, so leaving the attribute out keeps it.
        std::string signature = processor_.BiosSignature();
        if (!OptionalWord(element, "signature", kSignatureLength, &signature) ||
            signature.size() != kSignatureLength)
            return false;
        processor_.SetBios(offered != 0, tag, static_cast<uint32_t>(locked));
        processor_.SetBiosSignature(signature);
        return true;
    }

    bool ReadGuards(const xmlNode* element) {
        // The present words serve as defaults, so an element that names just one of them leaves
        // the others alone.
        std::string i2c = processor_.I2cGuardToken(), eeprom = processor_.EepromGuardToken(),
                    users_reset = processor_.UsersResetGuardToken();
        if (!OptionalWord(element, "i2c", mpwire::kGuardTokenWidth - 1, &i2c) ||
            !OptionalWord(element, "eeprom", mpwire::kGuardTokenWidth - 1, &eeprom) ||
            !OptionalWord(element, "usersreset", mpwire::kGuardTokenWidth - 1, &users_reset))
            return false;
        // The signature is handed back unchanged, because SetGuards takes all four words and this
        // element has no say in that one. A bios element read earlier thus keeps its effect.
        processor_.SetGuards(i2c, eeprom, users_reset, processor_.BiosSignature());
        return true;
    }

    // A word of 1 to max_length printable characters, when the attribute is there.
    static bool OptionalWord(const xmlNode* element, const char* attribute, size_t max_length,
                             std::string* word) {
        // Absence is success and leaves *word as it was, so callers preload the value to keep.
        if (!xmlHasProp(element, BAD_CAST attribute)) return true;
        const std::string text = AttributeText(element, attribute);
        if (text.empty() || text.size() > max_length) return false;
        for (unsigned char c : text) {
            if (c < 0x20 || c > 0x7E) return false;
        }
        *word = text;
        return true;
    }

    bool ReadPlatformDefinition(const xmlNode* element) {
        uint64_t per_reply = 8;
        // The limit is the number of entries that fit into one reply's data room.
        // SetPlatformDefinition applies the same bound again for callers that do not come through
        // the profile.
        if (!Optional(element, "perreply", (kPlatDefDataRoom / mpwire::platdef::kEntryBytes), &per_reply) ||
            per_reply == 0)
            return false;
        const std::string path = DataFilePath(directory_, AttributeText(element, "file"));
        std::vector<uint8_t> table;
        if (path.empty() || !ReadWholeFile(path, &table)) return false;
        processor_.SetPlatformDefinition(std::move(table), static_cast<size_t>(per_reply));
        return true;
    }

    bool ReadFault(const xmlNode* element) {
        const std::string on = AttributeText(element, "on");
        const FaultName* kind = nullptr;
        for (const FaultName& row : kFaultNames) {
            if (on == row.name) kind = &row;
        }
        // Without attributes a fault answers kMrvciChannelFailed, meets whatever command and stays
        // for good. The status matters for initialize, create, send, receive and close; the faults
        // applied inside Exchange and AnswerXml change the replies and ignore it.
        uint64_t status = kMrvciChannelFailed, command = ManagementProcessor::kAnyCommand, count = 0;
        if (kind == nullptr || !Optional(element, "status", UINT32_MAX, &status) ||
            !Optional(element, "command", 0xFFFF, &command))
            return false;
        int times = ManagementProcessor::kEveryTime;
        if (xmlHasProp(element, BAD_CAST "count")) {
            // A count of 0 is refused because FiresLocked decrements before it compares with 0, so
            // such a script would not be removed by reaching zero.
            if (!ProfileNumber(element, "count", INT32_MAX, &count) || count == 0) return false;
            times = static_cast<int>(count);
        }
        processor_.Script(kind->fault, times, static_cast<uint32_t>(status), static_cast<uint16_t>(command));
        return true;
    }

    ManagementProcessor& processor_;
    std::string directory_;
};

}  // namespace

ManagementProcessor::ManagementProcessor()
    : i2c_token_(kFirmwareI2cGuardToken),
      eeprom_token_(kFirmwareEepromGuardToken),
      users_reset_token_(kFirmwareUsersResetGuardToken),
      bios_signature_(kBiosDovraSignature) {}

// Callers share one processor, built on the first call; the language makes concurrent first calls
// wait for that one construction. A profile without the section gives null, and that result is
// remembered as well.
std::shared_ptr<ManagementProcessor> ManagementProcessor::OfProfile() {
    static const std::shared_ptr<ManagementProcessor> processor_of_the_profile =
        []() -> std::shared_ptr<ManagementProcessor> {
        const xmlNode* section = MachineProfileSection("mp");
        if (section == nullptr) return nullptr;
        return FromProfile(section, CurrentMachine().profile_directory);
    }();
    return processor_of_the_profile;
}

// Returns a processor even when elements of the section are invalid; those are reported and left
// out.
std::shared_ptr<ManagementProcessor> ManagementProcessor::FromProfile(const xmlNode* section,
                                                                      const std::string& directory) {
    auto processor = std::make_shared<ManagementProcessor>();
    ProfileReader reader(*processor, directory);
    reader.Read(section);
    // Written without the lock, because nothing else holds the processor yet.
    processor->function_ = reader.function;
    return processor;
}

// The function changes only when one is given, so a profile's address survives a call that
// supplies just the hardware. IoBase needs both.
void ManagementProcessor::SetHardware(std::shared_ptr<MachineHardware> hardware,
                                      std::optional<PciAddress> function) {
    std::lock_guard<std::mutex> guard(lock_);
    hardware_ = std::move(hardware);
    if (function) function_ = function;
}

void ManagementProcessor::SetStatus(uint16_t firmware_word, uint32_t hardware_version, uint8_t application,
                                    uint8_t tkv_class, uint8_t flag70) {
    std::lock_guard<std::mutex> guard(lock_);
    firmware_word_ = firmware_word;
    hardware_version_ = hardware_version;
    application_ = application;
    tkv_class_ = tkv_class;
    flag70_ = flag70;
}

// Replaces the earlier rows as a whole. From here on the bus of engine 0 is read from the hardware
// register; before, engine 0 stood for bus 0.
void ManagementProcessor::SetMux(uint8_t reg, const std::map<uint8_t, uint8_t>& bus_masks) {
    std::lock_guard<std::mutex> guard(lock_);
    has_mux_ = true;
    mux_register_ = reg;
    mux_masks_ = bus_masks;
}

void ManagementProcessor::SetIoBit(uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    io_bits_[index] = value;
}

// The key is bus, segment and address together, so the same address may appear once on each
// segment. Adding the same key again replaces the device, its content and its pointer. An offset
// width other than 2 counts as 1, and an empty memory becomes a single zero byte because the
// pointer is taken modulo the size.
void ManagementProcessor::AddI2cDevice(uint8_t bus, uint8_t address, std::vector<uint8_t> memory,
                                       uint8_t offset_bytes, uint8_t segment, bool low_byte_first) {
    std::lock_guard<std::mutex> guard(lock_);
    if (memory.empty()) memory.assign(1, 0);
    i2c_devices_[{bus, segment, address}] =
        I2cDevice{std::move(memory), offset_bytes == 2 ? uint8_t{2} : uint8_t{1}, 0, low_byte_first};
}

// Answers a copy, or an empty vector when no device has that key. A segment can be looked at
// whether or not the mux has it switched on.
std::vector<uint8_t> ManagementProcessor::I2cMemory(uint8_t bus, uint8_t address, uint8_t segment) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto device = i2c_devices_.find({bus, segment, address});
    return device != i2c_devices_.end() ? device->second.memory : std::vector<uint8_t>();
}

// A bus holds one mux, so a second call for the bus replaces the first. The control byte starts at
// 0, which leaves its segments disconnected until a request writes it.
void ManagementProcessor::AddI2cMux(uint8_t bus, uint8_t address, const std::vector<uint8_t>& segments) {
    std::lock_guard<std::mutex> guard(lock_);
    i2c_muxes_[bus] = I2cMux{address, 0, segments};
}

uint8_t ManagementProcessor::I2cMuxControl(uint8_t bus) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto mux = i2c_muxes_.find(bus);
    return mux != i2c_muxes_.end() ? mux->second.control : 0;
}

// Starts with no command selected, so reads answer the FF frame until a command with a valid check
// byte has been written. A negative unsettled count becomes 0.
void ManagementProcessor::AddPowerPic(uint8_t bus, uint8_t address, std::map<uint8_t, uint16_t> readings,
                                      int unsettled) {
    std::lock_guard<std::mutex> guard(lock_);
    pics_[{bus, address}] = PowerPic{std::move(readings), false, 0, std::max(0, unsettled)};
}

void ManagementProcessor::SetXmlSetting(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    xml_settings_[name] = value;
}

std::string ManagementProcessor::XmlSetting(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto setting = xml_settings_.find(name);
    return setting != xml_settings_.end() ? setting->second : std::string();
}

// At least one character, or the loop in AnswerXml that cuts long lines would not shorten the line
// and would not end. At most what one packet holds.
void ManagementProcessor::SetXmlPiece(size_t characters) {
    std::lock_guard<std::mutex> guard(lock_);
    xml_piece_ = std::max<size_t>(1, std::min(characters, mpwire::xml::kTextRoom));
}

// The content is brought to exactly the block size: AnswerEeprom copies all of it into a reply of
// fixed size, and its write loops take their length from it.
void ManagementProcessor::SetEeprom(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    bytes.resize(mpwire::eeprom::kDataBytes, 0);
    eeprom_ = std::move(bytes);
}

std::vector<uint8_t> ManagementProcessor::Eeprom() const {
    std::lock_guard<std::mutex> guard(lock_);
    return eeprom_;
}

// Entered in the working list and in the factory list. The users-reset command copies the second
// over the first, so users added here are present after a reset too.
void ManagementProcessor::AddUser(MpUser user) {
    std::lock_guard<std::mutex> guard(lock_);
    users_.push_back(user);
    factory_users_.push_back(std::move(user));
}

int ManagementProcessor::UserTableResets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return user_table_resets_;
}

std::vector<uint8_t> ManagementProcessor::CliConfiguration() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cli_;
}

void ManagementProcessor::SetLoopback(uint32_t lost, uint32_t bad) {
    std::lock_guard<std::mutex> guard(lock_);
    loopback_lost_ = lost;
    loopback_bad_ = bad;
}

void ManagementProcessor::SetBios(bool offered, const std::string& asset_tag, uint32_t lock_state) {
    std::lock_guard<std::mutex> guard(lock_);
    bios_offered_ = offered;
    asset_tag_ = asset_tag;
    asset_tag_lock_ = lock_state;
}

std::string ManagementProcessor::AssetTag() const {
    std::lock_guard<std::mutex> guard(lock_);
    return asset_tag_;
}

uint32_t ManagementProcessor::AssetTagLock() const {
    std::lock_guard<std::mutex> guard(lock_);
    return asset_tag_lock_;
}

// The records are not checked here; TableRecords works out how much of the table is usable
// whenever a request comes. At least one record per reply is kept, since a walk step of none would
// name its own handle as the next one and go round forever.
void ManagementProcessor::SetPlatformDefinition(std::vector<uint8_t> table, size_t records_per_reply) {
    std::lock_guard<std::mutex> guard(lock_);
    platform_definition_ = std::move(table);
    records_per_reply_ =
        std::max<size_t>(1, std::min(records_per_reply, kPlatDefDataRoom / mpwire::platdef::kEntryBytes));
}

std::vector<uint8_t> ManagementProcessor::PlatformDefinition() const {
    std::lock_guard<std::mutex> guard(lock_);
    return platform_definition_;
}

// An empty word means no change.
void ManagementProcessor::SetGuards(const std::string& i2c, const std::string& eeprom,
                                    const std::string& users_reset, const std::string& bios_signature) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!i2c.empty()) i2c_token_ = i2c;
    if (!eeprom.empty()) eeprom_token_ = eeprom;
    if (!users_reset.empty()) users_reset_token_ = users_reset;
    if (!bios_signature.empty()) bios_signature_ = bios_signature;
}

std::string ManagementProcessor::I2cGuardToken() const {
    std::lock_guard<std::mutex> guard(lock_);
    return i2c_token_;
}

std::string ManagementProcessor::EepromGuardToken() const {
    std::lock_guard<std::mutex> guard(lock_);
    return eeprom_token_;
}

std::string ManagementProcessor::UsersResetGuardToken() const {
    std::lock_guard<std::mutex> guard(lock_);
    return users_reset_token_;
}

std::string ManagementProcessor::BiosSignature() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bios_signature_;
}

void ManagementProcessor::SetBiosSignature(const std::string& signature) {
    std::lock_guard<std::mutex> guard(lock_);
    bios_signature_ = signature;
}

// Scripts of one kind queue up in the order they are added, and the first one that fits the
// command fires. A script with a count therefore hides a later one for the same command until it
// is used up.
void ManagementProcessor::Script(MpFault fault, int times, uint32_t status, uint16_t command) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_[fault].push_back(Scripted{status, command, times});
}

void ManagementProcessor::ClearScripts() {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.clear();
}

std::vector<MpRequest> ManagementProcessor::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void ManagementProcessor::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

int ManagementProcessor::Initializations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return initializations_;
}

int ManagementProcessor::ChannelsOpened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return channels_opened_;
}

int ManagementProcessor::ChannelsClosed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return channels_closed_;
}

// Opening succeeds whatever access and sharing are asked for. The session takes shared ownership,
// so the processor itself must already be held by a shared pointer.
std::unique_ptr<DeviceSession> ManagementProcessor::Open(uint32_t, uint32_t, uint32_t*) {
    return std::make_unique<TunlSession>(shared_from_this());
}

// The entry for sessions, which do not hold the lock. Code inside the processor that does hold it
// must call FiresLocked, because the mutex is not recursive.
bool ManagementProcessor::Fires(MpFault fault, uint16_t command, uint32_t* status) {
    std::lock_guard<std::mutex> guard(lock_);
    return FiresLocked(fault, command, status);
}

// Finds the first script that fits and counts it down. With a script for command 5 once and then
// one for any command every time, a request for command 7 passes over the first and meets the
// second, and the first stays ready for command 5. *status is written only when a script fires.
bool ManagementProcessor::FiresLocked(MpFault fault, uint16_t command, uint32_t* status) {
    auto found = scripts_.find(fault);
    if (found == scripts_.end()) return false;
    std::deque<Scripted>& queue = found->second;
    for (auto script = queue.begin(); script != queue.end(); ++script) {
        // An operation that carries no command (a receive, a close) meets every script of its kind.
        if (command != kAnyCommand && script->command != kAnyCommand && script->command != command) continue;
        *status = script->status;
        // The count goes down with each firing, and a used-up script leaves the queue. The erase
        // invalidates the iterator, so the function has to return right after it.
        if (script->left != kEveryTime && --script->left == 0) queue.erase(script);
        return true;
    }
    return false;
}

// A scripted failure is not counted. If no initialize has succeeded yet, a create is still refused
// as not initialized.
uint32_t ManagementProcessor::InitializeRequested() {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t status = kMrvciSuccess;
    if (FiresLocked(MpFault::Initialize, kAnyCommand, &status)) return status;
    ++initializations_;
    return kMrvciSuccess;
}

bool ManagementProcessor::Initialized() const {
    std::lock_guard<std::mutex> guard(lock_);
    return initializations_ > 0;
}

void ManagementProcessor::ChannelOpened() {
    std::lock_guard<std::mutex> guard(lock_);
    ++channels_opened_;
}

void ManagementProcessor::ChannelClosed() {
    std::lock_guard<std::mutex> guard(lock_);
    ++channels_closed_;
}

// Holds the lock for the whole exchange, so requests from several sessions are answered one after
// another. The order of the steps decides what a fault does: one placed before Answer keeps the
// request from taking effect, one after it alters just the packet.
std::vector<std::vector<uint8_t>> ManagementProcessor::Exchange(const std::vector<uint8_t>& request) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint16_t command = U16(request, mpwire::header::kCommand);
    // Logged ahead of the faults, so a request that gets no reply still shows up in Requests.
    requests_.push_back(MpRequest{command, U16(request, mpwire::header::kSequence), request});
    uint32_t unused = 0;
    // Returns before the request is carried out: a write that meets this fault changes nothing.
    if (FiresLocked(MpFault::NoReply, command, &unused)) return {};
    // XML takes its own path because one request can bring several packets. Scripts for stale or
    // wrongly numbered replies are not consulted here, and the remembered last reply stays as it
    // was.
    if (command == mpwire::kXmlCommand) return AnswerXml(request);
    std::vector<Bytes> replies;
    if (FiresLocked(MpFault::StaleReply, command, &unused)) {
        // The reply to an earlier request, left in the channel by a command that gave up on it.
        Bytes stale = last_reply_;
        // With no earlier reply to repeat, one is made up whose sequence is one above the
        // request's, so the two differ even at the wrap: 0xFFFF gives 0. The real reply follows it
        // in the queue.
        if (stale.empty()) {
            stale = ReplyTo(request, mpwire::header::kLength + 4);
            Put16(stale, mpwire::header::kSequence,
                  static_cast<uint16_t>(U16(request, mpwire::header::kSequence) + 1));
        }
        replies.push_back(std::move(stale));
    }
    Bytes reply = Answer(request);
    if (FiresLocked(MpFault::WrongSequence, command, &unused))
        Put16(reply, mpwire::header::kSequence,
              static_cast<uint16_t>(U16(reply, mpwire::header::kSequence) + 1));
    // Remembered as it was sent, with an altered sequence included, for a later stale fault to
    // repeat. The memory is the processor's, so that reply may have gone to another session.
    last_reply_ = reply;
    replies.push_back(std::move(reply));
    return replies;
}

// The firmware.

namespace {}  // namespace

// Runs under the lock taken by Exchange and picks the handler by the command in the header.
// Commands short enough are answered in place.
std::vector<uint8_t> ManagementProcessor::Answer(const std::vector<uint8_t>& request) {
    switch (U16(request, mpwire::header::kCommand)) {
        case mpwire::kStatusCommand: {
            Bytes reply = ReplyTo(request, mpwire::status::kReplyBytes);
            Put16(reply, mpwire::status::kFirmwareWord, firmware_word_);
            Put32(reply, mpwire::status::kHardwareVersion, hardware_version_);
            reply[mpwire::status::kTkvClass] = tkv_class_;
            reply[mpwire::status::kStatusFlag70] = flag70_;
            reply[mpwire::status::kApplication] = application_;
            return reply;
        }
        case mpwire::kIoBitsCommand:
            return AnswerIoBits(request);
        case mpwire::kI2cCommand:
            return AnswerI2c(request);
        case mpwire::kEepromCommand:
            return AnswerEeprom(request);
        case mpwire::kUsersResetCommand: {
            // The guard word must match exactly before the users are touched. A different word
            // answers an error and leaves the list as it is.
            if (FieldText(request, mpwire::users_reset::kGuardToken, mpwire::kGuardTokenWidth) !=
                users_reset_token_)
                return ErrorReply(request, mpwire::kErrorReplyBytes, kBadMagic);
            users_ = factory_users_;
            ++user_table_resets_;
            return ErrorReply(request, mpwire::kErrorReplyBytes, 0);
        }
        case mpwire::kCliCommand:
            // The stored configuration keeps its length and takes that many bytes from the
            // request. Bytes that a short request lacks are stored as 0, so this is a full
            // replacement and not a partial update.
            for (size_t i = 0; i < cli_.size(); ++i) cli_[i] = U8(request, mpwire::cli::kArguments + i);
            return ErrorReply(request, mpwire::kErrorReplyBytes, 0);
        case mpwire::kLoginCommand:
            return AnswerLogin(request);
        case mpwire::kLoopbackCommand:
            return AnswerLoopback(request);
        case mpwire::kBiosPassThroughCommand:
            return AnswerBios(request);
        case mpwire::kPlatDefCommand:
            return AnswerPlatformDefinition(request);
        default:
            // Just room for the header and the error number, since the layout of an unknown
            // command's reply cannot be known.
            return ErrorReply(request, mpwire::header::kLength + 4, kUnknownCommand);
    }
}

// Works out the port base from the first base address register, at offset 0x10 of the PCI
// configuration space. 0x0000E001 has the I/O bit set and gives base 0xE000. A memory register, an
// unassigned one or a configuration space too short to hold it gives no base. It is read anew on
// each call, so a reassigned base takes effect at once.
std::optional<uint32_t> ManagementProcessor::IoBase() const {
    if (!hardware_ || !function_) return std::nullopt;
    const std::vector<uint8_t> space = hardware_->ConfigSpace(*function_);
    const uint32_t bar = U32(space, 0x10);
    // An I/O BAR has bit 0 set.
    if ((bar & 1) == 0 || (bar & 0xFFFC) == 0) return std::nullopt;
    return bar & 0xFFFC;
}

// Engines 1 to 7 stand for the bus of the same number. Engine 0 follows the mux register when a
// mux is set, and falls back to bus 0 when the register cannot be read or its bits match no row.
uint8_t ManagementProcessor::EngineBus(uint8_t engine) const {
    if (engine != 0 || !has_mux_) return engine;
    const std::optional<uint32_t> base = IoBase();
    if (!base) return 0;
    uint32_t value = 0;
    if (!hardware_->ReadPort(*base + mux_register_, 1, &value)) return 0;
    // The union of the masks picks out the select bits and drops the register's other bits. With
    // masks 1 for bus 0, 2 for bus 5 and 4 for bus 6, a register value of 0x12 leaves 2 and
    // selects bus 5. A value of 0x13 leaves 3, which equals no row, and gives bus 0.
    uint8_t all_masks = 0;
    for (const auto& row : mux_masks_) all_masks |= row.second;
    for (const auto& row : mux_masks_) {
        if ((value & all_masks) == row.second) return row.first;
    }
    return 0;
}

// A device directly on the bus is found first and hides one with the same address behind the mux.
// The pointer leads into the device map, so it may be used only while the lock is held and the
// entry stays in place.
ManagementProcessor::I2cDevice* ManagementProcessor::FindI2cDevice(uint8_t bus, uint8_t address) {
    auto direct = i2c_devices_.find({bus, 0, address});
    if (direct != i2c_devices_.end()) return &direct->second;
    auto mux = i2c_muxes_.find(bus);
    if (mux == i2c_muxes_.end()) return nullptr;
    for (uint8_t segment : mux->second.segments) {
        // Segment n is connected when bit n-1 of the control byte is set: 0x05 connects segments 1
        // and 3. If several connected segments hold the address, the order in which the mux lists
        // them decides.
        if ((mux->second.control & (1u << (segment - 1))) == 0) continue;
        auto behind = i2c_devices_.find({bus, segment, address});
        if (behind != i2c_devices_.end()) return &behind->second;
    }
    return nullptr;
}

// Operation 1 reads the stored bits and needs no hardware. The others reach real ports at the I/O
// base plus the index: 2, 3 and 10 read one byte, 4 and 5 write one. With base 0xE000, operation 3
// with index 0x40 reads port 0xE040.
std::vector<uint8_t> ManagementProcessor::AnswerIoBits(const std::vector<uint8_t>& request) {
    Bytes reply = ReplyTo(request, mpwire::io_bits::kBytes);
    const uint32_t operation = U32(request, mpwire::io_bits::kOperation);
    const uint32_t index = U32(request, mpwire::io_bits::kIndex);
    auto status = [&](uint32_t code) {
        Put32(reply, mpwire::io_bits::kStatus, code);
        return reply;
    };
    if (operation == 1) {
        auto bit = io_bits_.find(static_cast<uint8_t>(index));
        if (index > 0xFF) return status(kIoBitsBadIndex);
        // An index that was not set reads 0 and is not an error.
        reply[mpwire::io_bits::kValue] = bit != io_bits_.end() ? bit->second : 0;
        return status(kIoBitsOk);
    }
    const bool narrow = operation == 2 || operation == 4 || operation == 10;
    const bool wide = operation == 3 || operation == 5;
    if (!narrow && !wide) return status(kIoBitsBadOperation);
    // Operations 2, 4 and 10 reach the first 16 ports of the block, 3 and 5 the first 256. The
    // check comes before the port is computed, so an access stays inside that range.
    if (index > (narrow ? 0x0Fu : 0xFFu)) return status(kIoBitsBadIndex);
    const std::optional<uint32_t> base = IoBase();
    if (!base) return status(kIoBitsFailed);
    const uint32_t port = *base + index;
    if (operation == 4 || operation == 5) {
        if (!hardware_->WritePort(port, 1, U8(request, mpwire::io_bits::kValue)))
            return status(kIoBitsFailed);
        return status(kIoBitsOk);
    }
    uint32_t value = 0;
    if (!hardware_->ReadPort(port, 1, &value)) return status(kIoBitsFailed);
    reply[mpwire::io_bits::kValue] = static_cast<uint8_t>(value);
    return status(kIoBitsOk);
}

std::vector<uint8_t> ManagementProcessor::AnswerI2c(const std::vector<uint8_t>& request) {
    Bytes reply(mpwire::i2c::kBytes, 0);
    // The reply begins as a copy of the request, so fields that the handler does not set come back
    // as they were sent. A shorter request leaves zeros behind it, and a longer one is cut. The
    // header is then replaced by a proper reply header.
    std::copy_n(request.begin(), std::min(request.size(), reply.size()), reply.begin());
    const Bytes answer = ReplyTo(request, mpwire::i2c::kBytes);
    std::copy_n(answer.begin(), mpwire::header::kLength, reply.begin());
    // Clears the read count and the data area, which at this point still hold the caller's own
    // values. Left in place, the echoed write bytes could be taken for data that was read.
    auto error = [&](uint32_t code) {
        Put32(reply, mpwire::i2c::kError, code);
        reply[mpwire::i2c::kReadCount] = 0;
        std::fill(reply.begin() + mpwire::i2c::kData, reply.end(), 0);
        return reply;
    };
    if (FieldText(request, mpwire::i2c::kGuardToken, mpwire::kGuardTokenWidth) != i2c_token_)
        return error(kI2cBadMagic);
    const uint8_t engine = U8(request, mpwire::i2c::kEngine);
    const uint8_t write_count = U8(request, mpwire::i2c::kWriteCount);
    const uint8_t read_count = U8(request, mpwire::i2c::kReadCount);
    if (engine >= kEngines) return error(kI2cBadEngine);
    if (write_count > mpwire::i2c::kDataRoom) return error(kI2cBadWriteCount);
    if (read_count > mpwire::i2c::kDataRoom) return error(kI2cBadReadCount);
    const uint8_t bus = EngineBus(engine);
    // Only the low byte of the 16-bit field addresses a device.
    const uint8_t address = static_cast<uint8_t>(U16(request, mpwire::i2c::kDeviceAddress));
    // Answers exactly as many bytes as were asked for: a longer source is cut, and a shorter one
    // is filled with zeros.
    auto answer_bytes = [&](const Bytes& bytes) {
        std::fill(reply.begin() + mpwire::i2c::kData, reply.end(), 0);
        for (uint8_t i = 0; i < read_count; ++i)
            reply[mpwire::i2c::kData + i] = i < bytes.size() ? bytes[i] : 0;
        Put32(reply, mpwire::i2c::kError, 0);
        reply[mpwire::i2c::kReadCount] = read_count;
        return reply;
    };
    auto mux = i2c_muxes_.find(bus);
    // The mux is looked for before the other devices, so on its bus it hides whatever else has its
    // address. Writing several bytes leaves the last one as the control byte, and a read repeats
    // the present value. The setting stays for later requests: after a write of 04, segment 3 is
    // reachable.
    if (mux != i2c_muxes_.end() && mux->second.address == address) {
        if (write_count > 0) mux->second.control = U8(request, mpwire::i2c::kData + write_count - 1);
        return answer_bytes(Bytes(read_count, mux->second.control));
    }
    auto pic = pics_.find({bus, address});
    if (pic != pics_.end()) {
        PowerPic& micro = pic->second;
        if (write_count > 0) {
            // A command counts as selected when the byte after it is its two's complement: 0x8B
            // needs 0x75, since they add up to 0x100. A lone command byte or a wrong check byte
            // cancels the selection. The selection is kept between requests, so the write and the
            // read may come separately.
            micro.command = U8(request, mpwire::i2c::kData);
            micro.selected = write_count >= 2 &&
                             static_cast<uint8_t>(micro.command + U8(request, mpwire::i2c::kData + 1)) == 0;
        }
        // The answer when there is no valid reading. FF FF FF adds up to 0x2FD, whose low byte is
        // not 0, so it fails the check that a real frame passes.
        Bytes frame(3, 0xFF);
        auto reading = micro.readings.find(micro.command);
        // While readings are unsettled, a read uses up one of the count and gets the FF frame even
        // for a selected command. A request that only writes does not count.
        if (read_count > 0 && micro.unsettled > 0) {
            --micro.unsettled;
        } else if (micro.selected && reading != micro.readings.end()) {
            frame = {static_cast<uint8_t>(reading->second), static_cast<uint8_t>(reading->second >> 8), 0};
            // The third byte makes the frame add up to 0 modulo 256. The reading 0x01F4 gives F4
            // and 01, which add up to F5, so the last byte is 0B.
            frame[2] = static_cast<uint8_t>(0x100 - ((frame[0] + frame[1]) & 0xFF));
        }
        return answer_bytes(frame);
    }
    I2cDevice* device = FindI2cDevice(bus, address);
    if (device == nullptr) return error(kI2cNoAcknowledge);
    I2cDevice& target = *device;
    const size_t size = target.memory.size();
    size_t written = 0;
    // The leading bytes of a write set the memory pointer. A request that writes nothing keeps the
    // pointer where the previous one left it, so reads continue from there.
    if (write_count >= target.offset_bytes) {
        size_t pointer = 0;
        for (uint8_t i = 0; i < target.offset_bytes; ++i) {
            const size_t byte = U8(request, mpwire::i2c::kData + i);
            // The bytes 01 20 mean 0x0120 when the high byte comes first and 0x2001 when the low
            // byte does.
            pointer = target.low_byte_first ? pointer | (byte << (8 * i)) : (pointer << 8) | byte;
        }
        // Wraps an offset beyond the memory: in a 256-byte device 0x0120 becomes 0x20. This keeps
        // the accesses below inside the memory.
        target.pointer = pointer % size;
        written = target.offset_bytes;
    }
    // What follows the offset is data. It is stored before the read below, so a read in the same
    // request starts after the last byte written. Reaching the end continues at position 0.
    for (; written < write_count; ++written) {
        target.memory[target.pointer] = U8(request, mpwire::i2c::kData + written);
        target.pointer = (target.pointer + 1) % size;
    }
    std::fill(reply.begin() + mpwire::i2c::kData, reply.end(), 0);
    for (uint8_t i = 0; i < read_count; ++i) {
        reply[mpwire::i2c::kData + i] = target.memory[target.pointer];
        target.pointer = (target.pointer + 1) % size;
    }
    Put32(reply, mpwire::i2c::kError, 0);
    reply[mpwire::i2c::kReadCount] = read_count;
    return reply;
}

std::vector<uint8_t> ManagementProcessor::AnswerEeprom(const std::vector<uint8_t>& request) {
    // The request's exact size tells the block form from the other one. The block form replaces
    // the whole content, is guarded by the I2C word and not by the EEPROM word, and answers an
    // acknowledgement without data.
    if (request.size() == mpwire::eeprom_block::kRequestBytes) {
        if (FieldText(request, mpwire::eeprom_block::kGuardToken, mpwire::kGuardTokenWidth) != i2c_token_)
            return ErrorReply(request, mpwire::kErrorReplyBytes, kI2cBadMagic);
        for (size_t i = 0; i < eeprom_.size(); ++i) eeprom_[i] = U8(request, mpwire::eeprom_block::kData + i);
        return ErrorReply(request, mpwire::kErrorReplyBytes, 0);
    }
    Bytes reply = ReplyTo(request, mpwire::eeprom::kReplyBytes);
    if (FieldText(request, mpwire::eeprom::kGuardToken, mpwire::kGuardTokenWidth) != eeprom_token_) {
        Put32(reply, mpwire::kReplyError, kBadMagic);
        return reply;
    }
    const uint32_t sub_command = U32(request, mpwire::eeprom::kSubCommand);
    if (sub_command == mpwire::eeprom::kRead) {
        std::copy(eeprom_.begin(), eeprom_.end(), reply.begin() + mpwire::eeprom::kReplyData);
    } else if (sub_command == mpwire::eeprom::kWrite) {
        // The length comes from the stored content and not from the request. Bytes missing from a
        // short request are written as 0.
        for (size_t i = 0; i < eeprom_.size(); ++i)
            eeprom_[i] = U8(request, mpwire::eeprom::kRequestData + i);
    } else {
        Put32(reply, mpwire::kReplyError, kEepromBadSubCommand);
    }
    return reply;
}

std::vector<uint8_t> ManagementProcessor::AnswerLogin(const std::vector<uint8_t>& request) {
    Bytes reply = ReplyTo(request, mpwire::login::kReplyBytes);
    const uint32_t mode = U32(request, mpwire::login::kMode);
    // Mode 0 succeeds without looking at a user: the handle, the type and the privileges in the
    // reply stay 0.
    if (mode == 0) return reply;
    if (mode != 1) {
        Put32(reply, mpwire::kReplyError, kLoginBadMode);
        return reply;
    }
    // The firmware reads 24 characters of each field.
    const std::string name =
        FieldText(request, mpwire::login::kUserName, mpwire::login::kMaxCredentialLength);
    const std::string password =
        FieldText(request, mpwire::login::kPassword, mpwire::login::kMaxCredentialLength);
    for (const MpUser& user : users_) {
        if (user.name != name || user.password != password) continue;
        // Incremented before use, so successive logins get different handles starting one above
        // the initial value. A refused login uses up none.
        Put32(reply, mpwire::login::kHandle, ++login_handles_);
        Put32(reply, mpwire::login::kType, kLoginUser);
        Put32(reply, mpwire::login::kPrivilegeMask, user.privileges);
        return reply;
    }
    Put32(reply, mpwire::kReplyError, kLoginRefused);
    return reply;
}

std::vector<uint8_t> ManagementProcessor::AnswerLoopback(const std::vector<uint8_t>& request) {
    Bytes reply = ReplyTo(request, mpwire::loopback::kReplyBytes);
    if (FieldText(request, mpwire::loopback::kGuardToken, mpwire::kGuardTokenWidth) != i2c_token_) {
        Put32(reply, mpwire::kReplyError, mpwire::loopback::kBadMagic);
        return reply;
    }
    const uint32_t mode = U32(request, mpwire::loopback::kMode);
    if (mode != 1 && mode != 2) {
        Put32(reply, mpwire::kReplyError, mpwire::loopback::kBadMode);
        return reply;
    }
    const uint32_t sent = U32(request, mpwire::loopback::kPackets);
    // Capped at what was sent, so the subtraction below cannot wrap. The bad packets are capped at
    // those received: with 10 sent, 3 lost and 20 bad configured, the reply says 7 received, 7 bad
    // and 3 discarded.
    const uint32_t lost = std::min(loopback_lost_, sent);
    Put32(reply, mpwire::loopback::kRunning, 1);
    Put32(reply, mpwire::loopback::kSent, sent);
    Put32(reply, mpwire::loopback::kReceived, sent - lost);
    Put32(reply, mpwire::loopback::kBad, std::min(loopback_bad_, sent - lost));
    Put32(reply, mpwire::loopback::kDiscarded, lost);
    return reply;
}

std::vector<uint8_t> ManagementProcessor::AnswerBios(const std::vector<uint8_t>& request) {
    // The exact request size decides the form, and the form decides the size of the reply. Another
    // size gets the shorter lock reply with an error in it.
    const bool text_form = request.size() == mpwire::bios::kRequestBytes;
    const bool lock_form = request.size() == mpwire::bios::kLockRequestBytes;
    Bytes reply = ReplyTo(request, (text_form ? mpwire::bios::kReplyBytes : mpwire::bios::kLockReplyBytes));
    const std::string& signature = bios_signature_;
    // The size test must come first. The signature is read through plain iterators without the
    // zero filling of the field helpers, and a request shorter than that would be read past its
    // end.
    if ((!text_form && !lock_form) ||
        std::string(request.begin() + mpwire::bios::kSignature,
                    request.begin() + mpwire::bios::kSignature + 4) != signature) {
        Put32(reply, mpwire::kReplyError, mpwire::bios::kInvalidDataStructure);
        return reply;
    }
    if (!bios_offered_) {
        Put32(reply, mpwire::kReplyError, mpwire::bios::kNotOffered);
        return reply;
    }
    const uint32_t function = U32(request, mpwire::bios::kFunction);
    Put32(reply, mpwire::bios::kFeatureSupported, 1);
    Put32(reply, mpwire::bios::kRevisionSupported, 1);
    Put32(reply, mpwire::bios::kFunctionRevisionSupported, 1);
    // A function is known only together with its form: locking goes with the lock form, reading
    // and writing the tag with the text form. A mismatch is answered without an error, with the
    // function-supported flag at 0 and nothing changed.
    const bool known =
        (function == mpwire::bios::kLockAssetTag && lock_form) ||
        ((function == mpwire::bios::kReadAssetTag || function == mpwire::bios::kWriteAssetTag) && text_form);
    Put32(reply, mpwire::bios::kFunctionSupported, known ? 1 : 0);
    if (!known) return reply;
    bool successful = true;
    if (function == mpwire::bios::kLockAssetTag) {
        // Whatever value is sent becomes the lock state; 0 unlocks, and another value makes tag
        // writes fail.
        asset_tag_lock_ = U32(request, mpwire::bios::kLockValue);
        Put32(reply, mpwire::bios::kLockState, asset_tag_lock_);
    } else {
        if (function == mpwire::bios::kWriteAssetTag) {
            // A write against a lock is reported through the successful flag and not as an error.
            // The reply then holds the old tag, because the copy below runs for reads and writes
            // alike.
            successful = asset_tag_lock_ == 0;
            if (successful) asset_tag_ = FieldText(request, mpwire::bios::kTag, mpwire::bios::kTagWidth - 1);
        }
        std::copy(asset_tag_.begin(), asset_tag_.end(), reply.begin() + mpwire::bios::kReplyTag);
    }
    Put32(reply, mpwire::bios::kFunctionSuccessful, successful ? 1 : 0);
    return reply;
}

std::vector<uint8_t> ManagementProcessor::AnswerPlatformDefinition(const std::vector<uint8_t>& request) {
    Bytes reply = ReplyTo(request, mpwire::platdef::kData);
    auto error = [&](uint32_t code) {
        Put32(reply, mpwire::kReplyError, code);
        return reply;
    };
    // The reply starts with its fixed part only and grows to the data it carries. The size in the
    // header was set for the short form, so it has to be put again after the resize.
    auto data = [&](const uint8_t* bytes, size_t count) {
        reply.resize(mpwire::platdef::kData + count, 0);
        Put16(reply, mpwire::header::kSize, static_cast<uint16_t>(reply.size()));
        std::copy_n(bytes, count, reply.begin() + mpwire::platdef::kData);
    };
    const Bytes& table = platform_definition_;
    // Worked out anew for each request, so a replaced or patched table is seen with its present
    // record boundaries.
    const auto records = TableRecords(table);
    switch (U16(request, mpwire::platdef::kSubCommand)) {
        case mpwire::platdef::kReadTable: {
            const uint32_t length = U32(request, mpwire::platdef::kLength);
            const uint32_t offset = U32(request, mpwire::platdef::kOffset);
            // The offset must lie inside the table, but the length may run past its end; the rest
            // is then zero. For a table of 100 bytes, offset 90 with length 16 answers 10 table
            // bytes and 6 zeros. An empty table has no valid offset.
            if (length > kPlatDefDataRoom || offset >= table.size()) return error(kTableRange);
            Bytes bytes(length, 0);
            std::copy_n(table.begin() + offset, std::min<size_t>(length, table.size() - offset),
                        bytes.begin());
            data(bytes.data(), bytes.size());
            return reply;
        }
        case mpwire::platdef::kWalkRecords: {
            // Here the handle is a record's position in the list and not its identifier. With 20
            // records and 8 per reply, a walk uses the handles 0, 8 and 16; the last step brings 4
            // records and the end mark.
            const size_t handle = U16(request, mpwire::platdef::kHandle);
            if (handle >= records.size()) return error(kNoSuchRecord);
            const size_t count = std::min(records_per_reply_, records.size() - handle);
            Bytes entries(count * mpwire::platdef::kEntryBytes, 0);
            for (size_t i = 0; i < count; ++i) {
                const auto [at, length] = records[handle + i];
                // Entries have a fixed width: a longer record is cut, and a shorter one is
                // followed by zeros.
                std::copy_n(table.begin() + at, std::min(length, mpwire::platdef::kEntryBytes),
                            entries.begin() + i * mpwire::platdef::kEntryBytes);
            }
            data(entries.data(), entries.size());
            Put16(reply, mpwire::platdef::kNextHandle,
                  handle + count < records.size() ? static_cast<uint16_t>(handle + count)
                                                  : mpwire::platdef::kNoNextHandle);
            Put16(reply, mpwire::platdef::kRecordCount, static_cast<uint16_t>(count));
            return reply;
        }
        case mpwire::platdef::kReadFanPwmRecord: {
            // Here the same field holds the identifier stored in bytes 2 and 3 of the record. The
            // first record with that identifier is taken, whatever its type byte says.
            const uint16_t id = U16(request, mpwire::platdef::kHandle);
            for (const auto& [at, length] : records) {
                if (U16(table, at + 2) != id) continue;
                Bytes record(mpwire::platdef::kFanPwmRecordBytes, 0);
                std::copy_n(table.begin() + at, std::min(length, record.size()), record.begin());
                data(record.data(), record.size());
                return reply;
            }
            return error(kNoSuchRecord);
        }
        case mpwire::platdef::kPatchRecord: {
            const size_t count = U16(request, mpwire::platdef::kPatchCount);
            // The announced patches must all lie inside the request before the first is applied.
            if (mpwire::platdef::kPatches + count * mpwire::platdef::kPatchBytes > request.size())
                return error(kTableRange);
            for (size_t i = 0; i < count; ++i) {
                const size_t patch = mpwire::platdef::kPatches + i * mpwire::platdef::kPatchBytes;
                const uint16_t id = U16(request, patch);
                const uint16_t field = U16(request, patch + 2);
                const size_t offset = field & mpwire::platdef::kPatchOffsetMask;
                // The record boundaries were taken before the first patch, so they hold for the
                // whole request even if a patch alters a length byte. Patches are applied in
                // order, and a refusal stops at that one with the earlier patches in place.
                auto record = std::find_if(records.begin(), records.end(),
                                           [&](const auto& row) { return U16(table, row.first + 2) == id; });
                if (record == records.end()) return error(kNoSuchRecord);
                if (offset >= record->second) return error(kOffsetOutsideRecord);
                uint8_t& byte = platform_definition_[record->first + offset];
                if (field & mpwire::platdef::kPatchValueForm) {
                    byte = U8(request, patch + 4);
                } else {
                    // The first byte says which bits to keep and the second which to set. A byte
                    // of 0x3C with 0x0F and 0x80 becomes 0x8C: the AND leaves 0x0C and the OR adds
                    // 0x80.
                    byte = static_cast<uint8_t>((byte & U8(request, patch + 4)) | U8(request, patch + 5));
                }
            }
            return reply;
        }
        default:
            return error(kUnknownSubCommand);
    }
}

// The XML pass-through.

namespace {

// Makes text fit for an attribute in double quotes, which is how the answers quote; an apostrophe
// can therefore stay as it is. Each source character is looked at once, so an ampersand produced
// here is not escaped again.
std::string EscapeXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The texts are put in unescaped, so callers must pass fixed strings free of markup characters.
std::string Response(const char* status, const char* message) {
    return std::string("<RESPONSE STATUS=\"") + status + "\" MESSAGE=\"" + message + "\"/>\r\n";
}

// Recognizes packets that hold nothing to run: blank text, or text beginning with the XML
// declaration or the QUMAX prefix. The whole packet is judged by its beginning, so commands behind
// such a start in the same packet are not run.
bool IsScriptPreamble(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return true;
    return text.compare(start, 5, "<?xml") == 0 || text.compare(start, 6, "<QUMAX") == 0;
}

bool HasElementChild(const xmlNode* node) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) return true;
    }
    return false;
}

}  // namespace

std::string ManagementProcessor::RunXmlScript(const std::string& script) {
    // A script may hold several elements side by side, while an XML document needs a single root,
    // so the wrapper supplies one. It is not treated as a command itself.
    const std::string wrapped = "<SCRIPT>" + script + "</SCRIPT>";
    xmlDoc* document = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), "script.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A script that does not parse runs none of its commands, since parsing comes before the first
    // is executed.
    if (document == nullptr) return Response("0x0001", "Syntax error");
    std::string answer;
    bool failed = false;
    // Commands in document order: the leaves of the tree below the wrapper.
    std::vector<const xmlNode*> pending{xmlDocGetRootElement(document)};
    std::vector<const xmlNode*> commands;
    while (!pending.empty()) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        std::vector<const xmlNode*> children;
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        }
        // An element with element children is a container and not a command. If a script has no
        // commands at all, the answer falls back to the success response at the end.
        if (node != xmlDocGetRootElement(document) && !HasElementChild(node)) commands.push_back(node);
        // The children go onto the stack in reverse, so the first child is taken off first and the
        // commands keep their document order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    for (const xmlNode* command : commands) {
        const std::string name = reinterpret_cast<const char*>(command->name);
        const std::string setting = AttributeText(command, "NAME");
        if (name == "GET_SETTING") {
            auto found = xml_settings_.find(setting);
            if (found == xml_settings_.end()) {
                answer += Response("0x0004", "No such setting");
                failed = true;
            } else {
                answer += Response("0x0000", "No error") + "<SETTING NAME=\"" + EscapeXml(setting) +
                          "\" VALUE=\"" + EscapeXml(found->second) + "\"/>\r\n";
            }
        } else if (name == "SET_SETTING") {
            // Creates the setting if it does not exist yet. A later command of the same script
            // already sees the new value.
            xml_settings_[setting] = AttributeText(command, "VALUE");
            answer += Response("0x0000", "No error");
        } else {
            answer += Response("0x0003", "Unknown command");
            failed = true;
        }
        // The first failure ends the script. Its response is the last one in the answer, and
        // settings changed before it stay changed.
        if (failed) break;
    }
    // Must wait until the loop is done, because the collected commands point into the document.
    xmlFreeDoc(document);
    return answer.empty() ? Response("0x0000", "No error") : answer;
}

std::vector<std::vector<uint8_t>> ManagementProcessor::AnswerXml(const std::vector<uint8_t>& request) {
    // Takes the smaller of the declared and the real size, so an overstated size field cannot lead
    // the text beyond the packet.
    const size_t size = std::min<size_t>(U16(request, mpwire::header::kSize), request.size());
    // A header alone ends the script.
    if (size <= mpwire::header::kLength) return {};
    auto reply = [&](uint32_t error, const std::string& text) {
        Bytes packet = ReplyTo(request, mpwire::xml::kReplyText + text.size());
        Put32(packet, mpwire::kReplyError, error);
        std::copy(text.begin(), text.end(), packet.begin() + mpwire::xml::kReplyText);
        return packet;
    };
    uint32_t unused = 0;
    // Checked before the script runs, so a busy answer means that nothing was executed. It is a
    // single packet without the completion packet after it.
    if (FiresLocked(MpFault::XmlBusy, mpwire::kXmlCommand, &unused)) return {reply(mpwire::xml::kBusy, "")};
    const std::string text(request.begin() + mpwire::xml::kText, request.begin() + size);
    std::vector<Bytes> replies;
    if (!IsScriptPreamble(text)) {
        // Whole lines go together into a reply while they fit; a longer line is cut.
        const std::string answer = RunXmlScript(text);
        std::string piece;
        for (size_t at = 0; at < answer.size();) {
            const size_t end = answer.find('\n', at);
            std::string line = answer.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
            at = end == std::string::npos ? answer.size() : end + 1;
            // With a piece size of 10, lines of 7 and 3 characters share one reply, and a third
            // line starts the next. The test for an empty piece avoids sending a reply without
            // text before a long line.
            if (!piece.empty() && piece.size() + line.size() > xml_piece_) {
                replies.push_back(reply(0, piece));
                piece.clear();
            }
            // Sends full pieces while the line is too long and keeps the rest: 25 characters with
            // a piece size of 10 give two replies, and the remaining 5 may share a packet with the
            // lines that follow.
            for (; line.size() > xml_piece_; line.erase(0, xml_piece_))
                replies.push_back(reply(0, line.substr(0, xml_piece_)));
            piece += line;
        }
        if (!piece.empty()) replies.push_back(reply(0, piece));
    }
    // Ends the answer of a preamble as well, so a sender gets at least one packet for text that
    // runs nothing.
    replies.push_back(reply(kXmlAnswerComplete, ""));
    return replies;
}

}  // namespace os::sim
