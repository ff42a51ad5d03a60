// TobbinController's object: construction from its configuration, the I/O base found in the PCI
// summary, the bus selection through the multiplexer port, copying and persistence.
#include "management/tobbincontroller.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "management/tobbincontrollerinternal.h"
#include "platform/portio.h"
#include "sysconfig/ownmodule.h"

namespace tobbin_controller {

// Builds the error without throwing it, so that a caller can still work on it;
// ThrowControllerError is the short way for the rest.
JuxError ControllerError(const std::string& message, const std::string& text) {
    JuxError error(message, text, "");
    FillErrorFromCatalog(error, "ENUMERATE", "DummyTest");
    return error;
}

void ThrowControllerError(const std::string& message, const std::string& text) {
    throw ControllerError(message, text);
}

uint32_t CreateChannel(os::MrvciChannel* channel, uint32_t* wait_ms) {
    return TobbinControllerMrvci().CallMrvCiCreate(nullptr, channel, os::kMrvciFifoDepth,
                                                   os::kMrvciPacketRoom, os::kMrvciFifoDepth,
                                                   os::kMrvciPacketRoom, 0, wait_ms);
}

// Reads a little-endian word, or 0 when it does not fit whole. The offset is compared first
// because room - offset is unsigned and would wrap: with room 10, offset 9 leaves one byte and
// reads 0, while offset 12 would seem to leave a huge rest.
uint16_t AreaU16(const uint8_t* area, size_t room, size_t offset) {
    if (offset > room || room - offset < 2) return 0;
    return static_cast<uint16_t>(area[offset] | (area[offset + 1] << 8));
}

uint32_t AreaU32(const uint8_t* area, size_t room, size_t offset) {
    // Checked for all four bytes here, so a value cut off by the end of the area reads 0 and not
    // its lower half. Bytes 04 00 00 80 give 80000004h.
    if (offset > room || room - offset < 4) return 0;
    return static_cast<uint32_t>(AreaU16(area, room, offset)) |
           (static_cast<uint32_t>(AreaU16(area, room, offset + 2)) << 16);
}

// The counterpart of AreaU16, with the same bounds: a word that does not fit whole is dropped, not
// half written.
void SetAreaU16(uint8_t* area, size_t room, size_t offset, uint16_t value) {
    if (offset > room || room - offset < 2) return;
    area[offset] = static_cast<uint8_t>(value);
    area[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Builds the packet in a local buffer and copies as much of it as the area holds, at most 57
// bytes. The area then carries the guard token, and wiping it is left to the caller.
void BuildI2cRequest(uint8_t* area, size_t room, uint16_t sequence, uint8_t device_address, uint8_t engine,
                     uint8_t write_count, uint8_t read_count, const uint8_t* data) {
    PktlI2cPacket request;
    FillPktlI2cRequest(request, sequence, settings::I2cGuardToken(), device_address, engine, write_count,
                       read_count);
    // Without data the field stays zero, as for a plain read. The count is capped at 32 because
    // SetBytes drops a copy that leaves the packet altogether: 25 + 33 is 58, one byte more than
    // the 57 there are.
    if (data != nullptr)
        request.SetBytes(pktl_i2c::kData, data, std::min<size_t>(write_count, pktl_i2c::kDataRoom));
    std::copy_n(request.Data(), std::min(room, PktlI2cPacket::kBytes), area);
    // The token leaves no copy behind in this frame.
    request.Wipe();
}

}  // namespace tobbin_controller

using tobbin_controller::ThrowControllerError;

namespace {

// Stands in for a missing attribute. It holds no hexadecimal digit in the places read, so a
// missing bus or register parses as 0.
constexpr const char* kNotAvailable = "n/a";
constexpr uint16_t kWrem2DeviceId = 0xB203;
constexpr uint16_t kWrem3DeviceId = 0x3306;
// Keeps the 16-bit port address and clears the two low bits, which in a PCI I/O base address
// register are flags and not address.
constexpr uint32_t kBar0IoMask = 0xFFFC;
constexpr uint32_t kIoPortMask = 0xFFFE;

// Reads exactly the given number of digits from the left. A missing character, a lowercase letter
// or any other character counts as 0, so the text has to have its full width: as two digits, "1F"
// gives 1Fh but "5" gives 50h.
uint32_t ParseHexDigits(const std::string& text, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

// A summary property read as hexadecimal ("1F3A", "0x1f3a"); none when it is missing or not a
// number of at most 32 bits.
bool SummaryHex(const XmlObject& element, const char* name, uint32_t& value) {
    std::string text = TrimWhitespace(element.GetPropertyValue(name));
    // Only a prefix with something after it is removed; a bare "0x" keeps its x and is refused by
    // the check below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    // This check also keeps std::stoul from throwing: the text is not empty, all of it is digits,
    // and eight of them fit 32 bits.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

}  // namespace

uint8_t ParseHexDigit(const std::string& text) { return static_cast<uint8_t>(ParseHexDigits(text, 1)); }
uint8_t ParseHexByte(const std::string& text) { return static_cast<uint8_t>(ParseHexDigits(text, 2)); }
uint16_t ParseHexWord(const std::string& text) { return static_cast<uint16_t>(ParseHexDigits(text, 4)); }
uint32_t ParseHexDword(const std::string& text) { return ParseHexDigits(text, 8); }

TobbinController::TobbinController() { UseOwnBuffers(); }

// Points the request and response at this object's own buffers. The pointers must not be copied
// from another controller, or this one would write into the other's memory and keep using it after
// the other is gone.
void TobbinController::UseOwnBuffers() {
    request_ = request_buffer_.Data();
    request_room_ = kBufferBytes;
    response_ = response_buffer_.Data();
    response_room_ = kBufferBytes;
}

// Delegates to the default constructor first, so the buffers are set up before the body runs; and
// since the object then counts as constructed, the destructor runs even if the body throws.
TobbinController::TobbinController(const XmlObject& configuration) : TobbinController() {
    auto attribute = [&](const char* name) { return configuration.GetAttributeValue(name, kNotAvailable); };
    pciid_ = attribute("pciid");
    bus_ = ParseHexDigit(attribute("bus"));
    const std::string method = attribute("method");
    // The comparison ignores case. A missing or unknown method becomes kNone, with which SetI2CBus
    // does nothing.
    method_ = static_cast<uint8_t>(CompareNoCase(method, "SCAN CHAIN") == 0 ? BusSelectionMethod::kScanChain
                                   : CompareNoCase(method, "GPIO") == 0     ? BusSelectionMethod::kGpio
                                                                            : BusSelectionMethod::kNone);
    register_ = ParseHexByte(attribute("register"));
    uint8_t all_masks = 0;
    for (size_t bus = 0; bus < kBusMasks; ++bus) {
        const std::string mask = attribute(("bus" + std::to_string(bus)).c_str());
        // A missing attribute leaves the mask at its default, while a given one replaces it.
        if (mask != kNotAvailable) bus_masks_[bus] = ParseHexByte(mask);
        all_masks |= bus_masks_[bus];
    }
    // Set only by an explicit "no"; a missing attribute or another word gives 0. The same holds
    // for isolate.
    slave_is_no_ = CompareNoCase(attribute("slave"), "no") == 0 ? 1 : 0;
    isolate_is_no_ = CompareNoCase(attribute("isolate"), "no") == 0 ? 1 : 0;
    // The register bits that belong to no bus, which SetI2CBus has to preserve. Masks 01h, 02h and
    // 04h join to 07h, so F8h is kept.
    keep_mask_ = static_cast<uint8_t>(~all_masks);
    GetIOBaseAddress();
}

TobbinController::TobbinController(const TobbinController& other) : TobbinController() { CopyFrom(other); }

TobbinController::~TobbinController() { CloseChannelsQuietly(); }

// Copies the state and then aims the pointers at this object's buffers. second_handle_ is left out
// on purpose of ownership: a copied handle would be closed by both destructors. A new member that
// belongs to the state has to be added here, in Stream and in SameStreamedState.
void TobbinController::CopyFrom(const TobbinController& other) {
    reserved_word_ = other.reserved_word_;
    request_buffer_ = other.request_buffer_;
    response_buffer_ = other.response_buffer_;
    spare_buffer_ = other.spare_buffer_;
    channel_word_ = other.channel_word_;
    pciid_ = other.pciid_;
    second_name_ = other.second_name_;
    io_base_ = other.io_base_;
    register_ = other.register_;
    bus_ = other.bus_;
    bus_masks_ = other.bus_masks_;
    slave_is_no_ = other.slave_is_no_;
    isolate_is_no_ = other.isolate_is_no_;
    method_ = other.method_;
    keep_mask_ = other.keep_mask_;
    send_area_ = other.send_area_;
    receive_area_ = other.receive_area_;
    third_area_ = other.third_area_;
    UseOwnBuffers();
}

void TobbinController::CloseChannelsQuietly() {
    Close();
    CloseSecondChannelQuietly();
}

// Logs a JuxError from the close and goes no further with it, because the destructor comes through
// here and an exception leaving a destructor ends the program.
void TobbinController::CloseSecondChannelQuietly() {
    if (second_handle_ == 0) return;
    try {
        PowerSupplyDiagnosisChannelClose();
    } catch (const JuxError& error) {
        LogMessage("TobbinController: the second channel did not close: %s\n", error.Message().c_str());
    }
}

uint16_t TobbinController::GetIOBase() { return io_base_; }

// Takes the port base from the first PCI function that matches and stops there. Without a match
// io_base_ keeps its value, and while that is 0 SetI2CBus refuses to touch a port.
void TobbinController::GetIOBaseAddress() {
    XmlObject summary(qorGetPCISummary());
    for (auto child = summary.ChildrenBegin(); child != summary.ChildrenEnd(); ++child) {
        uint32_t vendor = 0, device = 0, function = 0;
        // All three properties must parse, and only function 0 of a device is considered; the
        // other functions have base addresses of their own.
        if (!SummaryHex(*child, "vendorID", vendor) || !SummaryHex(*child, "deviceID", device) ||
            !SummaryHex(*child, "function", function) || function != 0)
            continue;
        if (vendor == settings::FormerMakerPciVendorId() && device == kWrem2DeviceId) {
            LogMessage("In TobbinController::GetIOBaseAddress, found Wrem 2 device\n");
        } else if (vendor == settings::MakerPciVendorId() && device == kWrem3DeviceId) {
            LogMessage("In TobbinController::GetIOBaseAddress, found Wrem 3 device\n");
        } else {
            continue;
        }
        const char* property = "BAR0";
        // The text is read as eight digits and cut to a port: "0000E801" gives E801h, and the mask
        // makes it E800h. A missing BAR0 gives 0 and leads to the fallback below.
        io_base_ = static_cast<uint16_t>(ParseHexDword(child->GetPropertyValue(property)) & kBar0IoMask);
        if (io_base_ == 0) {
            // Only the Windows-path summary writes the port base itself.
            property = "ioPortBaseAddress0";
            io_base_ = static_cast<uint16_t>(ParseHexWord(child->GetPropertyValue(property)) & kIoPortMask);
        }
        // The property variable names the source that was used in the end, so the log tells BAR0
        // from the fallback.
        LogMessage("%s = %x\n", property, static_cast<unsigned>(io_base_));
        return;
    }
    LogMessage("Tobbin controller not found\n");
}

// Selects a bus by changing only the multiplexer's bits in the port's register. Other selection
// methods return before any port is touched.
void TobbinController::SetI2CBus(uint8_t bus) {
    if (method_ != static_cast<uint8_t>(BusSelectionMethod::kScanChain)) return;
    // Without the processor's function the port would be the register's offset from address 0, a
    // port of the PC's own hardware.
    if (io_base_ == 0)
        ThrowControllerError("I2C bus multiplexer port not found", "In TobbinController::SetI2CBus");
    // A bus number beyond the masks selects none: mask 0 clears all the bus bits.
    const uint8_t mask = bus < kBusMasks ? bus_masks_[bus] : 0;
    const uint32_t port = static_cast<uint16_t>(io_base_ + register_);
    const uint8_t byte = IoportIn8(port);
    // With keep_mask_ F8h, mask 04h and A3h read from the port, A0h is kept and A4h written, so
    // the former bus is released in the same write that selects the new one.
    IoportOut8(port, static_cast<uint8_t>((byte & keep_mask_) | mask));
}

// Persistence.

namespace {

// Writes the length ahead of the bytes and checks it on reading. A shorter stored block fills only
// the front of the buffer, and what lies behind keeps its former contents.
template <size_t N>
void StreamBytes(ObjectStream& stream, bool writing, uint8_t* bytes, const char* what) {
    if (writing) {
        WriteStreamCount(stream, N);
        stream.WriteBytes(bytes, N);
        return;
    }
    uint64_t count = 0;
    ReadStreamCount(stream, count);
    // Tested before any byte is read, so an oversized block leaves the buffer untouched, and the
    // later cast to size_t loses nothing.
    if (count > N)
        throw std::runtime_error(FormatString("TobbinController::Stream: %s of %llu bytes does not fit %zu",
                                              what, static_cast<unsigned long long>(count), N));
    stream.ReadBytes(bytes, static_cast<size_t>(count));
}

// One helper for both directions, like those below, so that Stream names each field once and
// reading cannot drift from writing.
void StreamU8(ObjectStream& stream, bool writing, uint8_t& value) {
    if (writing)
        WriteStreamU8(stream, value);
    else
        ReadStreamU8(stream, value);
}

void StreamU16(ObjectStream& stream, bool writing, uint16_t& value) {
    if (writing)
        WriteStreamU16(stream, value);
    else
        ReadStreamU16(stream, value);
}

void StreamString(ObjectStream& stream, bool writing, std::string& value) {
    if (writing)
        WriteStreamString(stream, value);
    else
        ReadStreamString(stream, value);
}

// The member is a byte but the stream holds a bool, so any value other than 0 comes back as 1.
void StreamFlag(ObjectStream& stream, bool writing, uint8_t& value) {
    bool flag = value != 0;
    if (writing) {
        WriteStreamBool(stream, flag);
        return;
    }
    ReadStreamBool(stream, flag);
    value = flag ? 1 : 0;
}

}  // namespace

// The order of these calls is the stored format, in both directions. A field moved, added or
// removed here makes existing streams unreadable, as the version is not looked at. Pointers and
// the second channel's handle are not stored, since they mean nothing in another process.
void TobbinController::Stream(ObjectStream& stream, bool writing, uint32_t /*version*/) {
    StreamU16(stream, writing, reserved_word_);
    StreamBytes<kBufferBytes>(stream, writing, request_buffer_.Data(), "the request buffer");
    StreamBytes<kBufferBytes>(stream, writing, response_buffer_.Data(), "the response buffer");
    StreamBytes<kAreaBytes>(stream, writing, spare_buffer_.data(), "the spare buffer");
    StreamU16(stream, writing, channel_word_);
    StreamString(stream, writing, pciid_);
    StreamString(stream, writing, second_name_);
    StreamU16(stream, writing, io_base_);
    StreamU8(stream, writing, register_);
    StreamU8(stream, writing, bus_);
    // No count is written ahead of the masks, so the length of the array is part of the format
    // too.
    for (uint8_t& mask : bus_masks_) StreamU8(stream, writing, mask);
    StreamFlag(stream, writing, slave_is_no_);
    StreamFlag(stream, writing, isolate_is_no_);
    StreamU8(stream, writing, method_);
    StreamU8(stream, writing, keep_mask_);
    StreamBytes<kAreaBytes>(stream, writing, send_area_.data(), "the send staging area");
    StreamBytes<kAreaBytes>(stream, writing, receive_area_.data(), "the receive staging area");
    StreamBytes<kAreaBytes>(stream, writing, third_area_.data(), "the third staging area");
}

void TobbinController::Assign(const Persistent& other) {
    const auto* controller = dynamic_cast<const TobbinController*>(&other);
    // Another class is ignored without an error. Self-assignment must stop here, or the object
    // would close its own channels for nothing.
    if (controller == nullptr || controller == this) return;
    // What destroying and rebuilding the object in place would do, without leaving it half-built.
    CloseChannelsQuietly();
    CopyFrom(*controller);
}

// Compares the fields that Stream stores and nothing else, so two controllers can be equal while
// one has a channel open.
bool TobbinController::SameStreamedState(const TobbinController& other) const {
    // PktlPacket has no comparison of its own, so the buffers are compared byte by byte.
    auto same_packet = [](const PktlPacket<kBufferBytes>& a, const PktlPacket<kBufferBytes>& b) {
        return std::equal(a.Data(), a.Data() + kBufferBytes, b.Data());
    };
    return reserved_word_ == other.reserved_word_ && same_packet(request_buffer_, other.request_buffer_) &&
           same_packet(response_buffer_, other.response_buffer_) && spare_buffer_ == other.spare_buffer_ &&
           channel_word_ == other.channel_word_ && pciid_ == other.pciid_ &&
           second_name_ == other.second_name_ && io_base_ == other.io_base_ && register_ == other.register_ &&
           bus_ == other.bus_ && bus_masks_ == other.bus_masks_ && slave_is_no_ == other.slave_is_no_ &&
           isolate_is_no_ == other.isolate_is_no_ && method_ == other.method_ &&
           keep_mask_ == other.keep_mask_ && send_area_ == other.send_area_ &&
           receive_area_ == other.receive_area_ && third_area_ == other.third_area_;
}

// The factory handed to the class registry; the new object belongs to whoever calls it.
Persistent* CreateTobbinController() { return new TobbinController(); }

void RegisterTobbinControllerClass() {
    // A default controller touches no hardware, and its destructor finds no channel to close.
    const auto instance = std::make_unique<TobbinController>();
    RegisterPersistentClass({instance->ClassName(), CreateTobbinController, nullptr});
}

namespace {

// Registers the class while the program's static objects are initialized, with no call needed from
// elsewhere. The comma expression turns the void call into a value for the constant.
const bool kTobbinControllerRegistered = (RegisterTobbinControllerClass(), true);

}  // namespace
