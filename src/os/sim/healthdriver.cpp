/*
 * Simulates a health device driver in memory: it answers numbered control codes with byte packets
 * built from state that a profile or a test has set. FromProfile feeds the XML section through
 * ProfileReader, which validates each element and calls the driver's setters. Open hands out a
 * Session whose Control calls go to HealthDriver::Control, which records the call, applies an
 * injected failure or script, and otherwise passes it to Answer and its per-code helpers. Those
 * finish through Deliver, which truncates to the caller's buffer, or Fail, which sets an error
 * code. State is guarded by lock_, which must not be taken twice on one thread, while the
 * variables have a store and lock of their own.
 */
#include "os/sim/healthdriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "os/machine.h"

namespace os::sim {
namespace {

// A packet is 32 bytes of header followed by 256 bytes of room for one entry, so this must stay
// the sum of the next two constants.
constexpr uint32_t kQevPacketSize = 288;
constexpr uint32_t kQevEntryOffset = 32;
constexpr uint32_t kQevEntryRoom = 256;
// Fixed part of an entry built from the profile; the payload starts right after it, which leaves
// 256 - 28 = 228 bytes for payload.
constexpr uint32_t kQevHeaderSize = 28;
constexpr uint8_t kQevRefused = 0x87;
constexpr uint32_t kDataTypeInputSize = 16;
constexpr uint16_t kCommandHealthByte = 1504;
constexpr uint16_t kCommandParameter = 3001;
constexpr uint16_t kCommandTemperature = 254;
constexpr uint32_t kSubPacketSize = 32;
constexpr uint32_t kEvDataRoom = 256;
constexpr uint32_t kEvWriteNameRoom = 256;
// The name field starts after a 4-byte length, so the data begins at 4 + 256 = 260.
constexpr uint32_t kEvWriteDataOffset = 260;
constexpr uint32_t kPortPacketSize = 17;
constexpr uint32_t kVersionReplySize = 79;

// Reads little-endian, and gives 0 when the value would run past the end. A caller that must tell
// a missing field from a zero one has to check the size itself.
uint16_t GetU16(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) return 0;
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Writes little-endian and grows the vector with zeros when it is too short, so a reply can be
// built from empty by writing fields in order. Writing 0x0102 at offset 0 gives the bytes 02 01.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2, 0);
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a reply into the caller's output, never past its size, and counts what was written.
bool Deliver(const std::vector<uint8_t>& reply, uint8_t* output, uint32_t output_size, uint32_t* returned) {
    // An output that is too small is not an error: the reply is cut, the call succeeds and the
    // count tells how much arrived. A 79-byte reply into a 6-byte buffer reports 6.
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(reply.size()), output_size);
    // With a size of 0 the output may be null, so the copy is skipped.
    if (count > 0) std::memcpy(output, reply.data(), count);
    *returned = count;
    return true;
}

// Returns false so that a handler can set the error and leave in one return statement. The
// returned byte count stays at the 0 that Control stored beforehand.
bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
}

// Accepts a number within the inclusive range from minimum to maximum. The parser works on
// unsigned values, so a negative minimum is refused outright, and *value changes only on success.
bool ParseNumber(const std::string& text, long long minimum, long long maximum, long long* value) {
    uint64_t parsed = 0;
    if (minimum < 0 || !ParseProfileNumber(text, static_cast<uint64_t>(maximum), &parsed) ||
        parsed < static_cast<uint64_t>(minimum))
        return false;
    *value = static_cast<long long>(parsed);
    return true;
}

// Reads the profile; each element with a fault is named on standard error and left out.
class ProfileReader {
  public:
    // Keeps a reference only, so the driver must outlive the reader; FromProfile uses the reader
    // as a temporary within one statement.
    explicit ProfileReader(HealthDriver& driver) : driver_(driver) {}

    void Read(const xmlNode* section) {
        for (const xmlNode* element : ChildElements(section, nullptr)) {
            const std::string name = reinterpret_cast<const char*>(element->name);
            bool ok = true;
            if (name == "version")
                ok = ReadVersion(element);
            else if (name == "qev")
                ok = ReadQev(element);
            else if (name == "command")
                ok = ReadCommand(element);
            else if (name == "register")
                ok = ReadRegister(element);
            else if (name == "parameter")
                ok = ReadParameter(element);
            else if (name == "variable")
                ok = ReadVariable(element);
            else if (name == "sdrinfo")
                ok = ReadSdrInfo(element);
            else if (name == "sdrextension")
                ok = ReadSdrExtension(element);
            else if (name == "slot")
                ok = ReadSlot(element);
            else
                ok = false;
            // An unknown element name counts as a fault too. Reading goes on with the next
            // element, so one mistake does not cost the rest of the profile.
            if (!ok) {
                std::fprintf(stderr,
                             "tervox: health profile: element <%s> on line %d is not valid; left out\n",
                             name.c_str(), element->line);
            }
        }
    }

  private:
    // An attribute that is absent or empty leaves *value alone, so callers preset it to the
    // default they want. Optional means only that it may be missing: one that is present but
    // malformed or out of range still fails.
    bool Number(const xmlNode* element, const char* attribute, long long minimum, long long maximum,
                long long* value, bool required = true) {
        const std::string text = AttributeText(element, attribute);
        if (text.empty()) return !required;
        return ParseNumber(text, minimum, maximum, value);
    }

    // A null attribute name means the bytes come from the element's own text. On a parse failure
    // *bytes keeps its earlier content.
    bool Bytes(const xmlNode* element, const char* attribute, std::vector<uint8_t>* bytes) {
        const std::string text = attribute ? AttributeText(element, attribute) : ElementText(element);
        std::vector<unsigned char> parsed;
        if (!ParseHexBytes(text, parsed)) return false;
        bytes->assign(parsed.begin(), parsed.end());
        return true;
    }

    bool ReadVersion(const xmlNode* element) {
        long long major = 0, minor = 0, build = 0;
        if (!Number(element, "major", 0, 0xFFFF, &major) || !Number(element, "minor", 0, 0xFFFF, &minor) ||
            !Number(element, "build", 0, 0xFFFF, &build, false))
            return false;
        driver_.SetVersion(static_cast<uint16_t>(major), static_cast<uint16_t>(minor),
                           static_cast<uint16_t>(build));
        return true;
    }

    // Reports each bad entry itself and then returns true, so that Read does not print a second
    // message for the whole element and the good entries stay.
    bool ReadQev(const xmlNode* qev) {
        for (const xmlNode* element : ChildElements(qev, nullptr)) {
            if (!ReadQevEntry(element)) {
                std::fprintf(stderr, "tervox: health profile: QEV entry on line %d is not valid; left out\n",
                             element->line);
            }
        }
        return true;
    }

    bool ReadQevEntry(const xmlNode* element) {
        if (std::strcmp(reinterpret_cast<const char*>(element->name), "entry") != 0) return false;
        // The values set here are the defaults for optional attributes. A number left at 0 asks
        // AppendQevEntry to pick the next free one, which is why an explicit 0 is refused by the
        // minimum of 1.
        long long number = 0, severity = 0, klass = 0, code = 0, flags = 0, count = 1;
        if (!Number(element, "number", 1, 0xFFFFFFFFll, &number, false) ||
            !Number(element, "severity", 0, 0xFF, &severity, false) ||
            !Number(element, "class", 0, 0xFFFF, &klass) || !Number(element, "code", 0, 0xFFFF, &code) ||
            !Number(element, "flags", 0, 0xFF, &flags, false) ||
            !Number(element, "count", 0, 0xFFFFFFFFll, &count, false))
            return false;
        // Both six-byte fields default to zeros; when given, they must be exactly six bytes, since
        // they are copied to fixed places in the header.
        std::vector<uint8_t> initial(6, 0), last(6, 0), payload;
        if (xmlHasProp(element, BAD_CAST "initial") &&
            (!Bytes(element, "initial", &initial) || initial.size() != 6))
            return false;
        if (xmlHasProp(element, BAD_CAST "last") && (!Bytes(element, "last", &last) || last.size() != 6))
            return false;
        // The text form takes precedence over payload and is stored with a closing zero byte, so
        // "Fan" becomes a 4-byte payload.
        if (xmlHasProp(element, BAD_CAST "text")) {
            const std::string text = AttributeText(element, "text");
            payload.assign(text.begin(), text.end());
            payload.push_back(0);
        } else if (xmlHasProp(element, BAD_CAST "payload") && !Bytes(element, "payload", &payload)) {
            return false;
        }
        // AnswerQev copies a stored entry into the 256-byte room of a packet without checking its
        // size again, so longer entries must be stopped here. At most 228 payload bytes fit, or
        // 227 characters of text and the closing zero.
        if (kQevHeaderSize + payload.size() > kQevEntryRoom) return false;
        std::vector<uint8_t> entry(kQevHeaderSize, 0);
        // The first two bytes hold the total size, header included: 28 + 4 = 32 for the text
        // "Fan". Bytes 2 to 5 stay zero here because AppendQevEntry writes the entry number into
        // them.
        PutU16(entry, 0, static_cast<uint16_t>(kQevHeaderSize + payload.size()));
        entry[6] = static_cast<uint8_t>(flags);
        entry[7] = static_cast<uint8_t>(severity);
        PutU16(entry, 8, static_cast<uint16_t>(klass));
        PutU16(entry, 10, static_cast<uint16_t>(code));
        std::copy(initial.begin(), initial.end(), entry.begin() + 12);
        std::copy(last.begin(), last.end(), entry.begin() + 18);
        PutU32(entry, 24, static_cast<uint32_t>(count));
        entry.insert(entry.end(), payload.begin(), payload.end());
        driver_.AppendQevEntry(std::move(entry), static_cast<uint32_t>(number));
        return true;
    }

    bool ReadCommand(const xmlNode* element) {
        // Both arguments start as wildcards, so leaving an attribute out makes the reply match
        // whatever value the caller sends there.
        long long code = 0, argument1 = HealthDriver::kAnyArgument, argument2 = HealthDriver::kAnyArgument;
        std::vector<uint8_t> data;
        if (!Number(element, "code", 0, 0xFFFF, &code) ||
            !Number(element, "arg1", 0, 0xFF, &argument1, false) ||
            !Number(element, "arg2", 0, 0xFF, &argument2, false) || !Bytes(element, nullptr, &data))
            return false;
        // AnswerDataType looks up exact, then first argument only, then neither. A key with a
        // wildcard first argument and a fixed second would never be found, so it is refused here.
        if (argument1 == HealthDriver::kAnyArgument && argument2 != HealthDriver::kAnyArgument) return false;
        driver_.SetCommandReply(static_cast<uint16_t>(code), static_cast<int>(argument1),
                                static_cast<int>(argument2), std::move(data));
        return true;
    }

    bool ReadRegister(const xmlNode* element) {
        long long index = 0, sub = 0, value = 0;
        if (!Number(element, "index", 0, 0xFFFF, &index) || !Number(element, "sub", 0, 0xFF, &sub, false) ||
            !Number(element, "value", 0, 0xFFFFFFFFll, &value))
            return false;
        driver_.SetRegister(static_cast<uint16_t>(index), static_cast<uint8_t>(sub),
                            static_cast<uint32_t>(value));
        return true;
    }

    bool ReadParameter(const xmlNode* element) {
        long long a = 0, b = 0, c = 0, value = 0;
        if (!Number(element, "a", 0, 15, &a, false) || !Number(element, "b", 0, 15, &b, false) ||
            !Number(element, "c", 0, 0xFF, &c, false) || !Number(element, "value", 0, 0xFF, &value))
            return false;
        // An identifier that is not given stays at -1, which MakeParameterKey turns into a cleared
        // presence bit. This keeps an absent identifier distinct from one whose value is 0.
        int identifiers[4];
        for (int i = 0; i < 4; ++i) {
            const std::string attribute = "id" + std::to_string(i);
            long long identifier = -1;
            if (!Number(element, attribute.c_str(), 0, 0xFF, &identifier, false)) return false;
            identifiers[i] = static_cast<int>(identifier);
        }
        driver_.SetParameter(HealthDriver::MakeParameterKey(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                                            static_cast<uint8_t>(c), identifiers),
                             static_cast<uint8_t>(value));
        return true;
    }

    bool ReadVariable(const xmlNode* element) {
        const std::string name = AttributeText(element, "name");
        // Names from the profile must have 1 to 15 characters; AnswerEvWrite applies its own,
        // wider limit to names sent by callers.
        if (name.empty() || name.size() > 15) return false;
        std::vector<uint8_t> data;
        // Text is stored without a closing zero, unlike the text of a QEV entry, so the variable's
        // size equals the length of the text.
        if (xmlHasProp(element, BAD_CAST "text")) {
            const std::string text = AttributeText(element, "text");
            data.assign(text.begin(), text.end());
        } else if (!Bytes(element, nullptr, &data)) {
            return false;
        }
        driver_.SetVariable(name, std::move(data));
        return true;
    }

    bool ReadSdrInfo(const xmlNode* element) {
        std::vector<uint8_t> reply;
        // An empty reply is refused because an empty sdr_info_ is how Answer recognises that no
        // information was set.
        if (!Bytes(element, nullptr, &reply) || reply.empty()) return false;
        driver_.SetSdrInfo(std::move(reply));
        return true;
    }

    bool ReadSdrExtension(const xmlNode* element) {
        std::vector<uint8_t> request, reply;
        // The request is the lookup key and is compared byte for byte with the caller's whole
        // input, so it must not be empty and must be given in full.
        if (!Bytes(element, "request", &request) || request.empty() || !Bytes(element, nullptr, &reply))
            return false;
        driver_.SetSdrExtension(std::move(request), std::move(reply));
        return true;
    }

    bool ReadSlot(const xmlNode* element) {
        long long bus = 0, device = 0, function = 0, number = 0;
        if (!Number(element, "bus", 0, 0xFF, &bus) || !Number(element, "device", 0, 31, &device) ||
            !Number(element, "function", 0, 7, &function, false) ||
            !Number(element, "number", 0, 0xFF, &number))
            return false;
        driver_.SetSlot(static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                        static_cast<uint8_t>(function), static_cast<uint8_t>(number));
        return true;
    }

    HealthDriver& driver_;
};

}  // namespace

// One open handle on the driver. Its shared pointer keeps the driver alive until the handle is
// destroyed, even if everyone else has let go of it.
class HealthDriver::Session : public DeviceSession {
  public:
    explicit Session(std::shared_ptr<HealthDriver> driver) : driver_(std::move(driver)) {}
    ~Session() override {
        // The guard is released at the end of this body, before the driver_ member is destroyed.
        // That order matters when this session holds the last reference, as the mutex must not be
        // destroyed while locked.
        std::lock_guard<std::mutex> guard(driver_->lock_);
        ++driver_->closes_;
    }
    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* bytes_returned, uint32_t* error) override {
        return driver_->Control(code, input, input_size, output, output_size, bytes_returned, error);
    }

  private:
    std::shared_ptr<HealthDriver> driver_;
};

// A null section gives a driver with its default state. The driver must be owned by a shared
// pointer, because Open calls shared_from_this.
std::shared_ptr<HealthDriver> HealthDriver::FromProfile(const xmlNode* section) {
    auto driver = std::make_shared<HealthDriver>();
    if (section != nullptr) ProfileReader(*driver).Read(section);
    return driver;
}

void HealthDriver::SetVersion(uint16_t major, uint16_t minor, uint16_t build) {
    std::lock_guard<std::mutex> guard(lock_);
    version_[0] = major;
    version_[1] = minor;
    version_[2] = build;
}

// Number 0 means "take the next one"; the number used is returned. A given number moves the
// counter past itself but never back: after 10 the next is 11, and a later explicit 4 leaves it at
// 11. Entries stay in the order they were added and duplicates are not merged, so add them in
// ascending order for the read in AnswerQev to step through them properly.
uint32_t HealthDriver::AppendQevEntry(std::vector<uint8_t> entry, uint32_t number) {
    std::lock_guard<std::mutex> guard(lock_);
    if (number == 0) number = next_qev_number_;
    next_qev_number_ = std::max(next_qev_number_, number + 1);
    if (entry.size() < 6) entry.resize(6, 0);
    // The number also goes into bytes 2 to 5 of the entry, so the bytes a caller reads agree with
    // the stored number.
    PutU32(entry, 2, number);
    qev_.push_back(QevStoredEntry{number, std::move(entry)});
    return number;
}

// Returns a copy, so the caller can walk it without the lock while other threads append or clear.
std::vector<QevStoredEntry> HealthDriver::QevEntries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return qev_;
}

void HealthDriver::SetCommandReply(uint16_t command, int argument1, int argument2,
                                   std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> guard(lock_);
    commands_[CommandKey{command, argument1, argument2}] = std::move(data);
}

void HealthDriver::SetRegister(uint16_t index, uint8_t sub, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    registers_[{index, sub}] = value;
}

// A register that was never set reads as 0, the same as one set to 0.
uint32_t HealthDriver::Register(uint16_t index, uint8_t sub) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = registers_.find({index, sub});
    return found == registers_.end() ? 0 : found->second;
}

// Builds the seven-byte key: presence bits, a and b packed into one byte with a in the low half,
// c, then four identifiers with 0 for absent ones. With a=1, b=2, c=3, id0=5 and id2=7 it is 05 21
// 03 05 00 07 00. AnswerDataType rebuilds the same layout from a caller's packet, so the two must
// change together.
HealthDriver::ParameterKey HealthDriver::MakeParameterKey(uint8_t a, uint8_t b, uint8_t c,
                                                          const int identifiers[4]) {
    uint8_t presence = 0;
    for (int i = 0; i < 4; ++i)
        if (identifiers[i] != -1) presence |= static_cast<uint8_t>(1u << i);
    auto id = [&](int i) { return identifiers[i] == -1 ? uint8_t{0} : static_cast<uint8_t>(identifiers[i]); };
    return ParameterKey{presence, static_cast<uint8_t>((a & 0xF) | (b & 0xF) << 4), c, id(0), id(1), id(2),
                        id(3)};
}

void HealthDriver::SetParameter(const ParameterKey& key, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    parameters_[key] = value;
}

// Returns false and leaves *value alone when the key was never set, so an unset parameter is not
// mistaken for 0.
bool HealthDriver::Parameter(const ParameterKey& key, uint8_t* value) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = parameters_.find(key);
    if (found == parameters_.end()) return false;
    *value = found->second;
    return true;
}

void NvramVariables::Set(const std::string& name, std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> guard(lock_);
    variables_[name] = std::move(data);
}

// Copies the data out under the lock, so the result stays valid when another thread replaces the
// variable. An unknown name returns false and leaves *data alone.
bool NvramVariables::Get(const std::string& name, std::vector<uint8_t>* data) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = variables_.find(name);
    if (found == variables_.end()) return false;
    *data = found->second;
    return true;
}

// Does not take lock_, because the store guards itself.
void HealthDriver::SetVariable(const std::string& name, std::vector<uint8_t> data) {
    variables_->Set(name, std::move(data));
}

bool HealthDriver::Variable(const std::string& name, std::vector<uint8_t>* data) const {
    return variables_->Get(name, data);
}

// Hands out the store itself, not a copy, so a change made through the pointer is seen by this
// driver's variable calls and the other way round.
std::shared_ptr<NvramVariables> HealthDriver::Variables() const { return variables_; }

void HealthDriver::SetSdrInfo(std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> guard(lock_);
    sdr_info_ = std::move(reply);
}

void HealthDriver::SetSdrExtension(std::vector<uint8_t> request, std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> guard(lock_);
    sdr_extensions_[std::move(request)] = std::move(reply);
}

void HealthDriver::SetSlot(uint8_t bus, uint8_t device, uint8_t function, uint8_t slot) {
    std::lock_guard<std::mutex> guard(lock_);
    // The key packs device and function into one byte, as PCI does: device 3, function 1 gives 3 *
    // 8 + 1 = 0x19. Answer looks up the caller's second byte in this form without unpacking it.
    slots_[{bus, static_cast<uint8_t>((device & 0x1F) << 3 | (function & 7))}] = slot;
}

bool HealthDriver::IsOn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return on_;
}

void HealthDriver::SetHardware(std::shared_ptr<SimulatedHardware> hardware) {
    std::lock_guard<std::mutex> guard(lock_);
    hardware_ = std::move(hardware);
}

void HealthDriver::SetBmcLink(std::shared_ptr<SimulatedBmcLink> link) {
    std::lock_guard<std::mutex> guard(lock_);
    bmc_ = std::move(link);
}

// An empty script removes the one set before, which brings the built-in answer back.
void HealthDriver::ScriptCode(uint32_t code, Script script) {
    std::lock_guard<std::mutex> guard(lock_);
    if (script)
        scripts_[code] = std::move(script);
    else
        scripts_.erase(code);
}

// An error of 0 lifts the failure. While one is set it takes precedence over a script for the same
// code.
void HealthDriver::FailCode(uint32_t code, uint32_t error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (error != 0)
        failures_[code] = error;
    else
        failures_.erase(code);
}

// Makes later opens fail with this error until it is set to 0 again; sessions already open keep
// working.
void HealthDriver::RefuseOpen(uint32_t error) {
    std::lock_guard<std::mutex> guard(lock_);
    refuse_open_ = error;
}

int HealthDriver::Opens() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

int HealthDriver::Closes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closes_;
}

uint32_t HealthDriver::LastOpenAccess() const {
    std::lock_guard<std::mutex> guard(lock_);
    return last_access_;
}

uint32_t HealthDriver::LastOpenShare() const {
    std::lock_guard<std::mutex> guard(lock_);
    return last_share_;
}

std::vector<HealthDriverCall> HealthDriver::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

void HealthDriver::ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

std::unique_ptr<DeviceSession> HealthDriver::Open(uint32_t access, uint32_t share, uint32_t* error) {
    std::lock_guard<std::mutex> guard(lock_);
    // A refused open is not counted and does not change the recorded access and share values.
    if (refuse_open_ != 0) {
        *error = refuse_open_;
        return nullptr;
    }
    ++opens_;
    last_access_ = access;
    last_share_ = share;
    return std::make_unique<Session>(shared_from_this());
}

// Records the call, then settles it in a fixed order: an injected failure first, then a script,
// then the built-in answer. Input and sub-packet are copied, so the record stays valid after the
// caller's buffers are gone.
bool HealthDriver::Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                           uint32_t output_size, uint32_t* bytes_returned, uint32_t* error) {
    HealthDriverCall call;
    call.code = code;
    if (input != nullptr && input_size > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(input);
        call.input.assign(bytes, bytes + input_size);
    }
    // A null output counts as size 0, whatever size was passed, so Deliver never writes through
    // it.
    call.output_size = output == nullptr ? 0 : output_size;
    if (code == kCodeDataType && GetU16(call.input, 0) == kCommandHealthByte && call.input.size() >= 16) {
        // The sub-packet lives in the caller's memory, which a driver reads in the caller's process.
        uintptr_t address = 0;
        static_assert(sizeof(address) <= 8, "the address field holds 8 bytes");
        std::memcpy(&address, call.input.data() + 8, sizeof address);
        // With a null address the sub-packet stays empty and AnswerDataType refuses the call. Any
        // other address must point to 32 readable bytes.
        if (address != 0) {
            const uint8_t* sub = reinterpret_cast<const uint8_t*>(address);
            call.sub_packet.assign(sub, sub + kSubPacketSize);
        }
    }
    *bytes_returned = 0;
    uint8_t* out = static_cast<uint8_t*>(output);
    Script script;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Recorded before the failure check, so calls that are made to fail also show up in Calls.
        calls_.push_back(call);
        auto failure = failures_.find(code);
        if (failure != failures_.end()) return Fail(error, failure->second);
        auto scripted = scripts_.find(code);
        // The script is copied, so it can run after the lock is released even if ScriptCode
        // replaces or removes it meanwhile.
        if (scripted != scripts_.end()) script = scripted->second;
    }
    // Scripts run outside the driver's lock, so that a test sees callers exactly as they overlap.
    if (script) return script(call, out, call.output_size, bytes_returned, error);
    return Answer(call, out, call.output_size, bytes_returned, error);
}

bool HealthDriver::Answer(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                          uint32_t* returned, uint32_t* error) {
    // These helpers take lock_ or the variable store's lock themselves, so they must be reached
    // before the guard below; std::mutex cannot be locked twice by one thread. The codes in the
    // second switch are answered under that guard.
    switch (call.code) {
        case kCodeQev:
            return AnswerQev(call, output, output_size, returned, error);
        case kCodeDataType:
            return AnswerDataType(call, output, output_size, returned, error);
        case kCodeEvRead:
            return AnswerEvRead(call, output, output_size, returned, error);
        case kCodeEvWrite:
            return AnswerEvWrite(call, output, output_size, returned, error);
        case kCodeThreshold:
            return AnswerThreshold(call, output, output_size, returned, error);
        case kCodePortRead:
        case kCodePortWrite:
            return AnswerPort(call, output, output_size, returned, error);
        case kCodeIpmiPassThrough:
            return AnswerPassThrough(call, output, output_size, returned, error);
        default:
            break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    switch (call.code) {
        case kCodeVersion: {
            std::vector<uint8_t> reply(kVersionReplySize, 0);
            // The three numbers fill bytes 0 to 5 and the other 73 bytes stay zero.
            for (int i = 0; i < 3; ++i) PutU16(reply, 2 * i, version_[i]);
            return Deliver(reply, output, output_size, returned);
        }
        case kCodeOnOff: {
            // Exactly one byte is accepted, 1 for on and 2 for off. Anything else leaves the state
            // unchanged, and an accepted byte is echoed back.
            if (call.input.size() != 1 || (call.input[0] != 1 && call.input[0] != 2))
                return Fail(error, kErrorInvalidParameter);
            on_ = call.input[0] == 1;
            return Deliver(call.input, output, output_size, returned);
        }
        case kCodeSdrInfo:
            if (sdr_info_.empty()) return Fail(error, kErrorNotSupported);
            return Deliver(sdr_info_, output, output_size, returned);
        case kCodeSdrExtension: {
            auto found = sdr_extensions_.find(call.input);
            if (found == sdr_extensions_.end()) return Fail(error, kErrorInvalidParameter);
            return Deliver(found->second, output, output_size, returned);
        }
        case kCodeSlot: {
            if (call.input.size() < 4 || output_size < 4) return Fail(error, kErrorInvalidParameter);
            std::vector<uint8_t> reply(call.input.begin(), call.input.begin() + 4);
            // The first two input bytes are the bus and the packed device and function, the same
            // key SetSlot builds. They are echoed, and byte 2 becomes the slot number, or 255 when
            // none was set.
            auto found = slots_.find({reply[0], reply[1]});
            reply[2] = found == slots_.end() ? 255 : found->second;
            return Deliver(reply, output, output_size, returned);
        }
        case kCodePhysicalRead: {
            std::shared_ptr<SimulatedHardware> hardware = hardware_;
            if (!hardware) return Fail(error, kErrorNotSupported);
            if (call.input.size() < 4 || output == nullptr) return Fail(error, kErrorInvalidParameter);
            // The input carries only the address; the length to read is the size of the caller's
            // output. This runs with lock_ held, so CopyPhysical must not call back into this
            // driver.
            if (!hardware->CopyPhysical(GetU32(call.input, 0), output, output_size))
                return Fail(error, kErrorGenFailure);
            *returned = output_size;
            return true;
        }
        default:
            return Fail(error, kErrorInvalidFunction);
    }
}

bool HealthDriver::AnswerQev(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                             uint32_t* returned, uint32_t* error) {
    if (call.input.size() < kQevPacketSize || output_size < kQevPacketSize)
        return Fail(error, kErrorInvalidParameter);
    // The reply starts as a copy of the request, so fields not changed below come back as the
    // caller sent them.
    std::vector<uint8_t> reply(call.input.begin(), call.input.begin() + kQevPacketSize);
    // A refusal is a successful call whose packet carries the refusal in byte 1 and a length of 0.
    // Request 0xE801 is stored as 01 E8, so a refused read comes back as 01 87, while an answered
    // one keeps E8.
    auto refuse = [&]() {
        reply[1] = kQevRefused;
        PutU32(reply, 8, 0);
        return Deliver(reply, output, output_size, returned);
    };
    auto answer_entry = [&](const QevStoredEntry& entry) {
        // The room is cleared first; otherwise the caller's own bytes would remain behind an entry
        // shorter than 256 bytes.
        std::fill(reply.begin() + kQevEntryOffset, reply.end(), 0);
        std::copy(entry.bytes.begin(), entry.bytes.end(), reply.begin() + kQevEntryOffset);
        PutU32(reply, 8, static_cast<uint32_t>(entry.bytes.size()));
        PutU32(reply, 12, entry.number);
        return Deliver(reply, output, output_size, returned);
    };
    const uint32_t function = GetU32(call.input, 0);
    const uint32_t length = GetU32(call.input, 8);
    const uint32_t number = GetU32(call.input, 12);
    std::lock_guard<std::mutex> guard(lock_);
    switch (function) {
        case 0xE800: {  // append
            if (length == 0 || length > kQevEntryRoom) return refuse();
            QevStoredEntry entry;
            entry.number = next_qev_number_++;
            entry.bytes.assign(call.input.begin() + kQevEntryOffset,
                               call.input.begin() + kQevEntryOffset + length);
            // The driver's number replaces whatever the caller put in bytes 2 to 5. An entry
            // shorter than 6 bytes has no place for it and is stored as sent.
            if (entry.bytes.size() >= 6) PutU32(entry.bytes, 2, entry.number);
            qev_.push_back(entry);
            return answer_entry(entry);
        }
        case 0xE801: {  // read
            // Finds the first entry at or above the requested number, so a caller can step by
            // asking for the last number plus one. With entries 3 and 7 stored, asking for 4 gives
            // 7, and asking for 8 is refused, which marks the end.
            auto found = std::find_if(qev_.begin(), qev_.end(),
                                      [&](const QevStoredEntry& entry) { return entry.number >= number; });
            if (found == qev_.end()) return refuse();
            return answer_entry(*found);
        }
        case 0xE802: {  // rewrite
            // Unlike a read, this needs the exact number. The entry keeps its place and number,
            // and a bad length is refused before anything is changed.
            auto found = std::find_if(qev_.begin(), qev_.end(),
                                      [&](const QevStoredEntry& entry) { return entry.number == number; });
            if (found == qev_.end() || length == 0 || length > kQevEntryRoom) return refuse();
            found->bytes.assign(call.input.begin() + kQevEntryOffset,
                                call.input.begin() + kQevEntryOffset + length);
            if (found->bytes.size() >= 6) PutU32(found->bytes, 2, found->number);
            return answer_entry(*found);
        }
        case 0xE803:  // clear; the numbering goes on
            qev_.clear();
            // The reply repeats the length the caller sent, or gives 256 if that was 0.
            PutU32(reply, 8, length != 0 ? length : kQevEntryRoom);
            return Deliver(reply, output, output_size, returned);
        default:
            return refuse();
    }
}

bool HealthDriver::AnswerDataType(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                  uint32_t* returned, uint32_t* error) {
    if (call.input.size() < kDataTypeInputSize) return Fail(error, kErrorInvalidParameter);
    const uint16_t command = GetU16(call.input, 0);
    std::vector<uint8_t> reply;
    PutU16(reply, 0, command);
    std::lock_guard<std::mutex> guard(lock_);
    if (command == kCommandHealthByte) {
        if (call.sub_packet.size() != kSubPacketSize) return Fail(error, kErrorInvalidParameter);
        const uint32_t sub_command = GetU32(call.sub_packet, 0);
        const uint16_t index = GetU16(call.sub_packet, 4);
        const uint16_t word = GetU16(call.sub_packet, 6);
        // The low byte of the word selects the sub-register and the high byte is the value to
        // write. A word of 0x4102 means sub-register 2 and, for a write, the value 0x41.
        const std::pair<uint16_t, uint8_t> key{index, static_cast<uint8_t>(word)};
        // Sub-commands 518 and 519 give status 0. Others give status 1 and a value of 0, but the
        // call itself still succeeds.
        const uint32_t status = sub_command == 518 || sub_command == 519 ? 0 : 1;
        auto found = registers_.find(key);
        PutU32(reply, 2, status);
        PutU32(reply, 6, status == 0 && found != registers_.end() ? found->second : 0);
        // Only 519 writes, and it does so after the reply was filled, so the caller gets the value
        // from before the write. The whole 32-bit register is replaced by the one new byte.
        if (sub_command == 519) registers_[key] = word >> 8;
        return Deliver(reply, output, output_size, returned);
    }
    if (command == kCommandParameter) {
        const bool get = GetU16(call.input, 2) != 0;
        // Input bytes 8 to 11 and 13 to 15 form the seven-byte key of MakeParameterKey. Byte 12
        // lies between them and holds the value to set, so it is left out of the key.
        ParameterKey key(call.input.begin() + 8, call.input.begin() + 12);
        key.insert(key.end(), call.input.begin() + 13, call.input.begin() + 16);
        // Identifiers whose presence bit is clear are zeroed, so leftover bytes in the caller's
        // packet cannot cause a miss. Presence 5 keeps the first and third and clears the second
        // and fourth.
        for (int i = 0; i < 4; ++i)
            if ((key[0] & (1u << i)) == 0) key[3 + i] = 0;
        // This command's reply starts with a zero word in place of the echoed command number. A
        // get adds the value for 3 bytes in all; a set returns just the 2.
        PutU16(reply, 0, 0);
        if (get) {
            auto found = parameters_.find(key);
            if (found == parameters_.end()) return Fail(error, kErrorInvalidParameter);
            reply.push_back(found->second);
        } else {
            parameters_[key] = call.input[12];
        }
        return Deliver(reply, output, output_size, returned);
    }
    const int argument1 = call.input[8];
    const int argument2 = call.input[9];
    // Tried from the most specific to the least, and the first match wins. A reply set for
    // arguments 1 and 2 beats one set for argument 1 alone, which beats one without arguments.
    const CommandKey keys[] = {CommandKey{command, argument1, argument2},
                               CommandKey{command, argument1, kAnyArgument},
                               CommandKey{command, kAnyArgument, kAnyArgument}};
    for (const CommandKey& key : keys) {
        auto found = commands_.find(key);
        if (found == commands_.end()) continue;
        reply.insert(reply.end(), found->second.begin(), found->second.end());
        return Deliver(reply, output, output_size, returned);
    }
    return Fail(error, kErrorNotSupported);
}

bool HealthDriver::AnswerEvRead(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                uint32_t* returned, uint32_t* error) {
    // The name must end with a zero byte inside the input; bytes after it are ignored.
    const auto end = std::find(call.input.begin(), call.input.end(), 0);
    if (end == call.input.end()) return Fail(error, kErrorInvalidParameter);
    if (output_size < 8) return Fail(error, kErrorInsufficientBuffer);
    std::vector<uint8_t> data;
    if (!variables_->Get(std::string(call.input.begin(), end), &data))
        return Fail(error, kErrorEnvironmentVariableNotFound);
    std::vector<uint8_t> reply;
    PutU32(reply, 0, 0);
    // This is the full stored size, while at most 256 bytes of data follow. A 300-byte variable
    // reports 300 in a 264-byte reply, so the caller can tell that data was cut.
    PutU32(reply, 4, static_cast<uint32_t>(data.size()));
    reply.insert(reply.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), kEvDataRoom));
    return Deliver(reply, output, output_size, returned);
}

bool HealthDriver::AnswerEvWrite(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                 uint32_t* returned, uint32_t* error) {
    // Ensures that the whole name field is present, so the search below stays inside the input and
    // the subtraction in the length check cannot wrap.
    if (call.input.size() < kEvWriteDataOffset) return Fail(error, kErrorInvalidParameter);
    const uint32_t length = GetU32(call.input, 0);
    const auto name_begin = call.input.begin() + 4;
    const auto name_end = std::find(name_begin, name_begin + kEvWriteNameRoom, 0);
    // The name must be 1 to 255 characters with its closing zero inside the field, and the data
    // must fit in what follows. A length of 0 is allowed and stores an empty variable.
    if (name_end == name_begin + kEvWriteNameRoom || name_end == name_begin ||
        length > call.input.size() - kEvWriteDataOffset)
        return Fail(error, kErrorInvalidParameter);
    variables_->Set(std::string(name_begin, name_end),
                    std::vector<uint8_t>(call.input.begin() + kEvWriteDataOffset,
                                         call.input.begin() + kEvWriteDataOffset + length));
    std::vector<uint8_t> reply;
    PutU32(reply, 0, 0);
    return Deliver(reply, output, output_size, returned);
}

// Replies with two zero bytes and the echoed input, and writes the new limits into the stored
// temperature replies so that later reads show them. No path fails: an input of 10 bytes or fewer
// is echoed without changing anything.
bool HealthDriver::AnswerThreshold(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                   uint32_t* returned, uint32_t*) {
    std::vector<uint8_t> reply(2, 0);
    reply.insert(reply.end(), call.input.begin(), call.input.end());
    std::lock_guard<std::mutex> guard(lock_);
    if (call.input.size() > 10) {
        // The packet counts sensors from 0 and the stored replies from 1, so a 0 here updates the
        // replies whose first argument is 1, whatever their second argument is.
        const int sensor = call.input[2] + 1;
        for (auto& [key, data] : commands_) {
            if (std::get<0>(key) != kCommandTemperature || std::get<1>(key) != sensor) continue;
            // Short replies are padded with zeros so that offsets 3 and 4 exist. A reader sees
            // them at bytes 5 and 6, since AnswerDataType puts the 2-byte command in front.
            if (data.size() < 5) data.resize(5, 0);
            data[4] = call.input[9];
            data[3] = call.input[10];
        }
    }
    return Deliver(reply, output, output_size, returned);
}

bool HealthDriver::AnswerPort(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                              uint32_t* returned, uint32_t* error) {
    // Only the pointer is fetched under the lock. The port access then runs without it, and the
    // copy keeps the hardware alive if SetHardware replaces it meanwhile.
    std::shared_ptr<SimulatedHardware> hardware;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hardware = hardware_;
    }
    if (!hardware) return Fail(error, kErrorNotSupported);
    if (call.input.size() < kPortPacketSize || output_size < kPortPacketSize)
        return Fail(error, kErrorInvalidParameter);
    // Byte 0 is the access width, bytes 1 to 4 the port and bytes 5 to 8 the value. The rest of
    // the 17 bytes is echoed, and a write returns the request unchanged.
    const uint32_t size = call.input[0];
    if (size != 1 && size != 2 && size != 4) return Fail(error, kErrorInvalidParameter);
    std::vector<uint8_t> reply(call.input.begin(), call.input.begin() + kPortPacketSize);
    const uint32_t port = GetU32(reply, 1);
    if (call.code == kCodePortRead) {
        uint32_t value = 0;
        if (!hardware->ReadPort(port, size, &value)) return Fail(error, kErrorGenFailure);
        PutU32(reply, 5, value);
    } else if (!hardware->WritePort(port, size, GetU32(reply, 5))) {
        return Fail(error, kErrorGenFailure);
    }
    return Deliver(reply, output, output_size, returned);
}

bool HealthDriver::AnswerPassThrough(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                     uint32_t* returned, uint32_t* error) {
    // As in AnswerPort, the link is copied under the lock and used without it, so a slow request
    // does not hold up other callers.
    std::shared_ptr<SimulatedBmcLink> bmc;
    {
        std::lock_guard<std::mutex> guard(lock_);
        bmc = bmc_;
    }
    if (!bmc) return Fail(error, kErrorNotSupported);
    if (call.input.size() < 4) return Fail(error, kErrorInvalidParameter);
    const uint16_t count = GetU16(call.input, 0);
    // The size was checked to be at least 4, so the subtraction cannot wrap. Input beyond the
    // stated count is ignored.
    if (count > call.input.size() - 4) return Fail(error, kErrorInvalidParameter);
    const std::vector<uint8_t> data(call.input.begin() + 4, call.input.begin() + 4 + count);
    uint8_t completion = 0;
    std::vector<uint8_t> response;
    if (!bmc->Request(call.input[2], call.input[3], data, &completion, &response))
        return Fail(error, kErrorIoDevice);
    std::vector<uint8_t> reply;
    // Counts only the response data, not the completion code, so a 15-byte response gives a first
    // word of 15 and a reply of 19 bytes. A bad completion code is passed on as data; only a
    // failed Request makes the call fail.
    PutU16(reply, 0, static_cast<uint16_t>(response.size()));
    // In IPMI a response carries the request's network function plus one, so 6 is answered with 7.
    reply.push_back(static_cast<uint8_t>(call.input[2] + 1));
    reply.push_back(completion);
    reply.insert(reply.end(), response.begin(), response.end());
    return Deliver(reply, output, output_size, returned);
}

}  // namespace os::sim
