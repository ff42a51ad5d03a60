/*
 * Plays a baseboard management controller in memory, answering IPMI requests from tables that a
 * profile section or setter calls have filled. A channel passes each request to Bmc::Request,
 * which logs it, lets a scripted answer take precedence, and otherwise hands it to Bmc::Answer to
 * pick a handler by network function and command. One mutex guards the tables, the log, the
 * scripts and the reservations, so threads may share a controller. A caller that reads a record in
 * pieces must reserve first, and must reserve again once the records are replaced or the
 * reservation is cancelled.
 */
#include "os/sim/bmc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "os/machine.h"

namespace os::sim {
namespace {

// Two bytes of identifier, one of version, one of record type and one with the length of the body
// that follows.
constexpr size_t kSdrHeaderSize = 5;
constexpr uint16_t kFirstRecord = 0x0000;
constexpr uint16_t kLastRecord = 0xFFFF;
constexpr uint8_t kReadToEnd = 0xFF;
constexpr uint32_t kVariableRoom = 256;
// One byte of subcommand, two of length and kVariableNameRoom of name: 1 + 2 + 9 = 12.
constexpr size_t kVariableRequestSize = 12;
constexpr size_t kVariableNameRoom = 9;
constexpr size_t kThresholdsSize = 7;
// Device SDRs, firmware 1.00, IPMI 2.0, an SDR repository and a sensor device.
constexpr uint8_t kDefaultDeviceId[] = {0x20, 0x81, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};

enum : uint8_t {
    kNetFnSensor = 0x04,
    kNetFnApp = 0x06,
    kNetFnStorage = 0x0A,
    kNetFnOem = 0x36,
};

// Command numbers mean something only together with a network function: 0x01 is the device id
// under kNetFnApp but the LED under kNetFnOem, and 0x20 and 0x22 serve both kNetFnStorage and
// kNetFnSensor. This is why Bmc::Answer switches on the network function first.
enum : uint8_t {
    kCommandDeviceId = 0x01,
    kCommandSdrInfo = 0x20,
    kCommandDeviceSdrGet = 0x21,
    kCommandReserve = 0x22,
    kCommandSdrGet = 0x23,
    kCommandThresholds = 0x27,
    kCommandReading = 0x2D,
    kCommandLed = 0x01,
    kCommandVariable = 0x02,
};

enum : uint8_t {
    kCompletionOk = 0x00,
    kInvalidCommand = 0xC1,
    kReservationCancelled = 0xC5,
    kRequestLengthInvalid = 0xC7,
    kOutOfRange = 0xC9,
    kCannotReturnThatMany = 0xCA,
    kNotPresent = 0xCB,
    kInvalidDataField = 0xCC,
    kIllegalForSensor = 0xCD,
};

// These travel inside the OEM messages and are not completion codes: a missing variable is still
// answered with kCompletionOk, and the caller has to look at the second reply byte.
enum : uint8_t {
    kVariableSubcommandRead = 0x04,
    kVariableFound = 0,
    kVariableMissing = 1,
    kLedRead = 1,
    kLedSet = 2,
};

ScriptedAnswer Code(uint8_t completion_code) { return ScriptedAnswer{true, completion_code, {}}; }

ScriptedAnswer Data(std::vector<uint8_t> data) {
    return ScriptedAnswer{true, kCompletionOk, std::move(data)};
}

void PutU16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Low byte first, so 0x34 0x12 is record 0x1234. Here and in IsSensorRecord the bytes are indexed
// unchecked; SetRecords keeps out records shorter than the header.
uint16_t RecordId(const SdrRecord& record) { return static_cast<uint16_t>(record[0] | record[1] << 8); }

bool IsSensorRecord(const SdrRecord& record) { return record[3] >= 0x01 && record[3] <= 0x03; }

void Report(const std::string& problem) {
    std::fprintf(stderr, "tervox: bmc profile: %s\n", problem.c_str());
}

std::vector<uint8_t> HexBytes(const std::string& text, bool* ok) {
    std::vector<unsigned char> parsed;
    *ok = ParseHexBytes(text, parsed);
    return std::vector<uint8_t>(parsed.begin(), parsed.end());
}

// Leaves the value untouched on failure. The bound of 0xFF keeps the narrowing cast from losing
// bits.
bool ProfileByte(const xmlNode* element, const char* attribute, uint8_t* value) {
    uint64_t parsed = 0;
    if (!ParseProfileNumber(AttributeText(element, attribute), 0xFF, &parsed)) return false;
    *value = static_cast<uint8_t>(parsed);
    return true;
}

// Shares ownership of the controller, so a channel stays usable after the code that opened it has
// dropped its own pointer.
class BmcChannel : public IpmiChannel {
  public:
    explicit BmcChannel(std::shared_ptr<Bmc> bmc) : bmc_(std::move(bmc)) {}

    // The unnamed argument is ignored and nothing waits here: silence from the controller is
    // turned into kErrorSemTimeout at once, with the answer left as it was.
    bool Exchange(const IpmiMessage& request, uint32_t, IpmiAnswer* answer, uint32_t* error) override {
        // A controller that stays silent lets the caller's time-out run out.
        if (bmc_->Request(request.network_function, request.command, request.data, &answer->completion_code,
                          &answer->data))
            return true;
        *error = kErrorSemTimeout;
        return false;
    }

  private:
    std::shared_ptr<Bmc> bmc_;
};

// Reads the profile; each element with a fault is named on standard error and left out.
class ProfileReader {
  public:
    ProfileReader(Bmc& bmc, std::string directory) : bmc_(bmc), directory_(std::move(directory)) {}

    void Read(const xmlNode* section) {
        for (const xmlNode* element : ChildElements(section, nullptr)) {
            const std::string name = reinterpret_cast<const char*>(element->name);
            // Stays false for an element name that matches none of the branches, so an unknown
            // element is reported just like a faulty one.
            bool ok = false;
            if (name == "deviceid")
                ok = ReadDeviceId(element);
            else if (name == "sdr")
                ok = ReadSdr(element);
            else if (name == "sensor")
                ok = ReadSensor(element);
            else if (name == "fault")
                ok = ReadFault(element);
            if (!ok)
                Report("element <" + name + "> on line " + std::to_string(element->line) +
                       " is not valid; left out");
        }
    }

  private:
    bool ReadDeviceId(const xmlNode* element) {
        bool ok = false;
        std::vector<uint8_t> response = HexBytes(ElementText(element), &ok);
        if (!ok || response.empty()) return false;
        bmc_.SetDeviceId(std::move(response));
        return true;
    }

    // Attributes and file are all checked before the first call on the controller, so a rejected
    // element changes nothing. A second valid element replaces the records and the read limit, but
    // its cancel ordinals add to those already scheduled.
    bool ReadSdr(const xmlNode* element) {
        uint8_t maximum = 255;
        if (xmlHasProp(element, BAD_CAST "maxread") &&
            (!ProfileByte(element, "maxread", &maximum) || maximum == 0))
            return false;
        std::set<uint32_t> cancels;
        std::istringstream list(AttributeText(element, "cancel"));
        // Ordinals are separated by white space and count from 1: "3 7" drops the reservation at
        // the third and the seventh record read.
        for (std::string word; list >> word;) {
            uint64_t ordinal = 0;
            if (!ParseProfileNumber(word, UINT32_MAX, &ordinal) || ordinal == 0) return false;
            cancels.insert(static_cast<uint32_t>(ordinal));
        }
        const std::string file = AttributeText(element, "file");
        const std::string path = DataFilePath(directory_, file);
        std::vector<uint8_t> bytes;
        if (path.empty() || !ReadWholeFile(path, &bytes)) {
            Report("the SDR file " + file + " cannot be read");
            return false;
        }
        // Faulty records inside a readable dump are reported one by one but do not fail the
        // element; the good ones are still used.
        std::vector<std::string> problems;
        bmc_.SetRecords(ParseSdrDump(bytes, &problems));
        for (const std::string& problem : problems) Report(file + ", " + problem);
        bmc_.SetMaximumRead(maximum);
        bmc_.ScheduleReservationCancels(cancels);
        return true;
    }

    bool ReadSensor(const xmlNode* element) {
        uint8_t number = 0;
        bool ok = false;
        if (!ProfileByte(element, "number", &number)) return false;
        std::vector<uint8_t> reading = HexBytes(AttributeText(element, "reading"), &ok);
        if (!ok || reading.empty()) return false;
        if (xmlHasProp(element, BAD_CAST "thresholds")) {
            std::vector<uint8_t> thresholds = HexBytes(AttributeText(element, "thresholds"), &ok);
            // Returning before either setter has run keeps a sensor with bad thresholds out of the
            // table altogether, even when its reading was good.
            if (!ok || thresholds.size() != kThresholdsSize) return false;
            bmc_.SetSensorThresholds(number, std::move(thresholds));
        }
        bmc_.SetSensorReading(number, std::move(reading));
        return true;
    }

    // Without a code attribute the controller stays silent for the request; without a count the
    // fault applies to every matching request. Faults for the same function and command queue up,
    // so one without a count holds back those added after it.
    bool ReadFault(const xmlNode* element) {
        uint8_t network_function = 0, command = 0;
        if (!ProfileByte(element, "netfn", &network_function) || !ProfileByte(element, "command", &command))
            return false;
        ScriptedAnswer answer;
        answer.respond = xmlHasProp(element, BAD_CAST "code") != nullptr;
        if (answer.respond && !ProfileByte(element, "code", &answer.completion_code)) return false;
        int times = Bmc::kEveryRequest;
        if (xmlHasProp(element, BAD_CAST "count")) {
            uint64_t count = 0;
            if (!ParseProfileNumber(AttributeText(element, "count"), INT32_MAX, &count) || count == 0)
                return false;
            times = static_cast<int>(count);
        }
        bmc_.Script(network_function, command, answer, times);
        return true;
    }

    Bmc& bmc_;
    std::string directory_;
};

}  // namespace

// Cuts a dump of back-to-back records apart by the length in byte 4 of each header: a length of 59
// makes a record of 5 + 59 = 64 bytes. Problems are appended to the list, and the records found
// good are returned in dump order.
std::vector<SdrRecord> ParseSdrDump(const std::vector<uint8_t>& bytes, std::vector<std::string>* problems) {
    std::vector<SdrRecord> records;
    std::set<uint16_t> seen;
    size_t offset = 0;
    while (offset < bytes.size()) {
        // The header test must come first: it keeps the subtraction in the second test from
        // wrapping below zero and byte 4 from being read past the end. With a record cut short the
        // start of the next is unknown, so parsing stops.
        if (bytes.size() - offset < kSdrHeaderSize ||
            bytes.size() - offset - kSdrHeaderSize < bytes[offset + 4]) {
            problems->push_back("the record at byte " + std::to_string(offset) + " is cut short");
            break;
        }
        SdrRecord record(bytes.begin() + offset, bytes.begin() + offset + kSdrHeaderSize + bytes[offset + 4]);
        offset += record.size();
        const uint16_t id = RecordId(record);
        // Identifiers 0x0000 and 0xFFFF mean first and last in a request, so they cannot name a
        // record. Of duplicates the first is kept: with ids 1, 2, 1 a caller following the next
        // identifiers would go from 2 back to 1 and never finish. The offset has already moved on,
        // so the loop can continue with the next record.
        if (id == kFirstRecord || id == kLastRecord || !seen.insert(id).second) {
            problems->push_back("record " + std::to_string(id) +
                                " has an identifier that cannot be read back");
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The profile is read on the first call and the result, null included, is kept for the life of the
// process; the static's initialisation lets only one thread do it. Callers share one controller
// and see each other's changes. Null means the profile has no bmc section or an empty one.
std::shared_ptr<Bmc> Bmc::OfProfile() {
    static const std::shared_ptr<Bmc> bmc_of_this_process = []() -> std::shared_ptr<Bmc> {
        const xmlNode* section = MachineProfileSection("bmc");
        if (section == nullptr || ChildElements(section, nullptr).empty()) return nullptr;
        return FromProfile(section, CurrentMachine().profile_directory);
    }();
    return bmc_of_this_process;
}

// A null section gives a controller with nothing from a profile, not a null pointer.
std::shared_ptr<Bmc> Bmc::FromProfile(const xmlNode* section, const std::string& directory) {
    auto bmc = std::make_shared<Bmc>();
    if (section != nullptr) ProfileReader(*bmc, directory).Read(section);
    return bmc;
}

// An empty response brings back kDefaultDeviceId, which Answer uses when nothing is stored.
void Bmc::SetDeviceId(std::vector<uint8_t> response) {
    std::lock_guard<std::mutex> guard(lock_);
    device_id_ = std::move(response);
}

void Bmc::SetRecords(std::vector<SdrRecord> records) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
    for (SdrRecord& record : records) {
        // Only the size is checked here. Identifiers are not, so with duplicates GetSdr finds just
        // the first by its identifier.
        if (record.size() >= kSdrHeaderSize) records_.push_back(std::move(record));
    }
    // A changed repository cancels what was reserved on it.
    for (Reservation& reservation : reservations_) reservation.valid = false;
}

std::vector<SdrRecord> Bmc::Records() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

void Bmc::SetMaximumRead(uint8_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // A limit of 0 would make GetSdr refuse every read of at least one byte.
    maximum_read_ = std::max<uint8_t>(bytes, 1);
}

void Bmc::SetSensorReading(uint8_t sensor, std::vector<uint8_t> response) {
    std::lock_guard<std::mutex> guard(lock_);
    sensors_[sensor].reading = std::move(response);
}

void Bmc::SetSensorThresholds(uint8_t sensor, std::vector<uint8_t> response) {
    std::lock_guard<std::mutex> guard(lock_);
    Sensor& row = sensors_[sensor];
    // The flag lets SensorRow tell a sensor without thresholds from one that is not there, which
    // get different completion codes.
    row.has_thresholds = true;
    row.thresholds = std::move(response);
}

void Bmc::SetVariables(std::shared_ptr<NvramVariables> variables) {
    std::lock_guard<std::mutex> guard(lock_);
    // A null pointer is ignored because ReadVariable uses variables_ without a check.
    if (variables) variables_ = std::move(variables);
}

uint8_t Bmc::LedStatus(uint8_t led_type) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = leds_.find(led_type);
    return found == leds_.end() ? 0 : found->second;
}

// Affects reads at a nonzero offset, which then fail with kReservationCancelled until the caller
// reserves again; a read from offset 0 needs no reservation.
void Bmc::CancelReservations() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Reservation& reservation : reservations_) reservation.valid = false;
}

void Bmc::ScheduleReservationCancels(const std::set<uint32_t>& ordinals) {
    std::lock_guard<std::mutex> guard(lock_);
    cancels_.insert(ordinals.begin(), ordinals.end());
}

uint32_t Bmc::SdrReads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sdr_reads_;
}

// Queues an answer that lets the first `after` matching requests through to the normal handlers
// and then replaces the next `times`. With times 1 and after 2, requests one and two are answered
// normally, the third gets the script, and the fourth is normal again. Calls with a zero or too
// small times, or a negative after, are dropped silently.
void Bmc::Script(uint8_t network_function, uint8_t command, ScriptedAnswer answer, int times, int after) {
    if (times == 0 || times < kEveryRequest || after < 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    scripts_[{network_function, command}].push_back(Scripted{std::move(answer), times, after});
}

void Bmc::ClearScripts() {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.clear();
}

std::vector<BmcRequest> Bmc::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void Bmc::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

// Returns false for a scripted silence and leaves both outputs untouched; the request is in the
// log even then. A scripted answer bypasses the handlers, so it neither changes state nor counts
// as a record read.
bool Bmc::Request(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data,
                  uint8_t* completion_code, std::vector<uint8_t>* response) {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(BmcRequest{network_function, command, data});
    ScriptedAnswer answer;
    auto scripted = scripts_.find({network_function, command});
    // Only the front entry counts down. An entry behind it starts its own wait once the front one
    // has been used up and removed.
    if (scripted != scripts_.end() && !scripted->second.empty() && scripted->second.front().after > 0) {
        --scripted->second.front().after;
        answer = Answer(network_function, command, data);
    } else if (scripted != scripts_.end() && !scripted->second.empty()) {
        Scripted& next = scripted->second.front();
        answer = next.answer;
        if (next.left != kEveryRequest && --next.left == 0) scripted->second.pop_front();
    } else {
        answer = Answer(network_function, command, data);
    }
    if (!answer.respond) return false;
    *completion_code = answer.completion_code;
    *response = std::move(answer.data);
    return true;
}

// shared_from_this needs the controller to be owned by a shared_ptr already, as FromProfile
// arranges with make_shared; one on the stack cannot open a channel.
std::unique_ptr<IpmiChannel> Bmc::OpenChannel(uint32_t*) {
    return std::make_unique<BmcChannel>(shared_from_this());
}

// Runs with lock_ held by Request, as do the handlers below. They must not call the public
// methods, which would lock the same non-recursive mutex again.
ScriptedAnswer Bmc::Answer(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data) {
    switch (network_function) {
        case kNetFnApp:
            if (command != kCommandDeviceId) break;
            if (device_id_.empty())
                return Data(std::vector<uint8_t>(std::begin(kDefaultDeviceId), std::end(kDefaultDeviceId)));
            return Data(device_id_);
        case kNetFnStorage:
            if (command == kCommandSdrInfo) return SdrInfo(false, data);
            if (command == kCommandReserve) return Reserve(false);
            if (command == kCommandSdrGet) return GetSdr(false, data);
            break;
        case kNetFnSensor:
            if (command == kCommandSdrInfo) return SdrInfo(true, data);
            if (command == kCommandReserve) return Reserve(true);
            if (command == kCommandDeviceSdrGet) return GetSdr(true, data);
            if (command == kCommandReading || command == kCommandThresholds) return SensorRow(command, data);
            break;
        case kNetFnOem:
            if (command == kCommandVariable) return ReadVariable(data);
            if (command == kCommandLed) return ControlLed(data);
            break;
        default:
            break;
    }
    return Code(kInvalidCommand);
}

// The device form accepts an optional byte whose lowest bit asks for the count of all records
// instead of sensor records only, and its count is capped at 255. The repository form takes no
// data and replies with 1 + 2 + 2 + 8 + 1 = 14 bytes.
ScriptedAnswer Bmc::SdrInfo(bool device, const std::vector<uint8_t>& data) const {
    if (device) {
        if (data.size() > 1) return Code(kRequestLengthInvalid);
        const bool all_records = !data.empty() && (data[0] & 1) != 0;
        const size_t count =
            all_records
                ? records_.size()
                : static_cast<size_t>(std::count_if(records_.begin(), records_.end(), IsSensorRecord));
        return Data({static_cast<uint8_t>(std::min<size_t>(count, 0xFF)), 0x01});
    }
    if (!data.empty()) return Code(kRequestLengthInvalid);
    std::vector<uint8_t> reply{0x51};
    PutU16(reply, static_cast<uint16_t>(std::min<size_t>(records_.size(), 0xFFFF)));
    PutU16(reply, 0xFFFF);
    reply.insert(reply.end(), 8, 0);
    reply.push_back(0x22);
    return Data(std::move(reply));
}

ScriptedAnswer Bmc::Reserve(bool device) {
    // Skips 0 when the counter wraps, so no reservation gets that number. The device and the
    // repository draw on the same counter but hold separate slots, and a new reservation replaces
    // the earlier one in its own slot only.
    if (++last_reservation_ == 0) last_reservation_ = 1;
    reservations_[device ? 1 : 0] = Reservation{last_reservation_, true};
    std::vector<uint8_t> reply;
    PutU16(reply, last_reservation_);
    return Data(std::move(reply));
}

ScriptedAnswer Bmc::GetSdr(bool device, const std::vector<uint8_t>& data) {
    Reservation& reservation = reservations_[device ? 1 : 0];
    // Counted before any check, so malformed requests and both forms of the command use up
    // ordinals. A cancel hits only the slot of the form being read, and does so before the
    // reservation is tested, so the read with that ordinal already fails if its offset is nonzero.
    if (cancels_.count(++sdr_reads_) != 0) reservation.valid = false;
    if (data.size() != 6) return Code(kRequestLengthInvalid);
    const uint16_t reserved = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t wanted = static_cast<uint16_t>(data[2] | data[3] << 8);
    const size_t offset = data[4];
    if (offset != 0 && (!reservation.valid || reservation.id != reserved)) return Code(kReservationCancelled);
    if (records_.empty()) return Code(kNotPresent);
    auto record = records_.end();
    if (wanted == kFirstRecord)
        record = records_.begin();
    else if (wanted == kLastRecord)
        record = records_.end() - 1;
    else
        record = std::find_if(records_.begin(), records_.end(),
                              [&](const SdrRecord& r) { return RecordId(r) == wanted; });
    if (record == records_.end()) return Code(kNotPresent);
    if (offset > record->size()) return Code(kOutOfRange);
    // A request past the end is shortened, not refused: 32 bytes asked at offset 48 of a 64-byte
    // record give 16. An offset equal to the size gives none.
    const size_t count =
        data[5] == kReadToEnd ? record->size() - offset : std::min<size_t>(data[5], record->size() - offset);
    // The limit applies to the shortened count. A 64-byte record read to its end under a limit of
    // 32 is refused, and the caller has to fetch it in pieces.
    if (count > maximum_read_) return Code(kCannotReturnThatMany);
    std::vector<uint8_t> reply;
    // The reply opens with the identifier of the next record, or kLastRecord after the final one,
    // which is how a caller walks the list. These two bytes do not count towards the limit.
    PutU16(reply, record + 1 == records_.end() ? kLastRecord : RecordId(*(record + 1)));
    reply.insert(reply.end(), record->begin() + offset, record->begin() + offset + count);
    return Data(std::move(reply));
}

ScriptedAnswer Bmc::SensorRow(uint8_t command, const std::vector<uint8_t>& data) const {
    if (data.size() != 1) return Code(kRequestLengthInvalid);
    auto sensor = sensors_.find(data[0]);
    if (sensor == sensors_.end()) return Code(kNotPresent);
    if (command == kCommandReading) return Data(sensor->second.reading);
    if (!sensor->second.has_thresholds) return Code(kIllegalForSensor);
    return Data(sensor->second.thresholds);
}

ScriptedAnswer Bmc::ReadVariable(const std::vector<uint8_t>& data) const {
    if (data.size() != kVariableRequestSize) return Code(kRequestLengthInvalid);
    if (data[0] != kVariableSubcommandRead) return Code(kInvalidDataField);
    const uint16_t asked = static_cast<uint16_t>(data[1] | data[2] << 8);
    const auto name_begin = data.begin() + 3;
    // The name ends at the first zero byte or fills all nine bytes without one.
    const std::string name(name_begin, std::find(name_begin, name_begin + kVariableNameRoom, 0));
    std::vector<uint8_t> contents;
    if (!variables_->Get(name, &contents)) return Data({kVariableSubcommandRead, kVariableMissing, 0, 0});
    std::vector<uint8_t> reply{kVariableSubcommandRead, kVariableFound};
    // The length field gives the full size even when fewer bytes follow: for 300 bytes of contents
    // and 512 asked, it says 300 and 256 are sent. Asking for 0 bytes returns just the size.
    PutU16(reply, static_cast<uint16_t>(std::min<size_t>(contents.size(), 0xFFFF)));
    const size_t sent = std::min<size_t>({contents.size(), asked, kVariableRoom});
    reply.insert(reply.end(), contents.begin(), contents.begin() + sent);
    return Data(std::move(reply));
}

// Takes exactly five bytes, of which the last two are ignored. An unknown operation still
// completes with kCompletionOk but sets the return code to 1. The reply carries the stored status
// and then echoes the setting: setting LED 3 to 4 gives 3, 0, 4, 4, and a later read with setting
// 0 gives 3, 0, 4, 0.
ScriptedAnswer Bmc::ControlLed(const std::vector<uint8_t>& data) {
    if (data.size() != 5) return Code(kRequestLengthInvalid);
    const uint8_t type = data[0];
    const uint8_t operation = data[1];
    const uint8_t setting = data[2];
    uint8_t return_code = 0;
    if (operation == kLedSet)
        leds_[type] = setting;
    else if (operation != kLedRead)
        return_code = 1;
    auto found = leds_.find(type);
    return Data({type, return_code, found == leds_.end() ? uint8_t{0} : found->second, setting});
}

}  // namespace os::sim
