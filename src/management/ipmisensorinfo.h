// IpmiSensorInfo: the walk over the management controller's sensor data records (its SDR repository,
// or the device SDRs of a sensor device) as IPMI 2.0 defines them, and the sensor summary built from
// them: one property per full or compact sensor record with its reading, an analog sensor's critical
// thresholds converted with the record's factors, and the texts of its type, unit and entity.
//
// The walk: OpenSdrIterator, then NextSdrHeader and, for the records the summary decodes,
// ReadSdrRecord, until NextSdrHeader answers null. Every request goes through the object's own
// IpmiController.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "management/ipmicontroller.h"

// The record identifiers that start and end the walk.
inline constexpr uint16_t kFirstSdrRecordId = 0x0000;
inline constexpr uint16_t kLastSdrRecordId = 0xFFFF;
// The SDR header that precedes every record's body: record identifier, version, type, length.
inline constexpr uint8_t kSdrHeaderSize = 5;

inline constexpr uint8_t kSdrFullSensorRecord = 0x01;
inline constexpr uint8_t kSdrCompactSensorRecord = 0x02;
inline constexpr uint8_t kSdrEventOnlyRecord = 0x03;

// The walk's state: the reservation, the count the controller announced, and the record to read next.
struct IpmiSdrIterator {
    uint16_t reservation_id = 0;
    uint16_t total_records = 0;
    uint16_t next_record_id = kFirstSdrRecordId;
    // Against a controller whose list never ends: the headers read so far, and their identifiers.
    uint32_t headers_read = 0;
    std::set<uint16_t> records_seen;
};

// The seven bytes a header read answers: the next record's identifier, then the record's own header.
struct SdrRecordHeader {
    uint16_t next_record_id = 0;
    uint16_t record_id = 0;
    uint8_t sdr_version = 0;
    uint8_t record_type = 0;
    uint8_t record_length = 0;  // the bytes after the five-byte header
};

// The bytes of a record after its five-byte header (body byte 0 is the record's sixth byte). Every
// field is read through it: a field past the record's end reads 0.
class SdrRecordBody {
  public:
    SdrRecordBody() = default;
    explicit SdrRecordBody(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    size_t Length() const { return bytes_.size(); }
    uint8_t Byte(size_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }
    // How many of count bytes from offset lie inside the record.
    size_t CountInside(size_t offset, size_t count) const {
        return offset >= bytes_.size() ? 0 : std::min(count, bytes_.size() - offset);
    }
    // The bytes of count from offset that lie inside the record.
    std::vector<uint8_t> Slice(size_t offset, size_t count) const {
        const size_t inside = CountInside(offset, count);
        return std::vector<uint8_t>(bytes_.begin() + (inside > 0 ? offset : 0),
                                    bytes_.begin() + (inside > 0 ? offset + inside : 0));
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The smallest record of each decoded type that holds every fixed field, its header included; a
// shorter record is skipped.
size_t SdrFixedRecordSize(uint8_t record_type);

// The sensor's ID string, decoded by its type/length byte at body offset type_length_offset: 8-bit
// text as it stands up to a zero byte, 6-bit packed ASCII (four characters in three bytes), BCD plus,
// or Unicode as its bytes; at most 16 characters, and only as far as the record holds them.
std::string DecodeSensorIdString(const SdrRecordBody& body, size_t type_length_offset);

// The texts of the IPMI code lists; null past the end of a list.
const char* SensorTypeText(uint8_t code);
const char* SensorUnitText(uint8_t code);
const char* EntityIdText(uint8_t code);

// The diagnostic dump of a response's data: sixteen bytes a line.
void DumpIpmiBuffer(const uint8_t* bytes, uint32_t count);
// After a failed request's own line: its completion code and the dump of its data.
void LogFailedIpmiRequest(const IpmiResponse& response);

class IpmiSensorInfo {
  public:
    static constexpr size_t kSystemFanSpeeds = 20;
    // What one walk, its reading and threshold requests included, may spend on retry and renewal
    // waits: the caller holds the "IPMI" semaphore all along, and a second one waits for it.
    static constexpr uint32_t kWalkWaitMilliseconds = 30000;

    IpmiSensorInfo();
    virtual ~IpmiSensorInfo();
    IpmiSensorInfo(const IpmiSensorInfo&) = delete;
    IpmiSensorInfo& operator=(const IpmiSensorInfo&) = delete;

    // The sensor summary; an empty document when the controller keeps no records. A controller that
    // announces records but counts none throws std::runtime_error.
    XmlObject GetSensorInfo();
    // One sensor alone, saved as test1.xml; answers its reading.
    std::string ReadSingleSensor(uint16_t record_id);

    // The walk.
    void OpenSdrIterator();
    uint16_t ReserveSdrRepository();
    std::unique_ptr<SdrRecordHeader> NextSdrHeader();
    bool ReadSdrHeader(SdrRecordHeader& header);
    std::optional<SdrRecordBody> ReadSdrRecord(const SdrRecordHeader& header);
    IpmiSdrIterator* Iterator() const { return iterator_.get(); }
    bool DeviceSdrMode() const { return device_sdr_mode_ != 0; }
    // Whether the last walk was ended by the controller, not by its records: a request that reached
    // it and failed, or the walk's time for waits spent. Its summary is not the controller's whole.
    // A controller without records, a machine without IPMI, or a record dropped alone is no such end.
    bool WalkCutShort() const { return cut_short_; }

    // The summary's parts.
    void GetSensorDetails(XmlObject& property, const SdrRecordBody& body, bool analog);
    bool ReadSensorReading(uint8_t sensor_number, uint8_t* reading, bool analog);
    bool ReadSensorThresholds(IpmiResponse& response, uint8_t sensor_number);
    static double ConvertSensorReading(const SdrRecordBody& body, uint8_t raw);

    uint8_t GetSystemFanCount() const { return system_fan_count_; }
    void SetSystemFanCount(uint8_t count) { system_fan_count_ = count; }
    void IncrementSystemFanCount() { ++system_fan_count_; }
    void AddSystemFanSpeed(double speed);
    double SystemFanSpeed(size_t index) const {
        return index < kSystemFanSpeeds ? system_fan_speeds_[index] : 0;
    }

  private:
    // One request of the walk, its retry waits drawn from the walk's budget.
    bool Send(const IpmiRequest& request, IpmiResponse& response);
    // Ends the walk as cut short by the controller.
    void CutShort();
    // One read request of the walk's current mode: the header or a chunk of the body.
    bool SendSdrRead(uint16_t record_id, uint8_t offset, uint8_t count, IpmiResponse& response);
    // After C5h: waits, reserves again and keeps the new reservation in the iterator. False once
    // one read has renewed it as often as it may.
    bool RenewReservation(int* renewals);
    XmlObject SensorProperty(const SdrRecordHeader& header, const SdrRecordBody& body, int number);
    // The header's record is one the summary decodes and long enough to hold its fields.
    bool IsDecodedSensorRecord(const SdrRecordHeader& header) const;
    // A sensor that requests to the BMC reach: the BMC's own, on its LUN 0 and the primary channel.
    static bool IsBmcSensor(const SdrRecordBody& body);

    uint8_t device_sdr_mode_ = 0;
    std::unique_ptr<IpmiSdrIterator> iterator_;
    std::unique_ptr<IpmiController> controller_;
    IpmiWaitBudget wait_budget_{kWalkWaitMilliseconds};
    bool cut_short_ = false;
    uint8_t system_fan_count_ = 0;
    double system_fan_speeds_[kSystemFanSpeeds] = {};
};
