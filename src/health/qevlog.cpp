// The facade's QEV members: the walk that reads the whole log into records, appending an entry,
// changing an entry's severity, counting one more occurrence, making an empty record, and the
// catalogue build that decoding needs.
#include <memory>
#include <new>

#include "common/log.h"
#include "health/catalogue/qevcatalogue.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/populatestructdata.h"
#include "health/qevrequest.h"
#include "platform/osdevice.h"

namespace {

// Without a size answer (the Windows device layer has no function for the query) the walk reads
// until this many bytes of entries are consumed.
constexpr int32_t kAssumedQevSize = 31500;
// A driver whose entries claim no length while their numbers keep rising would never consume the
// bytes; no log holds more entries than this.
constexpr size_t kLongestQevWalk = 65536;
// An appended entry: its text, cut to the room the driver keeps for it, after the 30 bytes of the
// header and the text's zero byte.
constexpr size_t kLongestQevText = 192;
constexpr uint16_t kQevHeaderAndZero = 30;
constexpr uint8_t kSeverityInfo = 2;

QEVRecordImpl* NewRecord(const QEVRecordType* type, uint32_t entryNumber) {
    std::unique_ptr<StructDataImpl> data(new StructDataImpl(type->getStructMetaData()));
    PopulateStructData(data.get(), type->getStructMetaData());
    auto* record = new QEVRecordImpl(type, data.get(), entryNumber);
    data.release();
    return record;
}

}  // namespace

void HealthDriverFacadeImpl::buildQEVCatalogue() {
    if (defaultRecordType_ != nullptr) return;
    QEVRecordTypeImpl* unknown = CreateDefaultQEVRecordType();
    if (unknown == nullptr) return;
    defaultClass_.reset(unknown->getQEVClass());
    defaultRecordType_ = unknown;
    registerQEVClasses(CreateQEVCatalogueClasses());
}

uint32_t HealthDriverFacadeImpl::getQEVRecordCount() {
    buildQEVCatalogue();
    return static_cast<uint32_t>(records_.size());
}

QEVRecord* HealthDriverFacadeImpl::getQEVRecord(int32_t index) {
    buildQEVCatalogue();
    if (index < 0 || static_cast<size_t>(index) >= records_.size()) return nullptr;
    return records_[static_cast<size_t>(index)].get();
}

uint32_t HealthDriverFacadeImpl::getQEVClassCount() {
    buildQEVCatalogue();
    return static_cast<uint32_t>(classes_.size());
}

Enumeration<const QEVClass*> HealthDriverFacadeImpl::getQEVClasses() {
    buildQEVCatalogue();
    return EnumerateMapped<const QEVClass*>(classes_);
}

bool HealthDriverFacadeImpl::readQEVEntry(OsDevice* device, QEVRequest& request, uint32_t index) {
    request.setOperation(QEVRequest::kRead, index);
    const bool read = device->submitIoctl(request.request(), nullptr);
    lastEntryLength_ = request.getEntryLength();
    return read;
}

void HealthDriverFacadeImpl::rewriteQEVEntry(OsDevice* device, QEVRequest& request, uint32_t index) {
    request.setOperation(QEVRequest::kRewrite, index);
    request.stampLastUpdate();
    device->submitIoctl(request.request(), nullptr);
}

bool HealthDriverFacadeImpl::getQEVSize(OsDevice* device, uint32_t* size) {
    if (qorIsHealthAvailable() == 0) return false;
    QEVRequest request;
    request.setOperation(QEVRequest::kSizeQuery, 0);
    const bool answered = device->submitIoctl(request.request(), nullptr);
    *size = request.getEntryLength();
    return answered;
}

uint32_t HealthDriverFacadeImpl::firstQEVEntryNumber() {
    if (qorIsHealthAvailable() == 0) return 0;
    FacadeDeviceScope device(*this, kDeviceKindQev);
    if (!device) return 0;
    QEVRequest request;
    request.setEntryLength(QEVRequest::kEntryRoom);
    return readQEVEntry(device.get(), request, 0) ? request.getEntryNumber() : 0;
}

QEVRecordImpl* HealthDriverFacadeImpl::decodeQEVEntry(OsDevice* device, uint32_t index) {
    QEVRequest request;
    request.setEntryLength(QEVRequest::kEntryRoom);
    if (!readQEVEntry(device, request, index)) return nullptr;
    const QEVClass* qevClass = getQEVClass(request.getClassCode());
    const QEVRecordType* type =
        qevClass != nullptr ? qevClass->getRecordType(request.getRecordCode()) : nullptr;
    if (type == nullptr) type = defaultRecordType_;
    if (type == nullptr) return nullptr;
    std::unique_ptr<QEVRecordImpl> record(NewRecord(type, request.getEntryNumber()));
    // One mapper over the whole block: every property reads the request at its own offset.
    StructMapper(0).load(request.bytes(), record->getData(), 0);
    return record.release();
}

void HealthDriverFacadeImpl::loadQEVRecords() {
    if (qorIsHealthAvailable() == 0) return;
    buildQEVCatalogue();
    FacadeDeviceScope device(*this, kDeviceKindQev);
    if (!device) return;
    records_.clear();
    uint32_t size = 0;
    remainingBytes_ = getQEVSize(device.get(), &size) ? static_cast<int32_t>(size) : kAssumedQevSize;
    uint32_t index = 0;
    while (remainingBytes_ > 0 && records_.size() < kLongestQevWalk) {
        lastEntryLength_ = 0;
        std::unique_ptr<QEVRecordImpl> record(decodeQEVEntry(device.get(), index));
        if (record == nullptr) break;
        // Numbers rise through the log; a driver that answers an entry again, or whose numbers wrap
        // round past the last, would otherwise be read forever. The entry read again is dropped.
        if (!records_.empty() && record->getEntryNumber() <= records_.back()->getEntryNumber()) break;
        index = record->getEntryNumber() + 1;
        records_.push_back(std::move(record));
        remainingBytes_ -= lastEntryLength_;
    }
}

void HealthDriverFacadeImpl::appendQEVRecord(int32_t classCode, int32_t recordCode, std::string text,
                                             int32_t severity) {
    if (qorIsHealthAvailable() == 0) {
        LogMessage(
            "HealthDriverFacadeImpl::appendQEVRecord - Health driver is not available, unable to append QEV "
            "record\n");
        return;
    }
    QevFailure failure = QevFailure::kNone;
    FacadeDeviceScope device(*this, kDeviceKindQev);
    std::unique_ptr<QEVRequest> request(device ? new (std::nothrow) QEVRequest() : nullptr);
    if (!device) {
        failure = QevFailure::kDeviceNotOpened;
    } else if (request == nullptr) {
        failure = QevFailure::kNoMemory;
    } else {
        if (text.size() > kLongestQevText) text.resize(kLongestQevText);
        request->setOperation(QEVRequest::kAppend, 0);
        request->setEntryLength(static_cast<uint16_t>(text.size() + kQevHeaderAndZero));
        request->setClassCode(static_cast<uint16_t>(classCode));
        request->setRecordCode(static_cast<uint16_t>(recordCode));
        request->setSeverity(static_cast<uint8_t>(severity));
        request->setCount(1);
        request->setText(text);
        request->stampInitialUpdate();
        request->stampLastUpdate();
        if (!device.get()->submitIoctl(request->request(), nullptr)) failure = QevFailure::kRequestFailed;
    }
    if (failure != QevFailure::kNone) LogMessage("%s\n", QevFailureText(failure));
}

void HealthDriverFacadeImpl::changeSeverity(int32_t index, int32_t severity) {
    if (qorIsHealthAvailable() == 0) return;
    FacadeDeviceScope device(*this, kDeviceKindQev);
    if (!device) {
        LogMessage("HealthDriverFacadeImpl::changeSeverity unable to open device, exiting \n");
        return;
    }
    QEVRequest request;
    request.setEntryLength(QEVRequest::kEntryRoom);
    // The caller counts from the log's first entry; the driver by the entries' own numbers.
    const uint32_t number = static_cast<uint32_t>(index) + firstQEVEntryNumber();
    if (readQEVEntry(device.get(), request, number) && request.getSeverity() != kSeverityInfo) {
        request.setSeverity(static_cast<uint8_t>(severity));
        rewriteQEVEntry(device.get(), request, number);
    }
}

void HealthDriverFacadeImpl::incrementQEVRecordCount(int32_t index) {
    if (qorIsHealthAvailable() == 0) return;
    QEVRequest request;
    request.setEntryLength(QEVRequest::kEntryRoom);
    FacadeDeviceScope device(*this, kDeviceKindQev);
    if (!device) return;
    const uint32_t number = static_cast<uint32_t>(index);
    if (readQEVEntry(device.get(), request, number)) {
        request.setCount(request.getCount() + 1);
        rewriteQEVEntry(device.get(), request, number);
    }
}

QEVRecordImpl* HealthDriverFacadeImpl::newQEVRecord(int32_t classCode, int32_t recordCode) {
    buildQEVCatalogue();
    const QEVClass* qevClass = getQEVClass(classCode);
    const QEVRecordType* type =
        qevClass != nullptr ? qevClass->getRecordType(static_cast<uint32_t>(recordCode)) : nullptr;
    return type != nullptr ? NewRecord(type, 0) : nullptr;
}
