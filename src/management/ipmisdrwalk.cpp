// The walk over the sensor data records: where the controller keeps them (its SDR repository, or
// the device SDRs of a sensor device), the reservation, the headers one after the other by their
// record identifiers, and each body in chunks, with a fresh reservation when the controller cancels
// it and a smaller chunk when it cannot return as many bytes.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "common/translator.h"
#include "management/ipmisensorinfo.h"

namespace {

constexpr uint8_t kAppNetworkFunction = 0x06;
constexpr uint8_t kGetDeviceId = 0x01;
constexpr uint8_t kStorageNetworkFunction = 0x0A;
constexpr uint8_t kSensorNetworkFunction = 0x04;
constexpr uint8_t kGetSdrInfo = 0x20;  // Get SDR Repository Info and Get Device SDR Info
constexpr uint8_t kReserveSdr = 0x22;  // Reserve SDR Repository and Reserve Device SDR Repository
constexpr uint8_t kGetSdr = 0x23;
constexpr uint8_t kGetDeviceSdr = 0x21;
// Get Device SDR Info's data byte that asks for the count of all records, not only of sensors.
constexpr uint8_t kCountAllDeviceSdrs = 0x01;

// Get Device ID: bit 7 of the device revision (data byte 1) announces device SDRs; the additional
// device support byte (data byte 5) has the SDR repository in bit 1 and the sensor device in bit 0.
constexpr size_t kDeviceRevisionByte = 1;
constexpr size_t kDeviceSupportByte = 5;
constexpr uint8_t kProvidesDeviceSdrs = 0x80;
constexpr uint8_t kSdrRepositorySupport = 0x02;
constexpr uint8_t kSensorDeviceSupport = 0x01;

constexpr uint8_t kReservationCancelled = 0xC5;
constexpr uint8_t kCannotReturnBytes = 0xCA;

// A Get SDR response carries the next record's identifier before the bytes read.
constexpr uint32_t kNextRecordIdSize = 2;
constexpr uint32_t kLargestChunk = 255;
// The offset into a record is one byte: bytes past 255 cannot be asked for.
constexpr uint32_t kLargestOffset = 0xFF;
// Another party may change the repository again and again; one read renews its reservation at most
// this often before the record (or, for a header, the walk) is given up.
constexpr int kMaxRenewals = 10;
constexpr int16_t kRenewalMilliseconds = 200;
// A controller that announces fewer records than it lists still has its records read, up to this
// many more; past them its list is taken as one that never ends.
constexpr uint32_t kRecordsBeyondAnnounced = 16;

uint8_t ResponseByte(const IpmiResponse& response, size_t index) {
    return index < response.data_length ? response.data[index] : 0;
}

uint16_t ResponseWord(const IpmiResponse& response, size_t index) {
    return static_cast<uint16_t>(ResponseByte(response, index) | ResponseByte(response, index + 1) << 8);
}

}  // namespace

void LogFailedIpmiRequest(const IpmiResponse& response) {
    LogMessage("Completion CODE: %02x\n", response.completion_code);
    DumpIpmiBuffer(response.data, response.data_length);
}

void DumpIpmiBuffer(const uint8_t* bytes, uint32_t count) {
    LogMessage("Buffer contents:\n");
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && i % 16 == 0) LogMessage("\n");
        LogMessage("%02x ", bytes[i]);
    }
    LogMessage("\n");
}

IpmiSensorInfo::IpmiSensorInfo() : controller_(std::make_unique<IpmiController>()) {}

IpmiSensorInfo::~IpmiSensorInfo() = default;

bool IpmiSensorInfo::Send(const IpmiRequest& request, IpmiResponse& response) {
    return controller_->SendRequestIpmiWithin(request, response, wait_budget_);
}

void IpmiSensorInfo::CutShort() {
    cut_short_ = true;
    if (iterator_) iterator_->next_record_id = kLastSdrRecordId;
}

void IpmiSensorInfo::OpenSdrIterator() {
    iterator_.reset();
    wait_budget_ = IpmiWaitBudget(kWalkWaitMilliseconds);
    cut_short_ = false;
    IpmiResponse identity;
    if (!Send({kAppNetworkFunction, kGetDeviceId, nullptr, 0}, identity)) {
        LogMessage("IPMI GET_DEVICE_ID command failed: SendRequestIpmi error at %d\n", 919);
        LogFailedIpmiRequest(identity);
        // A machine without any IPMI road has no records to walk; one whose controller did not
        // answer has not said whether it keeps any.
        if (IsIpmiAvailable()) CutShort();
        return;
    }
    // A refused or cut identification does not say whether the controller keeps records.
    if (identity.completion_code != 0 || identity.data_length <= kDeviceSupportByte) {
        LogMessage("IPMI GET_DEVICE_ID refused: completion code %02x, %u data bytes\n",
                   identity.completion_code, identity.data_length);
        CutShort();
        return;
    }
    const uint8_t revision = ResponseByte(identity, kDeviceRevisionByte);
    const uint8_t support = ResponseByte(identity, kDeviceSupportByte);
    // The repository stands on its own; the device-SDR bit speaks of the sensor device's records only.
    if (support & kSdrRepositorySupport) {
        device_sdr_mode_ = 0;
    } else if ((revision & kProvidesDeviceSdrs) && (support & kSensorDeviceSupport)) {
        device_sdr_mode_ = 1;
    } else {
        return;
    }

    const bool device = DeviceSdrMode();
    const uint8_t count_data[] = {kCountAllDeviceSdrs};
    const IpmiRequest count_request{device ? kSensorNetworkFunction : kStorageNetworkFunction, kGetSdrInfo,
                                    device ? count_data : nullptr, static_cast<uint8_t>(device ? 1 : 0)};
    IpmiResponse counted;
    const bool sent = Send(count_request, counted);
    // The count is data byte 0 of the device SDR info, bytes 1-2 of the repository info (after its
    // version); a refused answer has none.
    const uint32_t count_end = device ? 1 : 3;
    if (!sent || counted.completion_code != 0 || counted.data_length < count_end) {
        LogMessage("IPMI %s command failed: SendRequestIpmi error at %d\n",
                   device ? "GET_DEVICE_SDR_INFO" : "GET_SDR_REP_INFO", 911);
        LogMessage("Skipping sensor: SendRequestIpmi error at %d\n", 912);
        LogFailedIpmiRequest(counted);
        CutShort();
        return;
    }
    const uint16_t records = device ? ResponseByte(counted, 0) : ResponseWord(counted, 1);
    LogMessage("numberOfSDRRecords = %x\n", records);
    if (records == 0) {
        const std::string text =
            Translate("Possible ROM problem: IPMI SDR support detected but no SDR records found");
        LogMessage("%s\n", text.c_str());
        throw std::runtime_error(text);
    }
    auto iterator = std::make_unique<IpmiSdrIterator>();
    iterator->total_records = records;
    iterator->next_record_id = kFirstSdrRecordId;
    iterator_ = std::move(iterator);
    iterator_->reservation_id = ReserveSdrRepository();
}

uint16_t IpmiSensorInfo::ReserveSdrRepository() {
    const IpmiRequest request{DeviceSdrMode() ? kSensorNetworkFunction : kStorageNetworkFunction, kReserveSdr,
                              nullptr, 0};
    IpmiResponse response;
    if (!Send(request, response)) {
        LogMessage("IPMI GET_SDR_RESERVATION_ID command failed: SendRequestIpmi error at %d\n", 1179);
        LogMessage("Skipping sensor: SendRequestIpmi failure at %d\n", 1180);
        LogFailedIpmiRequest(response);
        return 0;
    }
    // Whatever the completion code: a refused reservation is 0, which offset-0 reads accept.
    return ResponseWord(response, 0);
}

bool IpmiSensorInfo::SendSdrRead(uint16_t record_id, uint8_t offset, uint8_t count, IpmiResponse& response) {
    const uint16_t reservation = iterator_->reservation_id;
    const uint8_t data[] = {static_cast<uint8_t>(reservation),
                            static_cast<uint8_t>(reservation >> 8),
                            static_cast<uint8_t>(record_id),
                            static_cast<uint8_t>(record_id >> 8),
                            offset,
                            count};
    const bool device = DeviceSdrMode();
    return Send({device ? kSensorNetworkFunction : kStorageNetworkFunction, device ? kGetDeviceSdr : kGetSdr,
                 data, sizeof data},
                response);
}

bool IpmiSensorInfo::RenewReservation(int* renewals) {
    if (*renewals >= kMaxRenewals) {
        LogMessage("Skipping sensor: reservation cancelled %d times at %d\n", *renewals + 1, 1112);
        return false;
    }
    ++*renewals;
    if (!wait_budget_.Wait(kRenewalMilliseconds)) {
        LogMessage("Skipping sensor: no time is left to renew the reservation at %d\n", 1113);
        return false;
    }
    iterator_->reservation_id = ReserveSdrRepository();
    return true;
}

std::unique_ptr<SdrRecordHeader> IpmiSensorInfo::NextSdrHeader() {
    if (!iterator_ || iterator_->next_record_id == kLastSdrRecordId) return nullptr;
    if (wait_budget_.Spent()) {
        LogMessage("IPMI SDR walk ends: its time for retries and renewals is spent\n");
        CutShort();
        return nullptr;
    }
    if (iterator_->headers_read >= iterator_->total_records + kRecordsBeyondAnnounced) {
        LogMessage("IPMI SDR walk ends after %u records, %u announced\n", iterator_->headers_read,
                   iterator_->total_records);
        iterator_->next_record_id = kLastSdrRecordId;
        return nullptr;
    }
    auto header = std::make_unique<SdrRecordHeader>();
    if (!ReadSdrHeader(*header)) {
        CutShort();
        return nullptr;
    }
    ++iterator_->headers_read;
    if (!iterator_->records_seen.insert(header->record_id).second) {
        LogMessage("IPMI SDR walk ends: record %d is listed again\n", header->record_id);
        iterator_->next_record_id = kLastSdrRecordId;
        return nullptr;
    }
    iterator_->next_record_id = header->next_record_id;
    return header;
}

bool IpmiSensorInfo::ReadSdrHeader(SdrRecordHeader& header) {
    const bool device = DeviceSdrMode();
    int renewals = 0;
    for (;;) {
        IpmiResponse response;
        if (!SendSdrRead(iterator_->next_record_id, 0, kSdrHeaderSize, response)) {
            LogMessage("IPMI %s command failed: SendRequestIpmi error at %d\n",
                       device ? "GET_DEVICE_SDR" : "GET_SDR", 991);
            LogMessage("Skipping sensor: SendRequestIpmi error at %d\n", 992);
            LogFailedIpmiRequest(response);
            return false;
        }
        if (response.completion_code == kReservationCancelled) {
            if (!RenewReservation(&renewals)) return false;
            LogMessage("Reading the header again at %d\n", 993);
            continue;
        }
        if (response.completion_code != 0 || response.data_length < kNextRecordIdSize + kSdrHeaderSize) {
            LogMessage("IPMI SDR header of record %d refused: completion code %02x, %u data bytes\n",
                       iterator_->next_record_id, response.completion_code, response.data_length);
            return false;
        }
        header.next_record_id = ResponseWord(response, 0);
        header.record_id = ResponseWord(response, 2);
        header.sdr_version = ResponseByte(response, 4);
        header.record_type = ResponseByte(response, 5);
        header.record_length = ResponseByte(response, 6);
        return true;
    }
}

std::optional<SdrRecordBody> IpmiSensorInfo::ReadSdrRecord(const SdrRecordHeader& header) {
    SdrRecordBody body(std::vector<uint8_t>(header.record_length, 0));
    if (!iterator_) {
        LogMessage("Skipping sensor: memory error at %d\n", 1141);
        return body;
    }
    const bool device = DeviceSdrMode();
    const uint32_t length = header.record_length;
    uint32_t chunk = kLargestChunk;
    uint32_t position = 0;
    int renewals = 0;
    while (position < length) {
        const uint32_t offset = position + kSdrHeaderSize;
        if (offset > kLargestOffset) {
            LogMessage("Skipping sensor: record %d reaches past the last offset at %d\n", header.record_id,
                       1100);
            return std::nullopt;
        }
        const uint32_t count = std::min(length - position, chunk);
        IpmiResponse response;
        if (!SendSdrRead(header.record_id, static_cast<uint8_t>(offset), static_cast<uint8_t>(count),
                         response)) {
            LogMessage("IPMI %s command failed: SendRequestIpmi error at %d\n",
                       device ? "GET_DEVICE_SDR" : "GET_SDR", 1131);
            LogMessage("Skipping sensor: SendRequestIpmi failure at %d\n", 1132);
            LogFailedIpmiRequest(response);
            return std::nullopt;
        }
        if (response.completion_code == kReservationCancelled) {
            if (!RenewReservation(&renewals)) return std::nullopt;
            LogMessage("Skipping sensor and continue at %d\n", 1111);
            continue;
        }
        if (response.completion_code == kCannotReturnBytes) {
            // 255, 126, 62, 30, 14, 6, 2: a controller that cannot return two bytes returns none.
            if (chunk / 2 <= 1) {
                LogMessage("Skipping sensor: no chunk of record %d is returned, the walk ends at %d\n",
                           header.record_id, 1104);
                CutShort();
                return std::nullopt;
            }
            chunk = chunk / 2 - 1;
            LogMessage("Skipping sensor and continue at %d\n", 1103);
            continue;
        }
        // Fewer bytes than asked for are not the record's bytes at that place.
        if (response.completion_code != 0 || response.data_length < kNextRecordIdSize + count) {
            LogMessage("Skipping sensor: completion code and/or data errors at %d\n", 1118);
            return std::nullopt;
        }
        std::memcpy(body.Bytes().data() + position, response.data + kNextRecordIdSize, count);
        position += count;
    }
    return body;
}
