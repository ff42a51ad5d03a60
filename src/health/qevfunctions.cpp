// The QEV C functions: clearing the log, appending notes and diagnostics results, counting and
// re-rating entries, and finding a corrected memory fault, all on the process's facade.
#include <string>
#include <utility>

#include "common/log.h"
#include "health/data.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/qevrequest.h"
#include "platform/osdevice.h"

namespace {

constexpr int32_t kClassMaintenance = 33;
constexpr int32_t kRecordNote = 2;
constexpr int32_t kClassDiags = 15;
constexpr int32_t kClassMainMemory = 3;
constexpr uint32_t kRecordCorrected = 1;
constexpr int32_t kSeverityInfo = 2;
constexpr int32_t kSeverityCaution = 9;
constexpr int32_t kSeverityFailed = 15;
constexpr int32_t kDiagsStatusFailed = 1;
// What the clear request carries in its entry-length field.
constexpr uint16_t kClearEntryLength = 63;
// The firmware writes FFh into a location byte it could not determine.
constexpr int32_t kUnknownLocationByte = 0xFF;
constexpr int32_t kUnknownLocation = -1;

// Gives null both for a property the record lacks and for one whose value is missing or not an
// integer, so the caller needs one check.
const IntegerData* IntegerProperty(const StructData& data, const char* name) {
    const PropertyData* property = data.getProperty(name);
    return property != nullptr ? dynamic_cast<const IntegerData*>(property->getData()) : nullptr;
}

// A byte of 255 becomes -1; 3 stays 3.
int32_t LocationOf(const IntegerData& byte) {
    return byte.getValue() == kUnknownLocationByte ? kUnknownLocation : byte.getValue();
}

}  // namespace

void qorQevClear() {
    if (qorIsHealthAvailable() == 0) {
        LogMessage("qorQevClear - Health driver is not available, unable to clear QEV\n");
        return;
    }
    HealthDriverFacadeImpl* facade = GetHealthDriverFacadeImpl();
    // Starting from this value lets a null facade and a device that fails to open end in the same
    // log line.
    QevFailure failure = QevFailure::kDeviceNotOpened;
    if (facade != nullptr) {
        FacadeDeviceScope device(*facade, kDeviceKindQev);
        if (device) {
            QEVRequest request;
            request.setOperation(QEVRequest::kClear, 0);
            request.setEntryLength(kClearEntryLength);
            failure = device.get()->submitIoctl(request.request(), nullptr) ? QevFailure::kNone
                                                                            : QevFailure::kRequestFailed;
        }
    }
    if (failure != QevFailure::kNone) LogMessage("%s\n", QevFailureText(failure));
}

// Filed under class 33, record code 2, severity 2; appendQEVRecord cuts the text to 192 bytes.
// Without a facade the note is dropped silently.
void qorQevAppendNote(std::string text) {
    if (HealthDriverFacade* facade = GetHealthDriverFacade())
        facade->appendQEVRecord(kClassMaintenance, kRecordNote, std::move(text), kSeverityInfo);
}

// The device type serves as the record code, which appendQEVRecord narrows to 16 bits. Status 1
// gives severity 15; every other status, 0 or 2 for instance, gives 2.
void qorQevAppendDiagsResult(int32_t deviceType, std::string text, int32_t status) {
    if (HealthDriverFacade* facade = GetHealthDriverFacade())
        facade->appendQEVRecord(kClassDiags, deviceType, std::move(text),
                                status == kDiagsStatusFailed ? kSeverityFailed : kSeverityInfo);
}

void qorQevIncrementCount(int32_t index) {
    if (HealthDriverFacade* facade = GetHealthDriverFacade()) facade->incrementQEVRecordCount(index);
}

// The index counts from the log's first entry: if that entry is number 5, index 2 changes entry 7.
// An entry whose present severity is 2 is left as it is.
void qorQevChangeSeverity(int32_t index, int32_t severity) {
    if (HealthDriverFacade* facade = GetHealthDriverFacade()) facade->changeSeverity(index, severity);
}

// Loads the log, then reports the first entry in log order that passes the tests below.
// healthAvailable tells an unavailable driver (0) from a later failure or a fruitless search (1).
bool qorQevFindCorrectedMemoryFault(MemoryFaultLocation* location) {
    if (location == nullptr) return false;
    location->healthAvailable = 0;
    if (qorIsHealthAvailable() == 0) return false;
    location->healthAvailable = 1;
    HealthDriverFacade* facade = GetHealthDriverFacade();
    if (facade == nullptr) return false;
    // Reloading destroys the previously loaded records, so pointers to them must not be used after
    // this.
    facade->loadQEVRecords();
    const uint32_t count = facade->getQEVRecordCount();
    for (uint32_t i = 0; i < count; ++i) {
        const QEVRecord* record = facade->getQEVRecord(static_cast<int32_t>(i));
        const QEVRecordType* type = record != nullptr ? record->getRecordType() : nullptr;
        const QEVClass* qevClass = type != nullptr ? type->getQEVClass() : nullptr;
        if (qevClass == nullptr || qevClass->getCode() != kClassMainMemory ||
            type->getCode() != kRecordCorrected)
            continue;
        const StructData* data = record->getData();
        if (data == nullptr) continue;
        const IntegerData* severity = IntegerProperty(*data, "Severity");
        const IntegerData* module = IntegerProperty(*data, "Module");
        const IntegerData* slot = IntegerProperty(*data, "Slot");
        if (severity == nullptr || module == nullptr || slot == nullptr) continue;
        if (severity->getValue() != kSeverityFailed && severity->getValue() != kSeverityCaution) continue;
        location->module = LocationOf(*module);
        location->slot = LocationOf(*slot);
        const bool unknown = location->module == kUnknownLocation && location->slot == kUnknownLocation;
        // Both unknown (-1, -1) is accepted. Otherwise module 1 with slot 0 passes, while module 0
        // with slot 3, or module 2 with slot -1, sends the search on to the next entry.
        if (unknown || (location->module > 0 && location->slot >= 0)) return true;
    }
    return false;
}
