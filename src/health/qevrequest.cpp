/*
 * Builds and reads the QEV request block in place: the setters store values at fixed field offsets
 * in one byte array and the getters load them back from it, so no second copy of a field can fall
 * out of step. A request starts zero-filled, then gets its operation and index, then the entry
 * fields. Once the driver's reply has been copied over the entry area, the same getters answer
 * what the driver wrote.
 */
#include "health/qevrequest.h"

#include <cstring>
#include <ctime>

#include "common/log.h"

namespace field = health::request;

namespace {

// The QEV keeps local time as century, year within the century, month 1 to 12, day, hour, minute;
// a clock that cannot be read leaves the stamp zero.
void StampNow(unsigned char* stamp) {
    const time_t now = static_cast<time_t>(CurrentTime());
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return;
    // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2, and is stored
    // as the bytes 20, 24 and 3.
    const int year = local.tm_year + 1900;
    const int parts[TimeStampMapper::kSize] = {year / 100,    year % 100,    local.tm_mon + 1,
                                               local.tm_mday, local.tm_hour, local.tm_min};
    for (size_t i = 0; i < TimeStampMapper::kSize; ++i) stamp[i] = static_cast<unsigned char>(parts[i]);
}

}  // namespace

const char* QevFailureText(QevFailure failure) {
    switch (failure) {
        case QevFailure::kDeviceNotOpened:
            return "couldn't open /dev/cevt";
        case QevFailure::kNoMemory:
            return "couldn't allocate structure";
        case QevFailure::kRequestFailed:
            return "ioctl failed";
        default:
            return "unknown error";
    }
}

QEVRequest::QEVRequest() : bytes_{} {}

void QEVRequest::setOperation(Operation operation, uint32_t index) {
    health::StoreU32(bytes_, field::kType, kHealthRequestQev);
    health::StoreU32(bytes_, field::kCommand, operation);
    // This is the index asked for; getEntryNumber reads another field, kQevNumber, so the two must
    // not be swapped.
    health::StoreU32(bytes_, field::kQevEntryNumber, index);
}

uint16_t QEVRequest::getEntryLength() const { return health::LoadU16(bytes_, field::kQevEntry); }
void QEVRequest::setEntryLength(uint16_t length) { health::StoreU16(bytes_, field::kQevEntry, length); }
uint32_t QEVRequest::getEntryNumber() const { return health::LoadU32(bytes_, field::kQevNumber); }
uint8_t QEVRequest::getSeverity() const { return bytes_[field::kQevSeverity]; }
void QEVRequest::setSeverity(uint8_t severity) { bytes_[field::kQevSeverity] = severity; }
uint16_t QEVRequest::getClassCode() const { return health::LoadU16(bytes_, field::kQevClass); }
void QEVRequest::setClassCode(uint16_t code) { health::StoreU16(bytes_, field::kQevClass, code); }
uint16_t QEVRequest::getRecordCode() const { return health::LoadU16(bytes_, field::kQevCode); }
void QEVRequest::setRecordCode(uint16_t code) { health::StoreU16(bytes_, field::kQevCode, code); }
uint32_t QEVRequest::getCount() const { return health::LoadU32(bytes_, field::kQevCount); }
void QEVRequest::setCount(uint32_t count) { health::StoreU32(bytes_, field::kQevCount, count); }
void QEVRequest::stampInitialUpdate() { StampNow(bytes_ + field::kQevInitialUpdate); }
void QEVRequest::stampLastUpdate() { StampNow(bytes_ + field::kQevLastUpdate); }

void QEVRequest::setText(const std::string& text) {
    // One byte is held back for the closing zero, so a longer text is cut and the zero still lands
    // inside the block.
    const size_t room = sizeof bytes_ - field::kQevPayload - 1;
    const size_t length = text.size() < room ? text.size() : room;
    std::memcpy(bytes_ + field::kQevPayload, text.data(), length);
    bytes_[field::kQevPayload + length] = 0;
}
